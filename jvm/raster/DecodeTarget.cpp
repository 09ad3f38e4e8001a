/*
 * Collects decoded image rows in a temporary staging area and turns them into the pixels of a
 * PixelBuffer. The calls run in order: `bind` sets the buffer and scale, `prepare` clips the
 * wanted part, picks a converter and allocates the staging, `writeRow` is called for the decoded
 * rows, and `commit` delivers the result and frees the staging. Scaled converters add samples into
 * staging cells, which `commit` completes before it reads them. The buffer either adopts the
 * staging blocks or receives converted, possibly dithered, pixels. The native buffer at the end
 * owns its block table and frees it.
 */
#include "jvm/raster/DecodeTarget.h"

#include "jvm/raster/Colour.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnel::jvm {

namespace {

// A staging line must fit into one block, so this also limits the staging width.
constexpr std::uint32_t kStagingBlockBytes = 4096;
// Below this scale each sample adds its value divided by the square of the scale. At 16 even 255 /
// 256 rounds down to 0 and cells would stay black, so sums and counts are kept from here on.
constexpr std::int32_t kMeanScale = 16;

void store16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Division truncates towards zero where a shift would round down: -65535 gives 0, not -1.
std::int32_t yccChannel(std::int64_t v) { return static_cast<std::int32_t>(v / 65536); }

// R, G and B of a Y, Cb, Cr sample in 16.16 fixed point, negative values 0.
void yccToRgb(const std::uint8_t* s, std::int32_t* rgb) {
    const std::int64_t y = std::int64_t(s[0]) * 65536, cb = std::int64_t(s[1]) - 128, cr = std::int64_t(s[2]) - 128;
    // Only the lower bound is applied here. Red can reach 433 for Y 255 and Cr 255, so callers
    // have to limit the upper end themselves.
    rgb[0] = std::max(0, yccChannel(y + cr * 91881));
    rgb[1] = std::max(0, yccChannel(y - cb * 22553 - cr * 46801));
    rgb[2] = std::max(0, yccChannel(y + cb * 112852));
}

std::uint32_t yccToRgb565(const std::uint8_t* s) {
    std::int32_t c[3];
    yccToRgb(s, c);
    // Limiting after the shift gives the same result as limiting to 255 before it: 433 >> 3 is 54,
    // which becomes 31.
    const std::uint32_t r = std::min<std::uint32_t>(std::uint32_t(c[0]) >> 3, 31);
    const std::uint32_t g = std::min<std::uint32_t>(std::uint32_t(c[1]) >> 2, 63);
    const std::uint32_t b = std::min<std::uint32_t>(std::uint32_t(c[2]) >> 3, 31);
    return (r << 11) | (g << 5) | b;
}

// The staged 0xRRGGBB of a staging pixel of 1 (grey) or 3 bytes.
std::uint32_t stagedRgb(const std::uint8_t* p, std::uint32_t bytes) {
    if (bytes == 1)
        return greyToRgb(p[0]);
    // Two bytes are RGB565 with the low byte first, the order `store16` writes.
    if (bytes == 2)
        return rgb565ToRgb(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// The top `bits` of a byte repeated to fill 8 bits (2 bits: 0, 85, 170, 255).
std::uint8_t replicateBits(std::uint32_t value, std::uint32_t bits) {
    std::uint32_t out = 0, filled = 0;
    // The value must fit in `bits`. When 8 is not a multiple of `bits` the loop overshoots and the
    // return shifts the excess out: 3 bits of value 5 make the 9-bit 101101101, and dropping one
    // bit leaves 182.
    for (; filled < 8; filled += bits)
        out = (out << bits) | value;
    return static_cast<std::uint8_t>(out >> (filled - 8));
}

// One pixel buffer's lines, taken block by block.
class LineAccess {
public:
    explicit LineAccess(PixelBuffer& buffer) : buffer_(buffer) {}
    ~LineAccess() { drop(); }
    // The address of a line with at least `bytes` reachable from it.
    std::uint8_t* line(std::uint32_t line, std::uint64_t bytes) {
        const std::uint32_t b = buffer_.blockOfLine(line);
        // Neighbouring lines usually share a block, so the lock is kept until a line of another
        // block is asked for. A returned address is therefore valid only until the next call that
        // changes block.
        if (std::int64_t(b) != held_) {
            drop();
            base_ = buffer_.lockBlock(b, 2);
            held_ = b;
            reach_ = base_ ? buffer_.addressableBytes(b) : 0;
        }
        if (!base_)
            return nullptr;
        const std::uint64_t offset = std::uint64_t(buffer_.lineInBlock(line)) * buffer_.stride();
        // A line whose requested bytes run past the addressable part of the block is refused, so
        // callers need to check for null on each line.
        return offset + bytes <= reach_ ? base_ + offset : nullptr;
    }

private:
    void drop() {
        if (held_ >= 0)
            buffer_.releaseBlock(static_cast<std::uint32_t>(held_));
        held_ = -1;
        base_ = nullptr;
    }
    PixelBuffer& buffer_;
    std::int64_t held_ = -1;
    std::uint8_t* base_ = nullptr;
    std::uint64_t reach_ = 0;
};

} // namespace

// Quotient table and steps of the scaled converters.
struct DecodeScaler {
    std::int32_t scale = 1;
    std::uint32_t bytesPerSample = 1;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    std::uint8_t quotient[256] = {};
    std::int64_t step = 65536;  // 16.16
    std::int64_t offset = 65535;

    void init(std::uint32_t bytes, std::int32_t s, std::int32_t w, std::int32_t h) {
        scale = s;
        bytesPerSample = bytes;
        sourceWidth = w;
        sourceHeight = h;
        // The step is truncated, and the offset of step - 1 makes up for it. At scale 3 the step
        // is 21845: coordinate 3 alone gives 65535, still cell 0, but with the offset 87379, which
        // is cell 1, while coordinate 2 gives 65534 and stays in cell 0.
        step = 65536 / s;
        offset = step - 1;
        const std::uint64_t square = std::uint64_t(s) * std::uint64_t(s);
        // d is just under 2^24 divided by the square, so the top byte of the running sum is i
        // divided by the square, rounded down. At scale 2, 255 gives 63, and the four samples of a
        // full cell add up to at most 252, which fits the staging byte.
        const std::uint32_t d = static_cast<std::uint32_t>((0xFFFFFFFFull / square) >> 8);
        std::uint32_t e = d - 1;
        for (std::uint32_t i = 0; i < 256; ++i) {
            quotient[i] = static_cast<std::uint8_t>(e >> 24);
            e += d;
        }
    }
    // The staging line or column of frame coordinate v.
    std::int64_t cellOf(std::int64_t v) const { return (v * step + offset) >> 16; }
};

DecodeTarget::~DecodeTarget() { release(); }

// Only records the choice and derives the modes; staging is not touched until `prepare`. A null
// buffer is accepted here and refused there.
void DecodeTarget::bind(PixelBuffer* pixelBuffer, bool reduceFlag, std::int32_t scale) {
    pixelBuffer_ = pixelBuffer;
    scale_ = scale;
    const std::uint32_t format = pixelBuffer ? pixelBuffer->format() : 0;
    // A mode of -1 means no reduction, 0 means reduction without dithering, and 1 or more is the
    // number of bits to dither to. Format code 2, for example, has 2 bits per pixel and gives mode
    // 2 unless `reduceFlag` is set.
    if ((format & 0x40) || (format & 4))
        reduceMode_ = -1;
    else
        reduceMode_ = reduceFlag ? 0 : static_cast<std::int32_t>(bitsPerPixelOfFormat(format));
    columnMajor_ = !(format & 0x80);
}

std::uint64_t DecodeTarget::blockSize(std::uint32_t n) const {
    const std::uint64_t first = std::uint64_t(n) * rowsPerBlock_;
    // The last block may be shorter: 10 lines at 8 per block leave 2 for block 1. n must be below
    // blockCount_, or the unsigned subtraction wraps.
    const std::uint64_t lines = std::min<std::uint64_t>(rowsPerBlock_, std::uint64_t(stagingHeight_) - first);
    return lines * stagingStride_;
}

// On entry `rect` is the wanted part in scaled pixels; on success it becomes the area of the
// source image whose rows are needed. A failure after allocation has begun leaves what was
// allocated to the next `release`.
std::int32_t DecodeTarget::prepare(RasterRect& rect, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                   std::int32_t decoderFormat) {
    release();
    if (!pixelBuffer_ || scale_ < 1 || sourceWidth > 0x7FFFFFFF || sourceHeight > 0x7FFFFFFF)
        return kImageIllegalArgument;
    const std::int64_t s = scale_;
    const std::uint32_t bpp = pixelBuffer_->bitsPerPixel();
    decoderFormat_ = decoderFormat;
    // Unscaled samples are converted straight to a form close to the buffer's. Scaled samples keep
    // the decoder's channels, because averaging needs full bytes; YCC is averaged as RGB.
    if (s == 1)
        stagingFormat_ = bpp < 16 ? kSampleGrey8 : bpp == 16 ? kSampleRgb565 : kSampleNone;
    else
        stagingFormat_ = decoderFormat == kSampleYcc888 ? kSampleRgb888 : decoderFormat;
    sourceWidth_ = static_cast<std::int32_t>(sourceWidth);
    sourceHeight_ = static_cast<std::int32_t>(sourceHeight);

    // The converter for the two formats.
    const std::uint32_t db = sampleBytes(decoderFormat), sb = sampleBytes(stagingFormat_);
    converter_ = Converter::kNone;
    // Scaling works byte by byte on separate channels, so packed 2-byte samples are not accepted.
    if (s > 1 && db == sb && (db == 1 || db == 3)) {
        if (s >= kMeanScale)
            converter_ = Converter::kMean;
        else
            converter_ = db == 1 ? Converter::kScaleGrey
                                 : decoderFormat == kSampleYcc888 ? Converter::kScaleYcc : Converter::kScaleRgb;
    } else if (s == 1 && decoderFormat == stagingFormat_) {
        converter_ = db == 1 ? Converter::kCopy8 : db == 2 ? Converter::kCopy16 : Converter::kCopy24;
    } else if (s == 1 && stagingFormat_ == kSampleRgb565) {
        if (decoderFormat == kSampleRgb888)
            converter_ = Converter::kRgbTo565;
        else if (decoderFormat == kSampleYcc888)
            converter_ = Converter::kYccTo565;
    }
    // Pairs without a converter are refused before anything is allocated, such as unscaled RGB888
    // samples for a buffer below 16 bits per pixel.
    if (converter_ == Converter::kNone || sb == 0)
        return kImageIllegalArgument;

    // Rounded up so that a partial last cell is kept: 101 source columns at scale 2 make 51 cells.
    const std::int64_t scaledWidth = (std::int64_t(sourceWidth) + s - 1) / s;
    const std::int64_t scaledHeight = (std::int64_t(sourceHeight) + s - 1) / s;
    const RasterRect whole{0, 0, static_cast<std::int32_t>(scaledWidth), static_cast<std::int32_t>(scaledHeight)};
    RasterRect part = rect;
    rectClampTo(whole, part);
    if (part.empty())
        part = {};
    rect_ = part;
    RasterRect staged;
    // Without dithering only the wanted part is staged and rect_ starts at 0, 0 within it.
    // Dithering carries errors in from pixels outside the part, so then the whole scaled image is
    // staged and rect_ keeps its position.
    if (reduceMode_ < 1) {
        originX_ = part.x;
        originY_ = part.y;
        rect_.x = rect_.y = 0;
        stagingWidth_ = part.width;
        stagingHeight_ = part.height;
        staged = part;
    } else {
        originX_ = originY_ = 0;
        stagingWidth_ = whole.width;
        stagingHeight_ = whole.height;
        staged = whole;
    }
    // An empty part is a success without staging; `writeRow` then ignores its rows and `commit`
    // has no pixels to write.
    if (part.empty()) {
        stagingWidth_ = stagingHeight_ = 0;
        sourceRect_ = {};
        rect = sourceRect_;
        return 0;
    }
    const std::int64_t sx = std::int64_t(staged.x) * s, sy = std::int64_t(staged.y) * s;
    // The last cell may reach past the image, so the area is cut to the source size: 51 cells at
    // scale 2 would cover 102 columns, and the width becomes 101.
    sourceRect_ = {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy),
                   static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(staged.width) * s + sx, sourceWidth) - sx),
                   static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(staged.height) * s + sy, sourceHeight) - sy)};
    rect = sourceRect_;

    if (s != 1) {
        scaler_ = static_cast<DecodeScaler*>(allocator_.allocate(sizeof(DecodeScaler)));
        if (!scaler_)
            return kImageOutOfMemory;
        new (scaler_) DecodeScaler();
        scaler_->init(db, scale_, sourceWidth_, sourceHeight_);
    }
    // A mean cell holds a 32-bit sum per channel and a sample count.
    const std::uint64_t cellBytes = meanMode() ? (sb + 1) * 4 : sb;
    // Lines are padded to a multiple of 4 bytes. With the block limit this allows 2048 RGB565
    // pixels per line, but only 256 RGB mean cells of 16 bytes.
    const std::uint64_t stride = (cellBytes * std::uint64_t(stagingWidth_) + 3) & ~std::uint64_t(3);
    if (stride == 0 || stride > kStagingBlockBytes)
        return kImageOutOfMemory;
    stagingStride_ = static_cast<std::uint32_t>(stride);
    // Rounded down to a power of two so that a line splits into block and position by shift and
    // mask. A stride of 600 would fit 6 lines but gets 4, with shift 2 and mask 3.
    rowsPerBlock_ = std::bit_floor(kStagingBlockBytes / stagingStride_);
    blockCount_ = static_cast<std::uint32_t>((std::uint64_t(stagingHeight_) + rowsPerBlock_ - 1) / rowsPerBlock_);
    if (blockCount_ == 1) {
        // With a single block, shifting a line number by 31 gives block 0, and the full mask keeps
        // the line number unchanged.
        blockShift_ = 31;
        blockMask_ = 0xFFFFFFFF;
    } else {
        blockShift_ = static_cast<std::uint32_t>(std::countr_zero(rowsPerBlock_));
        blockMask_ = rowsPerBlock_ - 1;
    }
    blocks_ = static_cast<std::uint8_t**>(allocator_.allocate(sizeof(std::uint8_t*) * blockCount_));
    if (!blocks_) {
        blockCount_ = 0;
        return kImageOutOfMemory;
    }
    // Null entries first, so that `release` never meets an uninitialised pointer when a later
    // allocation fails.
    std::fill(blocks_, blocks_ + blockCount_, nullptr);
    for (std::uint32_t n = 0; n < blockCount_; ++n) {
        blocks_[n] = static_cast<std::uint8_t*>(allocator_.allocate(blockSize(n)));
        if (!blocks_[n])
            return kImageOutOfMemory;
        // The scaled converters add to what is already there, so cells have to start at zero.
        std::memset(blocks_[n], 0, blockSize(n));
    }
    return 0;
}

