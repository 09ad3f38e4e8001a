/*
 * Feeds ranges of Java byte arrays to the image decoders and hands their results back to Java. A
 * native takes its arguments by cell number, refuses null references, opens a JavaArraySource over
 * the range and only then runs a decoder, whose result becomes the native's status. The
 * information natives collect words in a native buffer and copy them into a Java object; the
 * decode natives share decodeNative, which a table of cell numbers adapts to each format. JPEG
 * reads the range through a second reader as well, which relies on the source having opened, since
 * it checks nothing itself.
 */
#include "jvm/natives/ImageNatives.h"

#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/VmControl.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/VmBitmapAccess.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnel::jvm {

// ---- JavaArraySource ----------------------------------------------------------------

bool JavaArraySource::open(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length) {
    // Offsets, lengths and positions are all counted in bytes, so an element has to be one byte.
    if (vmArrayElementSize(thread, array) != 1)
        return false;
    // 64-bit sums keep offset + size from wrapping. With 10 elements, offset 4 and length -1 give
    // size 6 and end 10, while length 7 would reach 11 and is refused. An offset equal to the
    // array length is accepted and leaves an empty range.
    const std::int64_t n = vmArrayLength(thread, array);
    if (offset < 0 || length < -1 || offset > n)
        return false;
    const std::int64_t size = length == -1 ? n - offset : length;
    if (size > n || offset + size > n)
        return false;
    // Nothing is stored before all checks pass, so a failed open leaves the source as it was.
    thread_ = thread;
    array_ = array;
    // Positions are absolute array indexes; start_ is kept so that tell and seek can count from
    // the start of the range.
    start_ = position_ = mark_ = static_cast<std::uint32_t>(offset);
    end_ = static_cast<std::uint32_t>(offset + size);
    return true;
}

// All or nothing: a request for more than the range has left returns 0 and does not move the
// position. position_ never exceeds end_, so the subtraction cannot wrap.
std::uint32_t JavaArraySource::read(void* buffer, std::uint32_t n) {
    if (n > end_ - position_)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t bytes = 0;
        // The array may come in several pieces, so each turn asks for the one holding the next
        // byte and copies no more than is still wanted.
        const std::uint8_t* piece = vmArrayRegionPointer(thread_, array_, position_ + done, &bytes);
        if (!piece || bytes == 0)
            return 0;  // nothing read counts: the position stays
        const std::uint32_t k = std::min(bytes, n - done);
        std::memcpy(out + done, piece, k);
        done += k;
    }
    position_ += n;
    return n;
}

bool JavaArraySource::skip(std::uint64_t n) {
    // Compared in 64 bits before the cast below, so a huge count is refused instead of being cut
    // to a small one.
    if (n > end_ - position_)
        return false;
    position_ += static_cast<std::uint32_t>(n);
    return true;
}

void JavaArraySource::seek(std::uint32_t position) {
    // A position past the range is held at its end: for a range of 6 bytes from index 4, seek(9)
    // goes to index 10.
    position_ = start_ + std::min(position, end_ - start_);
}

// ---- JavaArrayBitReader ----------------------------------------------------------------

JavaArrayBitReader::JavaArrayBitReader(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length)
    : thread_(thread), array_(array) {
    // The same size rule as in JavaArraySource::open, so both readers end at the same byte.
    const std::int64_t n = vmArrayLength(thread, array);
    const std::int64_t size = length == -1 ? n - offset : length;
    setRange(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size));
}

// The window runs from `index` to the end of the array piece that holds it. Without a piece it is
// empty, its end equal to its first index.
void JavaArrayBitReader::resetWindow(std::uint32_t index) {
    std::uint32_t bytes = 0;
    const std::uint8_t* piece = vmArrayRegionPointer(thread_, array_, index, &bytes);
    windowPiece_ = piece;
    windowFirst_ = index;
    windowEnd_ = piece ? index + bytes : index;
}

// ---- the natives -----------------------------------------------------------------------

