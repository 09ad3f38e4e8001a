// PngDecoder: PNG images of every colour type and bit depth, both
// interlace methods, with PLTE, tRNS and image data split over several IDAT
// chunks. bKGD is checked and not used; every other chunk is skipped, and
// CRCs are not checked. The image data is inflated through jvm/crypto's
// zlib stream one row at a time, unfiltered, walked through the seven Adam7
// passes when interlaced, and converted into the colour target's sample
// format (16-bit samples keep their high byte) and into alpha bytes: from
// the alpha channel, from tRNS, or from the caller's colour key.
//
// Sizes from the file are checked: a width or height above 2^31 - 1 is a
// bad header (7), row buffers too large to allocate are out of memory (1),
// and a chunk length above 2^31 - 1 is a stream error (11).
#pragma once

#include "jvm/raster/ImageDecoder.h"

namespace tarnel::jvm {

struct InflateStream;

class PngDecoder : public ImageDecoder {
public:
    PngDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t colourFormatWord,
               std::uint32_t alphaFormatWord, bool rgb565Target, std::int32_t scale);
    ~PngDecoder() override;

    DecodeStatus readHeader() override;
    DecodeStatus decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) override;
    DecodeStatus selectFrame(std::int32_t index) override;
    DecodeStatus skipFrame() override { return kDecodeNoMoreFrames; }
    std::int32_t colourFormat() const override;
    std::int32_t alphaFormat() const override { return alphaWanted_ ? kSampleGrey8 : kSampleNone; }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    std::uint32_t frameWidth() const override { return width_; }
    std::uint32_t frameHeight() const override { return height_; }
    std::int32_t commitLevel() const override { return 5; }
    std::int32_t transparentColour() const override;

    std::uint32_t bitDepth() const { return bitDepth_; }
    std::uint32_t colourType() const { return colourType_; }
    std::uint32_t transparencyKind() const { return transparencyKind_; }

private:
    struct ChunkHeader {
        std::uint32_t length;
        std::uint32_t type;
    };
    std::uint32_t readU32();
    std::uint16_t readU16();
    ChunkHeader readChunkHeader();
    // The header between IDAT chunks; type 0 when it cannot be read.
    ChunkHeader probeChunkHeader();
    void readPalette(std::uint32_t length);
    void readTransparency(std::uint32_t length);
    void readBackground(std::uint32_t length);
    void applyColourKey();
    std::uint32_t decodeImageData();
    void decodePass(std::uint32_t columns, std::uint32_t rows, std::int32_t pass);
    void inflateRow(std::uint8_t* row, std::uint32_t n);
    void unfilter(std::uint32_t n);
    void convertRow(std::uint32_t n);
    std::int32_t idatRead(std::uint8_t* buffer, std::int32_t n);
    static std::int32_t streamInput(void* context, std::uint8_t* buffer, std::int32_t n);
    void freeRows();

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t bitDepth_ = 0;
    std::uint8_t colourType_ = 0;
    std::uint8_t interlace_ = 0;
    std::uint8_t transparencyKind_ = 0;
    std::uint32_t chunkDataPosition_ = 0;
    std::uint32_t idatPosition_ = 0;  // the first IDAT's data and length
    std::uint32_t idatLength_ = 0;
    bool rgb565Target_;
    bool alphaWanted_;
    std::int32_t scale_;
    std::uint32_t paletteSize_ = 0;
    std::uint8_t* greyPalette_ = nullptr;
    std::uint16_t* rgb565Palette_ = nullptr;
    std::uint8_t* rgbPalette_ = nullptr;
    std::uint8_t* paletteAlpha_ = nullptr;
    bool keyPresent_ = false;
    std::int32_t keySize_ = -1;
    std::uint8_t key_[6] = {};
    std::uint32_t idatLeft_ = 0;
    std::uint32_t chunkType_ = 0;
    InflateStream* stream_ = nullptr;
    std::uint8_t inputBuffer_[64] = {};
    std::uint8_t* inputPosition_ = nullptr;
    std::uint32_t inputLeft_ = 0;
    std::uint32_t chunkLength_ = 0;
    std::uint8_t* rowPair_ = nullptr;
    std::uint8_t* currentRow_ = nullptr;
    std::uint8_t* previousRow_ = nullptr;
    std::uint8_t* outputRow_ = nullptr;
    std::uint8_t* alphaRow_ = nullptr;
    DecodeTarget* colourTarget_ = nullptr;
    DecodeTarget* alphaTarget_ = nullptr;
    // Row geometry of the image data.
    std::uint32_t bitsPerPixel_ = 0;
    std::uint32_t filterDistance_ = 0;
    // A status met inside a stream callback, reported when the stream fails.
    DecodeStatus pendingStatus_ = kDecodeOk;
};

} // namespace tarnel::jvm
