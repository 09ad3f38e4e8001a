/*
 * Serves scratch blocks by bumping an offset through the open arena's buffer and sends requests
 * that do not fit to the native heap. Freeing tells the two apart by address, and the free
 * functions reach the arena through one file-wide pointer.
 */
#include "jvm/raster/StackAlloc.h"

#include "jvm/raster/RasterServices.h"

namespace tarnel::jvm {

namespace {
StackAlloc* openArena = nullptr;
}

StackAlloc::StackAlloc() {
    if (openArena) {
        rasterServices().errorScreen(false, kRasterErrorScreen, "Multiple StackAllocs");
        return;
    }
    openArena = this;
}

StackAlloc::~StackAlloc() {
    // An arena refused by the constructor must not close the one that is open.
    if (openArena == this)
        openArena = nullptr;
}

bool StackAlloc::owns(const void* block) const {
    const auto* p = static_cast<const std::uint8_t*>(block);
    return p >= storage_ && p < storage_ + kSize;
}

void* StackAlloc::alloc(std::size_t bytes) {
    // Compared as a difference so that a huge request cannot wrap.
    if (bytes >= kSize - used_)
        return rasterServices().nativeAlloc(bytes);
    void* block = storage_ + used_;
    // With 2032 bytes used, 15 more fill the buffer exactly; 16 would go to the heap.
    used_ += (bytes + 15) & ~std::size_t(15);
    ++live_;
    return block;
}

void StackAlloc::free(void* block) {
    if (!block)
        return;
    if (owns(block)) {
        --live_;
        return;
    }
    rasterServices().nativeFree(block);
}

void* stackAllocCurrent(std::size_t bytes) { return openArena ? openArena->alloc(bytes) : nullptr; }

void stackFreeCurrent(void* block) {
    if (openArena)
        openArena->free(block);
    else if (block)
        rasterServices().nativeFree(block);
}

} // namespace tarnel::jvm
