/*
 * Combines rows of source and alpha pixels with destination pixels. For each row or span the
 * pixels are first gathered in `buffers.scratch`, by `fetchRow` from a bitmap or by sampling a
 * paint, and a converter then writes them in the wanted depth to the source or alpha buffer.
 * `spanOp` works on whole destination words, so `SpanBlitter` saves the bits outside the span
 * before it and puts them back afterwards. Source and alpha share the scratch buffer, so one must
 * be converted before the other is loaded. `FormatSpanBlitter` writes one 32-bit word per pixel
 * and has no such edges to keep.
 */
#include "jvm/raster/Blitter.h"

#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/SpanOps.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

void shiftedWordCopy(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                     std::uint32_t, std::uint32_t) {
    // A shift of 0 needs its own path, since shifting a 32-bit value left by 32 is undefined in
    // C++. It also reads only `count` words, while the loop below reads one more.
    if (shift == 0) {
        std::memcpy(dst, src, std::size_t(count) * 4);
        return;
    }
    // With a shift of 8, the words 0x44332211 and 0x88776655 give 0x55443322: the low byte of the
    // next word fills the top.
    for (std::uint32_t i = 0; i < count; ++i)
        dst[i] = (src[i] >> shift) | (src[i + 1] << (32 - shift));
}

SpanConverter spanConverterFor(std::uint32_t sourceBits, std::uint32_t destinationBits) {
    if (sourceBits == destinationBits)
        return shiftedWordCopy;
    // Equal depths are settled above, so only 1-bit sources are expanded. `fetchRow` refuses the
    // null returned for other pairs.
    if (sourceBits != 1)
        return nullptr;
    switch (destinationBits) {
    case 2: return expandMonoTo2;
    case 4: return expandMonoTo4;
    case 16: return expandMonoTo16;
    default: return nullptr;
    }
}

SpanBlitter::SpanBlitter() : sourceSpan_(shiftedWordCopy), alphaSpan_(shiftedWordCopy) {}

namespace {

// Word `index` of a row of `rowBytes` bytes; bytes outside the row read 0.
std::uint32_t rowWord(const std::uint8_t* row, std::uint32_t rowBytes, std::int64_t index) {
    const std::int64_t first = index * 4;
    if (first >= 0 && first + 4 <= std::int64_t(rowBytes)) {
        std::uint32_t w;
        std::memcpy(&w, row + first, 4);
        return w;
    }
    // Bytes are placed lowest first, as a little-endian load would place them. In a row of 6
    // bytes, word 1 takes bytes 4 and 5 into its low half and leaves the upper half 0.
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
        const std::int64_t at = first + b;
        if (at >= 0 && at < std::int64_t(rowBytes))
            w |= std::uint32_t(row[at]) << (8 * b);
    }
    return w;
}

} // namespace

// Works in three steps: find the source bit that belongs at the start of the first output word,
// load the words from there into scratch, and let the converter shift and widen them. The reasons
// for returning false depend on depths, sizes and the converter but not on `row`, so a blit that
// cannot be done is refused at its first row.
bool SpanBlitter::fetchRow(const BlitSource& src, std::int32_t row, std::uint32_t firstPosition, std::uint32_t depth,
                           std::uint32_t count, const BlitBuffers& buffers, std::uint32_t* out, SpanConverter convert,
                           std::uint32_t setValue, std::uint32_t clearValue) {
    const std::uint32_t sb = src.bitsPerPixel;
    if (sb == 0 || depth == 0 || !convert)
        return false;
    // Source words that yield `count` destination words.
    const std::uint64_t outPixels = std::uint64_t(count) * 32 / depth;
    const std::uint64_t srcWords = (outPixels * sb + 31) / 32;
    // Scratch needs one word more than is converted, as the converter looks ahead. Converters
    // expand whole source words, so the output can exceed `count`: 3 words of 16 bits are 6
    // pixels, which take 1 source word at 1 bit, and that word expands to 16 words.
    if (srcWords + 1 > buffers.words || srcWords * 32 / sb * depth / 32 > buffers.words)
        return false;
    // Stepping back by `firstPosition` pixels puts pixel `src.x` at the destination's position
    // within the word. The result may be negative when the row starts near its left edge.
    const std::int64_t startBit = (std::int64_t(src.x) - firstPosition) * sb;
    // Rounds down for negative values too, which keeps the shift within 0 to 31. For x = 1,
    // position 3 and 4 bits the start bit is -8, giving word -1 and a shift of 24; pixel 1 then
    // lands at bit 12, which is position 3.
    const std::int64_t w0 = startBit >= 0 ? startBit / 32 : -((-startBit + 31) / 32);
    const std::uint32_t shift = static_cast<std::uint32_t>(startBit - w0 * 32);
    const std::uint8_t* line = src.pixels + (std::int64_t(src.y) + row) * src.stride;
    // The words inside the row in one copy, those outside it word by word.
    const std::int64_t inside = w0 >= 0 ? std::min<std::int64_t>(std::int64_t(srcWords) + 1,
                                                                   std::int64_t(src.rowBytes) / 4 - w0)
                                        : 0;
    if (inside > 0)
        std::memcpy(buffers.scratch, line + w0 * 4, std::size_t(inside) * 4);
    // `inside` is negative when the start lies beyond the row, hence the clamp. The loop runs up
    // to and including `srcWords` to supply the look-ahead word, and whatever lies outside the row
    // becomes 0.
    for (std::uint64_t i = std::uint64_t(std::max<std::int64_t>(inside, 0)); i <= srcWords; ++i)
        buffers.scratch[i] = rowWord(line, src.rowBytes, w0 + std::int64_t(i));
    convert(buffers.scratch, out, static_cast<std::uint32_t>(srcWords), shift, setValue, clearValue);
    return true;
}

