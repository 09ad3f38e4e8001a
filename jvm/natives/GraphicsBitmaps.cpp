// The bitmap natives: ARGB pixel arrays written into Java bitmaps, the depth
// class of such arrays, comparing and deepening bitmaps, the monochrome
// transpose, screen copies, theme images and the software bitmap cache.
#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/RasterAccess.h"
#include "jvm/raster/ArgbStore.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/SWBitmapCache.h"
#include "jvm/raster/ThemeImages.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnel::jvm {

namespace {

// Moves pixels between Java arrays, Java bitmaps, the screen and the software bitmap cache. A
// native checks its references and sizes, wraps the bitmaps in JavaPixelBuffer objects over one
// NativeRasterAccess, and leaves the pixel work to the raster functions. The cache from
// rasterBitmapCache is shared by these natives and may be absent, so code that calls it tests for
// null. Where a bitmap takes over another's storage, the cache is written home first and the
// descriptor is changed last. Natives that open a GraphicsSession end it before they return.
constexpr std::int32_t kStatistics = 9;

VmStatus answer(VmThread* thread, std::uint32_t value) {
    // The answer replaces argument 0, so arguments must be read before this call.
    JavaSlot::setInt(natArgs(thread), value);
    return status::kOk;
}

// The pixels of a Java int array, copied out a run at a time.
class IntArraySource final : public ArgbSource {
public:
    IntArraySource(VmThread* thread, ObjectRef array) : window_(thread, array, false) {}
    bool copyOut(std::uint64_t index, std::uint32_t count, std::uint32_t* out) override {
        // A run that does not lie wholly inside the array is refused, not shortened. An empty run
        // within the array succeeds without touching the window.
        if (index + count > window_.length()) return false;
        return count == 0 || window_.copyOut(static_cast<std::uint32_t>(index), out, count) == status::kOk;
    }

private:
    ArrayWindow window_;
};

// Writes the colour plane of `bitmap` and, when it has one, the alpha plane
// of its alpha bitmap (bits 0: the buffers' own depths).
VmStatus storeArgb(VmThread* thread, JavaPixelBuffer& bitmap, std::optional<JavaPixelBuffer>& alpha, ObjectRef rgb,
                   std::uint32_t colourBits, std::uint32_t alphaBits, std::int64_t offset, std::int32_t scanLength,
                   const RasterRect& rect) {
    IntArraySource source(thread, rgb);
    // The colour plane goes first, and the alpha plane is written only when that succeeded. Both
    // passes read the same array with the same offset, scan length and rectangle; the last field
    // tells them apart.
    std::int32_t s = rasterSetArgb(bitmap, source,
                                   {colourBits ? colourBits : bitmap.bitsPerPixel(), offset, scanLength, rect, false});
    if (s == 0 && alpha)
        s = rasterSetArgb(*alpha, source, {alphaBits ? alphaBits : alpha->bitsPerPixel(), offset, scanLength, rect, true});
    return s;
}

} // namespace

VmStatus gfxSetBitmapArgb(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 0), rgb = natRefArg(thread, 1);
    const std::int64_t offset = natIntArg(thread, 2), scanLength = natIntArg(thread, 3);
    const RasterRect r{natIntArg(thread, 4), natIntArg(thread, 5), natIntArg(thread, 6), natIntArg(thread, 7)};
    if (rgb == 0) return status::kNullPointer;
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer target(access, bitmap, rasterBitmapCache());
    std::optional<JavaPixelBuffer> alpha;
    if (target.alphaBitmap() != 0) alpha.emplace(access, target.alphaBitmap(), rasterBitmapCache());
    // An empty rectangle succeeds before the range tests, so its offset, scan length and position
    // are not examined. A null array has already been refused.
    if (r.width == 0 || r.height == 0) return status::kOk;
    const std::int64_t length = vmArrayLength(thread, rgb);
    // The last row needs only its own width, not a full scan length: a 10 by 3 rectangle with scan
    // length 16 and offset 5 needs 2 * 16 + 5 + 10 = 47 elements. The operands are 64-bit, so the
    // product cannot wrap. A scan length below the width is refused, as rows would overlap in the
    // array.
    if (!target.valid() || offset < 0 || scanLength < 0 || r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
        length < (std::int64_t{r.height} - 1) * scanLength + offset + r.width || r.right() > target.width() ||
        r.bottom() > target.height() || scanLength < r.width || (alpha && !alpha->valid()))
        return status::kIllegalArgument;
    return storeArgb(thread, target, alpha, rgb, 0, 0, offset, static_cast<std::int32_t>(scanLength), r);
}

