/*
 * Serves allocations from one fixed range of device memory, tiled from start to end by blocks that
 * carry their own size and the size of the block below. Free blocks also hang on doubly linked
 * lists by size class, with the links kept in their payload. heapInitialise must come first and
 * lays out a single free block; heapAllocate takes the first listed block that fits and splits off
 * a large enough rest, and heapFree joins a block with its free neighbours before listing it
 * again. OperationLock holds the semaphore for one operation, while heapBegin and heapEnd hold it
 * across several. Damage met while allocating or freeing is reported and the operation gives up.
 */
#include "SystemHeapDriver.h"

#include "api/Exports.h"

#include "kernel/KernelFailure.h"
#include "util/LogPrint.h"

#include "platform/DeviceArena.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace tarnel::drivers {

namespace {

constexpr const char* kSource = "drivers/systemheap";
constexpr std::uint8_t kFill = 0xDD;
// Block sizes in headers count 4-byte words, while the interface counts bytes; this is the minimum
// in header units.
constexpr std::uint32_t kMinimumWords = kHeapMinimumBlock / 4;
// Sizes the state table and bounds every index check, so 0 is the only index accepted.
constexpr int kHeaps = 1;

// With start equal to end the heap is empty: walks visit nothing and heapAllocate skips its
// search. Both heapRelease and a range too small for one block leave it so.
struct HeapState {
    std::uint8_t* start = nullptr;
    // One past the last byte; the topmost block ends exactly here.
    std::uint8_t* end = nullptr;
    // The highest end of a block handed out since heapInitialise. It never moves down on a free,
    // so it tells how far up the heap was reached, not how many bytes were in use at once.
    std::uint8_t* highWater = nullptr;
    std::uint32_t startAddress = 0;  // the device address of start
    // A flag of its own, so that owner 0 can still be a real task.
    bool hasOwner = false;
    std::uint8_t owner = 0;
    std::uint32_t semaphore = 0;
    // A head of 0 means an empty list, so no block may have device address 0.
    std::uint32_t lists[kHeapFreeLists] = {};  // device addresses of the heads
};

HeapState heaps[kHeaps];
// Shared by the whole driver and switched off by heapInitialise, so tracing must be turned on
// after it.
bool traceOn = false;

// The state of `heap`, or null (with a warning) for an index without one.
HeapState* stateOf(int heap) {
    if (heap < 0 || heap >= kHeaps) {
        LogPrint(1, kSource, __LINE__, "Invalid heap index %d", heap);
        return nullptr;
    }
    return &heaps[heap];
}

// Refers to the header in place: a write through the result changes the heap itself. The caller
// must already know that the block lies inside the range.
HeapBlockHeader& header(std::uint8_t* block) {
    return *reinterpret_cast<HeapBlockHeader*>(block);
}

std::uint32_t readWord(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void writeWord(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// The free-list links of a free block, as device addresses.
std::uint32_t nextLink(const std::uint8_t* block) { return readWord(block + kHeapBlockOverhead); }
std::uint32_t previousLink(const std::uint8_t* block) { return readWord(block + kHeapBlockOverhead + 4); }
void setNextLink(std::uint8_t* block, std::uint32_t link) { writeWord(block + kHeapBlockOverhead, link); }
void setPreviousLink(std::uint8_t* block, std::uint32_t link) { writeWord(block + kHeapBlockOverhead + 4, link); }

// Turns a host pointer into the 32-bit form that links and log lines use. Null becomes 0, the
// value that ends a list.
std::uint32_t addressOf(const HeapState& state, const std::uint8_t* block) {
    return block == nullptr ? 0 : state.startAddress + static_cast<std::uint32_t>(block - state.start);
}

// Whether `block` may start a block of the heap: aligned, inside, and with
// room for a minimal block.
bool isBlockPosition(const HeapState& state, const std::uint8_t* block) {
    // Alignment is measured from the heap's start. The last test rejects a tail shorter than a
    // minimal block, so a header and both links can be read at an accepted position.
    return block >= state.start && block < state.end && (block - state.start) % 4 == 0 &&
           state.end - block >= static_cast<std::ptrdiff_t>(kHeapMinimumBlock);
}

// The block a link names; null for 0 and for a link that does not name a
// block position of the heap.
std::uint8_t* blockAt(const HeapState& state, std::uint32_t link) {
    if (link == 0 || link < state.startAddress) {
        return nullptr;
    }
    // The offset from startAddress is the same in device and host terms, so it carries over to the
    // host pointer directly.
    std::uint8_t* block = state.start + (link - state.startAddress);
    return isBlockPosition(state, block) ? block : nullptr;
}

// Whether the block's size keeps it inside the heap and at least 5 words.
bool hasSaneSize(const HeapState& state, std::uint8_t* block) {
    std::uint32_t words = header(block).size;
    // Compared in 64 bits because a damaged size could wrap: 0x40000001 words times 4 would be 4
    // in 32 bits and look harmless. The block itself must lie below the heap's end.
    return words >= kMinimumWords && static_cast<std::uint64_t>(words) * 4 <= static_cast<std::uint64_t>(state.end - block);
}

bool hasKnownSignature(std::uint8_t* block) {
    return header(block).signature == kHeapFreeSignature || header(block).signature == kHeapUsedSignature;
}

// Relies on the size being sane. For the topmost block the result is the heap's end, which has no
// header to read, so callers compare with it first.
std::uint8_t* blockAbove(std::uint8_t* block) {
    return block + static_cast<std::size_t>(header(block).size) * 4;
}

// Takes the caller's line so that the log names the place of the check. The format must use
// exactly one 32-bit value. Callers return or stop by themselves afterwards and don't count on the
// report ending the program.
void reportCorruption(std::uint32_t line, const char* format, std::uint32_t address) {
    LogPrint(2, kSource, static_cast<int>(line), format, address);
    reportCatastrophicFailure("Heap Corrupted", failure_code::kHeapCorrupted);
}

// Takes the heap's semaphore for one operation unless the calling task
// holds the heap for several.
class OperationLock {
public:
    explicit OperationLock(HeapState& state) : state_(state) {
        std::uint8_t task = KovGetCurrentTaskID();
        // A task between heapBegin and heapEnd already holds the semaphore, so its operations
        // don't take it again; any other task waits for it here.
        if (!state_.hasOwner || state_.owner != task) {
            KovLockSemaphore(&state_.semaphore);
            locked_ = true;
        }
    }
    ~OperationLock() {
        // Releases only what the constructor took, so an operation inside heapBegin and heapEnd
        // leaves the heap held.
        if (locked_) {
            KovUnlockSemaphore(&state_.semaphore);
        }
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

private:
    HeapState& state_;
    bool locked_ = false;
};

// Pushes `block` on the head of its class's list; returns the class, or -1
// when the block is too small to be listed.
int insertInFreeList(HeapState& state, std::uint8_t* block) {
    HeapBlockHeader& head = header(block);
    // The links need room behind the header, so a shorter block can't be listed. The size must be
    // set before the call, since it also picks the list.
    if (static_cast<std::uint64_t>(head.size) * 4 < kHeapMinimumBlock) {
        reportCorruption(__LINE__, "InsertInFreelist: Block %x too small for freelist", addressOf(state, block));
        return -1;
    }
    head.signature = kHeapFreeSignature;
    int sizeClass = heapSizeClass(head.size);
    std::uint32_t address = addressOf(state, block);
    std::uint32_t oldHead = state.lists[sizeClass];
    // The new block goes in front, so the block freed last in a class is the first one tried
    // again. A previous link of 0 marks the head.
    setNextLink(block, oldHead);
    setPreviousLink(block, 0);
    if (std::uint8_t* old = blockAt(state, oldHead)) {
        setPreviousLink(old, address);
    }
    state.lists[sizeClass] = address;
    return sizeClass;
}

// Marks `block` used and unlinks it from its free list.
void removeFromFreeList(HeapState& state, std::uint8_t* block) {
    header(block).signature = kHeapUsedSignature;
    std::uint32_t address = addressOf(state, block);
    // Both links are read before any neighbour is changed. They lie in the payload, which belongs
    // to the caller once the block is handed out, so unlinking has to come before that.
    std::uint32_t next = nextLink(block);
    std::uint32_t previous = previousLink(block);
    if (std::uint8_t* before = blockAt(state, previous)) {
        setNextLink(before, next);
    } else {
        // Without a block before it, this one should be a list head. The heads are searched by
        // address, so the result doesn't depend on the block's size.
        for (std::uint32_t& list : state.lists) {
            if (list == address) {
                list = next;
                break;
            }
        }
    }
    if (std::uint8_t* after = blockAt(state, next)) {
        setPreviousLink(after, previous);
    }
}

// Gives the block above `block` (when there is one) the block's size as
// its previous size.
void updateBlockAbove(HeapState& state, std::uint8_t* block) {
    std::uint8_t* above = blockAbove(block);
    // The topmost block has nothing above it, and writing there would go past the heap.
    if (above < state.end) {
        header(above).previousSize = header(block).size;
    }
}

// The first listed block of at least `words` words, or null. Reports a
// listed block that is not a sane free block and then gives up.
std::uint8_t* findFreeBlock(HeapState& state, std::uint32_t words) {
    // The first list may hold blocks of the right class that are still too small, so sizes are
    // compared one by one. The lists after it hold larger classes and are tried only when the
    // earlier ones have no fit.
    for (int list = heapSizeClass(words); list < kHeapFreeLists; ++list) {
        std::uint32_t link = state.lists[list];
        for (int guard = 0; link != 0; ++guard) {
            if (link < state.startAddress || link - state.startAddress >= static_cast<std::uint32_t>(state.end - state.start)) {
                break;  // a link past the heap ends the list
            }
            std::uint8_t* block = blockAt(state, link);
            // The null test must come first, as the others read the header. The guard ends a list
            // that loops: a heap of 200 bytes has room for at most 10 blocks of 20 bytes, so a
            // count above 10 means that some block came round again.
            if (block == nullptr || header(block).signature != kHeapFreeSignature || !hasSaneSize(state, block) ||
                guard > (state.end - state.start) / static_cast<std::ptrdiff_t>(kHeapMinimumBlock)) {
                reportCorruption(__LINE__, "find: Bad free block at %x", link);
                return nullptr;
            }
            if (header(block).size >= words) {
                return block;
            }
            link = nextLink(block);
        }
    }
    return nullptr;
}

// Visits every block from the start by their sizes; stops (reporting
// failure 340) at a block below 5 words or one that leaves the heap.
template <typename Visit>
void walkBlocks(HeapState& state, Visit visit) {
    std::uint8_t* block = state.start;
    while (block < state.end) {
        // The position is checked before the size, because reading the size needs a header inside
        // the heap. A sane size is at least the minimum, so each step moves up and the walk ends.
        if (!isBlockPosition(state, block) || !hasSaneSize(state, block)) {
            reportCorruption(__LINE__, "Bad heap block at %x", addressOf(state, block));
            return;
        }
        visit(block);
        // Read after the visit, so a visitor must leave the block's size as it found it.
        block = blockAbove(block);
    }
}

} // namespace

// Scans from the largest class down and returns the first whose threshold, in words, is not above
// the size; this needs thresholds that rise with the index. Sizes below the threshold of class 1
// fall into class 0.
int heapSizeClass(std::uint32_t words) {
    for (int i = kHeapFreeLists - 1; i >= 1; --i) {
        if (kHeapClassThresholds[i] <= words) {
            return i;
        }
    }
    return 0;
}

// Takes over the range and discards whatever state the heap had, so blocks handed out earlier are
// void. The base must be 4-byte aligned, because heapFree tests the absolute address of a block.
void heapInitialise(int heap, void* base, std::uint32_t size) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return;
    }
    *state = HeapState{};
    traceOn = false;
    KovInitSemaphore(&state->semaphore);
    // Rounds down to whole words, so that the blocks can tile the range exactly: 0x1003 bytes
    // become 0x1000.
    size &= ~3u;
    std::uint32_t address = platform::DeviceArena::global().toDevice(base);
    LogPrint(0, kSource, __LINE__, "Initializing %(RamType) system heap, 0x%x bytes at 0x%x", heap, size, address);
    std::memset(base, kFill, size);
    state->start = static_cast<std::uint8_t*>(base);
    state->end = state->start + size;
    state->highWater = state->start;
    state->startAddress = address;
    if (size < kHeapMinimumBlock) {
        // Too small for one block: the heap stays empty.
        state->end = state->start;
        return;
    }
    HeapBlockHeader& first = header(state->start);
    first.size = size / 4;
    // No block has size 0, so a previous size of 0 marks the lowest block, and heapFree then looks
    // for no neighbour below.
    first.previousSize = 0;
    first.owner = 0;
    // Signs the block as free and lists it; its size has to be in place by now.
    insertInFreeList(*state, state->start);
}

// Only forgets the range: the memory is neither cleared nor given back here, and it stays the
// business of whoever passed it to heapInitialise.
void heapRelease(int heap) {
    if (HeapState* state = stateOf(heap)) {
        *state = HeapState{};
    }
}

// Holds the heap for the calling task until heapEnd. The owner is recorded only once the semaphore
// is held, so it never names a task that is still waiting.
void heapBegin(int heap) {
    if (HeapState* state = stateOf(heap)) {
        KovLockSemaphore(&state->semaphore);
        state->owner = KovGetCurrentTaskID();
        state->hasOwner = true;
    }
}

void heapEnd(int heap) {
    if (HeapState* state = stateOf(heap)) {
        // Cleared while the semaphore is still held. After the unlock another task may enter
        // heapBegin, and clearing then would wipe out its ownership.
        state->hasOwner = false;
        state->owner = 0;
        KovUnlockSemaphore(&state->semaphore);
    }
}

// Returns memory with whatever content it has, or null when no block fits. The calling task is
// recorded as the block's owner.
void* heapAllocate(int heap, std::uint32_t size) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return nullptr;
    }
    OperationLock lock(*state);
    // Only a warning: a request for zero bytes goes on and gets a minimal block of its own, which
    // must be freed like any other.
    if (size == 0) {
        LogPrint(1, kSource, __LINE__, "SystemMalloc: Requested allocation of zero bytes");
    }
    // Adds 12 bytes and rounds up to a multiple of 4, but never below the minimum. A request for
    // 10 bytes gives 25, rounded down to 24, or 6 words; one for 1 byte gives 16 and is raised to
    // 20. The sum is 64 bits wide so that a size near 4 GB doesn't wrap to a small one.
    std::uint64_t bytes = std::max<std::uint64_t>(kHeapMinimumBlock, (std::uint64_t{size} + 15) & ~std::uint64_t{3});
    std::uint8_t* block = nullptr;
    std::uint32_t words = static_cast<std::uint32_t>(bytes / 4);
    // A total that doesn't fit in 32 bits is refused here, so the word count cut down above is
    // never used for it.
    if (bytes <= 0xFFFFFFFFu && state->start != state->end) {
        block = findFreeBlock(*state, words);
    }
    if (block == nullptr) {
        LogPrint(1, kSource, __LINE__, "SystemMalloc(%u) failed", size);
        return nullptr;
    }
    removeFromFreeList(*state, block);
    HeapBlockHeader& taken = header(block);
    // The rest is split off only if it can stand as a block. For a need of 6 words, a block of 12
    // leaves 6 and is split; a block of 10 would leave 4, so it is handed out whole. The
    // difference can't go negative, since the block found has at least the words asked for.
    if (taken.size - words >= kMinimumWords) {
        std::uint8_t* rest = block + static_cast<std::size_t>(words) * 4;
        header(rest).size = taken.size - words;
        header(rest).previousSize = words;
        header(rest).owner = 0;
        // The block above the rest used to border on the undivided block, so its previous size
        // must now be that of the rest. When nothing is split, the old value still holds.
        updateBlockAbove(*state, rest);
        taken.size = words;
        insertInFreeList(*state, rest);
    }
    taken.owner = KovGetCurrentTaskID();
    void* pointer = block + kHeapBlockOverhead;
    if (traceOn) {
        LogPrint(0, kSource, __LINE__, "SystemMalloc(%u) returns %x", size, addressOf(*state, block) + kHeapBlockOverhead);
    }
    // Taken after the split, so it counts only the part that is handed out.
    state->highWater = std::max(state->highWater, blockAbove(block));
    return pointer;
}