// Needed before the same rows are written again at a scale above 1, since their samples would
// otherwise be added twice.
void DecodeTarget::clearStaging() {
    for (std::uint32_t n = 0; blocks_ && n < blockCount_; ++n)
        if (blocks_[n])
            std::memset(blocks_[n], 0, blockSize(n));
}

// y and x are positions in the source image, and the samples lie 1 << shift columns apart. The row
// is cut to the source area, so decoders may pass rows that lie partly or wholly outside it.
void DecodeTarget::writeRow(std::int64_t y, std::int64_t x, std::uint32_t shift, const std::uint8_t* samples,
                            std::uint32_t first, std::uint32_t count) {
    const RasterRect& r = sourceRect_;
    if (!blocks_ || r.empty() || count == 0)
        return;
    const std::int64_t step = std::int64_t(1) << shift;
    if (y < r.y || y >= r.bottom() || x >= r.right() || r.x >= x + (std::int64_t(count) << shift))
        return;
    std::int64_t n = count;
    if (x < r.x) {
        // Skips the samples left of the area, rounding up to the first one inside. With a spacing
        // of 8, x 0 and a left edge of 10, k is 17 >> 3 = 2 and x becomes 16.
        const std::int64_t k = (r.x + step - x - 1) >> shift;
        x += k << shift;
        first += static_cast<std::uint32_t>(k);
        n -= k;
    }
    // Counts the samples before the right edge. From x 16 with spacing 8 and a right edge of 40
    // this gives 31 >> 3 = 3, for columns 16, 24 and 32. It is zero or less when the area falls
    // between two samples.
    n = std::min<std::int64_t>(n, (r.right() + step - x - 1) >> shift);
    if (n <= 0)
        return;
    const std::uint8_t* from = samples + std::uint64_t(first) * sampleBytes(decoderFormat_);
    // The scaler exists only for scales other than 1, so it also tells the two paths apart.
    if (scaler_)
        convertScaled(y, x, static_cast<std::uint32_t>(step), from, static_cast<std::uint32_t>(n));
    else
        convert(y, x, static_cast<std::uint32_t>(step), from, static_cast<std::uint32_t>(n));
}