VmStatus gfxSetBitmapPlanes(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 0), rgb = natRefArg(thread, 1);
    const std::int32_t colourBits = natIntArg(thread, 2), alphaBits = natIntArg(thread, 3);
    const std::int64_t offset = natIntArg(thread, 4), scanLength = natIntArg(thread, 5);
    const RasterRect r{natIntArg(thread, 6), natIntArg(thread, 7), natIntArg(thread, 8), natIntArg(thread, 9)};
    if (rgb == 0) return status::kNullPointer;
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer target(access, bitmap, rasterBitmapCache());
    std::optional<JavaPixelBuffer> alpha;
    if (target.alphaBitmap() != 0) alpha.emplace(access, target.alphaBitmap(), rasterBitmapCache());
    const std::int64_t length = vmArrayLength(thread, rgb);
    // Stricter than gfxSetBitmapArgb: the last row must have its full scan length as well, so the
    // same 10 by 3 example needs 16 * 3 + 5 = 53 elements, and an empty rectangle is an error
    // here. The colour depth must be given, while an alpha depth of 0 selects the alpha buffer's
    // own.
    if (!target.valid() || length < scanLength * r.height + offset || r.x < 0 || r.y < 0 || r.width <= 0 ||
        r.height <= 0 || offset < 0 || scanLength < r.width || r.right() > target.width() ||
        r.bottom() > target.height() || colourBits <= 0 || alphaBits < 0)
        return status::kIllegalArgument;
    // The rectangle was checked against the colour plane only, so an alpha plane of the same size
    // is what makes it valid for both.
    if (alpha && (!alpha->valid() || alpha->width() != target.width() || alpha->height() != target.height()))
        return status::kIllegalArgument;
    return storeArgb(thread, target, alpha, rgb, static_cast<std::uint32_t>(colourBits),
                     alphaBits > 0 ? static_cast<std::uint32_t>(alphaBits) : 0, offset,
                     static_cast<std::int32_t>(scanLength), r);
}

VmStatus gfxArgbDepthClass(VmThread* thread) {
    const ObjectRef rgb = natRefArg(thread, 1);
    const bool alphaMode = natIntArg(thread, 2) != 0;
    if (rgb == 0) return status::kNullPointer;
    // The highest class the scan looks for; once it is reached the loop ends, since further pixels
    // could not change the answer. An empty array answers 0.
    const std::uint32_t length = vmArrayLength(thread, rgb), top = alphaMode ? 4 : 16;
    std::uint32_t depthClass = 0;
    for (std::uint32_t i = 0; i < length && depthClass < top;) {
        std::uint32_t bytes = 0;
        // The array is read in runs because one region pointer need not cover all of it; bytes
        // receives how much can be read from element i.
        const std::uint8_t* run = vmArrayRegionPointer(thread, rgb, i, &bytes);
        const std::uint32_t n = std::min(bytes / 4, length - i);
        // Without at least one whole pixel i would not advance and the loop would not end, so the
        // scan stops with the class found so far.
        if (!run || n == 0) break;
        depthClass = std::max(depthClass, classifyArgb(reinterpret_cast<const std::uint32_t*>(run), n, alphaMode));
        i += n;
    }
    return answer(thread, depthClass);
}

// Equal when both bitmaps have the same format and size and every line
// holds the same bytes; a smaller bitmap B was once read past its end.
VmStatus gfxBitmapEquals(VmThread* thread) {
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer a(access, natRefArg(thread, 0), rasterBitmapCache());
    JavaPixelBuffer b(access, natRefArg(thread, 1), rasterBitmapCache());
    // Matching format and size let the line count and line length of a serve for b as well. A
    // buffer that is not valid makes the answer 0 rather than an error. Only the two bitmaps
    // themselves are compared, not their alpha bitmaps.
    if (!a.valid() || !b.valid() || a.format() != b.format() || a.width() != b.width() || a.height() != b.height())
        return answer(thread, 0);
    const std::uint64_t bytes = a.bytesPerLine();
    // Counts storage lines, not rows, since a format may store columns. The order has no effect on
    // the answer.
    for (std::uint32_t line = a.lineCount(); line-- > 0;) {
        const std::uint8_t* la = a.lineAddress(line, nullptr);
        const std::uint8_t* lb = b.lineAddress(line, nullptr);
        if (!la || !lb || std::memcmp(la, lb, bytes) != 0) return answer(thread, 0);
    }
    return answer(thread, 1);
}

