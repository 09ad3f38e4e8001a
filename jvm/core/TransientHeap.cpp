/*
 * Carves one region into back-to-back blocks, so a header's address plus its block size gives the
 * next header, up to a zero-sized end marker. Free blocks are also linked in a list that
 * allocation searches, while compaction and the checks walk the region itself. Freeing joins a
 * block only with free space behind it; later searches and compaction absorb the rest. Compaction
 * and settling change payload addresses, and the relocate callback re-points the owner before the
 * bytes move. vmTransientHeapInit must run before the other calls.
 */
#include "jvm/core/TransientHeap.h"

#include "jvm/core/VmInstance.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kMaxBlock = 0x0FFFFFFF;

// Every block is addressed by its header's device address; payloads are +4.
std::uint32_t headerAt(DeviceAddr h) { return rdU32(devPtr(h)); }
void setHeader(DeviceAddr h, std::uint32_t size, unsigned tag) {
    // Sizes are stored in words, so they must be multiples of 4: size 24 with tag 10 gives 6 | 10
    // << 26 = 0x28000006.
    wrU32(devPtr(h), (size / 4 & 0x3FFFFFF) | (std::uint32_t{tag} << 26));
}
std::uint32_t sizeAt(DeviceAddr h) { return vmTransientBlockSize(headerAt(h)); }
unsigned tagAt(DeviceAddr h) { return vmTransientBlockTag(headerAt(h)); }

DeviceAddr sentinelOf(TransientHeap* heap) { return devAddr(&heap->sentinel[0]); }
// Links of a free block or of the sentinel, by payload address.
DeviceAddr nextOf(DeviceAddr p) { return rdU32(devPtr(p)); }
DeviceAddr prevOf(DeviceAddr p) { return rdU32(devPtr(p) + 4); }
void setNext(DeviceAddr p, DeviceAddr v) { wrU32(devPtr(p), v); }
void setPrev(DeviceAddr p, DeviceAddr v) { wrU32(devPtr(p) + 4, v); }

// Leaves p's own links as they were; the sentinel takes part like any block, so the first and last
// entries need no special case.
void unlink(DeviceAddr p) {
    const DeviceAddr n = nextOf(p), q = prevOf(p);
    setNext(q, n);
    setPrev(n, q);
}

void insertHead(TransientHeap* heap, DeviceAddr p) {
    const DeviceAddr s = sentinelOf(heap);
    const DeviceAddr first = nextOf(s);
    setNext(p, first);
    setPrev(p, s);
    setPrev(first, p);
    setNext(s, p);
}

DeviceAddr endMarker(const TransientHeap* heap) { return heap->base + heap->size; }

// Absorbs the free blocks that follow block h in memory.
void merge(TransientHeap* heap, DeviceAddr h) {
    // The header of h is written once, after the loop, and keeps its tag. Each absorbed block must
    // leave the free list first, or the list would lead into the middle of the grown block.
    std::uint32_t size = sizeAt(h);
    for (;;) {
        const DeviceAddr next = h + size;
        if (next >= endMarker(heap) || tagAt(next) != ttag::kFree) break;
        unlink(next + 4);
        size += sizeAt(next);
    }
    setHeader(h, size, tagAt(h));
}

bool isTemporary(unsigned tag) { return tag >= ttag::kFirstTemporary && tag <= ttag::kLastTemporary; }
// Compaction never asks the owner about these blocks; they keep their address for life.
bool mustStay(unsigned tag) { return tag == ttag::kFixed || isTemporary(tag); }

void clearFreeBytes(DeviceAddr h) {
    const std::uint32_t size = sizeAt(h);
    // The first 12 bytes are the header and the two list links, which must survive; a 12-byte
    // block has nothing else to clear.
    if (size > 12) std::memset(devPtr(h + 12), 0, size - 12);
}