void DecodeTarget::convert(std::int64_t y, std::int64_t x, std::uint32_t step, const std::uint8_t* samples,
                           std::uint32_t count) {
    const std::int64_t line = y - originY_, column = x - originX_;
    // Tests the last column written, so a row either fits completely or is dropped. `count` must
    // be at least 1, which `writeRow` ensures; 0 would wrap in count - 1.
    if (line < 0 || line >= stagingHeight_ || column < 0 ||
        column + std::int64_t(count - 1) * step >= stagingWidth_)
        return;
    const std::uint32_t db = sampleBytes(decoderFormat_), sb = sampleBytes(stagingFormat_);
    std::uint8_t* out = stagingLine(static_cast<std::uint32_t>(line)) + column * sb;
    const std::uint32_t outStep = step * sb;
    switch (converter_) {
    case Converter::kCopy8:
    case Converter::kCopy16:
    case Converter::kCopy24:
        // The copy converters have equal sample sizes on both sides, so adjacent pixels can be
        // moved in one piece.
        if (step == 1) {
            std::memcpy(out, samples, std::size_t(count) * sb);
        } else {
            for (std::uint32_t i = 0; i < count; ++i, out += outStep, samples += db)
                std::memcpy(out, samples, sb);
        }
        break;
    case Converter::kRgbTo565:
        for (std::uint32_t i = 0; i < count; ++i, out += outStep, samples += db)
            store16(out, packRgb565(samples[0], samples[1], samples[2]));
        break;
    case Converter::kYccTo565:
        for (std::uint32_t i = 0; i < count; ++i, out += outStep, samples += db)
            store16(out, yccToRgb565(samples));
        break;
    default:
        break;
    }
}

