/*
 * Serves allocations from one caller-owned block, keeping its own bookkeeping at the start of that
 * block and reaching it by byte offset through word(). A request becomes a chunk size, which
 * allocChunk looks for in the fast bins, the small bins, the unsorted list, the larger bins and
 * the top chunk, before fromCore supplies the heap. Freed chunks go to a fast bin or through
 * mergeAndFile, and consolidate later passes the fast ones through the same merge. The first
 * allocation has to go through consolidate, which builds the state while the limit word is zero.
 */
#include "RePool.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define RE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Both arguments are still evaluated and cast to void, so the calls compile without unused-value
// warnings.
#define RE_POISON(p, n) ((void)(p), (void)(n))
#define RE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tarnel::jvm {

namespace {

// Layout of the allocator state at the start of the block (byte offsets).
constexpr std::uint32_t kMaxFast = 0;          // fast limit and two flags
constexpr std::uint32_t kFastBins = 4;         // 10 heads
constexpr int kFastBinCount = 10;
constexpr std::uint32_t kTop = kFastBins + 4 * kFastBinCount;
constexpr std::uint32_t kLastRemainder = kTop + 4;
constexpr std::uint32_t kBins = kLastRemainder + 4; // 96 x {forward, backward}
constexpr int kBinCount = 96;
constexpr std::uint32_t kBinMap = kBins + 8 * kBinCount;
constexpr std::uint32_t kTuning = kBinMap + 12;     // top pad, thresholds, page size, counters
constexpr int kTuningWords = 13;
constexpr std::uint32_t kHeapBase = kTuning + 4 * kTuningWords;
constexpr std::uint32_t kHeapSize = kHeapBase + 4;
constexpr std::uint32_t kHeapGiven = kHeapSize + 4;
// The fields add up to 896 bytes, so the heap that begins here keeps the block's alignment.
constexpr std::uint32_t kStateBytes = kHeapGiven + 4;
static_assert(kStateBytes % 16 == 0);

// Tuning words (indices into kTuning).
enum Tuning { TopPad, TrimThreshold, MapThreshold, MapCount, MapMax, PageSize, Contiguous, Obtained, PeakObtained };

// Sizes are multiples of 8, which leaves the low three bits for flags; mask a size word with
// kFlagBits before doing arithmetic on it.
constexpr std::uint32_t kPrevInUse = 1;
constexpr std::uint32_t kMapped = 2;
constexpr std::uint32_t kFlagBits = kPrevInUse | kMapped;
constexpr std::uint32_t kMinChunk = 16;
constexpr std::uint32_t kFastLimit = 72;
// The limit 72 has its low bits clear, so both flags share its word and must be masked off before
// a size is compared with it.
constexpr std::uint32_t kAnyChunks = 1;      // flags in the limit word
constexpr std::uint32_t kFastChunks = 2;
constexpr std::uint32_t kMinLarge = 256;

// Gives a bin the shape of a chunk whose links at +8 and +12 are the list ends, so unlinking needs
// no special case. binAt(1) is 44, the same offset as kTop, and its word at +4 is the last
// remainder.
constexpr std::uint32_t binAt(int i) { return kBins + 8 * std::uint32_t(i - 1) - 8; }
constexpr std::uint32_t kUnsorted = binAt(1);
// Maps 16 to 0 and 72 to 7; the 16-byte minimum in chunkSizeFor keeps the index from going
// negative.
constexpr int fastIndex(std::uint32_t size) { return int(size >> 3) - 2; }
constexpr bool inSmallRange(std::uint32_t size) { return size < kMinLarge; }

// Divides each power of two from 256 up into four bins by the two bits below the leading one. For
// 1000, high is 3 and m is 1, so the index is 32 + 4 + 3 = 39. The size must be at least 256,
// because the clz builtin is undefined for zero.
int largeIndex(std::uint32_t size) {
    if (size >= 0x1000000)
        return 95;
    std::uint32_t high = size >> 8;
    int m = 31 - __builtin_clz(high);
    return 32 + 4 * m + int((size >> (m + 6)) & 3);
}

int binIndex(std::uint32_t size) { return inSmallRange(size) ? int(size >> 3) : largeIndex(size); }

} // namespace