// Slides movable block b down into the free block f directly in front of it,
// after its owner has been re-pointed. The freed space behind it joins the list.
bool slideDown(TransientHeap* heap, VmInstance* vm, DeviceAddr f, DeviceAddr b) {
    const unsigned tag = tagAt(b);
    if (!heap->relocate) return false;
    heap->moving = b;
    heap->destination = f;
    // The callback runs while both blocks are still intact. If it finds no owner, nothing has been
    // changed and the gap stays where it was.
    const bool found = heap->relocate(vm, tag, devPtr(b + 4), devPtr(f + 4));
    if (found) {
        // Both sizes are read and f is unlinked before the copy, because the copy overwrites f's
        // header and links and may overwrite b's header. The ranges overlap when the block is
        // larger than the gap: a 40-byte block behind a 16-byte gap at 100 moves from 116 to 100,
        // and the gap reappears at 140.
        const std::uint32_t freeSize = sizeAt(f);
        const std::uint32_t blockSize = sizeAt(b);
        unlink(f + 4);
        std::memmove(devPtr(f), devPtr(b), blockSize);
        const DeviceAddr rest = f + blockSize;
        setHeader(rest, freeSize, ttag::kFree);
        insertHead(heap, rest + 4);
    }
    heap->moving = heap->destination = 0;
    return found;
}

} // namespace

VmStatus vmTransientHeapInit(TransientHeap* heap, void* regionBase, std::uint32_t length) {
    if (length > kMaxBlock) return status::kInternalError;
    heap->base = devAddr(regionBase);
    // The last word is kept for the end marker: a length of 1026 is cut to 1024, leaving 1020
    // bytes for blocks and the marker at base + 1020.
    heap->size = (length & ~3u) - 4;
    heap->used = 0;
    heap->lastFailed = 0;
    std::memset(heap->counts, 0, sizeof heap->counts);
    std::memset(heap->bytes, 0, sizeof heap->bytes);
    heap->moving = heap->destination = 0;
    // A sentinel linked to itself is the empty list; insertHead below reads its next link, so this
    // has to come first.
    const DeviceAddr s = sentinelOf(heap);
    setNext(s, s);
    setPrev(s, s);
    setHeader(heap->base, heap->size, ttag::kFree);
    setHeader(endMarker(heap), 0, ttag::kEnd);
    insertHead(heap, heap->base + 4);
    return status::kOk;
}

void* vmTransientHeapAlloc(TransientHeap* heap, std::uint32_t length, unsigned tag) {
    // The tag indexes counts and bytes, so the free, seen-free and end tags are refused here.
    if (tag >= ttag::kCount) return nullptr;
    if (heap->faultHook && heap->faultHook()) {
        heap->lastFailed = length;
        return nullptr;
    }
    // The payload is rounded up to a word and to at least 8 bytes, room for the two links once the
    // block is freed. The header adds 4 and a temporary block 4 more for the row: 13 bytes under
    // tag 36 become 16 + 4 + 4 = 24.
    std::uint32_t size = (length + 3u) & ~3u;
    if (size < 8) size = 8;
    size += 4;
    if (isTemporary(tag)) size += 4;
    // Catches wrap-around as well as oversize: for length 0xFFFFFFFE the rounding wraps to 0, size
    // ends at 12 or 16, and that is not above length.
    if (size <= length || size > kMaxBlock) {
        heap->lastFailed = size;
        return nullptr;
    }
    const DeviceAddr s = sentinelOf(heap);
    unsigned examined = 0;
    for (DeviceAddr p = nextOf(s); p != s; p = nextOf(p)) {
        if (++examined % 256 == 0 && heap->yieldHook) heap->yieldHook();
        const DeviceAddr h = p - 4;
        // Merging during the walk is possible because p itself stays linked and its next link is
        // read only afterwards, so an absorbed block is not visited.
        merge(heap, h);
        const std::uint32_t have = sizeAt(h);
        if (have < size) continue;
        unlink(p);
        // A remainder of 12 bytes or less is handed out with the block. A request of 24 takes all
        // of a 36-byte block, but splits 16 bytes off a 40-byte one.
        if (have - size > 12) {
            const DeviceAddr rest = h + size;
            setHeader(rest, have - size, ttag::kFree);
            insertHead(heap, rest + 4);
        } else {
            size = have;
        }
        setHeader(h, size, tag);
        heap->used += size;
        heap->bytes[tag] += size;
        heap->counts[tag] += 1;
        // Uses the final size, so the row sits in the block's last word even when the whole free
        // block was taken; the leak check reads it there.
        if (isTemporary(tag)) wrU32(devPtr(h + size - 4), static_cast<std::uint32_t>(heap->nativeRow));
        return devPtr(p);
    }
    heap->lastFailed = size;
    return nullptr;
}

