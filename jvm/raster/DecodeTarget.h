// DecodeTarget: where a decoder's rows go, and the native pixel buffer.
//
// A target stands between one decoder and one pixel buffer. The decoder
// hands it rows of samples in its own `SampleFormat`, in frame coordinates
// (`writeRow`); the target drops what lies outside the wanted part,
// converts the rest into its staging format, shrinks it by the integer
// scale s when s > 1, and keeps the result in row-major staging blocks of at
// most 4096 bytes. `commit` then writes the staging into the pixel buffer:
// as lines (8 and 16 bits), packed to RGB565, reduced to 1 or 2 bits (plain
// top bits or dithered; neighbouring pixels of the line keep their bits),
// or, for a row-major native buffer whose pixels are the staging's, by
// handing the blocks over without a copy.
//
// Scaling below 16 adds precomputed quotients (about v / s^2) of each sample
// into 8-bit staging and corrects the partial last column and row at
// commit; from 16 up each staged pixel keeps 32-bit sums and a sample count
// and becomes their mean at commit, since the quotients would all be 0.
//
// A target lives for one native call: constructed, bound, prepared once,
// fed rows, committed once, destroyed. Its staging is freed by `release`
// (and the destructor) unless a native buffer adopted it.
#pragma once

#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

struct DecodeScaler;

class DecodeTarget {
public:
    explicit DecodeTarget(HeapAllocator& allocator) : allocator_(allocator) {}
    virtual ~DecodeTarget();
    DecodeTarget(const DecodeTarget&) = delete;
    DecodeTarget& operator=(const DecodeTarget&) = delete;

    // reduceFlag set: 1- and 2-bit buffers take the plain top bits; clear:
    // they are dithered to their depth.
    void bind(PixelBuffer* pixelBuffer, bool reduceFlag, std::int32_t scale);
    // Turns `rect` (wanted part, in scaled frame coordinates) into the
    // source rectangle in frame coordinates. 0, 52 when memory cannot be
    // had or a staging line would pass 4096 bytes, 60 when the formats
    // have no converter or the scale is below 1.
    std::int32_t prepare(RasterRect& rect, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                         std::int32_t decoderFormat);
    void clearStaging();
    // Delivers `count` samples from `samples + first` (in the decoder's
    // format) for pixels x, x + step, ... of row y, step = 1 << shift.
    void writeRow(std::int64_t y, std::int64_t x, std::uint32_t shift, const std::uint8_t* samples,
                  std::uint32_t first, std::uint32_t count);
    void endFrame() {}
    std::int32_t setTransparentColour(std::int32_t rgb);
    std::uint32_t pixelFormat() const { return pixelBuffer_ ? pixelBuffer_->format() : 0; }
    // level -1 means the bound reduce mode; false when a block cannot be
    // reached or native memory cannot be had.
    bool commit(std::int32_t level, bool isAlpha);
    void release();

    const RasterRect& rect() const { return rect_; }
    const RasterRect& sourceRect() const { return sourceRect_; }
    std::int32_t stagingFormat() const { return stagingFormat_; }
    std::int32_t reduceMode() const { return reduceMode_; }

private:
    enum class Converter { kNone, kCopy8, kCopy16, kCopy24, kRgbTo565, kYccTo565, kScaleGrey, kScaleRgb, kScaleYcc,
                           kMean };

    std::uint8_t* stagingLine(std::uint32_t y) const {
        return blocks_[y >> blockShift_] + std::uint64_t(y & blockMask_) * stagingStride_;
    }
    std::uint64_t blockSize(std::uint32_t n) const;
    void convert(std::int64_t y, std::int64_t x, std::uint32_t step, const std::uint8_t* samples, std::uint32_t count);
    void convertScaled(std::int64_t y, std::int64_t x, std::uint32_t step, const std::uint8_t* samples,
                       std::uint32_t count);
    void flush();
    void finishMeans();
    bool commitLines(std::int64_t posX, std::int64_t posY);
    bool commitReduced(std::int32_t level, std::int64_t posX, std::int64_t posY, bool invert);
    void ditherToMono();
    void ditherToLevels(std::uint32_t bits);
    template <class Quantise>
    void ditherWalk(Quantise quantise);
    bool meanMode() const { return converter_ == Converter::kMean; }

    HeapAllocator& allocator_;
    std::int32_t scale_ = 1;
    PixelBuffer* pixelBuffer_ = nullptr;
    std::int32_t reduceMode_ = -1;
    std::uint8_t** blocks_ = nullptr;
    std::int32_t stagingFormat_ = kSampleNone;
    std::int32_t decoderFormat_ = kSampleNone;
    DecodeScaler* scaler_ = nullptr;
    Converter converter_ = Converter::kNone;
    std::uint32_t stagingStride_ = 0;
    std::uint32_t blockCount_ = 0;
    std::uint32_t rowsPerBlock_ = 0;
    std::uint32_t blockShift_ = 31;
    std::uint32_t blockMask_ = 0xFFFFFFFF;
    std::int32_t sourceWidth_ = 0;
    std::int32_t sourceHeight_ = 0;
    std::int32_t stagingWidth_ = 0;
    std::int32_t stagingHeight_ = 0;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
    RasterRect rect_;
    RasterRect sourceRect_;
    bool columnMajor_ = false;
};

// Pixel memory on the VM's native heap, in blocks of at most 8192 bytes.
// Blocks it adopts from a target must come from the heap it frees into: a
// buffer made for a thread uses that thread's native heap, one made over a
// `HeapAllocator` that allocator (the decode target's).
class NativePixelBuffer : public PixelBuffer {
public:
    explicit NativePixelBuffer(VmThread* thread) : own_(thread), heap_(&own_) {}
    explicit NativePixelBuffer(HeapAllocator& heap) : own_(nullptr), heap_(&heap) {}
    ~NativePixelBuffer() override { freeBlocks(); }

    std::uint8_t* lockBlock(std::uint32_t n, std::uint32_t) override { return block(n); }
    std::uint8_t* block(std::uint32_t n) override { return table_ && n < blockCount_ ? table_[n] : nullptr; }
    void releaseBlock(std::uint32_t) override {}
    std::uint8_t* pixels() override { return nullptr; }
    bool isNativeMemory() const override { return true; }
    // Adopts a block table (allocated through the raster services' native
    // heap) as its own; true.
    bool setLayout(std::uint32_t width, std::uint32_t height, std::uint8_t** table, std::uint32_t stride,
                   std::uint32_t linesPerBlock) override;
    // Blocks of its own laid out by `pixelBlockLayout`; false without a
    // layout or memory (what exists stays for the destructor).
    bool allocate(std::uint32_t width, std::uint32_t height) override;
    void init(std::uint32_t format) { PixelBuffer::init(format, 0, 0, 0, 0, 0, -1); }

private:
    void freeBlocks();

    NativeHeapAllocator own_;
    HeapAllocator* heap_;
    std::uint8_t** table_ = nullptr;
    std::uint32_t tableEntries_ = 0;
};

} // namespace tarnel::jvm