// Checks the pointer, the block and both neighbours, then merges. Adjacent free blocks are always
// joined here, which is why one look in each direction is enough. The recorded owner is not
// compared, so a task may free a block that another one allocated.
void heapFree(int heap, void* pointer) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return;
    }
    OperationLock lock(*state);
    auto* bytes = static_cast<std::uint8_t*>(pointer);
    if (traceOn) {
        LogPrint(0, kSource, __LINE__, "SystemFree(%x)", static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    }
    if (pointer == nullptr) {
        LogPrint(1, kSource, __LINE__, "SystemFree: Attempt to free a NULL pointer");
        return;
    }
    // Computed on the integer value: a pointer far outside the heap must
    // not be turned into a block pointer by arithmetic.
    std::uintptr_t blockValue = reinterpret_cast<std::uintptr_t>(bytes) - kHeapBlockOverhead;
    auto startValue = reinterpret_cast<std::uintptr_t>(state->start);
    auto endValue = reinterpret_cast<std::uintptr_t>(state->end);
    auto reported = static_cast<std::uint32_t>(blockValue);
    // The range and alignment tests stand before the signature test, so that the header is read
    // only at an address inside the heap. A pointer smaller than the header wraps to a huge value
    // and fails the comparison with the end.
    if (blockValue < startValue || blockValue >= endValue || blockValue % 4 != 0 ||
        endValue - blockValue < kHeapMinimumBlock ||
        header(reinterpret_cast<std::uint8_t*>(blockValue)).signature == kHeapFreeSignature) {
        LogPrint(2, kSource, __LINE__, "SystemFree: Attempt to free an invalid pointer %x", reported);
        reportCatastrophicFailure("Freeing invalid pointer", failure_code::kInvalidFree);
        return;
    }
    auto* block = reinterpret_cast<std::uint8_t*>(blockValue);
    if (header(block).signature != kHeapUsedSignature) {
        LogPrint(2, kSource, __LINE__, "SystemFree: Attempt to free block %x not marked as used", reported);
        reportCatastrophicFailure("Heap Corrupted", failure_code::kHeapCorrupted);
        return;
    }
    // The size leads to the block above, so it must be sane before that address is worked out.
    if (!hasSaneSize(*state, block)) {
        reportCorruption(__LINE__, "SystemFree: Bad block size at %x", reported);
        return;
    }
    // Both neighbours are checked before anything changes, so that a
    // corrupted neighbour leaves the heap as it was.
    std::uint8_t* above = blockAbove(block);
    bool mergeAbove = false;
    // Both sides must agree on the border: the block above has to give this block's size as its
    // previous size. The topmost block has no such neighbour.
    if (above < state->end) {
        if (!isBlockPosition(*state, above) || !hasSaneSize(*state, above) ||
            header(above).previousSize != header(block).size || !hasKnownSignature(above)) {
            reportCorruption(__LINE__, "SystemFree: Bad block at %x", addressOf(*state, above));
            return;
        }
        mergeAbove = header(above).signature == kHeapFreeSignature;
    }
    std::uint8_t* below = nullptr;
    if (header(block).previousSize != 0) {
        std::uint64_t distance = std::uint64_t{header(block).previousSize} * 4;
        // The distance is checked against the offset from the start first, so that the step down
        // can't leave the heap. The block found there must then have exactly the size recorded
        // here.
        if (distance > static_cast<std::uint64_t>(block - state->start) ||
            !hasSaneSize(*state, block - distance) || header(block - distance).size != header(block).previousSize ||
            !hasKnownSignature(block - distance)) {
            reportCorruption(__LINE__, "SystemFree: Bad block below %x", reported);
            return;
        }
        if (header(block - distance).signature == kHeapFreeSignature) {
            below = block - distance;
        }
    }
    // A neighbour is unlinked before it is absorbed, or its list would keep pointing into the
    // middle of a larger block. With 6 words below, 5 freed and 7 above, this step makes 12 and
    // the next one 18.
    if (mergeAbove) {
        removeFromFreeList(*state, above);
        header(block).size += header(above).size;
        updateBlockAbove(*state, block);
    }
    if (below != nullptr) {
        removeFromFreeList(*state, below);
        // The size added already includes the block above if that was merged, and the block beyond
        // then gets the full sum as its previous size.
        header(below).size += header(block).size;
        updateBlockAbove(*state, below);
        block = below;
    }
    // Listed only now, because the class depends on the final size. This also sets the free
    // signature on the merged block.
    insertInFreeList(*state, block);
}