void DecodeTarget::convertScaled(std::int64_t y, std::int64_t x, std::uint32_t step, const std::uint8_t* samples,
                                 std::uint32_t count) {
    const DecodeScaler& sc = *scaler_;
    const std::int64_t line = sc.cellOf(y) - originY_;
    if (line < 0 || line >= stagingHeight_)
        return;
    std::uint8_t* out = stagingLine(static_cast<std::uint32_t>(line));
    const std::uint32_t db = sampleBytes(decoderFormat_), sb = sampleBytes(stagingFormat_);
    // This is `cellOf` in incremental form, relative to the left edge of the staging. At scale 4
    // the accumulator starts at 16383 and grows by 16384 a column, so columns 0 to 3 fall in cell
    // 0 and column 4, at 81919, in cell 1.
    std::int64_t accumulator = (x - std::int64_t(originX_) * sc.scale) * sc.step + sc.offset;
    const std::int64_t increment = std::int64_t(step) * sc.step;
    for (std::uint32_t i = 0; i < count; ++i, samples += db, accumulator += increment) {
        const std::int64_t column = accumulator >> 16;
        // Skipped samples still advance the accumulator and the sample pointer, which keeps later
        // samples in their own cells.
        if (column < 0 || column >= stagingWidth_)
            continue;
        std::uint8_t rgb[3];
        const std::uint8_t* v = samples;
        // Converted before averaging, with the upper limit that `yccToRgb` leaves to its callers.
        if (converter_ == Converter::kScaleYcc) {
            std::int32_t c[3];
            yccToRgb(samples, c);
            for (int k = 0; k < 3; ++k)
                rgb[k] = static_cast<std::uint8_t>(std::min(c[k], 255));
            v = rgb;
        }
        if (converter_ == Converter::kMean) {
            std::uint8_t* cell = out + column * (sb + 1) * 4;
            std::uint32_t word;
            // A cell is one 32-bit sum per channel followed by the sample count, so the last round
            // adds 1 instead of a sample.
            for (std::uint32_t k = 0; k <= sb; ++k) {
                std::memcpy(&word, cell + 4 * k, 4);
                word += k < sb ? v[k] : 1;
                std::memcpy(cell + 4 * k, &word, 4);
            }
            continue;
        }
        std::uint8_t* p = out + column * sb;
        for (std::uint32_t k = 0; k < sb; ++k)
            p[k] = static_cast<std::uint8_t>(p[k] + sc.quotient[v[k]]);
    }
}

