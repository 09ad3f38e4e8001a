// StackAlloc: the scratch arena of one drawing operation.
//
// The fillers (polygons, strokes, arcs, curves, row transfers) carve their
// temporary arrays from one 2048-byte buffer on the stack of the operation
// that opened it, falling back to the VM's native heap when a request does
// not fit. Blocks are 16-byte aligned; space is given back only when the
// arena closes. Only one arena may be open in the whole library: opening a
// second is a fatal VM error (screen 106, "Multiple StackAllocs").
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

class StackAlloc {
public:
    static constexpr std::size_t kSize = 2048;

    StackAlloc();
    ~StackAlloc();
    StackAlloc(const StackAlloc&) = delete;
    StackAlloc& operator=(const StackAlloc&) = delete;

    // `bytes` from the arena when bytes < 2048 - used, else from the native
    // heap; null when neither has room.
    void* alloc(std::size_t bytes);
    // Arena blocks stay taken until the arena closes; others go back to the
    // native heap. Null is ignored.
    void free(void* block);

    template <class T>
    T* allocArray(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T))
            return nullptr;
        return static_cast<T*>(alloc(count * sizeof(T)));
    }

    std::size_t used() const { return used_; }
    bool owns(const void* block) const;

private:
    alignas(16) std::uint8_t storage_[kSize];
    std::size_t used_ = 0;
    std::uint32_t live_ = 0;
};

// The same operations on the arena open now (null, nothing, when none is).
void* stackAllocCurrent(std::size_t bytes);
void stackFreeCurrent(void* block);

} // namespace tarnel::jvm