void SpanBlitter::blitRows(const BlitBuffers& buffers, const BlitSource* source, const BlitSource* alpha,
                           const BlitTarget& dst) {
    const std::uint32_t db = dst.bitsPerPixel;
    if (db == 0 || dst.width <= 0 || dst.height <= 0)
        return;
    // For x = 5, width 10 and 4 bits, the span starts at bit 20 and is 40 bits long. It touches 2
    // words, `headKeep` is 0xFFFFF, `tailKeep` is 0xF0000000 and `firstPosition` is 5.
    const std::uint64_t firstBit = std::uint64_t(dst.x) * db;
    const std::uint32_t pos = static_cast<std::uint32_t>(firstBit % 32);
    const std::uint64_t spanBits = std::uint64_t(dst.width) * db;
    const std::uint32_t n = static_cast<std::uint32_t>((pos + spanBits + 31) / 32);
    if (n > buffers.words)
        return;
    const std::uint32_t endBit = static_cast<std::uint32_t>((pos + spanBits) % 32);
    const std::uint32_t headKeep = pos ? (1u << pos) - 1 : 0;
    const std::uint32_t tailKeep = endBit ? ~((1u << endBit) - 1) : 0;
    const std::uint32_t firstPosition = pos / db;
    // An alpha depth of 0 stands for the destination's depth. The alpha words are counted
    // separately because the depths may differ: 15 positions at 8 bits fill 4 words, at 4 bits
    // only 2.
    const std::uint32_t aDepth = alphaDepth_ ? alphaDepth_ : db;
    const std::uint32_t aWords = static_cast<std::uint32_t>(
        (std::uint64_t(firstPosition + std::uint64_t(dst.width)) * aDepth + 31) / 32);
    for (std::int32_t row = 0; row < dst.height; ++row) {
        auto* d = reinterpret_cast<std::uint32_t*>(dst.pixels + (std::int64_t(dst.y) + row) * dst.stride) +
                  firstBit / 32;
        // Both edges are saved before `spanOp` overwrites whole words. When the span lies in a
        // single word, head and tail come from that same word and are restored one after the
        // other.
        const std::uint32_t head = d[0] & headKeep;
        const std::uint32_t tail = d[n - 1] & tailKeep;
        const std::uint32_t* s = nullptr;
        const std::uint32_t* a = nullptr;
        if (source) {
            if (!fetchRow(*source, row, firstPosition, db, n, buffers, buffers.source, sourceSpan_, sourceSet_,
                          sourceClear_))
                return;
            s = buffers.source;
        }
        if (alpha) {
            if (!fetchRow(*alpha, row, firstPosition, aDepth, aWords, buffers, buffers.alpha, alphaSpan_, alphaSet_,
                          alphaClear_))
                return;
            a = buffers.alpha;
        }
        spanOp(s, a, d, n);
        d[0] = (d[0] & ~headKeep) | head;
        d[n - 1] = (d[n - 1] & ~tailKeep) | tail;
    }
}