// Turns the sums into bytes within the same lines. Pixel i is written at i * sb, never beyond its
// own cell, so cells not yet read stay intact: RGB pixel 5 goes to bytes 15 to 17 while cell 6
// starts at 96. The sums are lost, so this can run only once per staging.
void DecodeTarget::finishMeans() {
    const std::uint32_t sb = sampleBytes(stagingFormat_);
    for (std::int32_t line = 0; line < stagingHeight_; ++line) {
        std::uint8_t* p = stagingLine(static_cast<std::uint32_t>(line));
        for (std::int32_t i = 0; i < stagingWidth_; ++i) {
            std::uint32_t cell[4] = {};
            std::memcpy(cell, p + std::size_t(i) * (sb + 1) * 4, (sb + 1) * 4);
            const std::uint32_t n = cell[sb];
            // A cell that received no sample has a count of 0 and becomes 0 rather than dividing
            // by zero.
            for (std::uint32_t k = 0; k < sb; ++k)
                p[std::size_t(i) * sb + k] = static_cast<std::uint8_t>(n ? cell[k] / n : 0);
        }
    }
}

// Brightens the cells on the right and bottom edges of the image that cover fewer than s * s
// source pixels. Their samples were divided by the full square, so they come out too dark.
void DecodeTarget::flush() {
    const std::int64_t s = scale_;
    // Dithering sees the whole staging, so the whole staging is corrected.
    const RasterRect area = reduceMode_ >= 1 ? RasterRect{0, 0, stagingWidth_, stagingHeight_} : rect_;
    if (area.empty())
        return;
    // Counts the source columns missing from the last cell: width 101 at scale 2 gives 2 * 51 -
    // 101 = 1. The value is negative when the part ends before the image edge, and no correction
    // is then made.
    const std::int64_t b = s * (originX_ + area.right()) - sourceWidth_;
    const std::int64_t a = s * (originY_ + area.bottom()) - sourceHeight_;
    const std::int64_t B = b > 0 && b < s ? b : 0, A = a > 0 && a < s ? a : 0;
    const std::uint32_t sb = sampleBytes(stagingFormat_);
    const std::int32_t lastColumn = area.x + area.width - 1, lastLine = area.y + area.height - 1;
    auto rescale = [&](std::int32_t column, std::int32_t line, std::uint64_t q) {
        std::uint8_t* p = stagingLine(static_cast<std::uint32_t>(line)) + std::size_t(column) * sb;
        for (std::uint32_t k = 0; k < sb; ++k)
            p[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>((p[k] * q) >> 24, 255));
    };
    // Factors have 24 fraction bits. At scale 4 with one column missing the factor is 16 / 12, so
    // a sum of 180 becomes 239 after truncation.
    const std::uint64_t square = std::uint64_t(s * s) << 24;
    const bool corner = B && A;
    // The corner cell is short in both directions and gets one combined factor; the loops below
    // leave it out so that it is not scaled twice.
    if (corner)
        rescale(lastColumn, lastLine, square / std::uint64_t((s - B) * (s - A)));
    if (B) {
        const std::uint64_t q = square / std::uint64_t(s * (s - B));
        for (std::int32_t line = area.y; line <= lastLine - (corner ? 1 : 0); ++line)
            rescale(lastColumn, line, q);
    }
    if (A) {
        const std::uint64_t q = square / std::uint64_t(s * (s - A));
        for (std::int32_t column = area.x; column <= lastColumn - (corner ? 1 : 0); ++column)
            rescale(column, lastLine, q);
    }
}