// Null is ignored. The size and tag come from the header, so the payload must be the exact address
// that allocation, or a later move, gave. The list links overwrite the first 8 payload bytes at
// once.
void vmTransientHeapFree(TransientHeap* heap, void* payload) {
    if (!payload) return;
    const DeviceAddr p = devAddr(payload);
    const DeviceAddr h = p - 4;
    const std::uint32_t size = sizeAt(h);
    const unsigned tag = tagAt(h);
    heap->used -= size;
    if (tag < ttag::kCount) {
        heap->bytes[tag] -= size;
        heap->counts[tag] -= 1;
    }
    insertHead(heap, p);
    setHeader(h, size, ttag::kFree);
    merge(heap, h);
}

// Moves gaps towards the end in one pass: free 32, A 24, B 40 becomes A, B, free 32. A block that
// must stay, or has no known owner, keeps the gap in front of it, and the walk goes on behind.
// Payload pointers the callback does not know of are stale afterwards.
void vmTransientCompact(TransientHeap* heap, VmInstance* vm) {
    const bool secure = vm && vmIsSecureOldObjects(vm);
    const DeviceAddr end = endMarker(heap);
    DeviceAddr prev = 0;
    DeviceAddr h = heap->base;
    unsigned walked = 0;
    for (;;) {
        if (++walked % 256 == 0) vmPollHook(vm);
        const unsigned tag = tagAt(h);
        if (tag == ttag::kEnd) return;
        if (tag == ttag::kFree) {
            merge(heap, h);
            // After the merge, b cannot be free: it is the end marker, a block that must stay, or
            // one that may slide.
            const DeviceAddr b = h + sizeAt(h);
            const unsigned btag = tagAt(b);
            if (btag == ttag::kEnd) {
                if (secure) clearFreeBytes(h);
                return;
            }
            if (mustStay(btag)) {
                if (secure) clearFreeBytes(h);
            } else if (slideDown(heap, vm, h, b)) {
                // h now holds the moved block; the walk continues behind it.
            }
        }
        // After a slide, h is the moved block and next is the gap behind it, which the next round
        // merges and carries further.
        const DeviceAddr next = h + sizeAt(h);
        // The walk must advance and stay inside the region. A zero size gives next == h and would
        // otherwise loop forever; next == end is valid and reaches the end marker.
        if (next <= h || next > end || (prev != 0 && h <= prev)) {
            vmTraceValue(vm, "CHIL", headerAt(prev ? prev : h));
            vmFatalError(vm, status::kHeapCompactLoop, "heap compact infinite loop");
        }
        prev = h;
        h = next;
    }
}

// Moves a single block down when it has free space on both sides, turning two gaps into one.
// Returns the payload's address afterwards, which is the old one when nothing moved, so the caller
// must go on with the result.
void* vmTransientSettleDown(TransientHeap* heap, VmInstance* vm, void* payload) {
    const DeviceAddr b = devAddr(payload) - 4;
    const DeviceAddr after = b + sizeAt(b);
    if (after >= endMarker(heap) || tagAt(after) != ttag::kFree) return payload;
    DeviceAddr before = 0;
    // Blocks hold no link to the one before, so the predecessor is found by walking from the base.
    for (DeviceAddr h = heap->base; h < b; h += sizeAt(h)) {
        if (sizeAt(h) == 0) return payload;
        before = h;
    }
    if (before == 0 || tagAt(before) != ttag::kFree || before + sizeAt(before) != b) return payload;
    if (!slideDown(heap, vm, before, b)) return payload;
    // The block now sits at before, so this address is the gap it left, directly in front of the
    // old free block: gaps of 16 and 24 become one of 40.
    merge(heap, before + sizeAt(before));
    return devPtr(before + 4);
}

std::uint32_t vmTransientLargestFree(TransientHeap* heap) {
    const DeviceAddr s = sentinelOf(heap);
    std::uint32_t best = 0;
    for (DeviceAddr p = nextOf(s); p != s; p = nextOf(p)) {
        merge(heap, p - 4);
        if (sizeAt(p - 4) > best) best = sizeAt(p - 4);
    }
    // The header is taken off, so this is the largest ordinary payload; a temporary block needs
    // another 4 bytes for its row.
    return best ? best - 4 : 0;
}

std::uint32_t vmTransientBlockCount(const TransientHeap* heap) {
    std::uint32_t n = 0;
    for (std::uint32_t c : heap->counts) n += c;
    return n;
}

