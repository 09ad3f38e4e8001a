/*
 * Runs one drawing pass on a copy of the engine record. The opening step learns the record's size
 * from its surface kind, checks the copy, opens a view without pixels so that the state words can
 * be set, and then hands over to the set-up for that surface. Each set-up finds the pixel memory,
 * opens the view again over it, takes the colours and fills the clip list. A failure leaves its
 * code in the record and whatever was locked in the members, so the closing step is needed after
 * failed passes too: it unlocks, writes the record back and reports the code.
 */
#include "jvm/raster/EnginePass.h"

#include "jvm/raster/Colour.h"
#include "jvm/raster/DisplayState.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/RasterVm.h"
#include "jvm/raster/SWBitmapCache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace tarnel::jvm {

namespace {
// Word 27, the engine, from word 9.
constexpr std::size_t kEngineFromWord9 = (27 - 9) * 4;
// The surface kind follows the engine part in all three records, so it can be read at one offset
// before the record's size is known.
constexpr std::size_t kSurfaceOffset = offsetof(SurfaceRecord, surface);

// An unknown class gives 0, which recordSane refuses.
std::uint32_t formatOfClass(std::uint32_t engineClass) {
    switch (static_cast<EngineClass>(engineClass)) {
    case EngineClass::Rgb565: return kFormatRgb565;
    case EngineClass::Grey: return kFormatGrey;
    case EngineClass::Mono: return kFormatMono;
    default: return 0;
    }
}
} // namespace

// Words are counted from the start of the graphics object, so n may be below 9: word 6 lies (6 -
// 9) * 4 = -12 bytes from the stored address, and the object must be readable there.
std::uint32_t EnginePass::word(std::int32_t n) const {
    std::uint32_t v = 0;
    std::memcpy(&v, word9_ + (n - 9) * 4, 4);
    return v;
}

RasterRect EnginePass::clipWords() const {
    return {static_cast<std::int32_t>(word(9)), static_cast<std::int32_t>(word(10)),
            static_cast<std::int32_t>(word(11)), static_cast<std::int32_t>(word(12))};
}

// The union is read through its screen member for every kind, since all the records start with the
// same two fields. The caller has already refused unknown surface kinds, so the last return deals
// with column bitmaps only.
bool EnginePass::recordSane() const {
    const EngineRecord& r = record_.screen.engine;
    const std::uint32_t format = formatOfClass(r.engineClass);
    if (format == 0 || r.format != format || r.width < 0 || r.height < 0 || r.stride < 0)
        return false;
    const std::uint64_t bits = bitsPerPixelOfFormat(format);
    // The 0x80 bit marks formats stored by rows, whose line is as long as the width; for the
    // others a line is a column. Bits are rounded up to whole bytes: a grey column of 100 pixels
    // takes (200 + 7) / 8 = 25.
    const std::uint64_t lineBytes = ((format & 0x80 ? std::uint64_t(r.width) : std::uint64_t(r.height)) * bits + 7) / 8;
    const auto surface = static_cast<SurfaceKind>(record_.screen.surface);
    if (surface == SurfaceKind::Screen) {
        const std::uint32_t depth = display_.depth();
        std::uint32_t stride = 0;
        display_.frontBuffer(&stride);
        // A screen record must match the display as it is now, so one built for another size,
        // depth or stride is refused.
        return bits == depth && r.width == display_.width() && r.height == display_.height() &&
               std::uint32_t(r.stride) == stride && stride >= lineBytes;
    }
    if (surface == SurfaceKind::Bitmap16)
        return format == kFormatRgb565;  // the stride comes from the cache at every pass
    // Tying the required bytes to width x stride here lets beginColumns compare the locked array
    // with that one number.
    return format != kFormatRgb565 && std::uint64_t(r.stride) >= lineBytes &&
           std::int64_t(record_.columns.requiredBytes) >= std::int64_t(r.width) * r.stride;
}

// Called once from begin with empty pass memory and again by each set-up once the pixels are
// known, because the view takes the memory at opening.
bool EnginePass::openView() {
    engine_ = view_.open(record_.screen.engine, memory_);
    return engine_ != nullptr;
}

void EnginePass::takeState() {
    EngineRecord& r = record_.screen.engine;
    // The status must be cleared first, since the record still carries the previous pass's code
    // and end reports whatever stands there.
    r.status = 0;
    r.modeBits = word(24);
    engine_->setAlpha(static_cast<std::uint8_t>(word(17)));
    engine_->setDash(word(19));
    engine_->setOrigin(static_cast<std::int32_t>(word(13)), static_cast<std::int32_t>(word(14)));
    engine_->setStrokeWidth(static_cast<std::uint8_t>(word(25)));
    engine_->setStyle(static_cast<std::uint8_t>(word(26)));
}

void EnginePass::takeColours() {
    engine_->setColour(rgbNoAlpha(word(16)));
    engine_->setBackColour(rgbNoAlpha(word(18)));
}