RePool::RePool(void* block) : state_(static_cast<std::uint8_t*>(block)) {
    RE_UNPOISON(state_, kStateBytes);
    // Zero here means the state is not built yet; allocChunk, consolidate and fastChunkCount test
    // for it before they touch a bin.
    word(kMaxFast) = 0;
}

// Unpoisons the four bytes at each access, since headers and links lie inside memory that is
// poisoned for the pool's users.
std::uint32_t& RePool::word(std::uint32_t offset) const {
    RE_UNPOISON(state_ + offset, 4);
    return *reinterpret_cast<std::uint32_t*>(state_ + offset);
}

std::uint32_t RePool::chunkSizeFor(std::uint32_t size) {
    if (size >= 0xFFFFFFE0u)
        return 0;
    // The overhead is 4 bytes, not 8: a chunk in use also owns the first word of its successor,
    // which holds a previous size just while this chunk is free. A request of 12 takes 16 bytes,
    // one of 13 takes 24.
    std::uint32_t n = (size + 4 + 7) & ~7u;
    return n < kMinChunk ? kMinChunk : n;
}

bool RePool::isFastChunk(std::uint32_t chunkSize) { return chunkSize <= kFastLimit; }

int RePool::fastChunkCount() const {
    if (word(kMaxFast) == 0)
        return 0;
    int count = 0;
    for (int i = 0; i < kFastBinCount; ++i)
        for (std::uint32_t p = word(kFastBins + 4 * i); p != 0; p = word(p + 8))
            ++count;
    return count;
}

void RePool::initState() {
    for (int i = 1; i < kBinCount; ++i) {
        std::uint32_t bin = binAt(i);
        // A bin linked to itself is empty.
        word(bin + 8) = bin;
        word(bin + 12) = bin;
    }
    for (int i = 0; i < kFastBinCount; ++i)
        word(kFastBins + 4 * i) = 0;
    for (int i = 0; i < 3; ++i)
        word(kBinMap + 4 * i) = 0;
    for (int i = 0; i < kTuningWords; ++i)
        word(kTuning + 4 * i) = 0;
    word(kTuning + 4 * TrimThreshold) = 0x40000;
    word(kTuning + 4 * MapThreshold) = 0x40000;
    word(kTuning + 4 * PageSize) = 1024;
    word(kTuning + 4 * Contiguous) = 1;
    word(kLastRemainder) = 0;
    // The placeholder top is the unsorted bin, whose size word is the last remainder cleared just
    // above, so it reads as a top of size 0 that fits no request.
    word(kTop) = kUnsorted;
    word(kHeapBase) = kStateBytes;
    word(kHeapSize) = std::uint32_t(kRePoolBlockBytes) - kStateBytes;
    word(kHeapGiven) = 0;
    word(kMaxFast) = kFastLimit;
}

void RePool::unlink(std::uint32_t p) {
    std::uint32_t fd = word(p + 8), bk = word(p + 12);
    word(fd + 12) = bk;
    word(bk + 8) = fd;
}

