/*
 * Turns the one-bit rows of a wireless bitmap into samples whose bytes are all ones or all zeros,
 * and hands them to a colour target from row 0 on. checkHeader has to succeed before decode: it
 * stores the sizes and the position of the first row, which decode seeks to. A successful decode
 * uses up the single frame, and selectFrame(0) makes it available again. The two functions at the
 * end each use a short-lived decoder, one to decode, the other to report the sizes after the
 * header check.
 */
#include "jvm/raster/WbmpDecoder.h"

#include "jvm/raster/DecodeTarget.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {
std::uint32_t wbmpRowCounter = 0;
}

WbmpDecoder::WbmpDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t, bool rgb565Target,
                         std::int32_t scale)
    : ImageDecoder(allocator, source), rgb565Target_(rgb565Target), scale_(scale) {}

WbmpDecoder::~WbmpDecoder() {
    release(packedRow_);
    release(sampleRow_);
}

std::int32_t WbmpDecoder::colourFormat() const {
    if (!rgb565Target_)
        return kSampleGrey8;
    return scale_ == 1 ? kSampleRgb565 : kSampleRgb888;
}

// Each byte puts its low seven bits below those already read, so 0x81 0x00 gives (1 << 7) | 0 =
// 128. A fifth byte takes bits to 35 and fails, which keeps the value below 2^28.
std::uint32_t WbmpDecoder::readMultiByteInt() {
    std::uint32_t value = 0, bits = 0;
    std::uint8_t b = 0;
    do {
        b = readByte();
        bits += 7;
        if (bits > 32)
            fail(kWbmpBadHeader);
        value = (value << 7) | (b & 0x7F);
    } while (b & 0x80);
    return value;
}

DecodeStatus WbmpDecoder::checkHeader(bool probe) {
    source_->mark();
    const DecodeStatus s = guarded([&] {
        if (readByte() != 0 || (readByte() & 0x80))
            return kWbmpBadHeader;
        width_ = readMultiByteInt();
        height_ = readMultiByteInt();
        dataPosition_ = source_->tell();
        rowBytes_ = static_cast<std::uint32_t>((std::uint64_t(width_) + 7) / 8);
        // In 64 bits: a file shorter than its rows claim is short, whatever
        // the sizes.
        skipBytes(std::uint64_t(rowBytes_) * height_);
        if (probe && source_->skip(1))
            return kWbmpBadHeader;
        return kDecodeOk;
    });
    // A refused header rewinds the source as well, and leaves headerRead_ as it was.
    source_->reset();
    if (s == kDecodeOk)
        headerRead_ = true;
    return s;
}

DecodeStatus WbmpDecoder::selectFrame(std::int32_t index) {
    if (index != 0)
        return kDecodeNoSuchFrame;
    decodedCount_ = 0;
    return kDecodeOk;
}

DecodeStatus WbmpDecoder::decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget*) {
    if (decodedCount_ != 0)
        return kDecodeNoMoreFrames;
    return guarded([&] {
        source_->seek(dataPosition_);
        rect_ = rect;
        const std::int32_t format = colourFormat();
        const std::uint32_t bytes = sampleBytes(format);
        // Sized for whole packed bytes, not for width_: a width of 10 has 2 bytes per row and so
        // room for 16 samples, of which the loop fills 10.
        const auto sampleSize = platform::checkedSize(std::uint64_t(rowBytes_), 8u, bytes);
        if (!sampleSize)
            return kDecodeOutOfMemory;
        if (rowBytes_ == 0 || height_ == 0) {
            ++decodedCount_;
            return kDecodeOk;
        }
        packedRow_ = static_cast<std::uint8_t*>(allocate(rowBytes_));
        sampleRow_ = static_cast<std::uint8_t*>(allocate(*sampleSize));
        for (std::uint32_t y = 0; y < height_; ++y) {
            countRow(wbmpRowCounter);
            readBytes(packedRow_, rowBytes_);
            std::uint8_t* out = sampleRow_;
            // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by
            // 5.
            for (std::uint32_t x = 0; x < width_; ++x, out += bytes)
                std::memset(out, (packedRow_[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0, bytes);
            colour.writeRow(y, 0, 0, sampleRow_, 0, width_);
        }
        colour.endFrame();
        ++decodedCount_;
        return kDecodeOk;
    });
}

} // namespace tarnel::jvm

namespace tarnel::jvm {

std::int32_t imgDecodeWbmpFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour,
                               const RasterRect& rect, std::int32_t scale) {
    WbmpDecoder decoder(&allocator, &source, colour.pixelFormat(), (colour.pixelFormat() & 0x40) != 0, scale);
    return imgDecodeInto(decoder, colour, nullptr, rect, scale, -1, 0, decoder.commitLevel());
}

// The caller's words are written only when the check passes, and need room for kWbmpInfoWords
// entries.
std::int32_t imgWbmpInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words) {
    WbmpDecoder decoder(&allocator, &source, 0, false, 1);
    if (decoder.checkHeader(false) != kDecodeOk)
        return kImageIllegalArgument;
    const std::uint32_t w[kWbmpInfoWords] = {kImageWbmp, decoder.width(), decoder.height(), 1, 1, 0, 0};
    std::copy(w, w + kWbmpInfoWords, words);
    return 0;
}

} // namespace tarnel::jvm
