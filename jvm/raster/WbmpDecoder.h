// WbmpDecoder: wireless bitmaps of type 0 (one bit per pixel, a set bit
// white), which have no signature: the header check run in probe mode is
// the sniffer's WBMP test. A file is a type byte (0), a fixed header byte
// (bit 7, extension headers, is refused), width and height as integers of
// 7-bit groups (at most four bytes each), then the rows of (width + 7) / 8
// bytes. Rows go to the colour target only.
#pragma once

#include "jvm/raster/ImageDecoder.h"

namespace tarnel::jvm {

class WbmpDecoder : public ImageDecoder {
public:
    WbmpDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t colourFormatWord, bool rgb565Target,
                std::int32_t scale);
    ~WbmpDecoder() override;

    // The header check; `probe` also refuses data after the last row. The
    // source returns to where it was.
    DecodeStatus checkHeader(bool probe);

    DecodeStatus readHeader() override { return checkHeader(false); }
    DecodeStatus decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) override;
    DecodeStatus selectFrame(std::int32_t index) override;
    DecodeStatus skipFrame() override { return kDecodeNoMoreFrames; }
    std::int32_t colourFormat() const override;
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    std::uint32_t frameWidth() const override { return width_; }
    std::uint32_t frameHeight() const override { return height_; }
    std::int32_t commitLevel() const override { return 0; }

private:
    std::uint32_t readMultiByteInt();

    bool rgb565Target_;
    std::int32_t scale_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t rowBytes_ = 0;
    std::uint32_t dataPosition_ = 0;
    std::uint8_t* packedRow_ = nullptr;
    std::uint8_t* sampleRow_ = nullptr;
};

} // namespace tarnel::jvm
