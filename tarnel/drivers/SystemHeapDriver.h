// The device OS's system heap: first-fit allocation from seven segregated
// free lists over one contiguous block of device memory.
//
// Every block starts with a 12-byte header (its size in 32-bit words, the
// size of the block just below it, a signature and the low byte of the
// owning task's id); blocks are 4-byte aligned and at least 20 bytes, so a
// free block has room for its two free-list links, which are 32-bit device
// addresses (0 ends a list). A block belongs to the highest size class
// whose threshold (in words: 0, 6, 7, 11, 12, 256, 2560) it reaches; an
// allocation walks its own class's list first, then every higher one, and
// takes the first block that is big enough, splitting off an excess of at
// least 5 words. A free merges the block with free neighbours at once (the
// previous-size field finds the one below without a search).
//
// The heap state has room for one heap, index 0 of the RamType enumeration;
// an operation on any other index warns and answers null or 0. A task may
// hold the heap across several operations (begin ... end) through the
// heap's kernel semaphore; the holder's own operations do not lock.
//
// Corruption (a bad signature, a block size that leaves the heap, a block
// below 5 words) is reported as failure 340 "Heap Corrupted" and a bad free
// as failure 341 "Freeing invalid pointer", each after a level-2 log line.
// Both are ignorable: the operation then stops without touching the bad
// block again (it is never put on a list, merged or handed out) and
// answers null or nothing.
//
// The code reaches the kernel through the exported semaphore and task-id
// functions, as the device OS does; its log source is "drivers/systemheap".
#pragma once

#include <cstdint>
#include <string>

namespace tarnel::drivers {

inline constexpr std::uint16_t kHeapFreeSignature = 0x2BE3;
inline constexpr std::uint16_t kHeapUsedSignature = 0x6068;
inline constexpr std::uint32_t kHeapBlockOverhead = 12;  // bytes of header
inline constexpr std::uint32_t kHeapMinimumBlock = 20;   // bytes: header and two links
inline constexpr int kHeapFreeLists = 7;
// The lowest size (in words) of each class.
inline constexpr std::uint32_t kHeapClassThresholds[kHeapFreeLists] = {0, 6, 7, 11, 12, 256, 2560};

struct HeapBlockHeader {
    std::uint32_t size;          // the whole block, in 32-bit words
    std::uint32_t previousSize;  // the block just below, in words; 0 for the first
    std::uint16_t signature;     // kHeapFreeSignature or kHeapUsedSignature
    std::uint16_t owner;         // low 8 bits of the allocating task's id
};
static_assert(sizeof(HeapBlockHeader) == kHeapBlockOverhead, "a heap block header is 12 bytes");

// The size class of a block of `words` words.
int heapSizeClass(std::uint32_t words);

// Sets up heap `heap` over `size` bytes at `base` (rounded down to a
// multiple of 4), which must lie in the device arena: fills them with 0xDD
// and makes one free block of them. Creates the heap's semaphore.
void heapInitialise(int heap, void* base, std::uint32_t size);

// Empties heap `heap`: it has no memory until the next heapInitialise.
void heapRelease(int heap);

// Takes the heap for the calling task until heapEnd.
void heapBegin(int heap);
void heapEnd(int heap);

// The caller's memory of at least `size` bytes, or null.
void* heapAllocate(int heap, std::uint32_t size);
void heapFree(int heap, void* pointer);
// Bytes in free blocks, headers included.
std::uint32_t heapRemaining(int heap);
// The largest request that one free block can serve.
std::uint32_t heapLargestAllocation(int heap);

// Diagnostics: nothing in the simulator calls them and no export reaches
// them.
void heapSetTrace(bool on);
// Logs every block, the totals and the free lists.
void heapDump(int heap);
struct HeapStatistics {
    std::uint32_t freeBlocks;
    std::uint32_t freeBytes;
    std::uint32_t largestFree;
    std::uint32_t secondLargestFree;
    std::uint32_t usedBlocks;
    std::uint32_t usedBytes;
    std::uint32_t start;  // device addresses
    std::uint32_t end;
};
void heapStatistics(int heap, HeapStatistics* out);

// Checks the heap's invariants: the blocks tile the heap exactly, each
// previous size matches the block below, every free block is on the list
// of its class (and the lists hold nothing else, linked both ways), and no
// two free blocks are neighbours. Returns what is wrong, or "" when they
// hold. Reads only; reports nothing.
std::string heapCheckInvariants(int heap);

// The heap's first byte and the byte past its end (null before set-up).
struct HeapBounds {
    std::uint8_t* start;
    std::uint8_t* end;
};
HeapBounds heapBounds(int heap);

} // namespace tarnel::drivers