// A negative `level` selects the mode from `bind`. The staging is released on success and on
// failure alike, so another image needs a new `prepare`; only a missing buffer returns before
// that.
bool DecodeTarget::commit(std::int32_t level, bool isAlpha) {
    if (!pixelBuffer_)
        return false;
    if (level < 0)
        level = reduceMode_;
    // Has to come before any pixel is read: until then the staging holds sums, or edge cells that
    // are too dark.
    if (scaler_ && blocks_) {
        if (meanMode())
            finishMeans();
        else
            flush();
    }
    const std::uint32_t bpp = pixelBuffer_->bitsPerPixel();
    const std::uint32_t sb = sampleBytes(stagingFormat_);
    const bool native = pixelBuffer_->isNativeMemory();
    // Only staging whose pixels are the buffer's own can be handed over.
    const bool adopt = native && !columnMajor_ && !meanMode() && sb * 8 == bpp;
    // posX and posY are the buffer coordinates of staging pixel 0, 0.
    std::int64_t posX = originX_, posY = originY_;
    // A native buffer is sized to the part alone, so the offset cancels rect_ and the part lands
    // at 0, 0. Other buffers receive the part at its place in the scaled image.
    if (native) {
        posX = -std::int64_t(rect_.x);
        posY = -std::int64_t(rect_.y);
        if (rect_.empty()) {
            release();
            return true;  // nothing to hold: the buffer keeps no blocks
        }
        bool ok = adopt ? pixelBuffer_->setLayout(static_cast<std::uint32_t>(rect_.width),
                                                  static_cast<std::uint32_t>(rect_.height), blocks_, stagingStride_,
                                                  rowsPerBlock_)
                        : pixelBuffer_->allocate(static_cast<std::uint32_t>(rect_.width),
                                                 static_cast<std::uint32_t>(rect_.height));
        if (!ok) {
            release();
            return false;
        }
        // The blocks now belong to the buffer, so they are detached before `release`, which would
        // free them. A native buffer frees them through its own heap, which therefore has to
        // accept memory from this allocator.
        if (adopt) {
            blocks_ = nullptr;
            blockCount_ = 0;
            release();
            return true;
        }
    }
    if (rect_.empty() || !blocks_) {
        release();
        return true;
    }
    bool ok;
    if (pixelBuffer_->format() & 0x40)
        ok = commitLines(posX, posY);
    else if (level >= 0 || columnMajor_)
        ok = commitReduced(level, posX, posY, bpp <= 2 && !isAlpha);
    else
        ok = commitLines(posX, posY);
    release();
    return ok;
}

bool DecodeTarget::commitLines(std::int64_t posX, std::int64_t posY) {
    PixelBuffer& pb = *pixelBuffer_;
    const std::uint32_t bpp = pb.bitsPerPixel();
    // Buffers with pixels smaller than a byte or with column order belong to `commitReduced`.
    if (!pb.isRowMajor() || (bpp != 8 && bpp != 16))
        return false;
    const std::uint32_t sb = sampleBytes(stagingFormat_);
    const std::uint32_t outBytes = bpp / 8;
    LineAccess lines(pb);
    const std::int64_t firstX = std::max<std::int64_t>(posX + rect_.x, 0);
    const std::int64_t endX = std::min<std::int64_t>(posX + rect_.right(), pb.width());
    if (firstX >= endX)
        return true;
    for (std::int32_t j = 0; j < rect_.height; ++j) {
        const std::int64_t by = posY + rect_.y + j;
        if (by < 0 || by >= pb.height())
            continue;
        // Bytes are asked for from the start of the line up to the last pixel written, because
        // `out` is offset from the line start.
        std::uint8_t* dst = lines.line(static_cast<std::uint32_t>(by), std::uint64_t(endX) * outBytes);
        if (!dst)
            return false;
        const std::uint8_t* src = stagingLine(static_cast<std::uint32_t>(rect_.y + j)) +
                                  std::size_t(firstX - posX) * sb;
        std::uint8_t* out = dst + firstX * outBytes;
        const std::int64_t n = endX - firstX;
        // Equal pixel size and equal format allow a plain copy; otherwise each pixel goes through
        // 0xRRGGBB.
        if (sb == outBytes && (stagingFormat_ == kSampleRgb565) == (bpp == 16)) {
            std::memcpy(out, src, std::size_t(n) * outBytes);
            continue;
        }
        for (std::int64_t i = 0; i < n; ++i, src += sb, out += outBytes) {
            const std::uint32_t rgb = stagedRgb(src, sb);
            if (bpp == 16)
                store16(out, rgbToRgb565(rgb));
            else
                *out = static_cast<std::uint8_t>(rgbToGrey(rgb));
        }
    }
    return true;
}