// Sums whole free blocks, headers included and wherever they lie, so a single allocation of this
// size can't be expected to succeed. If the walk meets a bad block, the sum covers only the blocks
// before it.
std::uint32_t heapRemaining(int heap) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return 0;
    }
    OperationLock lock(*state);
    std::uint32_t total = 0;
    walkBlocks(*state, [&](std::uint8_t* block) {
        if (header(block).signature == kHeapFreeSignature) {
            total += header(block).size * 4;
        }
    });
    return total;
}

// Gives the payload of the largest free block, or 0 when none is listed. Classes are ordered by
// size, so the largest block must be on the highest list that isn't empty.
std::uint32_t heapLargestAllocation(int heap) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return 0;
    }
    OperationLock lock(*state);
    int list = kHeapFreeLists - 1;
    while (list > 0 && state->lists[list] == 0) {
        --list;
    }
    std::uint32_t largest = kHeapBlockOverhead;
    bool any = false;
    std::size_t guard = static_cast<std::size_t>(state->end - state->start) / kHeapMinimumBlock;
    // Blocks within a list are not sorted, so the whole list is read. The guard allows as many
    // steps as the heap can hold minimal blocks, which ends a looping list.
    for (std::uint8_t* block = blockAt(*state, state->lists[list]); block != nullptr && guard > 0; --guard) {
        if (!hasSaneSize(*state, block)) {
            reportCorruption(__LINE__, "find: Bad free block at %x", addressOf(*state, block));
            break;
        }
        any = true;
        largest = std::max(largest, header(block).size * 4);
        block = blockAt(*state, nextLink(block));
    }
    return any ? largest - kHeapBlockOverhead : 0;
}