void SpanBlitter::blitSpans(const BlitBuffers& buffers, BitmapPaint& paint, const BlitTarget& dst,
                            std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                            const std::int32_t* ends) {
    const std::uint32_t db = dst.bitsPerPixel;
    PixelBuffer* image = paint.image();
    PixelBuffer* alpha = paint.alpha();
    if (db == 0 || !image)
        return;
    const std::uint32_t aDepth = alphaDepth_ ? alphaDepth_ : db;
    // Samples `n` pixels of the selected buffer at positions from `first`.
    const auto sample = [&](std::uint32_t which, std::uint32_t bits, std::int32_t x, std::int32_t line,
                            std::uint32_t first, std::uint32_t n, std::uint32_t words) {
        // The pixels are ORed in, so old contents must be cleared first, including the extra word
        // that a converter may read.
        std::fill_n(buffers.scratch, words + 1, 0u);
        paint.select(which);
        paint.mapPoint(x, line);
        const std::uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
        for (std::uint32_t k = 0; k < n; ++k) {
            // Pixels are stored at their final position within the word, so the converters can run
            // with a shift of 0.
            const std::uint64_t bit = std::uint64_t(first + k) * bits;
            buffers.scratch[bit / 32] |= (paint.sample() & mask) << (bit % 32);
        }
    };
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t line = std::int64_t(firstLine) + i;
        if (line < dst.y || line >= std::int64_t(dst.y) + dst.height)
            continue;
        const std::int64_t x1 = std::max<std::int64_t>(starts[i], dst.x);
        const std::int64_t x2 = std::min<std::int64_t>(ends[i], std::int64_t(dst.x) + dst.width);
        if (x1 >= x2)
            continue;
        const std::uint64_t firstBit = std::uint64_t(x1) * db;
        const std::uint32_t pos = static_cast<std::uint32_t>(firstBit % 32);
        const std::uint64_t spanBits = std::uint64_t(x2 - x1) * db;
        const std::uint32_t n = static_cast<std::uint32_t>((pos + spanBits + 31) / 32);
        const std::uint32_t firstPosition = pos / db;
        const auto pixels = static_cast<std::uint32_t>(x2 - x1);
        const std::uint32_t sb = image->bitsPerPixel();
        // The pixels before the span in its first word count too: position 1 and 40 pixels at 1
        // bit make 41 bits, so 2 words.
        const std::uint64_t srcWords = (std::uint64_t(firstPosition + pixels) * sb + 31) / 32;
        const std::uint64_t alphaWords =
            alpha ? (std::uint64_t(firstPosition + pixels) * alpha->bitsPerPixel() + 31) / 32 : 0;
        const std::uint32_t ab = alpha ? alpha->bitsPerPixel() : 1;
        // The last two tests cover the growth during conversion: from 1 to 16 bits, 2 source words
        // need room for 32. A span that does not fit ends the call, and lines already drawn stay.
        if (n > buffers.words || srcWords + 1 > buffers.words || alphaWords + 1 > buffers.words ||
            srcWords * std::max(1u, db / std::max(sb, 1u)) > buffers.words ||
            alphaWords * std::max(1u, aDepth / std::max(ab, 1u)) > buffers.words)
            return;
        const auto l = static_cast<std::int32_t>(line), x = static_cast<std::int32_t>(x1);
        // The source is converted out of scratch before the alpha pass refills it. Each pass calls
        // `mapPoint` anew, because sampling moves the paint's coordinates.
        sample(0, sb, x, l, firstPosition, pixels, static_cast<std::uint32_t>(srcWords));
        sourceSpan_(buffers.scratch, buffers.source, static_cast<std::uint32_t>(srcWords), 0, sourceSet_, sourceClear_);
        const std::uint32_t* a = nullptr;
        if (alpha) {
            sample(1, alpha->bitsPerPixel(), x, l, firstPosition, pixels, static_cast<std::uint32_t>(alphaWords));
            alphaSpan_(buffers.scratch, buffers.alpha, static_cast<std::uint32_t>(alphaWords), 0, alphaSet_, alphaClear_);
            a = buffers.alpha;
        }
        auto* d = reinterpret_cast<std::uint32_t*>(dst.pixels + line * dst.stride) + firstBit / 32;
        const std::uint32_t endBit = static_cast<std::uint32_t>((pos + spanBits) % 32);
        const std::uint32_t headKeep = pos ? (1u << pos) - 1 : 0;
        const std::uint32_t tailKeep = endBit ? ~((1u << endBit) - 1) : 0;
        const std::uint32_t head = d[0] & headKeep, tail = d[n - 1] & tailKeep;
        spanOp(buffers.source, a, d, n);
        d[0] = (d[0] & ~headKeep) | head;
        d[n - 1] = (d[n - 1] & ~tailKeep) | tail;
    }
}

// The masks are computed from the bit counts, which works because the members are declared in that
// order. The test for 32 avoids an undefined shift, and an alpha format without bits turns alpha
// off.
FormatSpanBlitter::FormatSpanBlitter(std::uint32_t sourceFormat, std::uint32_t alphaFormat, bool hasAlpha)
    : sourceBits_(bitsPerPixelOfFormat(sourceFormat)),
      sourceMask_(sourceBits_ >= 32 ? ~0u : (1u << sourceBits_) - 1),
      alphaBits_(bitsPerPixelOfFormat(alphaFormat)),
      alphaMask_(alphaBits_ >= 32 ? ~0u : (1u << alphaBits_) - 1),
      hasAlpha_(hasAlpha && alphaBits_ != 0) {}