// Records the code and empties the clip but releases nothing; locks already taken wait for end.
// The result is always false so that callers can return it directly.
bool EnginePass::fail(std::int32_t code) {
    EngineRecord& r = record_.screen.engine;
    r.status = code;
    r.clip = {};
    return false;
}

bool EnginePass::begin(VmThread* thread, ClipList& clips, std::uint8_t* word9) {
    // A pass still open is closed first; otherwise its locks and its record would be lost when the
    // members are overwritten below.
    end();
    clips.count = 0;
    thread_ = thread;
    word9_ = word9;
    status_ = 0;
    memory_ = {};
    std::uint32_t surface = 0;
    // The engine lies (27 - 9) * 4 = 72 bytes after word 9.
    std::memcpy(&surface, word9 + kEngineFromWord9 + kSurfaceOffset, 4);
    switch (static_cast<SurfaceKind>(surface)) {
    case SurfaceKind::Screen: recordBytes_ = sizeof(SurfaceRecord); break;
    case SurfaceKind::Bitmap16: recordBytes_ = sizeof(Bitmap16Record); break;
    case SurfaceKind::BitmapColumns: recordBytes_ = sizeof(BitmapColumnsRecord); break;
    default: recordBytes_ = 0; break;
    }
    if (recordBytes_ != 0)
        std::memcpy(&record_, word9 + kEngineFromWord9, recordBytes_);
    // The order matters: the checks read the copied record, and the view is opened only over a
    // record that passed. On refusal the zero size keeps end from writing anything back, and the
    // code travels in status_ instead.
    if (recordBytes_ == 0 || !recordSane() || !openView()) {
        // No engine was ever built here, or its words were overwritten.
        recordBytes_ = 0;
        engine_ = nullptr;
        status_ = kRasterIllegalArgument;
        return false;
    }
    record_.screen.engine.clip = {};
    takeState();
    switch (static_cast<SurfaceKind>(surface)) {
    case SurfaceKind::Screen: return beginScreen(clips);
    case SurfaceKind::Bitmap16: return beginBitmap16(clips);
    default: return beginColumns(clips);
    }
}

// The null address marks a closed pass, so a second call, or the destructor after an explicit
// call, does nothing and gives 0.
std::int32_t EnginePass::end() {
    if (!word9_)
        return 0;
    if (lockedRegion_)
        vm_.unlockRegion(lockedRegion_);
    lockedRegion_ = nullptr;
    for (std::uint32_t& entry : lockedEntries_) {
        if (entry && cache_)
            cache_->unlock(entry);
        entry = 0;
    }
    // A refused record has its code in status_; otherwise the code is the one in the record, which
    // is copied back with it.
    std::int32_t result = status_;
    if (recordBytes_ != 0) {
        result = record_.screen.engine.status;
        std::memcpy(word9_ + kEngineFromWord9, &record_, recordBytes_);
    }
    view_.end();
    engine_ = nullptr;
    // The mask was built in place in maskStorage_, so it is destroyed by hand and never deleted.
    // The view that refers to it is closed before.
    if (mask_)
        mask_->~AlphaMask();
    mask_ = nullptr;
    word9_ = nullptr;
    recordBytes_ = 0;
    return result;
}

// ---- screens -------------------------------------------------------------------

bool EnginePass::beginScreen(ClipList& clips) {
    std::uint32_t stride = 0;
    std::uint8_t* front = display_.frontBuffer(&stride);
    if (!front)
        return fail(kRasterIllegalArgument);
    memory_.pixels = front;
    memory_.dirtyTarget = display_.dirtyRect();
    openView();
    takeColours();
    buildScreenClip(clips);
    return true;
}

void EnginePass::buildScreenClip(ClipList& clips) {
    const std::uint32_t drawer = word(6);
    const std::uint32_t privileged = display_.privilegedDrawer();
    // The list was emptied by begin, so returning here leaves a pass that succeeds but draws
    // nothing.
    if (drawer != privileged && vm_.threadProcessId(thread_) != display_.displayOwnerProcess())
        return;
    clips.setSingle(clipWords());
    // The privileged drawer keeps its whole clip: neither the reserved rectangle nor the covering
    // ones are taken from it.
    if (drawer == privileged)
        return;
    if (privileged != 0)
        clips.subtract(display_.reservedRect());
    const std::uint32_t covers = word(7);
    if (covers == 0)
        return;
    const std::uint32_t count = vm_.referenceCount(covers);
    const auto first = static_cast<std::uint32_t>(std::max(static_cast<std::int32_t>(word(8)), 0));
    for (std::uint32_t i = first; i < count; ++i) {
        const std::uint32_t element = vm_.referenceAt(covers, i);
        // The first four words of an element are its x, y, width and height; an element that
        // cannot be read is skipped like a null one.
        std::uint32_t q[4];
        if (element == 0 || !vm_.readWords(element, 0, 4, q))
            continue;
        clips.subtract({static_cast<std::int32_t>(q[0]), static_cast<std::int32_t>(q[1]),
                        static_cast<std::int32_t>(q[2]), static_cast<std::int32_t>(q[3])});
    }
}

