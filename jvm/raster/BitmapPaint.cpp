/*
 * Fills runs of target pixels with a repeating bitmap. `prepare` collects the block addresses,
 * `mapPoint` turns a target pixel into bitmap coordinates, and each `sample` reads one pixel and
 * steps along the line. `paintLines` cuts the runs to an area and passes them to a span writer,
 * chosen by depth, that packs the samples into 32-bit words. The wrap has to be set before the
 * transform, which is reduced by it, and both before `prepare` and the first `mapPoint`.
 */
#include "jvm/raster/BitmapPaint.h"

#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {
// The remainder keeps the sign of `m`, so the result lies strictly between -wrap and wrap. With a
// wrap of 8.0 (524288) a step of 10.0 (655360) becomes 2.0 (131072).
std::int32_t reduce(std::int32_t m, std::int32_t wrap) { return wrap > 0 ? m % wrap : m; }
} // namespace

void BitmapPaint::setTransform(std::int32_t m00, std::int32_t m01, std::int32_t m10, std::int32_t m11) {
    m00_ = reduce(m00, wrapWidth_);
    m10_ = reduce(m10, wrapWidth_);
    m01_ = reduce(m01, wrapHeight_);
    m11_ = reduce(m11, wrapHeight_);
}

namespace {

bool fillTable(PixelBuffer& buffer, const std::uint8_t** table) {
    for (std::uint32_t b = 0; b < buffer.blockCount(); ++b) {
        table[b] = buffer.block(b);
        // One block that is null or only partly addressable fails the whole table, since `sample`
        // reads through the entries without a check.
        if (!table[b] || buffer.addressableBytes(b) < buffer.blockBytes(b))
            return false;
    }
    return true;
}

// The wrap must stay inside the buffer: u along a line, v across lines.
bool wrapFits(const PixelBuffer& buffer, std::int64_t wrapWidth, std::int64_t wrapHeight) {
    // `wrap - 1` shifted down is the last column or line a coordinate can reach: a wrap of 8.0
    // gives 7, which needs at least 8 pixels.
    return wrapWidth > 0 && wrapHeight > 0 && ((wrapWidth - 1) >> 16) < buffer.lineLength() &&
           ((wrapHeight - 1) >> 16) < buffer.lineCount();
}

} // namespace

bool BitmapPaint::prepare(StackAlloc& arena) {
    if (!image_ || !wrapFits(*image_, wrapWidth_, wrapHeight_) || (alpha_ && !wrapFits(*alpha_, wrapWidth_, wrapHeight_)))
        return false;
    imageBlocks_ = static_cast<const std::uint8_t**>(arena.alloc(sizeof(void*) * image_->blockCount()));
    if (alpha_)
        alphaBlocks_ = static_cast<const std::uint8_t**>(arena.alloc(sizeof(void*) * alpha_->blockCount()));
    if (!imageBlocks_ || (alpha_ && !alphaBlocks_) || !fillTables()) {
        release(arena);
        return false;
    }
    return true;
}

bool BitmapPaint::fillTables() {
    // The edition is read before the addresses. Should it change while the tables are filled, the
    // older number stays recorded and the next `resync` fetches them again.
    edition_ = image_->pointerEdition();
    return fillTable(*image_, imageBlocks_) && (!alpha_ || fillTable(*alpha_, alphaBlocks_));
}

bool BitmapPaint::resync() {
    // No table means that `prepare` has not succeeded or `release` has already run.
    if (!imageBlocks_)
        return false;
    return image_->pointerEdition() == edition_ || fillTables();
}

void BitmapPaint::release(StackAlloc& arena) {
    arena.free(alphaBlocks_);
    arena.free(imageBlocks_);
    alphaBlocks_ = nullptr;
    imageBlocks_ = nullptr;
}

void BitmapPaint::mapPoint(std::int32_t x, std::int32_t y) {
    using i128 = __int128;
    // The difference takes up to 33 bits, the scaling adds 16 and the matrix value up to 31 more,
    // so the products need more than 64 bits.
    const i128 dx = (i128(x) - originX_) * 65536, dy = (i128(y) - originY_) * 65536;
    const i128 u = ((dx * m00_) >> 16) + ((dy * m10_) >> 16);
    const i128 v = ((dx * m01_) >> 16) + ((dy * m11_) >> 16);
    // The remainder may be negative, which `sample` corrects before it reads. One pixel left of
    // the origin, at scale 1.0 and a wrap of 4.0, u is -65536; adding the wrap gives 196608,
    // column 3.
    u_ = static_cast<std::int32_t>(wrapWidth_ > 0 ? u % wrapWidth_ : 0);
    v_ = static_cast<std::int32_t>(wrapHeight_ > 0 ? v % wrapHeight_ : 0);
}

std::uint32_t BitmapPaint::currentStride() const {
    const PixelBuffer* b = selection_ == 1 ? alpha_ : image_;
    return b ? b->stride() : 0;
}