namespace {

// Writes every cached bitmap home and empties the software bitmap cache (no
// cache: nothing to do); false when it cannot. A bitmap that takes over
// another's storage must do so after this, with neither bound to the cache:
// a cached buffer's descriptor names its cache entry and the entry's
// one-block layout, which would be left in the bitmap once the entry is
// written back to its owner alone.
bool writeCacheHome(VmThread* thread) {
    SWBitmapCache* cache = rasterBitmapCache();
    return cache == nullptr || cache->writeBackAll(thread);
}

} // namespace

VmStatus gfxExpandBitmap(VmThread* thread) {
    const ObjectRef target = natRefArg(thread, 1);
    if (target == 0) return status::kNullPointer;
    // This has to come before the two buffers are made, so that neither descriptor names a cache
    // entry when the storage changes hands.
    if (!writeCacheHome(thread)) return status::kOutOfMemory;
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer from(access, natRefArg(thread, 0), rasterBitmapCache());
    JavaPixelBuffer to(access, target, rasterBitmapCache());
    if (!from.valid() || !to.valid() || from.width() != to.width() || from.height() != to.height())
        return status::kIllegalArgument;
    // The pixels are converted into the target's storage before the source's descriptor is
    // touched, so a failed conversion leaves the source bitmap on its old storage.
    const std::int32_t s = convertPixelDepth(from, to);
    if (s != 0) return s;
    // From here the source bitmap uses the target's storage, and with it the target's depth.
    return from.storeDescriptor(to) != 0 ? status::kOutOfMemory : status::kOk;
}

// Draws the bitmap onto the graphics object's target bitmap in black on
// white, then gives the bitmap the target's storage. The engine must be a
// bitmap engine as well: this drawing passes no clip rules, which a screen
// engine under a target word set from Java would escape. Nothing is taken
// over when the drawing failed, so the bitmap keeps its own pixels.
VmStatus gfxAdoptGraphicsBitmap(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 0), graphics = natRefArg(thread, 1);
    if (bitmap == 0 || graphics == 0) return status::kNullPointer;
    NativeRasterAccess access(natServiceVm(thread));
    ObjectRef target = 0;
    // The two results are kept apart so that the session is ended on the refused path too, before
    // either status is returned.
    VmStatus drawn = status::kOk, ended = status::kOk;
    {
        GraphicsSession session(thread, graphics);
        JavaPixelBuffer source(access, bitmap, rasterBitmapCache());
        target = session.targetBitmap();
        std::optional<JavaPixelBuffer> onto;
        if (target != 0) onto.emplace(access, target, rasterBitmapCache());
        // Source and target must be equal in size, because the bitmap later takes the target's
        // storage as a whole.
        if (!onto || !onto->valid() || !source.valid() || source.width() != onto->width() ||
            source.height() != onto->height() || (session.engine() && !session.drawsOnBitmap())) {
            drawn = status::kIllegalArgument;
        } else if (RasterEngine* e = session.engine()) {
            const RasterRect whole{0, 0, static_cast<std::int32_t>(source.width()),
                                   static_cast<std::int32_t>(source.height())};
            e->setColour(0x000000);
            e->setBackColour(0xFFFFFF);
            e->setClip(whole);
            e->drawBitmap(e->blitMode(&source, nullptr), &source, 0, 0, whole, nullptr);
        }
        ended = session.end();
    }  // the buffers are released here: no cache entry stays locked
    // A failure to end the session takes precedence over the drawing status, and either one
    // returns before any descriptor changes.
    if (ended != status::kOk) return ended;
    if (drawn != status::kOk) return drawn;
    if (!writeCacheHome(thread)) return status::kOutOfMemory;
    // The buffers are opened afresh because those used for drawing were made before the cache was
    // written home. Their validity is tested again for the same reason.
    JavaPixelBuffer from(access, bitmap, rasterBitmapCache());
    JavaPixelBuffer to(access, target, rasterBitmapCache());
    if (!from.valid() || !to.valid()) return status::kIllegalArgument;
    return from.storeDescriptor(to) != 0 ? status::kOutOfMemory : status::kOk;
}

