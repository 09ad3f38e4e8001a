// SWBitmapCache: Java bitmaps copied into one contiguous buffer for the
// 16-bit engines of the colour LCD.
//
// A Java bitmap's pixels live in byte arrays of the Java heap, possibly cut
// into blocks and pieces; while it is drawn into or read, the cache holds a
// copy with all lines back to back, so that the 16-bit engines address it as
// one block. The buffer is an append-only arena: each entry is a 16-byte
// header followed by the bitmap's lines,
//
//   u32 bitmap handle, u32 previous entry id (0 for the first),
//   u32 data bytes, u8 format (low byte), u8 flags (bit 0 locked),
//   u16 the bitmap class's tag,
//
// and an entry's id, which the bitmap's descriptor records as its cache id
// (word 9), is its offset from the buffer's start plus one: a 32-bit value,
// never an address. The whole cache is emptied at once (a write-back) when a
// new bitmap does not fit or a native asks for it: every entry whose handle
// is still a live object of the class recorded with it, and whose descriptor
// still names it, is copied home into its arrays, piece by piece, and its
// cache id cleared; entries of collected bitmaps and foreign ids are dropped
// without a copy.
//
// Entries are locked while a pixel buffer or a drawing pass holds their
// data; while any entry is locked there is no write-back, so an insert that
// needs room answers 0 and nothing that is in use moves.
#pragma once

#include "jvm/raster/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace tarnel::jvm {

class DisplayState;
class RasterVm;
struct VmThread;

class SWBitmapCache final : public BitmapCache {
public:
    static constexpr std::uint32_t kHeaderBytes = 16;

    explicit SWBitmapCache(RasterVm& vm) : vm_(vm) {}
    SWBitmapCache(const SWBitmapCache&) = delete;
    SWBitmapCache& operator=(const SWBitmapCache&) = delete;

    // Starts empty over `capacity` bytes at `base`, every counter zero.
    void setup(std::uint8_t* base, std::uint32_t capacity);

    // ---- pixel buffers' view (ids are entry ids) ---------------------------
    void lock(std::uint32_t id) override;
    void unlock(std::uint32_t id) override;
    std::uint8_t* lookup(std::uint32_t id, std::uint64_t* bytes) override;

    // The cached data of the bitmap, inserting it when it is not held yet;
    // `stride` receives the cache stride and `entry` the entry id. Null when
    // the handle is no valid bitmap or the cache cannot take it.
    std::uint8_t* cacheBitmap(VmThread* thread, std::uint32_t handle, std::uint32_t* stride,
                              std::uint32_t* entry = nullptr);
    std::uint8_t* acquire(VmThread* thread, JavaPixelBuffer& pb, bool* inserted, std::uint32_t* entry);
    // Copies the bitmap in (writing everything back first when it does not
    // fit); its entry id, or 0.
    std::uint32_t insert(VmThread* thread, JavaPixelBuffer& pb);
    // Empties the cache; false (nothing released from the failing entry on,
    // or nothing at all while an entry is locked) when it cannot.
    bool writeBackAll(VmThread* thread);
    // A write-back; with `scrub` the free part is zeroed as well.
    bool flush(VmThread* thread, bool scrub);

    // Statistics 0-8: hits, misses, entries since the last write-back,
    // write-backs, mean bytes per insert, mean entries per write-back,
    // inserts, capacity, free bytes; -1 for a mean without a divisor and
    // for any other index.
    std::int32_t statistic(std::int32_t index) const;
    void resetStatistics();

    static std::uint64_t entryBytes(const PixelBuffer& pb);
    bool canHold(const PixelBuffer& pb) const { return std::uint64_t(capacity_) >= entryBytes(pb) + kHeaderBytes; }
    bool hasRoomFor(const PixelBuffer& pb) const { return std::uint64_t(free_) >= entryBytes(pb) + kHeaderBytes; }
    bool hasRoom(std::uint64_t bytes) const { return std::uint64_t(free_) >= bytes; }
    bool contains(const void* address) const;

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t freeBytes() const { return free_; }
    std::uint32_t lockCount() const { return lockCount_; }
    std::uint32_t entryCount() const { return static_cast<std::uint32_t>(index_.size()); }

private:
    struct Header {
        std::uint32_t handle;
        std::uint32_t previous;
        std::uint32_t dataBytes;
        std::uint8_t format;
        std::uint8_t flags;
        std::uint16_t classTag;
    };
    // The header of a valid entry id; false for anything else.
    bool readHeader(std::uint32_t id, Header* out) const;
    void writeHeader(std::uint32_t id, const Header& h);
    bool isEntry(std::uint32_t id) const;
    // Copies one entry home; false when an array cannot be locked.
    bool writeBack(std::uint32_t id, const Header& h, const std::uint32_t* descriptor);

    RasterVm& vm_;
    std::uint8_t* base_ = nullptr;
    std::int32_t hits_ = 0;
    std::int32_t misses_ = 0;
    std::int32_t entries_ = 0;
    std::int32_t writeBacks_ = 0;
    std::int32_t bytesInserted_ = 0;
    std::int32_t entriesWrittenBack_ = 0;
    std::int32_t inserts_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t free_ = 0;
    std::uint32_t last_ = 0;
    std::uint32_t lockCount_ = 0;
    // Entry ids in insertion order, which is also address order.
    std::vector<std::uint32_t> index_;
};

// The cache of the colour LCD; null until created, and always null on other
// LCD types or when its memory could not be had.
SWBitmapCache* rasterBitmapCache();
// Creates the cache for LCD type 3: room for two screen-sized bitmaps with
// their headers (2 x height x line bytes + 32). When its memory cannot be
// had, the not-continuable error screen 106 "SWBitmapCache alloc failed" is
// shown and there is no cache. A second call replaces the first cache.
void rasterCreateBitmapCache(const DisplayState& display, RasterVm& vm);
// Forgets the cache and gives its memory back (a VM restart).
void rasterDropBitmapCache();

} // namespace tarnel::jvm
