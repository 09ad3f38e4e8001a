// GifDecoder: GIF87a and GIF89a images, frame by frame.
//
// The decoder reads the logical screen and its global colour table, walks
// the block stream (graphic control extensions, the looping application
// extension, image descriptors, local colour tables) and decodes one frame
// at a time, at its own size and position, through its own LZW decoder
// into the colour target and an optional alpha target. It does not compose
// frames; the frame information natives report each frame's place, delay,
// disposal and transparency.
//
// `LzwStream` is the variable-width LZW decoder of the image data: codes of
// codeSize + 1 up to 12 bits, least significant bit first, its tables and
// its output stack allocated piece by piece as they fill. Decoding starts
// as after a clear code, and consecutive clear codes are all consumed.
#pragma once

#include "jvm/raster/ImageDecoder.h"

namespace tarnel::jvm {

struct LzwStream;
using LzwAllocate = void* (*)(void* user, std::size_t bytes);
using LzwFree = void (*)(void* user, void* block);
using LzwRead = std::int32_t (*)(void* user, std::uint8_t* buffer, std::int32_t n);

// Null for a missing callback, no memory, or a code size outside 2-8.
LzwStream* lzwOpen(LzwAllocate allocate, void* allocateUser, LzwFree free, void* freeUser, LzwRead read,
                   void* readUser, std::int32_t codeSize);
// n bytes while data lasts, 0 once the end code was met, -1 for a null
// stream or buffer, n < 0 or broken data (or a piece that cannot be had).
std::int32_t lzwRead(LzwStream* stream, std::uint8_t* buffer, std::int32_t n);
void lzwClose(LzwStream* stream);

class GifDecoder : public ImageDecoder {
public:
    GifDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t colourFormatWord,
               std::uint32_t alphaFormatWord, bool rgb565Target, std::int32_t scale);
    ~GifDecoder() override;

    DecodeStatus readHeader() override;
    DecodeStatus nextFrame() override;
    DecodeStatus decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) override;
    DecodeStatus selectFrame(std::int32_t index) override;
    DecodeStatus skipFrame() override;
    std::int32_t colourFormat() const override { return outputFormat_; }
    std::int32_t alphaFormat() const override { return alphaWanted_ ? kSampleGrey8 : kSampleNone; }
    std::uint32_t width() const override { return screenWidth_; }
    std::uint32_t height() const override { return screenHeight_; }
    std::uint32_t frameWidth() const override { return frameWidth_; }
    std::uint32_t frameHeight() const override { return frameHeight_; }
    std::int32_t commitLevel() const override { return 0; }
    std::int32_t transparentColour() const override;

    // What the information natives report.
    std::uint32_t backgroundColour() const { return backgroundColour_; }
    std::int32_t loopCount() const { return loopCount_; }
    bool firstFrameTransparent() const { return firstFrameTransparent_; }
    bool frameTransparent() const { return transparentFlag_; }
    bool frameMono() const { return currentMono_; }
    // Frame words: width, height, mono, transparent, left, top, delay,
    // disposal, table entries.
    void frameWords(std::uint32_t* words) const;

private:
    struct Table {
        std::uint8_t* colours = nullptr;  // in outputFormat
        std::uint8_t* alpha = nullptr;
        bool mono = false;
    };
    DecodeStatus blockStream();
    void readExtension();
    void readDescriptor();
    void readTable(std::uint32_t entries, bool convert, Table& table, bool global);
    void freeTable(Table& table);
    void freeFrame();
    void skipSubBlocks();
    DecodeStatus skipFrames(std::int64_t n);
    void decodeImageData();
    void decodeRow(std::uint32_t y);
    static std::int32_t subBlockInput(void* user, std::uint8_t* buffer, std::int32_t n);

    bool rgb565Target_;
    bool alphaWanted_;
    std::int32_t outputFormat_;
    std::uint32_t screenWidth_ = 0;
    std::uint32_t screenHeight_ = 0;
    std::uint32_t globalTablePosition_ = 0;
    bool globalTableFlag_ = false;
    std::uint32_t globalTableSize_ = 0;
    std::uint32_t backgroundIndex_ = 0;
    std::uint32_t backgroundColour_ = 0xFFFFFF;
    std::int32_t loopCount_ = 1;
    bool firstFrameTransparent_ = false;
    bool descriptorSeen_ = false;
    std::uint32_t localTablePosition_ = 0;
    std::uint32_t imageDataPosition_ = 0;
    std::uint32_t frameLeft_ = 0;
    std::uint32_t frameTop_ = 0;
    std::uint32_t frameWidth_ = 0;
    std::uint32_t frameHeight_ = 0;
    bool localTableFlag_ = false;
    std::uint32_t localTableSize_ = 0;
    bool interlaced_ = false;
    bool transparentFlag_ = false;
    std::uint8_t transparentIndex_ = 0;
    std::uint32_t delay_ = 0;
    std::uint32_t disposal_ = 0;
    Table global_;
    Table local_;
    bool globalConverted_ = false;
    bool localConverted_ = false;
    const Table* current_ = nullptr;
    bool currentMono_ = false;
    std::uint32_t currentPaletteSize_ = 0;
    DecodeTarget* colourTarget_ = nullptr;
    DecodeTarget* alphaTarget_ = nullptr;
    std::uint8_t* indexRow_ = nullptr;
    std::uint8_t* outputRow_ = nullptr;
    std::uint8_t* alphaRow_ = nullptr;
    std::uint32_t subBlockLeft_ = 0;
    bool terminatorSeen_ = false;
    std::uint32_t rectRight_ = 0;
    std::uint32_t rectBottom_ = 0;
    LzwStream* lzw_ = nullptr;
};

} // namespace tarnel::jvm