// Merges the free chunk at p with a free previous and a free next chunk,
// then files it at the head of the unsorted list, or into the top chunk
// when it borders it. Its unused bytes are poisoned in the sanitizer build.
void RePool::mergeAndFile(std::uint32_t p, std::uint32_t size) {
    std::uint32_t next = p + size;
    std::uint32_t nextSize = word(next + 4) & ~kFlagBits;
    // The word at p is the previous chunk's size only while this flag is clear; otherwise it is
    // that chunk's user data.
    if (!(word(p + 4) & kPrevInUse)) {
        std::uint32_t prevSize = word(p);
        size += prevSize;
        p -= prevSize;
        unlink(p);
    }
    if (next != word(kTop)) {
        // Whether next is in use is recorded in the chunk after it. That chunk exists, because the
        // top chunk ends the heap and next is not the top.
        bool nextInUse = word(next + nextSize + 4) & kPrevInUse;
        word(next + 4) = nextSize;
        if (!nextInUse) {
            unlink(next);
            size += nextSize;
        }
        std::uint32_t first = word(kUnsorted + 8);
        word(p + 12) = kUnsorted;
        word(p + 8) = first;
        word(kUnsorted + 8) = p;
        word(first + 12) = p;
        // The flag can be set unconditionally, as a free predecessor has just been merged. The
        // size is repeated behind the chunk so that freeing its successor can step back to p.
        word(p + 4) = size | kPrevInUse;
        word(p + size) = size;
        RE_POISON(state_ + p + 16, size - 16);
    } else {
        size += nextSize;
        word(p + 4) = size | kPrevInUse;
        word(kTop) = p;
        RE_POISON(state_ + p + 8, size - 8);
    }
}

// Chunks in fast bins leave their successor's flag set, so neighbours treat them as in use and do
// not merge with them until this runs.
void RePool::consolidate() {
    if (word(kMaxFast) == 0) {
        initState();
        return;
    }
    word(kMaxFast) &= ~kFastChunks;
    for (int i = 0; i < kFastBinCount; ++i) {
        std::uint32_t p = word(kFastBins + 4 * i);
        word(kFastBins + 4 * i) = 0;
        while (p != 0) {
            // The link is read first because mergeAndFile overwrites it.
            std::uint32_t nextp = word(p + 8);
            mergeAndFile(p, word(p + 4) & ~kPrevInUse);
            p = nextp;
        }
    }
}

// The core: the first request that fits hands over the whole heap area.
std::uint32_t RePool::fromCore(std::uint32_t nb) {
    std::uint32_t top = word(kTop);
    std::uint32_t topSize = word(top + 4) & ~kFlagBits;
    std::uint32_t page = word(kTuning + 4 * PageSize);
    std::uint64_t size = std::uint64_t(nb) + word(kTuning + 4 * TopPad) + kMinChunk;
    if (top != kUnsorted)
        size -= topSize;
    size = (size + page - 1) & ~std::uint64_t(page - 1);
    std::uint32_t heapSize = word(kHeapSize);
    // A request refused for its size leaves the heap ungiven, so a smaller one can still obtain
    // it. The heap has 81,024 bytes: nb = 80,888 plus 16 rounds up to 81,920 and is refused.
    if (word(kHeapGiven) != 0 || size >= heapSize)
        return 0;
    word(kHeapGiven) = heapSize;
    word(kTuning + 4 * Obtained) = heapSize;
    word(kTuning + 4 * PeakObtained) = heapSize;
    std::uint32_t base = (word(kHeapBase) + 7) & ~7u;
    std::uint32_t areaSize = (word(kHeapBase) + heapSize - base) & ~7u;
    RE_POISON(state_ + base, areaSize);
    top = base;
    word(kTop) = top;
    word(top + 4) = areaSize | kPrevInUse;
    if (areaSize < nb + kMinChunk)
        return 0;
    std::uint32_t rest = top + nb;
    word(kTop) = rest;
    word(top + 4) = nb | kPrevInUse;
    word(rest + 4) = (areaSize - nb) | kPrevInUse;
    return top;
}