// `quantise` returns the byte to store and sets `level` to the brightness that byte stands for.
// The two are separate because mono output stores 0 or 255 while measuring the error against the
// darkest and lightest staged values.
template <class Quantise>
void DecodeTarget::ditherWalk(Quantise quantise) {
    // Error diffusion over the staging lines down to the part's last one,
    // 7/16 right, 3/16 below left, 5/16 below, 1/16 below right.
    const std::int32_t last = std::min<std::int32_t>(rect_.y + rect_.height, stagingHeight_) - 1;
    for (std::int32_t line = 0; line <= last; ++line) {
        std::uint8_t* p = stagingLine(static_cast<std::uint32_t>(line));
        // There is no line below the last one, and `spread` drops the share meant for it.
        std::uint8_t* below = line < last ? stagingLine(static_cast<std::uint32_t>(line + 1)) : nullptr;
        for (std::int32_t i = 0; i < stagingWidth_; ++i) {
            // Already contains the error passed on by earlier pixels, so the order from left to
            // right and top to bottom matters.
            const std::int32_t v = p[i];
            std::int32_t level = 0;
            p[i] = quantise(v, level);
            const std::int32_t error = v - level;
            auto spread = [&](std::uint8_t* row, std::int32_t at, std::int32_t weight) {
                // Shares are truncated and the sum is limited to a byte. An error of 20 passes on
                // 8, 3, 6 and 1, and the remaining 2 are lost.
                if (row && at >= 0 && at < stagingWidth_)
                    row[at] = static_cast<std::uint8_t>(std::clamp(row[at] + error * weight / 16, 0, 255));
            };
            spread(p, i + 1, 7);
            spread(below, i - 1, 3);
            spread(below, i, 5);
            spread(below, i + 1, 1);
        }
    }
}

void DecodeTarget::ditherToMono() {
    std::uint32_t lo = 255, hi = 0;
    // Finds the range of the whole staging, not just of the part, so the threshold does not depend
    // on which part is wanted.
    for (std::int32_t line = 0; line < stagingHeight_; ++line) {
        const std::uint8_t* p = stagingLine(static_cast<std::uint32_t>(line));
        for (std::int32_t i = 0; i < stagingWidth_; ++i) {
            lo = std::min<std::uint32_t>(lo, p[i]);
            hi = std::max<std::uint32_t>(hi, p[i]);
        }
    }
    // With values from 40 to 200 the threshold is 120, and a pixel of 150 turns white with an
    // error of 150 - 200 = -50. A flat image has no range and uses 128 with full black and white.
    const std::int32_t t = lo == hi ? 128 : std::int32_t(lo + hi) >> 1;
    const std::int32_t white = lo == hi ? 255 : std::int32_t(hi), black = lo == hi ? 0 : std::int32_t(lo);
    ditherWalk([&](std::int32_t v, std::int32_t& level) -> std::uint8_t {
        const bool isWhite = v > t;
        level = isWhite ? white : black;
        return isWhite ? 255 : 0;
    });
}

void DecodeTarget::ditherToLevels(std::uint32_t bits) {
    ditherWalk([&](std::int32_t v, std::int32_t& level) -> std::uint8_t {
        // With 2 bits, 100 has the top bits 01 and becomes 85, leaving an error of 15. The top
        // bits of the stored byte are still the level, which `commitReduced` extracts.
        level = replicateBits(std::uint32_t(v) >> (8 - bits), bits);
        return static_cast<std::uint8_t>(level);
    });
}