void heapSetTrace(bool on) {
    traceOn = on;
}

// Logs every block, the totals and the length of each list. It doesn't take the semaphore, so the
// caller has to keep other tasks from changing the heap meanwhile. A bad size ends the block
// listing, but the totals and the lists still follow.
void heapDump(int heap) {
    HeapState* state = stateOf(heap);
    if (state == nullptr) {
        return;
    }
    LogPrint(0, kSource, __LINE__, "Dumping %(RamType) heap(%x-%x):", heap, state->startAddress,
             addressOf(*state, state->end));
    std::uint32_t used = 0;
    std::uint32_t count = 0;
    std::uint8_t* block = state->start;
    while (block < state->end) {
        HeapBlockHeader& head = header(block);
        std::uint32_t bytes = head.size * 4;
        if (bytes < kHeapBlockOverhead || !hasSaneSize(*state, block)) {
            LogPrint(1, kSource, __LINE__, "Size smaller than BLOCK_OVERHEAD -- unable to continue");
            break;
        }
        std::uint32_t address = addressOf(*state, block);
        if (head.signature == kHeapFreeSignature) {
            LogPrint(0, kSource, __LINE__, "Free block(%x): size %u, previous free %x, next free %x", address, bytes,
                     previousLink(block), nextLink(block));
        } else if (head.signature == kHeapUsedSignature) {
            LogPrint(0, kSource, __LINE__, "USED block(%x): size %u, owner %d. User (%x): size %u", address, bytes,
                     static_cast<int>(head.owner), address + kHeapBlockOverhead, bytes - kHeapBlockOverhead);
            used += bytes;
        } else {
            LogPrint(1, kSource, __LINE__, "Corrupted signature");
        }
        if (++count % 2048 == 0) {
            WdtHit();
        }
        block = blockAbove(block);
    }
    LogPrint(0, kSource, __LINE__, "Total heap used: %u of %u bytes", used,
             static_cast<std::uint32_t>(state->end - state->start));
    LogPrint(0, kSource, __LINE__, "Maximum heap used: %u bytes", static_cast<std::uint32_t>(state->highWater - state->start));
    WdtHit();
    for (int i = 0; i < kHeapFreeLists; ++i) {
        std::uint32_t nextHead = i + 1 < kHeapFreeLists ? state->lists[i + 1] : 0;
        int items = 0;
        std::size_t guard = static_cast<std::size_t>(state->end - state->start) / kHeapMinimumBlock;
        for (std::uint32_t link = state->lists[i]; link != 0 && guard > 0; --guard) {
            // Counts a list that runs into the head of the next one only up to that point. An
            // empty next list gives 0, which the loop condition already excludes.
            if (i < kHeapFreeLists - 1 && link == nextHead) {
                break;
            }
            std::uint8_t* listed = blockAt(*state, link);
            if (listed == nullptr) {
                break;
            }
            ++items;
            link = nextLink(listed);
        }
        LogPrint(0, kSource, __LINE__, "Freelist(%u) == %x contains %d items", kHeapClassThresholds[i] * 4,
                 state->lists[i], items);
    }
}