// Three passes: the block chain must land exactly on the end marker, the list must hold only free
// blocks with matching links, and a recount by tag must equal the counters. A non-null payload
// must also be the start of a block.
bool vmTransientCheck(TransientHeap* heap, const void* payload) {
    const DeviceAddr want = payload ? devAddr(payload) - 4 : 0;
    const DeviceAddr end = endMarker(heap);
    bool met = want == 0;
    DeviceAddr h = heap->base;
    while (h != end) {
        if (h > end) return false;
        const std::uint32_t size = sizeAt(h);
        if (tagAt(h) >= 45 || size < 12 || size % 4 != 0) return false;
        if (h == want) met = true;
        h += size;
    }
    if (sizeAt(end) != 0 || tagAt(end) != ttag::kEnd || !met) return false;

    const DeviceAddr s = sentinelOf(heap);
    std::uint32_t marked = 0;
    for (DeviceAddr p = nextOf(s); p != s; p = nextOf(p)) {
        if (p < heap->base + 4 || p >= end) return false;
        if (prevOf(nextOf(p)) != p || nextOf(prevOf(p)) != p) return false;
        if (tagAt(p - 4) != ttag::kFree) return false;
        // Retagging shows the third pass which blocks were listed, and it ends the loop if the
        // list runs in a circle that misses the sentinel, since a block met twice is no longer
        // tagged free.
        setHeader(p - 4, sizeAt(p - 4), ttag::kSeenFree);
        ++marked;
    }
    std::uint32_t counts[ttag::kCount] = {};
    std::uint32_t bytes[ttag::kCount] = {};
    bool ok = true;
    for (h = heap->base; h != end; h += sizeAt(h)) {
        const unsigned tag = tagAt(h);
        if (tag == ttag::kFree) {
            ok = false;  // a free block missing from the list
        } else if (tag == ttag::kSeenFree) {
            setHeader(h, sizeAt(h), ttag::kFree);
            --marked;
        } else if (tag >= ttag::kCount) {
            ok = false;
        } else {
            counts[tag] += 1;
            bytes[tag] += sizeAt(h);
        }
    }
    // A mark left over means that a list entry was not the start of a block in the chain.
    if (!ok || marked != 0) return false;
    return std::memcmp(counts, heap->counts, sizeof counts) == 0 && std::memcmp(bytes, heap->bytes, sizeof bytes) == 0;
}

bool vmTransientMatches(TransientHeap* heap, const void* regionBase, std::uint32_t length) {
    return heap->base == devAddr(regionBase) && (length & ~3u) == heap->size + 4 && vmTransientCheck(heap, nullptr);
}

bool vmTransientCheckOwners(TransientHeap* heap, VmInstance* vm) {
    const bool waiting = vm && vmStateFlag(vm, vmstate::kInHostWait);
    for (DeviceAddr h = heap->base; tagAt(h) != ttag::kEnd; h += sizeAt(h)) {
        const unsigned tag = tagAt(h);
        if (tag == ttag::kFree || tag == ttag::kFixed || (isTemporary(tag) && !waiting)) continue;
        // Equal addresses make this a pure question whether an owner exists. Temporary blocks are
        // asked about only while the VM is in a host wait.
        if (!heap->relocate || !heap->relocate(vm, tag, devPtr(h + 4), devPtr(h + 4))) return false;
    }
    return true;
}

void vmTransientClearFree(TransientHeap* heap, VmInstance*) {
    for (DeviceAddr h = heap->base; tagAt(h) != ttag::kEnd; h += sizeAt(h))
        if (tagAt(h) == ttag::kFree) clearFreeBytes(h);
}

void vmTransientLeakCheck(TransientHeap* heap, VmInstance* vm) {
    bool leak = false;
    // The counters decide alone, so the region is walked only to report the blocks once a leak is
    // certain.
    for (unsigned t = ttag::kFirstTemporary; t <= ttag::kLastTemporary; ++t) leak |= heap->counts[t] != 0;
    if (!leak) return;
    vmTraceMemory(vm, "TMLK", false);
    for (DeviceAddr h = heap->base; tagAt(h) != ttag::kEnd; h += sizeAt(h)) {
        const unsigned tag = tagAt(h);
        if (isTemporary(tag)) {
            const auto row = static_cast<std::int32_t>(rdU32(devPtr(h + sizeAt(h) - 4)));
            vmTraceTwoValues(vm, "TBLK", static_cast<std::int64_t>(tag), row);
        }
    }
    vmFatalError(vm, status::kTransientLeak, "transient memory leak");
}

} // namespace tarnel::jvm