// Packs one-byte staging pixels into 1 to 8 bits each, for row and column order alike. Levels
// other than 1 to 7 skip the dithering and simply keep the top bits.
bool DecodeTarget::commitReduced(std::int32_t level, std::int64_t posX, std::int64_t posY, bool invert) {
    PixelBuffer& pb = *pixelBuffer_;
    const std::uint32_t bpp = pb.bitsPerPixel();
    if (sampleBytes(stagingFormat_) != 1 || bpp == 0 || bpp > 8)
        return false;
    if (level == 1)
        ditherToMono();
    else if (level >= 2 && level < 8)
        ditherToLevels(static_cast<std::uint32_t>(level));
    const bool rowMajor = pb.isRowMajor();
    const std::uint8_t flip = invert ? 0xFF : 0;
    const std::uint32_t mask = (1u << bpp) - 1;
    // Storage lines of the buffer that the part covers, and the pixels of
    // the part along each.
    const std::int64_t x0 = std::max<std::int64_t>(posX + rect_.x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(posX + rect_.right(), pb.width());
    const std::int64_t y0 = std::max<std::int64_t>(posY + rect_.y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(posY + rect_.bottom(), pb.height());
    if (x0 >= x1 || y0 >= y1)
        return true;
    // In column order a storage line is a column of the image, so the roles of x and y swap here
    // and swap back for each pixel read.
    const std::int64_t lineFirst = rowMajor ? y0 : x0, lineEnd = rowMajor ? y1 : x1;
    const std::int64_t alongFirst = rowMajor ? x0 : y0, alongEnd = rowMajor ? x1 : y1;
    // Rounded up to whole bytes: 13 pixels of 2 bits need 26 bits, so 4 bytes.
    const std::uint64_t need = (std::uint64_t(alongEnd) * bpp + 7) / 8;
    LineAccess lines(pb);
    for (std::int64_t l = lineFirst; l < lineEnd; ++l) {
        std::uint8_t* dst = lines.line(static_cast<std::uint32_t>(l), need);
        if (!dst)
            return false;
        for (std::int64_t a = alongFirst; a < alongEnd; ++a) {
            const std::int64_t bx = rowMajor ? a : l, by = rowMajor ? l : a;
            const std::uint8_t v = stagingLine(static_cast<std::uint32_t>(by - posY))[bx - posX];
            // Keeps the top bits after the inversion: at 2 bits, 170 becomes 85 and then level 1.
            const std::uint32_t value = std::uint32_t(std::uint8_t(v ^ flip)) >> (8 - bpp);
            const std::uint64_t bit = std::uint64_t(a) * bpp;
            std::uint8_t& byte = dst[bit / 8];
            const std::uint32_t sh = bit % 8;
            // The first pixel sits in the lowest bits of a byte. Pixel 5 at 2 bits starts at bit
            // 10, which is byte 1 with shift 2; the other bits of the byte are preserved, as they
            // may belong to pixels outside the part.
            byte = static_cast<std::uint8_t>((byte & ~(mask << sh)) | ((value & mask) << sh));
        }
    }
    return true;
}

std::int32_t DecodeTarget::setTransparentColour(std::int32_t rgb) {
    return pixelBuffer_ ? pixelBuffer_->setTransparentColour(rgb) : 0;
}

// Can be called repeatedly, because the pointers are cleared once freed. The scaler needs no
// destructor call, as it holds only plain values.
void DecodeTarget::release() {
    if (blocks_) {
        for (std::uint32_t n = 0; n < blockCount_; ++n)
            allocator_.free(blocks_[n]);
        allocator_.free(blocks_);
    }
    blocks_ = nullptr;
    blockCount_ = 0;
    if (scaler_)
        allocator_.free(scaler_);
    scaler_ = nullptr;
}

// ---- NativePixelBuffer --------------------------------------------------------

bool NativePixelBuffer::setLayout(std::uint32_t width, std::uint32_t height, std::uint8_t** table,
                                  std::uint32_t stride, std::uint32_t linesPerBlock) {
    // Blocks from an earlier image are freed before the new table is taken over.
    freeBlocks();
    const std::uint64_t lines = isRowMajor() ? height : width;
    // Rounded up, and it has to match the number of entries in `table`, since `freeBlocks` walks
    // that many.
    const std::uint32_t count =
        linesPerBlock ? static_cast<std::uint32_t>((lines + linesPerBlock - 1) / linesPerBlock) : 0;
    PixelBuffer::init(format_, width, height, stride, count, linesPerBlock, transparentColour_);
    table_ = table;
    tableEntries_ = count;
    return true;
}

bool NativePixelBuffer::allocate(std::uint32_t width, std::uint32_t height) {
    // A buffer that already has blocks keeps them and its dimensions, whatever size is asked for.
    if (table_)
        return true;
    std::uint32_t count = 0, perBlock = 0, stride = 0;
    if (!pixelBlockLayout(format_, width, height, &count, &perBlock, &stride))
        return false;
    const std::uint64_t lines = isRowMajor() ? height : width;
    // A layout without blocks still records its dimensions and succeeds with no table.
    if (count == 0) {
        PixelBuffer::init(format_, width, height, stride, 0, perBlock, transparentColour_);
        return true;
    }
    table_ = static_cast<std::uint8_t**>(heap_->allocate(sizeof(std::uint8_t*) * count));
    if (!table_)
        return false;
    // Set before the blocks are allocated, and the entries are cleared next, so `freeBlocks` also
    // copes with a table that was only partly filled.
    tableEntries_ = count;
    std::fill(table_, table_ + count, nullptr);
    for (std::uint32_t n = 0; n < count; ++n) {
        // The last block holds just the remaining lines.
        const std::uint64_t inBlock = std::min<std::uint64_t>(perBlock, lines - std::uint64_t(n) * perBlock);
        table_[n] = static_cast<std::uint8_t*>(heap_->allocate(inBlock * stride));
        if (!table_[n])
            return false;
        std::memset(table_[n], 0, inBlock * stride);
    }
    // The dimensions are published only once all blocks exist.
    PixelBuffer::init(format_, width, height, stride, count, perBlock, transparentColour_);
    return true;
}

void NativePixelBuffer::freeBlocks() {
    if (table_) {
        for (std::uint32_t n = 0; n < tableEntries_; ++n)
            heap_->free(table_[n]);
        heap_->free(table_);
    }
    table_ = nullptr;
    tableEntries_ = 0;
}

} // namespace tarnel::jvm