// ---- 16-bit bitmaps ----------------------------------------------------------------

bool EnginePass::beginBitmap16(ClipList& clips) {
    Bitmap16Record& b = record_.bitmap16;
    EngineRecord& r = b.engine;
    if (!cache_)
        return fail(kRasterOutOfMemory);
    JavaPixelBuffer target(vm_, b.bitmap, cache_);
    // The Java bitmap is looked up anew at each pass, so its size is compared with the record's
    // before any pixel is touched.
    if (!target.valid() || target.format() != kFormatRgb565 || target.width() != std::uint32_t(r.width) ||
        target.height() != std::uint32_t(r.height))
        return fail(kRasterIllegalArgument);
    const std::uint64_t targetBytes = SWBitmapCache::entryBytes(target) + SWBitmapCache::kHeaderBytes;
    const bool targetCached = target.isCached();
    target.bind(0);

    // Only a same-sized 8-bit alpha bitmap gets a mask: the system's 1-bit
    // bitmaps are column-major and a row-major mask would not fit them.
    bool usable = false, alphaCached = false;
    std::uint64_t alphaBytes = 0;
    if (b.alphaBitmap != 0) {
        JavaPixelBuffer alpha(vm_, b.alphaBitmap, cache_);
        usable = alpha.valid() && alpha.format() == kFormatAlpha8 && alpha.width() == std::uint32_t(r.width) &&
                 alpha.height() == std::uint32_t(r.height);
        if (usable) {
            alphaBytes = SWBitmapCache::entryBytes(alpha) + SWBitmapCache::kHeaderBytes;
            alphaCached = alpha.isCached();
        }
    }

    // Room for both at once, so that inserting the second never writes the
    // first back.
    const std::uint64_t need = (targetCached ? 0 : targetBytes) + (alphaCached ? 0 : alphaBytes);
    if (!cache_->hasRoom(need) && (!cache_->writeBackAll(thread_) || !cache_->hasRoom(targetBytes + alphaBytes)))
        return fail(kRasterOutOfMemory);

    std::uint32_t stride = 0, entry = 0;
    std::uint8_t* data = cache_->cacheBitmap(thread_, b.bitmap, &stride, &entry);
    if (!data)
        return fail(kRasterOutOfMemory);
    // Locked and noted before the alpha bitmap is fetched, so that the fetch cannot displace it
    // and end can release it if a later step fails.
    cache_->lock(entry);
    lockedEntries_[0] = entry;
    std::uint8_t* alphaData = nullptr;
    std::uint32_t alphaStride = 0;
    if (usable) {
        std::uint32_t alphaEntry = 0;
        alphaData = cache_->cacheBitmap(thread_, b.alphaBitmap, &alphaStride, &alphaEntry);
        if (!alphaData)
            return fail(kRasterOutOfMemory);
        cache_->lock(alphaEntry);
        lockedEntries_[1] = alphaEntry;
    }
    // Each pixel takes two bytes, so a width of 100 needs a stride of at least 200.
    if (stride > 0x7FFFFFFF || std::uint64_t(stride) < std::uint64_t(r.width) * 2)
        return fail(kRasterIllegalArgument);
    r.stride = static_cast<std::int32_t>(stride);
    memory_.pixels = data;
    bool fresh = false;
    if (usable) {
        // The depth goes back into the object with the record, so later passes find 8 and keep
        // what was drawn instead of clearing it.
        fresh = b.maskDepth == 0;
        b.maskDepth = 8;
        mask_ = new (maskStorage_) AlphaMask8(alphaData, static_cast<std::int32_t>(alphaStride), r.width, r.height);
        mask_->setAlpha(r.alpha);
        memory_.alphaMask = mask_;
    }
    // The mask has to be in the pass memory before this call, and the clear needs the engine that
    // results from it.
    openView();
    if (fresh)
        engine_->clearToTransparent();
    takeColours();
    clips.setSingle(clipWords());
    return true;
}

// ---- grey and mono bitmaps -------------------------------------------------------

bool EnginePass::beginColumns(ClipList& clips) {
    BitmapColumnsRecord& c = record_.columns;
    std::uint64_t contiguous = 0;
    void* region = nullptr;
    std::uint8_t* pixels = vm_.lockRegion(c.pixelArray, &contiguous, &region);
    if (!pixels)
        return fail(kRasterOutOfMemory);
    // Noted before the size check so that a refused pass still has its region unlocked.
    lockedRegion_ = region;
    if (contiguous < std::uint64_t(std::max(c.requiredBytes, 0)))
        return fail(kRasterIllegalArgument);
    memory_.pixels = pixels;
    openView();
    takeColours();
    clips.setSingle(clipWords());
    return true;
}

} // namespace tarnel::jvm