// Fills a local copy and writes the result once at the end; with an invalid index or a null target
// nothing is written.
void heapStatistics(int heap, HeapStatistics* out) {
    HeapState* state = stateOf(heap);
    if (state == nullptr || out == nullptr) {
        return;
    }
    OperationLock lock(*state);
    HeapStatistics statistics{};
    walkBlocks(*state, [&](std::uint8_t* block) {
        std::uint32_t bytes = header(block).size * 4;
        if (header(block).signature == kHeapFreeSignature) {
            ++statistics.freeBlocks;
            statistics.freeBytes += bytes;
            if (bytes > statistics.largestFree) {
                // The former largest moves down before it is replaced. Free blocks of 40, 100 and
                // 60 bytes give 40 and 0, then 100 and 40, and finally 100 and 60. Two blocks of
                // the same largest size fill both fields.
                statistics.secondLargestFree = statistics.largestFree;
                statistics.largestFree = bytes;
            } else if (bytes > statistics.secondLargestFree) {
                statistics.secondLargestFree = bytes;
            }
        } else {
            ++statistics.usedBlocks;
            statistics.usedBytes += bytes;
        }
    });
    statistics.start = state->startAddress;
    statistics.end = addressOf(*state, state->end);
    *out = statistics;
}

// Returns an empty string when everything holds, otherwise a text for the first rule found broken.
// It walks the blocks in memory order, collects the free ones, and then compares the lists with
// that set. It takes no lock and reports no failure, so the heap must be at rest.
std::string heapCheckInvariants(int heap) {
    if (heap < 0 || heap >= kHeaps) {
        return "no such heap";
    }
    HeapState& state = heaps[heap];
    std::set<std::uint32_t> freeBlocks;
    std::uint32_t previousWords = 0;
    bool previousFree = false;
    std::uint8_t* block = state.start;
    auto at = [&](const std::uint8_t* b) { return " at offset " + std::to_string(b - state.start); };
    while (block < state.end) {
        if (!isBlockPosition(state, block) || !hasSaneSize(state, block)) {
            return "blocks do not tile the heap" + at(block);
        }
        const HeapBlockHeader& head = header(block);
        if (head.previousSize != previousWords) {
            return "previous size " + std::to_string(head.previousSize) + " instead of " +
                   std::to_string(previousWords) + at(block);
        }
        bool isFree = head.signature == kHeapFreeSignature;
        if (!isFree && head.signature != kHeapUsedSignature) {
            return "bad signature" + at(block);
        }
        // heapFree merges with both neighbours and a split follows a block just taken, so two free
        // blocks side by side mean that a merge was missed.
        if (isFree && previousFree) {
            return "two free neighbours" + at(block);
        }
        if (isFree) {
            freeBlocks.insert(addressOf(state, block));
        }
        previousFree = isFree;
        previousWords = head.size;
        block = blockAbove(block);
    }
    if (block != state.end) {
        return "blocks overrun the heap's end";
    }
    std::size_t listed = 0;
    for (int list = 0; list < kHeapFreeLists; ++list) {
        std::uint32_t previous = 0;
        for (std::uint32_t link = state.lists[list]; link != 0;) {
            std::uint8_t* entry = blockAt(state, link);
            // The set holds only addresses that the walk reached as free blocks, so a link into
            // the middle of a block fails here even if it is aligned.
            if (entry == nullptr || freeBlocks.count(link) == 0) {
                return "list " + std::to_string(list) + " holds a block that is not free";
            }
            if (heapSizeClass(header(entry).size) != list) {
                return "a block on list " + std::to_string(list) + " of the wrong class" + at(entry);
            }
            if (previousLink(entry) != previous) {
                return "a broken back link on list " + std::to_string(list) + at(entry);
            }
            // More entries than free blocks means a repeat; this also ends a list that loops.
            if (++listed > freeBlocks.size()) {
                return "a free list holds a block twice";
            }
            previous = link;
            link = nextLink(entry);
        }
    }
    // Every entry was found to be a free block, so a smaller count means that some free block
    // can't be reached by any allocation.
    if (listed != freeBlocks.size()) {
        return "a free block on no list";
    }
    return "";
}

// Gives the range as start and one past the end; both are null for an invalid index and for a heap
// that was never set up or has been released.
HeapBounds heapBounds(int heap) {
    if (heap < 0 || heap >= kHeaps) {
        return HeapBounds{nullptr, nullptr};
    }
    return HeapBounds{heaps[heap].start, heaps[heap].end};
}

} // namespace tarnel::drivers