// Both arrays must hold what the transpose reads and clears.
VmStatus gfxMonoTranspose(VmThread* thread) {
    const ObjectRef source = natRefArg(thread, 0), destination = natRefArg(thread, 2);
    const std::int64_t sourceStride = natIntArg(thread, 1), destinationStride = natIntArg(thread, 3);
    const std::int64_t rowOffset = natIntArg(thread, 4), width = natIntArg(thread, 5), height = natIntArg(thread, 6);
    if (source == 0 || destination == 0) return status::kNullPointer;
    if (sourceStride < 0 || destinationStride < 0 || rowOffset < 0 || width < 0 || height < 0)
        return status::kArrayIndex;
    if (width == 0 || height == 0) return status::kOk;
    // The source holds one line per unit of width, each with height bits. For width 10, height 12,
    // stride 2 and rowOffset 8 this is 1 + 9 * 2 + 2 = 21 bytes. rowOffset counts bits, of which
    // the whole bytes are used.
    const std::int64_t reads = (rowOffset >> 3) + (width - 1) * sourceStride + (height + 7) / 8;
    const std::int64_t clears = height * destinationStride;
    ArrayElementsHandle in{}, out{};
    const std::uint8_t* src = vmArrayElementsReadOnly(thread, source, &in);
    if (!src) return status::kOutOfMemory;
    std::uint8_t* dst = vmArrayElements(thread, destination, &out);
    if (!dst) {
        // The source elements are already held at this point and must be given back before
        // leaving.
        vmArrayReleaseElements(thread, source, in);
        return status::kOutOfMemory;
    }
    // With both arrays held there is no early return: a refusal is kept in s so that the commit
    // and the release below still run.
    VmStatus s = status::kOk;
    // The sizes above are in bytes, so they can be compared with the array lengths only when both
    // arrays have one-byte elements.
    if (vmArrayElementSize(thread, source) != 1 || vmArrayElementSize(thread, destination) != 1 ||
        reads > vmArrayLength(thread, source) || clears > vmArrayLength(thread, destination))
        s = status::kArrayIndex;
    else
        RasterMonochromeTranspose(src + (rowOffset >> 3), static_cast<std::uint32_t>(sourceStride), dst,
                                  static_cast<std::uint32_t>(destinationStride), static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height));
    const VmStatus committed = vmArrayCommitElements(thread, destination, dst, out);
    vmArrayReleaseElements(thread, source, in);
    // The transpose's own refusal is reported ahead of a commit failure.
    return s != status::kOk ? s : committed;
}

namespace {

// Copies `bits`-bit pixels [from, from + count) of one storage line to
// [0, count) of another.
void copyLineBits(const std::uint8_t* source, std::uint64_t from, std::uint8_t* destination, std::uint64_t count,
                  std::uint32_t bits) {
    // bits must divide 8, so that pixels do not straddle bytes; the caller below uses this for
    // 1-bit and 2-bit screens and copies RGB565 lines whole.
    const std::uint32_t mask = (1u << bits) - 1, perByte = 8 / bits;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t s = from + i;
        // The first pixel of a byte sits in its lowest bits: with 2 bits per pixel, pixel 5 is in
        // byte 1, shifted by 2.
        const std::uint32_t v = (source[s / perByte] >> (bits * (s % perByte))) & mask;
        std::uint8_t& d = destination[i / perByte];
        const std::uint32_t shift = bits * (i % perByte);
        // Only the pixel's own bits are replaced, so destination pixels beyond count that share
        // the last byte keep their values.
        d = static_cast<std::uint8_t>((d & ~(mask << shift)) | (v << shift));
    }
}

} // namespace