// Each destination pixel is a whole word, so `dst.x` is used directly as a word index. Rows are
// fetched in their own depth with pixel 0 at bit 0, which is why the plain copy is passed instead
// of the configured converters; `spanOp` does the conversion.
void FormatSpanBlitter::blitRows(const BlitBuffers& buffers, const BlitSource* source, const BlitSource* alpha,
                                 const BlitTarget& dst) {
    if (!source || dst.width <= 0 || dst.height <= 0 || sourceBits_ == 0)
        return;
    const std::uint32_t sWords = static_cast<std::uint32_t>((std::uint64_t(dst.width) * sourceBits_ + 31) / 32);
    const std::uint32_t aWords = static_cast<std::uint32_t>((std::uint64_t(dst.width) * alphaBits_ + 31) / 32);
    const bool withAlpha = hasAlpha_ && alpha;
    // RGB565 rows that hold the whole span are converted where they lie.
    if (sourceBits_ == 16 && !withAlpha && source->x >= 0 &&
        (std::int64_t(source->x) + dst.width) * 2 <= std::int64_t(source->rowBytes)) {
        // This path does not touch the row buffers, so their size sets no limit on the width.
        for (std::int32_t row = 0; row < dst.height; ++row) {
            const std::uint8_t* line = source->pixels + (std::int64_t(source->y) + row) * source->stride;
            auto* d = reinterpret_cast<std::uint32_t*>(dst.pixels + (std::int64_t(dst.y) + row) * dst.stride) + dst.x;
            rgb565ToArgbRow(reinterpret_cast<const std::uint16_t*>(line) + source->x, d, std::size_t(dst.width));
        }
        return;
    }
    for (std::int32_t row = 0; row < dst.height; ++row) {
        if (!fetchRow(*source, row, 0, sourceBits_, sWords, buffers, buffers.source, shiftedWordCopy, 0, 0))
            return;
        if (withAlpha &&
            !fetchRow(*alpha, row, 0, alphaBits_, aWords, buffers, buffers.alpha, shiftedWordCopy, 0, 0))
            return;
        auto* d = reinterpret_cast<std::uint32_t*>(dst.pixels + (std::int64_t(dst.y) + row) * dst.stride) + dst.x;
        spanOp(buffers.source, withAlpha ? buffers.alpha : nullptr, d, static_cast<std::uint32_t>(dst.width));
    }
}

namespace {

std::uint32_t bitsAt(const std::uint32_t* words, std::uint32_t index, std::uint32_t bits, std::uint32_t mask) {
    // Pixel 9 at 4 bits starts at bit 36, so it is read from word 1 with a shift of 4. The depths
    // in use divide 32, so a pixel never crosses into the next word.
    const std::uint64_t bit = std::uint64_t(index) * bits;
    return (words[bit / 32] >> (bit % 32)) & mask;
}

// A value of `bits` bits (1 to 8) replicated over a byte.
std::uint32_t widenToByte(std::uint32_t v, std::uint32_t bits) {
    // The factor is 255 for 1 bit, 85 for 2 and 17 for 4, so the largest value becomes 0xFF; the
    // 2-bit value 2 becomes 0xAA.
    return bits >= 8 ? v & 0xFF : v * (255 / ((1u << bits) - 1));
}

} // namespace

void FormatSpanBlitter::spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) {
    if (sourceBits_ == 16 && !a) {
        rgb565ToArgbRow(reinterpret_cast<const std::uint16_t*>(s), d, count);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Up to 8 bits, 0 is white and the largest value black: the 2-bit value 1 is inverted to 2
        // and gives 0xAAAAAA.
        const std::uint32_t v = bitsAt(s, i, sourceBits_, sourceMask_);
        const std::uint32_t rgb =
            sourceBits_ == 16 ? rgb565ToRgb(v) : widenToByte(~v & sourceMask_, sourceBits_) * 0x010101u;
        std::uint32_t alphaByte = 0xFF;
        if (a) {
            // Alpha is not inverted, so all bits set means opaque. A 16-bit alpha pixel is read as
            // a colour and its grey value is used.
            const std::uint32_t av = bitsAt(a, i, alphaBits_, alphaMask_);
            alphaByte = alphaBits_ > 8 ? rgbToGrey(rgb565ToRgb(av)) : widenToByte(av, alphaBits_);
        }
        d[i] = (alphaByte << 24) | rgb;
    }
}

} // namespace tarnel::jvm