namespace {

std::int32_t arg(VmThread* thread, std::uint32_t i) { return natIntArg(thread, i); }

// Writes `count` words into an object that has at least that many.
VmStatus writeInfo(VmThread* thread, ObjectRef object, const std::uint32_t* words, std::uint32_t count) {
    VmBitmapAccess access(natServiceVm(thread));
    // Checked before writing, so an object that is too small is not filled in part.
    if (access.objectWords(object) < count)
        return kImageIllegalArgument;
    return access.writeWords(object, 0, count, words) ? 0 : kImageOutOfMemory;
}

// An information native: array, offset, length, object in cells 0-3;
// `read` (source, heap, words) fills the words.
template <class Read>
VmStatus infoNative(VmThread* thread, std::uint32_t count, Read read) {
    const ObjectRef array = natRefArg(thread, 0), info = natRefArg(thread, 3);
    if (array == 0 || info == 0)
        return kImageNullArgument;
    JavaArraySource source;
    if (!source.open(thread, array, arg(thread, 1), arg(thread, 2)))
        return kImageBadRange;
    NativeHeapAllocator heap(thread);
    // Starts as zeros, so a word the decoder leaves alone reaches Java as 0. `count` must not
    // exceed the ten words here.
    std::uint32_t words[10] = {};
    // A decoder failure returns before the Java object is touched.
    if (const std::int32_t r = read(source, heap, words))
        return static_cast<VmStatus>(r);
    return writeInfo(thread, info, words, count);
}

// The Java bitmaps of a decode native and their targets.
struct DecodeSetup {
    explicit DecodeSetup(VmThread* thread) : access(natServiceVm(thread)), heap(thread), colourTarget(heap),
                                             alphaTarget(heap) {}
    // 0, or 60 for a bitmap whose descriptor fails its checks.
    VmStatus bind(ObjectRef colourBitmap, ObjectRef alphaBitmap, std::int32_t scale, std::int32_t flags) {
        colour.emplace(access, colourBitmap);
        if (!colour->valid())
            return kImageIllegalArgument;
        // Bit 3 of the flags decides this argument for the colour target; the alpha target below
        // has it always on.
        colourTarget.bind(&*colour, (flags & 8) != 0, scale);
        if (alphaBitmap) {
            alpha.emplace(access, alphaBitmap);
            if (!alpha->valid())
                return kImageIllegalArgument;
            alphaTarget.bind(&*alpha, true, scale);
        }
        rect = {0, 0, static_cast<std::int32_t>(colour->width()), static_cast<std::int32_t>(colour->height())};
        return 0;
    }
    // alphaTarget exists even without an alpha bitmap, so the optional buffer tells whether the
    // decoder may have it.
    DecodeTarget* alphaOrNull() { return alpha ? &alphaTarget : nullptr; }

    VmBitmapAccess access;
    NativeHeapAllocator heap;
    std::optional<JavaPixelBuffer> colour;
    std::optional<JavaPixelBuffer> alpha;
    DecodeTarget colourTarget;
    DecodeTarget alphaTarget;
    RasterRect rect;
};

// Cells of a decode native.
struct DecodeCells {
    std::uint32_t colour, alpha, array, scale, key, frame, commit, flags;  // alpha, key, frame, commit: ~0u none
};

VmStatus decodeNative(VmThread* thread, const DecodeCells& c, ImageFormat format) {
    // Yields before any reference is read from the cells, so none is held in a local across the
    // yield.
    vmNativeYield(thread);
    const ObjectRef colourBitmap = natRefArg(thread, c.colour), array = natRefArg(thread, c.array);
    const ObjectRef alphaBitmap = c.alpha != ~0u ? natRefArg(thread, c.alpha) : 0;
    if (colourBitmap == 0 || array == 0)
        return kImageNullArgument;
    JavaArraySource source;
    if (!source.open(thread, array, arg(thread, c.array + 1), arg(thread, c.array + 2)))
        return kImageBadRange;
    const std::int32_t scale = arg(thread, c.scale);
    if (scale < 1)
        return kImageIllegalArgument;
    DecodeSetup setup(thread);
    if (const VmStatus r = setup.bind(colourBitmap, alphaBitmap, scale, arg(thread, c.flags)))
        return r;
    std::int32_t r = 0;
    // Each branch reads just the optional cells its format has; the others hold ~0u and must not
    // be passed to arg.
    switch (format) {
    case kImageGif:
        r = imgDecodeGifFrom(source, setup.heap, setup.colourTarget, setup.alphaOrNull(), setup.rect, scale,
                             arg(thread, c.key), arg(thread, c.frame));
        break;
    case kImagePng:
        r = imgDecodePngFrom(source, setup.heap, setup.colourTarget, setup.alphaOrNull(), setup.rect, scale,
                             arg(thread, c.key), arg(thread, c.commit));
        break;
    case kImageJpeg: {
        // Takes the same cells as the source above, whose successful open has already checked
        // them.
        JavaArrayBitReader reader(thread, array, arg(thread, c.array + 1), arg(thread, c.array + 2));
        r = imgDecodeJpegFrom(source, reader, setup.heap, setup.colourTarget, setup.rect, scale);
        break;
    }
    default:
        r = imgDecodeWbmpFrom(source, setup.heap, setup.colourTarget, setup.rect, scale);
        break;
    }
    return static_cast<VmStatus>(r);
}

// Writes each GIF frame's words into the element of the object array.
class FrameElements : public GifFrameSink {
public:
    FrameElements(VmThread* thread, ObjectRef elements) : thread_(thread), access_(natServiceVm(thread)),
                                                          elements_(elements) {}
    // Frames are written as they are delivered, so those before a failing one keep their words.
    std::int32_t deliver(std::uint32_t index, const std::uint32_t* words) override {
        const ObjectRef element = access_.referenceAt(elements_, index);
        if (element == 0)
            return kImageOutOfMemory;  // an element that cannot be pinned
        return static_cast<std::int32_t>(writeInfo(thread_, element, words, kGifFrameInfoWords));
    }

private:
    VmThread* thread_;
    VmBitmapAccess access_;
    ObjectRef elements_;
};

} // namespace

