// RePool: the library's bounded heap.
//
// Every object of the graphics and text library lives in one block of
// 81,920 bytes. The block starts with the allocator's state (fast-bin heads,
// the top chunk, the last remainder, 96 bin heads, the bin map, tuning
// values, statistics) followed by the three words of its core: the heap's
// base, its size and how much of it has been handed out. The rest is the
// heap, handed to the allocator whole at the first allocation and never
// given back; when it is used up an allocation answers null.
//
// The heap is a boundary-tag allocator of the classic binned kind: chunks of
// multiples of 8 bytes with a size word 4 bytes before the user pointer
// (bit 0: the previous chunk is in use), free chunks doubly linked in bins
// (one unsorted bin, 30 exact small bins, 64 sorted large bins) and ten
// singly linked fast bins for chunks up to 72 bytes, which are merged only
// when a consolidation runs. All links and sizes inside the block are
// 32-bit offsets from the block's start, so capacity and statistics are the
// same on every host.
//
// In the sanitizer build free and unused heap bytes are poisoned, so an
// overrun of a library object inside the block is caught.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

// The size of the block that holds the whole library heap.
constexpr std::size_t kRePoolBlockBytes = 81920;

// An allocator the library can be told to use (`reSetAllocator`).
class ReHeap {
public:
    virtual ~ReHeap() = default;
    virtual void* alloc(std::uint32_t size) = 0;
    virtual void free(void* pointer) = 0;
};

class RePool final : public ReHeap {
public:
    // A pool over `block` (kRePoolBlockBytes bytes, 8-byte aligned, owned by
    // the caller). Only the first word is cleared: the allocator's state is
    // made at the first allocation.
    explicit RePool(void* block);

    void* alloc(std::uint32_t size) override;
    void free(void* pointer) override;

    // Sum of the chunk sizes (header included) handed out and not freed.
    std::int32_t bytesInUse() const { return bytesInUse_; }
    // The highest value bytesInUse has reached.
    std::int32_t peakBytes() const { return peakBytes_; }

    // The chunk size a request of `size` bytes takes (0 when it must fail).
    static std::uint32_t chunkSizeFor(std::uint32_t size);
    // Whether a chunk of `chunkSize` bytes is kept in a fast bin when freed.
    static bool isFastChunk(std::uint32_t chunkSize);
    // The number of chunks currently in the fast bins (for tests).
    int fastChunkCount() const;

private:
    std::uint8_t* state_;
    std::int32_t bytesInUse_ = 0;
    std::int32_t peakBytes_ = 0;

    std::uint32_t& word(std::uint32_t offset) const;
    void initState();
    void consolidate();
    std::uint32_t allocChunk(std::uint32_t nb);
    std::uint32_t fromCore(std::uint32_t nb);
    void freeChunk(std::uint32_t p);
    void mergeAndFile(std::uint32_t p, std::uint32_t size);
    void unlink(std::uint32_t p);
};

} // namespace tarnel::jvm
