/*
 * Keeps copies of bitmaps in one buffer and copies them home when room runs out. cacheBitmap wraps
 * a handle and passes it to acquire, which answers from an existing entry or calls insert; insert
 * appends at capacity_ - free_ and may first empty the buffer through writeBackAll. Entries behave
 * as a stack: last_ and each header's previous id form the chain that writeBackAll walks from
 * newest to oldest, while index_ holds the same ids for readHeader to check against. setup has to
 * run before an insert can succeed.
 */
#include "jvm/raster/SWBitmapCache.h"

#include "jvm/raster/DisplayState.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/RasterVm.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {
constexpr std::uint8_t kFlagLocked = 1;
} // namespace

// Forgets earlier entries without writing them back. With free_ equal to capacity_, the first
// entry starts at offset 0 and gets id 1, which leaves id 0 free to mean none.
void SWBitmapCache::setup(std::uint8_t* base, std::uint32_t capacity) {
    hits_ = misses_ = entries_ = writeBacks_ = bytesInserted_ = entriesWrittenBack_ = inserts_ = 0;
    base_ = base;
    last_ = 0;
    lockCount_ = 0;
    capacity_ = free_ = capacity;
    index_.clear();
}

// Rounds up to a multiple of 4, so 10 bytes take 12. With a 16-byte header, every entry then
// starts at a multiple of 4 from base_.
std::uint64_t SWBitmapCache::entryBytes(const PixelBuffer& pb) { return (pb.totalBytes() + 3) & ~std::uint64_t(3); }

bool SWBitmapCache::contains(const void* address) const {
    const auto* p = static_cast<const std::uint8_t*>(address);
    return base_ && p >= base_ && p < base_ + capacity_;
}

// The binary search needs ascending ids. insert appends offsets that grow as free_ shrinks, and
// writeBackAll removes from the end only.
bool SWBitmapCache::isEntry(std::uint32_t id) const { return std::binary_search(index_.begin(), index_.end(), id); }

bool SWBitmapCache::readHeader(std::uint32_t id, Header* out) const {
    // An id serves as an offset only after index_ confirms it; otherwise a stray id inside the
    // buffer would have pixel bytes read as a header.
    if (id == 0 || !isEntry(id))
        return false;
    const std::uint8_t* p = base_ + (id - 1);
    std::memcpy(&out->handle, p, 4);
    std::memcpy(&out->previous, p + 4, 4);
    std::memcpy(&out->dataBytes, p + 8, 4);
    out->format = p[12];
    out->flags = p[13];
    std::memcpy(&out->classTag, p + 14, 2);
    return true;
}

void SWBitmapCache::writeHeader(std::uint32_t id, const Header& h) {
    std::uint8_t* p = base_ + (id - 1);
    std::memset(p, 0, kHeaderBytes);
    std::memcpy(p, &h.handle, 4);
    std::memcpy(p + 4, &h.previous, 4);
    std::memcpy(p + 8, &h.dataBytes, 4);
    p[12] = h.format;
    p[13] = h.flags;
    std::memcpy(p + 14, &h.classTag, 2);
}

// The flag is one bit but the count nests: two locks and one unlock leave the bit clear and
// lockCount_ at 1, and it is the count that holds off writeBackAll.
void SWBitmapCache::lock(std::uint32_t id) {
    Header h;
    if (!readHeader(id, &h))
        return;
    h.flags |= kFlagLocked;
    ++lockCount_;
    writeHeader(id, h);
}

void SWBitmapCache::unlock(std::uint32_t id) {
    Header h;
    if (!readHeader(id, &h))
        return;
    h.flags &= static_cast<std::uint8_t>(~kFlagLocked);
    // An unlock without a lock must not wrap the unsigned count, which would then block every
    // write-back.
    if (lockCount_ > 0)
        --lockCount_;
    writeHeader(id, h);
}

std::uint8_t* SWBitmapCache::lookup(std::uint32_t id, std::uint64_t* bytes) {
    Header h;
    if (!readHeader(id, &h))
        return nullptr;
    if (bytes)
        *bytes = h.dataBytes;
    return base_ + (id - 1) + kHeaderBytes;
}

// A failed insert still counts as a miss; a descriptor that names another bitmap's entry counts as
// neither hit nor miss. No lock is taken here, so the pointer holds only until the next
// write-back.
std::uint8_t* SWBitmapCache::acquire(VmThread* thread, JavaPixelBuffer& pb, bool* inserted, std::uint32_t* entry) {
    *inserted = false;
    if (pb.isCached()) {
        Header h;
        // A descriptor may only name its own entry.
        if (!readHeader(pb.cacheId(), &h) || h.handle != pb.javaHandle())
            return nullptr;
        ++hits_;
        if (entry)
            *entry = pb.cacheId();
        return base_ + (pb.cacheId() - 1) + kHeaderBytes;
    }
    ++misses_;
    const std::uint32_t id = insert(thread, pb);
    if (id == 0)
        return nullptr;
    *inserted = true;
    if (entry)
        *entry = id;
    return base_ + (id - 1) + kHeaderBytes;
}