std::uint32_t BitmapPaint::sample() {
    // One correction is enough: a coordinate in [0, wrap) plus a step smaller than the wrap ends
    // between -wrap and 2 * wrap.
    if (u_ < 0)
        u_ += wrapWidth_;
    else if (u_ >= wrapWidth_)
        u_ -= wrapWidth_;
    if (v_ < 0)
        v_ += wrapHeight_;
    else if (v_ >= wrapHeight_)
        v_ -= wrapHeight_;
    const PixelBuffer* b = selection_ == 1 ? alpha_ : image_;
    const std::uint8_t** table = selection_ == 1 ? alphaBlocks_ : imageBlocks_;
    std::uint32_t value = 0;
    if (b && table) {
        const auto line = static_cast<std::uint32_t>(v_ >> 16), column = static_cast<std::uint32_t>(u_ >> 16);
        const std::uint8_t* p = table[b->blockOfLine(line)] + std::uint64_t(b->stride()) * b->lineInBlock(line);
        const std::uint32_t bits = b->bitsPerPixel();
        if (bits == 16) {
            std::uint16_t px;
            std::memcpy(&px, p + 2 * std::uint64_t(column), 2);
            value = px;
        } else if (bits == 8) {
            value = p[column];
        } else {
            // Narrow pixels are packed from the low bit up: at 2 bits, column 5 starts at bit 10,
            // which is byte 1 shifted right by 2.
            const std::uint64_t bit = std::uint64_t(column) * bits;
            value = (p[bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
        }
    }
    u_ += m00_;
    v_ += m01_;
    return value;
}

namespace {

template <std::uint32_t Bits>
void paintSpan(std::uint32_t* dst, std::uint32_t bitOffset, std::uint32_t count, BitmapPaint& paint) {
    count &= 0xFFFF;
    // An empty run has to leave here: with a bit offset of 0 it has 0 words, and `dst[words - 1]`
    // would lie before `dst`.
    if (count == 0)
        return;
    const std::uint64_t endBit = std::uint64_t(bitOffset) + std::uint64_t(count) * Bits;
    const std::uint32_t words = static_cast<std::uint32_t>((endBit + 31) / 32);
    const std::uint32_t first = dst[0], last = dst[words - 1];
    const std::uint32_t mask = Bits == 32 ? ~0u : (1u << Bits) - 1;
    std::uint64_t bit = bitOffset;
    for (std::uint32_t w = 0; w < words; ++w) {
        std::uint32_t word = dst[w];
        for (; bit < endBit && bit < std::uint64_t(w + 1) * 32; bit += Bits) {
            const std::uint32_t shift = static_cast<std::uint32_t>(bit % 32);
            word = (word & ~(mask << shift)) | ((paint.sample() & mask) << shift);
        }
        dst[w] = word;
    }
    // Restore the bits outside the run.
    const std::uint32_t below = bitOffset % 32 ? (1u << (bitOffset % 32)) - 1 : 0;
    dst[0] = (dst[0] & ~below) | (first & below);
    const std::uint32_t endShift = static_cast<std::uint32_t>(endBit % 32);
    // Without the test for 0, a run ending on a word boundary would get its whole last word put
    // back. Ten 4-bit pixels from bit 8 end at bit 48, so the top 16 bits of the second word are
    // kept.
    const std::uint32_t above = endShift ? ~((1u << endShift) - 1) : 0;
    dst[words - 1] = (dst[words - 1] & ~above) | (last & above);
}

} // namespace

PaintSpan paintSpanFor(std::uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return paintSpan<1>;
    case 2: return paintSpan<2>;
    case 4: return paintSpan<4>;
    case 16: return paintSpan<16>;
    default: return nullptr;
    }
}

void RasterEngine::paintLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                              const std::int32_t* ends, const RasterRect& area, BitmapPaint& paint) {
    std::int64_t first = std::max<std::int64_t>(firstLine, area.y);
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(firstLine) + count, area.bottom()) - 1;
    if (first > last || !pass_.pixels)
        return;
    const std::uint32_t bits = bitsPerPixelOfFormat(s_.format);
    const PaintSpan span = paintSpanFor(bits);
    // The paint is sampled in its own depth: only the engine's format fits.
    if (!span || !paint.image() || paint.image()->bitsPerPixel() != bits) {
        fail(kRasterIllegalArgument);
        return;
    }
    paint.select(0);
    const std::uint32_t perWord = 32 / bits;
    const bool rowMajor = s_.format & 0x80;
    for (std::int64_t line = first; line <= last; ++line) {
        // `starts` and `ends` are indexed from `firstLine`, not from the clipped first line.
        const std::int64_t i = line - firstLine;
        const std::int64_t x1 = std::max<std::int64_t>(starts[i], area.x);
        const std::int64_t n = std::min<std::int64_t>(ends[i], area.right()) - x1;
        if (n <= 0)
            continue;
        const auto l = static_cast<std::int32_t>(line), x = static_cast<std::int32_t>(x1);
        paint.mapPoint(x, l);
        // At 4 bits a word holds 8 pixels, so x = 19 falls in word 2 at bit offset 12.
        auto* word = reinterpret_cast<std::uint32_t*>(pass_.pixels + ((line * s_.stride) & ~std::int64_t(3)) +
                                                      (x1 / perWord) * 4);
        span(word, static_cast<std::uint32_t>((x1 % perWord) * bits), static_cast<std::uint32_t>(n), paint);
        if (pass_.alphaMask && rowMajor)
            pass_.alphaMask->markHLine(x, static_cast<std::int32_t>(x1 + n - 1), l);
    }
    // The dirty range spans the full width of the area, whatever the runs covered. Column-major
    // lines are columns, so the coordinates of each pair change places.
    const auto f = static_cast<std::int32_t>(first), t = static_cast<std::int32_t>(last);
    const auto a0 = area.x, a1 = static_cast<std::int32_t>(area.right() - 1);
    if (rowMajor)
        markDirtyLine(a0, f, a1, t);
    else
        markDirtyLine(f, a0, t, a1);
}

} // namespace tarnel::jvm
