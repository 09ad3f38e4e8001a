/*
 * Supplies the image decoders with byte sources, heap access and early-exit helpers, and drives a
 * whole decode from header to commit. A short read or a refused block throws DecodeError, which
 * the running decoder operation turns into a status. imgDecodeInto reads the header and selects
 * the frame before it prepares the targets, because preparation takes the frame's size and sample
 * format. The signature tests share the source's one mark, so a failed test leaves the next at the
 * same first byte.
 */
#include "jvm/raster/ImageDecoder.h"

#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/WbmpDecoder.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tarnel::jvm {

// ---- sources and allocators ------------------------------------------------

std::uint32_t MemorySource::read(void* buffer, std::uint32_t n) {
    // Subtracting avoids the overflow that position_ + n could have, and position_ never passes
    // the size, so the difference cannot wrap. With 10 bytes and position 8, a read of 3 gives 0
    // and moves nothing.
    if (n > bytes_.size() - position_)
        return 0;
    if (n)
        std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

bool MemorySource::skip(std::uint64_t n) {
    if (n > bytes_.size() - position_)
        return false;
    position_ += static_cast<std::size_t>(n);
    return true;
}

void* NativeHeapAllocator::allocate(std::size_t n) {
    // The VM's native heap counts in 32 bits: larger requests cannot be had.
    if (n > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    return rasterServices().nativeAllocFor(thread_, n);
}

void NativeHeapAllocator::free(void* block) {
    if (block)
        rasterServices().nativeFree(block);
}

void NativeHeapAllocator::yield() { rasterServices().yield(thread_); }

// ---- decoder helpers ---------------------------------------------------------

void ImageDecoder::readBytes(void* buffer, std::uint32_t n) {
    if (source_->read(buffer, n) != n)
        fail(kDecodeTruncated);
}

std::uint8_t ImageDecoder::readByte() {
    std::uint8_t b = 0;
    readBytes(&b, 1);
    return b;
}

void ImageDecoder::skipBytes(std::uint64_t n) {
    if (!source_->skip(n))
        fail(kDecodeTruncated);
}

void* ImageDecoder::allocate(std::size_t n) {
    // A request for 0 bytes fails like a refused one, and so does any request in a decoder built
    // without an allocator.
    void* block = allocator_ && n ? allocator_->allocate(n) : nullptr;
    if (!block)
        fail(kDecodeOutOfMemory);
    return block;
}

void ImageDecoder::release(void* block) {
    if (block && allocator_)
        allocator_->free(block);
}

void ImageDecoder::countRow(std::uint32_t& counter) {
    // The value before the increment is tested, so rows 0, 32 and 64 yield.
    if (counter++ % 32 == 0 && allocator_)
        allocator_->yield();
}

// Returns null rather than throwing, because an exception would pass through the stream that made
// the call.
void* ImageDecoder::streamAllocate(void* decoder, std::size_t bytes) {
    auto* d = static_cast<ImageDecoder*>(decoder);
    void* block = d->allocator_ && bytes ? d->allocator_->allocate(bytes) : nullptr;
    if (!block)
        d->allocationFailed_ = true;
    return block;
}

void ImageDecoder::streamRelease(void* decoder, void* block) { static_cast<ImageDecoder*>(decoder)->release(block); }

// ---- the decode driver -------------------------------------------------------

std::int32_t imgDecodeInto(ImageDecoder& decoder, DecodeTarget& colourTarget, DecodeTarget* alphaTarget,
                           const RasterRect& rect, std::int32_t scale, std::int32_t colourKey, std::int32_t frameIndex,
                           std::int32_t commitLevel) {
    if (scale < 1)
        return kImageIllegalArgument;
    decoder.setColourKey(colourKey);
    DecodeStatus s = decoder.readHeader();
    if (s == kDecodeOk)
        s = decoder.selectFrame(frameIndex);
    if (s == kDecodeOk)
        s = decoder.nextFrame();
    if (s != kDecodeOk)
        return decodeResult(s);

    // Each target is handed its own copy of the rectangle; the decoder then runs with the colour
    // target's copy, as prepare left it.
    RasterRect source = rect;
    std::int32_t r = colourTarget.prepare(source, decoder.frameWidth(), decoder.frameHeight(), decoder.colourFormat());
    if (r != 0)
        return r;
    if (scale > 1)
        colourTarget.clearStaging();
    if (alphaTarget) {
        RasterRect alphaSource = rect;
        r = alphaTarget->prepare(alphaSource, decoder.frameWidth(), decoder.frameHeight(), decoder.alphaFormat());
        if (r != 0)
            return r;
        if (scale > 1)
            alphaTarget->clearStaging();
    }
    s = decoder.decode(source, colourTarget, alphaTarget);
    if (s != kDecodeOk)
        return decodeResult(s);
    r = colourTarget.setTransparentColour(decoder.transparentColour());
    // A level below the decoder's own skips the commit and still answers 0. Colour goes first, so
    // an alpha failure gives 52 with the colour already committed.
    if (r == 0 && commitLevel >= decoder.commitLevel()) {
        if (!colourTarget.commit(-1, false))
            r = kImageOutOfMemory;
        else if (alphaTarget && !alphaTarget->commit(-1, true))
            r = kImageOutOfMemory;
    }
    return r;
}

// ---- signature tests -----------------------------------------------------------

namespace {

// On success the mark still stands at the first signature byte, which lets the caller reset after
// a mismatch.
bool readSignature(ByteSource& source, std::uint8_t* buffer, std::uint32_t n) {
    source.mark();
    if (source.read(buffer, n) == n)
        return true;
    source.reset();
    return false;
}

} // namespace

bool imgIsGif(ByteSource& source) {
    std::uint8_t b[6];
    if (!readSignature(source, b, 6))
        return false;
    if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)
        return true;
    source.reset();
    return false;
}

bool imgIsPng(ByteSource& source) {
    static const std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t b[8];
    if (!readSignature(source, b, 8))
        return false;
    if (std::memcmp(b, kSignature, 8) == 0)
        return true;
    source.reset();
    return false;
}

bool imgIsJpeg(ByteSource& source) {
    std::uint8_t b[12];
    if (!readSignature(source, b, 12))
        return false;
    // Bytes 4 and 5 hold the segment length and are not compared. A fourth byte other than E0, E1
    // or E8 passes on the first three alone, so FF D8 FF DB counts as JPEG.
    bool ok = b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    if (ok && b[3] == 0xE0)
        ok = std::memcmp(b + 6, "JFIF", 5) == 0;  // the letters and their zero
    else if (ok && b[3] == 0xE1)
        ok = std::memcmp(b + 6, "Exif", 5) == 0;
    else if (ok && b[3] == 0xE8)
        ok = std::memcmp(b + 6, "SPIFF", 6) == 0;
    if (!ok)
        source.reset();
    return ok;
}

bool imgIsWbmp(ByteSource& source) {
    WbmpDecoder probe(nullptr, &source, 0, false, 1);
    return probe.checkHeader(true) == kDecodeOk;
}

// WBMP comes last because it has no magic number, so the formats that have one are ruled out
// first.
ImageFormat imgSniffSource(ByteSource& source) {
    if (imgIsGif(source))
        return kImageGif;
    if (imgIsPng(source))
        return kImagePng;
    if (imgIsJpeg(source))
        return kImageJpeg;
    if (imgIsWbmp(source))
        return kImageWbmp;
    return kImageUnknown;
}

} // namespace tarnel::jvm