std::uint8_t* SWBitmapCache::cacheBitmap(VmThread* thread, std::uint32_t handle, std::uint32_t* stride,
                                         std::uint32_t* entry) {
    JavaPixelBuffer pb(vm_, handle, this);
    if (!pb.valid())
        return nullptr;
    if (stride)
        *stride = alignStride(pb.stride());
    bool inserted = false;
    return acquire(thread, pb, &inserted, entry);
}

std::uint32_t SWBitmapCache::insert(VmThread* thread, JavaPixelBuffer& pb) {
    if (!base_ || !pb.valid() || pb.isCached())
        return 0;
    // canHold comes first so that a bitmap larger than the whole buffer is refused without
    // emptying it for nothing. Room is tested again after the write-back.
    if (!canHold(pb) || (!hasRoomFor(pb) && (!writeBackAll(thread) || !hasRoomFor(pb))))
        return 0;
    const std::uint64_t bytes = entryBytes(pb);
    // Read after the possible write-back, which moves the start of the free part.
    const std::uint32_t offset = capacity_ - free_;
    std::uint8_t* data = base_ + offset + kHeaderBytes;
    // Descriptors are checked to have strides that are multiples of 4, so
    // the cache stride equals the Java stride and blocks copy whole.
    std::uint64_t at = 0;
    for (std::uint32_t n = 0; n < pb.blockCount(); ++n) {
        const std::uint64_t count = pb.blockBytes(n);
        const std::uint8_t* source = pb.lockBlock(n, 1);
        const bool whole = source && pb.addressableBytes(n) >= count && at + count <= bytes;
        if (whole)
            std::memcpy(data + at, source, count);
        pb.releaseBlock(n);
        if (!whole)
            return 0;
        at += count;
    }
    const std::uint32_t id = offset + 1;
    // The last step that can report failure. Until here free_, index_ and last_ are untouched, so
    // an early return leaves only stray bytes in the free part and nothing to undo.
    if (!vm_.writeWords(pb.javaHandle(), kWordCacheId, 1, &id))
        return 0;
    // The rounded size is recorded because writeBackAll adds it to free_ again, and it must match
    // what is subtracted below.
    writeHeader(id, {pb.javaHandle(), last_, static_cast<std::uint32_t>(bytes),
                     static_cast<std::uint8_t>(pb.format() & 0xFF), 0, vm_.classTag(pb.javaHandle())});
    index_.push_back(id);
    last_ = id;
    free_ -= static_cast<std::uint32_t>(bytes) + kHeaderBytes;
    ++entries_;
    ++inserts_;
    bytesInserted_ += static_cast<std::int32_t>(pb.totalBytes());
    return id;
}

bool SWBitmapCache::writeBack(std::uint32_t id, const Header& h, const std::uint32_t* w) {
    const bool rowMajor = w[kWordFormat] & 0x80;
    const std::uint64_t lines = rowMajor ? w[kWordHeight] : w[kWordWidth];
    const std::uint32_t count = w[kWordBlockCount];
    const std::uint64_t perBlock = count == 1 ? lines : w[kWordLinesPerBlock];
    const std::uint64_t stride = w[kWordStride];
    const std::uint8_t* data = base_ + (id - 1) + kHeaderBytes;
    std::uint64_t at = 0;
    for (std::uint32_t n = 0; n < count && at < h.dataBytes; ++n) {
        const std::uint32_t array = count == 1 ? w[kWordPixelArray] : vm_.referenceAt(w[kWordBlockTable], n);
        const std::uint64_t first = std::uint64_t(n) * perBlock;
        // The last block may be short: 10 lines at 4 per block give 4, 4 and 2. The test against
        // `lines` keeps the unsigned subtraction from wrapping for blocks past the end.
        const std::uint64_t inBlock = first < lines ? std::min(perBlock, lines - first) * stride : 0;
        std::uint64_t done = 0;
        // Each piece of the block's array as far as it is reachable, never
        // beyond the entry's own bytes.
        while (done < inBlock && at < h.dataBytes) {
            std::uint64_t contiguous = 0;
            void* region = nullptr;
            std::uint8_t* target = vm_.lockRegionAt(array, done, &contiguous, &region);
            if (!target)
                return false;
            const std::uint64_t n2 = std::min({inBlock - done, contiguous, std::uint64_t(h.dataBytes) - at});
            std::memcpy(target, data + at, n2);
            vm_.unlockRegion(region);
            // A pass that copies nothing would repeat forever, so it counts as a failure, after
            // the region has been released.
            if (n2 == 0)
                return false;
            done += n2;
            at += n2;
        }
    }
    return true;
}