std::uint32_t RePool::allocChunk(std::uint32_t nb) {
    if (word(kMaxFast) == 0)
        consolidate();
    const std::uint32_t maxFast = word(kMaxFast) & ~(kAnyChunks | kFastChunks);
    if (nb <= maxFast) {
        std::uint32_t& head = word(kFastBins + 4 * fastIndex(nb));
        if (head != 0) {
            // No flag needs updating, since the successor never saw this chunk as free.
            std::uint32_t victim = head;
            head = word(victim + 8);
            return victim;
        }
    }
    int idx;
    if (inSmallRange(nb)) {
        idx = int(nb >> 3);
        std::uint32_t bin = binAt(idx);
        // Chunks enter a small bin at the head and leave at the tail, so the oldest is reused
        // first.
        std::uint32_t victim = word(bin + 12);
        if (victim != bin) {
            std::uint32_t bck = word(victim + 12);
            word(victim + nb + 4) |= kPrevInUse;
            word(bin + 12) = bck;
            word(bck + 8) = bin;
            return victim;
        }
    } else {
        idx = largeIndex(nb);
        // Merging fast chunks first may form a chunk large enough for this request.
        if (word(kMaxFast) & kFastChunks)
            consolidate();
    }

    for (;;) {
        std::uint32_t victim;
        while ((victim = word(kUnsorted + 12)) != kUnsorted) {
            std::uint32_t bck = word(victim + 12);
            std::uint32_t size = word(victim + 4) & ~kFlagBits;
            // When the last remainder is the sole unsorted chunk, a small request is cut from it,
            // so consecutive small requests lie next to each other.
            if (inSmallRange(nb) && bck == kUnsorted && victim == word(kLastRemainder) && size > nb + kMinChunk) {
                std::uint32_t restSize = size - nb;
                std::uint32_t rest = victim + nb;
                word(kUnsorted + 12) = rest;
                word(kUnsorted + 8) = rest;
                word(kLastRemainder) = rest;
                word(rest + 12) = kUnsorted;
                word(rest + 8) = kUnsorted;
                word(victim + 4) = nb | kPrevInUse;
                word(rest + 4) = restSize | kPrevInUse;
                word(rest + restSize) = restSize;
                return victim;
            }
            word(kUnsorted + 12) = bck;
            word(bck + 8) = kUnsorted;
            if (size == nb) {
                // The flag is set in the successor because the whole chunk leaves the free lists.
                word(victim + size + 4) |= kPrevInUse;
                return victim;
            }
            int victimIndex = binIndex(size);
            std::uint32_t into = binAt(victimIndex);
            std::uint32_t fwd = word(into + 8);
            if (!inSmallRange(size) && fwd != into) {
                // Large bins stay sorted, largest first.
                if (size < (word(word(into + 12) + 4) & ~kFlagBits)) {
                    fwd = into;
                    into = word(into + 12);
                } else {
                    // The walk ends at the tail at the latest, as the tail is no larger than size
                    // here; fwd never reaches the bin header, which has no size of its own.
                    while (size < (word(fwd + 4) & ~kFlagBits))
                        fwd = word(fwd + 8);
                    into = word(fwd + 12);
                }
            }
            word(kBinMap + 4 * (victimIndex >> 5)) |= 1u << (victimIndex & 31);
            word(victim + 12) = into;
            word(victim + 8) = fwd;
            word(fwd + 12) = victim;
            word(into + 8) = victim;
        }

        // Expects a chunk already unlinked and an empty unsorted list, whose links it simply
        // overwrites with the rest. For nb = 96, a chunk of 112 is split, while one of 104 is
        // handed out whole because 8 bytes cannot form a chunk.
        auto splitFrom = [&](std::uint32_t chunk, std::uint32_t size, bool remember) {
            std::uint32_t restSize = size - nb;
            if (restSize < kMinChunk) {
                word(chunk + size + 4) |= kPrevInUse;
                return chunk;
            }
            std::uint32_t rest = chunk + nb;
            word(kUnsorted + 12) = rest;
            word(kUnsorted + 8) = rest;
            word(rest + 12) = kUnsorted;
            word(rest + 8) = kUnsorted;
            if (remember)
                word(kLastRemainder) = rest;
            word(chunk + 4) = nb | kPrevInUse;
            word(rest + 4) = restSize | kPrevInUse;
            word(rest + restSize) = restSize;
            return chunk;
        };

        if (!inSmallRange(nb)) {
            std::uint32_t bin = binAt(idx);
            // Starting from the tail, the smallest chunk, makes the first one that fits the best
            // fit.
            for (victim = word(bin + 12); victim != bin; victim = word(victim + 12)) {
                std::uint32_t size = word(victim + 4) & ~kFlagBits;
                if (size >= nb) {
                    unlink(victim);
                    return splitFrom(victim, size, false);
                }
            }
        }

        // The next larger non-empty bin, by the bin map.
        int i = idx + 1;
        // Bits are cleared lazily: a set bit may belong to a bin that has since emptied, and is
        // dropped when met. An all-zero rest of a map word skips to the next one, for example from
        // 35 to 64.
        while (i < kBinCount) {
            std::uint32_t& map = word(kBinMap + 4 * (i >> 5));
            std::uint32_t bits = map >> (i & 31);
            if (bits == 0) {
                i = (i | 31) + 1;
                continue;
            }
            i += __builtin_ctz(bits);
            std::uint32_t bin = binAt(i);
            victim = word(bin + 12);
            if (victim == bin) {
                map &= ~(1u << (i & 31));
                ++i;
                continue;
            }
            std::uint32_t size = word(victim + 4) & ~kFlagBits;
            std::uint32_t bck = word(victim + 12);
            word(bin + 12) = bck;
            word(bck + 8) = bin;
            return splitFrom(victim, size, inSmallRange(nb));
        }

        std::uint32_t top = word(kTop);
        std::uint32_t topSize = word(top + 4) & ~kFlagBits;
        // At least 16 bytes stay behind, so a top chunk always remains to end the heap.
        if (top != kUnsorted && topSize >= nb + kMinChunk) {
            std::uint32_t rest = top + nb;
            word(kTop) = rest;
            word(top + 4) = nb | kPrevInUse;
            word(rest + 4) = (topSize - nb) | kPrevInUse;
            return top;
        }
        if (word(kMaxFast) & kFastChunks) {
            // Consolidation clears the flag, so this retry happens at most once for a request.
            consolidate();
            idx = binIndex(nb);
            continue;
        }
        return fromCore(nb);
    }
}