VmStatus natImgGetFormat(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    if (array == 0)
        return kImageNullArgument;
    JavaArraySource source;
    if (!source.open(thread, array, arg(thread, 1), arg(thread, 2)))
        return kImageIllegalArgument;
    // The answer replaces the array reference in the first argument cell, so it is stored once the
    // source is done with.
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(imgSniffSource(source)));
    return 0;
}

VmStatus natImgGetGifInfo(VmThread* thread) { return infoNative(thread, kGifInfoWords, imgGifInfo); }
VmStatus natImgGetPngInfo(VmThread* thread) { return infoNative(thread, kPngInfoWords, imgPngInfo); }
VmStatus natImgGetWbmpInfo(VmThread* thread) { return infoNative(thread, kWbmpInfoWords, imgWbmpInfo); }

VmStatus natImgGetJpegInfo(VmThread* thread) {
    // infoNative passes on just the source, so the lambda builds the bit reader from cells 0-2
    // itself. It runs after the source has opened, as the reader requires.
    return infoNative(thread, kJpegInfoWords, [thread](ByteSource& source, HeapAllocator& heap, std::uint32_t* words) {
        JavaArrayBitReader reader(thread, natRefArg(thread, 0), arg(thread, 1), arg(thread, 2));
        return imgJpegInfo(source, reader, heap, words);
    });
}

VmStatus natImgDecodeJpegImage(VmThread* thread) {
    // Colour bitmap 0, array range 1-3, scale 4, flags 6.
    return decodeNative(thread, {0, ~0u, 1, 4, ~0u, ~0u, ~0u, 6}, kImageJpeg);
}

VmStatus natImgGetGifFrameInfo(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0), elements = natRefArg(thread, 3);
    if (array == 0 || elements == 0)
        return kImageNullArgument;
    JavaArraySource source;
    if (!source.open(thread, array, arg(thread, 1), arg(thread, 2)))
        return kImageBadRange;
    NativeHeapAllocator heap(thread);
    FrameElements sink(thread, elements);
    // The length of the object array tells the parser how many frames there is room for.
    return static_cast<VmStatus>(imgGifFrameInfo(source, heap, vmArrayLength(thread, elements), sink));
}

VmStatus natImgDecodeGifImage(VmThread* thread) {
    // Colour 0, alpha 1, array range 2-4, scale 5, key 6, frame 7, flags 8.
    return decodeNative(thread, {0, 1, 2, 5, 6, 7, ~0u, 8}, kImageGif);
}

VmStatus natImgDecodePngImage(VmThread* thread) {
    // As for GIF up to the key in cell 6; then commit is 8 and flags 9.
    return decodeNative(thread, {0, 1, 2, 5, 6, ~0u, 8, 9}, kImagePng);
}

VmStatus natImgDecodeWbmpImage(VmThread* thread) {
    return decodeNative(thread, {0, ~0u, 1, 4, ~0u, ~0u, ~0u, 5}, kImageWbmp);
}

} // namespace tarnel::jvm