VmStatus gfxCopyScreenToBitmap(VmThread* thread) {
    const ObjectRef graphics = natRefArg(thread, 0), bitmap = natRefArg(thread, 5);
    const RasterRect r{natIntArg(thread, 1), natIntArg(thread, 2), natIntArg(thread, 3), natIntArg(thread, 4)};
    if (graphics == 0 || bitmap == 0) return status::kNullPointer;
    GraphicsDisplay& d = gfxDisplay();
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.right() > d.width() || r.bottom() > d.height())
        return status::kIllegalArgument;
    GraphicsSession session(thread, graphics);
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer target(access, bitmap, rasterBitmapCache());
    const std::uint32_t wanted = d.depth() == 1 ? kFormatMono : d.depth() == 2 ? kFormatGrey : kFormatRgb565;
    // The bitmap may be larger than the rectangle, which lands at its origin, but its format must
    // be the screen's own, since the bits are copied without conversion.
    if (!target.valid() || target.width() < std::uint32_t(r.width) || target.height() < std::uint32_t(r.height) ||
        target.format() != wanted) {
        // The session is already open, so it is ended here as well; the illegal argument is what
        // the caller gets.
        session.end();
        return status::kIllegalArgument;
    }
    std::uint32_t stride = 0;
    const std::uint8_t* front = d.frontBuffer(&stride);
    VmStatus copied = front ? status::kOk : status::kIllegalArgument;
    // Storage lines: columns for the column-major screens, rows for RGB565.
    const bool rows = d.depth() == 16;
    const std::int32_t lines = rows ? r.height : r.width, firstLine = rows ? r.y : r.x;
    const std::int32_t along = rows ? r.x : r.y, count = rows ? r.width : r.height;
    for (std::int32_t i = 0; copied == status::kOk && i < lines; ++i) {
        std::uint8_t* line = target.lineAddress(static_cast<std::uint32_t>(i), nullptr);
        if (!line) {
            copied = status::kIllegalArgument;
            break;
        }
        const std::uint8_t* from = front + std::size_t(firstLine + i) * stride;
        // RGB565 pixels are two bytes, so position and count are doubled. The other depths need
        // copyLineBits because a line may start in the middle of a byte.
        if (rows) std::memcpy(line, from + std::size_t(along) * 2, std::size_t(count) * 2);
        else copyLineBits(from, std::uint64_t(along), line, std::uint64_t(count), d.depth());
    }
    const VmStatus ended = session.end();
    return copied != status::kOk ? copied : ended;
}

VmStatus gfxResetThemeImage(VmThread* thread) {
    NativeRasterAccess access(natServiceVm(thread));
    // The same call as in gfxSetThemeImage, with -1 and a null array in place of the last two
    // arguments. That native refuses a null array, so only this one passes it on.
    return rasterThemeImage(gfxDisplay(), access, rasterBitmapCache(), natIntArg(thread, 0), -1, 0);
}

VmStatus gfxSetThemeImage(VmThread* thread) {
    const ObjectRef frames = natRefArg(thread, 2);
    if (frames == 0) return status::kNullPointer;
    NativeRasterAccess access(natServiceVm(thread));
    return rasterThemeImage(gfxDisplay(), access, rasterBitmapCache(), natIntArg(thread, 0), natIntArg(thread, 1),
                            frames);
}

VmStatus gfxBitmapCacheHasRoom(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 1);
    if (bitmap == 0) return status::kNullPointer;
    SWBitmapCache* cache = rasterBitmapCache();
    // Without a cache there is no limit to run into, so the answer is 1.
    if (!cache) return answer(thread, 1);
    NativeRasterAccess access(natServiceVm(thread));
    JavaPixelBuffer pixels(access, bitmap, cache);
    // A bitmap that is not valid counts as having no room, and the cache is then not asked.
    return answer(thread, pixels.valid() && cache->hasRoomFor(pixels) ? 1 : 0);
}

VmStatus gfxBitmapCacheFlush(VmThread* thread) {
    // The result of the write-back is not passed on: the native answers kOk with or without a
    // cache. writeCacheHome is the variant that reports it.
    if (SWBitmapCache* cache = rasterBitmapCache()) cache->writeBackAll(thread);
    return status::kOk;
}

VmStatus gfxBitmapCacheResetStats(VmThread*) {
    if (SWBitmapCache* cache = rasterBitmapCache()) cache->resetStatistics();
    return status::kOk;
}

VmStatus gfxBitmapCacheStats(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    if (array == 0) return status::kNullPointer;
    // The zeros are what Java receives when there is no cache.
    std::int32_t values[kStatistics] = {};
    if (const SWBitmapCache* cache = rasterBitmapCache())
        for (std::int32_t i = 0; i < kStatistics; ++i) values[i] = cache->statistic(i);
    ArrayWindow window(thread, array, false);
    // The counters are copied as raw 32-bit values, so the array must have four-byte elements.
    if (window.elementSize() != 4) return status::kOutOfMemory;
    return window.write(values, 0, kStatistics);
}

// This native and the next read no arguments and leave the argument slots as they were.
VmStatus gfxReservedNative2(VmThread*) { return status::kOk; }
VmStatus gfxReservedNative3(VmThread*) { return status::kOk; }

} // namespace tarnel::jvm