void* RePool::alloc(std::uint32_t size) {
    std::uint32_t nb = chunkSizeFor(size);
    // A chunk as large as the block can never be served (and would overflow
    // the allocator's 32-bit sums).
    if (nb == 0 || nb >= kRePoolBlockBytes)
        return nullptr;
    std::uint32_t chunk = allocChunk(nb);
    if (chunk == 0)
        return nullptr;
    // The real size is counted, since a chunk left whole can be 8 bytes larger than nb.
    std::uint32_t chunkSize = word(chunk + 4) & ~kFlagBits;
    bytesInUse_ += std::int32_t(chunkSize);
    if (bytesInUse_ > peakBytes_)
        peakBytes_ = bytesInUse_;
    RE_UNPOISON(state_ + chunk + 8, size);
    return state_ + chunk + 8;
}

void RePool::freeChunk(std::uint32_t p) {
    std::uint32_t size = word(p + 4) & ~kFlagBits;
    const std::uint32_t maxFast = word(kMaxFast) & ~(kAnyChunks | kFastChunks);
    if (size <= maxFast) {
        word(kMaxFast) |= kFastChunks;
        std::uint32_t& head = word(kFastBins + 4 * fastIndex(size));
        word(p + 8) = head;
        head = p;
        // The link at p + 8 stays open; the range runs through the successor's first word, which
        // belonged to this chunk's user.
        RE_POISON(state_ + p + 12, size - 8);
        return;
    }
    word(kMaxFast) |= kAnyChunks;
    mergeAndFile(p, size);
    // A merged chunk of 128 KB would consolidate the fast bins; the heap is
    // smaller than that, and memory is never trimmed.
}

void RePool::free(void* pointer) {
    if (pointer == nullptr)
        return;
    std::uint32_t chunk = std::uint32_t(static_cast<std::uint8_t*>(pointer) - state_) - 8;
    // The size is read before freeChunk, which may merge the chunk away.
    bytesInUse_ -= std::int32_t(word(chunk + 4) & ~kFlagBits);
    freeChunk(chunk);
}

} // namespace tarnel::jvm