bool SWBitmapCache::writeBackAll(VmThread* thread) {
    if (lockCount_ > 0)
        return false;
    ++writeBacks_;
    entriesWrittenBack_ += entries_;
    entries_ = 0;
    // Collecting first lets the liveness test below drop unused bitmaps instead of copying them.
    vm_.collectGarbage(thread);
    while (last_ != 0) {
        Header h;
        if (!readHeader(last_, &h))
            break;
        if (vm_.isLiveRef(h.handle) && vm_.classTag(h.handle) == h.classTag) {
            std::uint32_t w[kDescriptorWords];
            if (vm_.readWords(h.handle, 0, kDescriptorWords, w) && w[kWordCacheId] == last_) {
                if (!writeBack(last_, h, w))
                    return false;
                const std::uint32_t none = 0;
                if (!vm_.writeWords(h.handle, kWordCacheId, 1, &none))
                    return false;
            }
        }
        // Reached once an entry is home or dropped. A failure above returns earlier, so that entry
        // stays the newest, with its space still taken.
        free_ += h.dataBytes + kHeaderBytes;
        index_.pop_back();
        last_ = h.previous;
    }
    if (index_.empty())
        free_ = capacity_;
    return true;
}

bool SWBitmapCache::flush(VmThread* thread, bool scrub) {
    const bool written = writeBackAll(thread);
    // The free part is the buffer's tail. After a failed write-back the entries that remain lie
    // before it and keep their bytes.
    if (scrub && base_)
        std::memset(base_ + (capacity_ - free_), 0, free_);
    return written;
}

std::int32_t SWBitmapCache::statistic(std::int32_t index) const {
    switch (index) {
    case 0: return hits_;
    case 1: return misses_;
    case 2: return entries_;
    case 3: return writeBacks_;
    case 4: return inserts_ == 0 ? -1 : bytesInserted_ / inserts_;
    case 5: return writeBacks_ == 0 ? -1 : entriesWrittenBack_ / writeBacks_;
    case 6: return inserts_;
    case 7: return static_cast<std::int32_t>(capacity_);
    case 8: return static_cast<std::int32_t>(free_);
    default: return -1;
    }
}

// entries_ is left alone because those entries are still held and the next write-back adds them to
// entriesWrittenBack_.
void SWBitmapCache::resetStatistics() { hits_ = misses_ = writeBacks_ = inserts_ = entriesWrittenBack_ = bytesInserted_ = 0; }

// ---- the module's cache -------------------------------------------------------

namespace {
// The cache object does not free its buffer, so the two are kept and released together.
SWBitmapCache* moduleCache = nullptr;
std::uint8_t* moduleBuffer = nullptr;
} // namespace

SWBitmapCache* rasterBitmapCache() { return moduleCache; }

// Nothing is written back here: pixels that only the cache holds go with the buffer.
void rasterDropBitmapCache() {
    delete moduleCache;
    moduleCache = nullptr;
    if (moduleBuffer)
        rasterServices().transientFree(moduleBuffer);
    moduleBuffer = nullptr;
}

void rasterCreateBitmapCache(const DisplayState& display, RasterVm& vm) {
    if (display.lcdType() != kLcdTypeColour)
        return;
    rasterDropBitmapCache();
    // Bytes per line rounded up to 4: 101 pixels of 16 bits take 202 bytes and count as 204.
    // Negative dimensions count as 0.
    const std::uint64_t lineBytes =
        ((std::uint64_t(std::max(display.width(), 0)) * display.depth() / 8) + 3) & ~std::uint64_t(3);
    const std::uint64_t capacity = 2 * std::uint64_t(std::max(display.height(), 0)) * lineBytes + 2 * SWBitmapCache::kHeaderBytes;
    // The limit keeps capacity and free bytes within the signed range that statistic returns. The
    // old cache is already gone, so a failure leaves none.
    void* buffer = capacity <= 0x7FFFFFFF ? rasterServices().transientAlloc(capacity) : nullptr;
    if (!buffer) {
        rasterServices().errorScreen(false, kRasterErrorScreen, "SWBitmapCache alloc failed");
        return;
    }
    moduleBuffer = static_cast<std::uint8_t*>(buffer);
    moduleCache = new SWBitmapCache(vm);
    moduleCache->setup(moduleBuffer, static_cast<std::uint32_t>(capacity));
}

} // namespace tarnel::jvm
