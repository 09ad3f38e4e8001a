/*
 * Draws into surfaces of 2-bit grey or 1-bit mono pixels stored column by column: each x owns a
 * run of stride bytes, and y counts from the lowest bit of that run. Higher values are darker.
 * Rectangles become bit ranges, so fills, moves and inversions share word helpers that mask the
 * partial words at both ends. Polygon filling exchanges x and y to make its scan lines columns,
 * and fillLines and shadeLines take columns as top and exclusive bottom edges. bits() chooses
 * between the two depths, down to the blitter.
 */
#include "jvm/raster/RasterEngineColumns.h"

#include "jvm/raster/Blitters.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/PolygonFill.h"
#include "jvm/raster/SpanOps.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Signed offsets added to the 8-bit darkness before it is cut down to 2 or
// 1 bits; row = (x - originX) AND 15, column = (y - originY) AND 15.
constexpr std::int8_t kGreyDither[256] = {
    -37, -11, 18, 24, -4, 44, 13, 1, 15, -41, -17, -40, -22, 32, 5, 41,
    4, -9, -7, 22, 5, -13, -29, -26, -28, 27, -19, 12, 11, -25, -33, 35,
    -19, 7, -41, -40, -34, 12, -44, 37, 12, -35, 32, -3, -40, 8, 21, 23,
    7, 0, 45, -16, 33, 18, -10, -13, 26, 20, -13, -15, 26, -28, -27, -30,
    -1, -22, 29, 14, -28, -32, -6, -20, 2, -2, 17, -38, -42, 41, -11, -8,
    39, -16, 26, -3, -36, -30, -5, 36, -22, -44, 6, 3, 9, 15, 21, -38,
    25, 28, -35, 3, 20, 7, -45, 20, -24, 44, 28, -25, -9, 43, -33, -6,
    11, -26, -23, -12, 38, 19, 42, 9, -14, 34, -36, -14, 34, -21, 16, 1,
    31, -38, 16, -20, -1, -18, -24, 14, -6, 2, -31, 17, -3, -2, -43, -43,
    -37, -33, 10, 10, -4, -42, 29, -31, -15, 19, -36, 36, 6, -20, 24, -12,
    22, -17, -34, 38, 4, -30, 23, -42, 30, 25, -9, -41, -29, -21, 11, -5,
    -27, -12, 5, 40, 25, -4, 8, -32, 10, -24, -8, 23, 3, 15, -45, 1,
    35, 14, -26, 24, -43, -10, -18, -11, 40, -18, 37, 17, 45, -14, -35, 27,
    19, -39, -25, -21, -39, 9, 42, 0, 0, -34, 22, -29, -15, -2, 13, -8,
    39, -45, 16, -10, -23, 21, -32, -37, 31, 8, 4, 6, -27, 28, -44, -17,
    -1, -19, 30, -16, 2, 33, 18, -7, -39, -23, -7, 43, -5, 27, 13, -31,
};
constexpr std::int8_t kMonoDither[256] = {
    -117, 0, 120, -56, 7, 55, -67, 12, 117, -30, -97, 62, -11, 43, -75, 52,
    15, 93, -87, 33, 107, -93, 73, -106, -17, 38, 83, -68, 113, -105, 69, -45,
    -8, -73, 61, -120, -23, 114, -33, 48, 23, -115, -48, 99, -29, 19, -59, 125,
    109, 11, -35, 86, 44, -62, -90, 89, -54, 122, -2, -95, 37, 74, -16, -110,
    -81, 80, -51, 25, -108, 70, 5, -9, 104, -82, 28, 64, -122, -39, 91, 3,
    50, -96, -123, -83, 66, -19, 97, -44, -102, 58, -74, 14, 111, -65, 32, -27,
    -55, 39, -24, 105, -60, 18, -125, 31, 78, -36, -121, -14, -89, 54, -113, 96,
    22, 76, -103, -1, -42, 121, 53, -71, -3, 45, -116, 88, -46, -10, 118, -79,
    -49, -118, 27, 82, 10, -98, -13, 116, -86, 13, 71, -63, 8, 100, -32, 59,
    65, -22, 112, -70, 98, -31, 40, -111, 87, -61, -25, 47, 108, -100, 35, -92,
    124, -6, -114, 49, -76, 72, -57, 60, -50, -124, 2, -121, -18, 81, -69, 6,
    -107, 90, 16, -40, 36, -84, 110, -21, 21, -104, 94, 34, -77, 26, -34, 103,
    46, -66, -15, -125, -123, 1, 84, -91, 51, -7, -43, 119, 56, -94, 67, -53,
    30, -28, 77, -101, 63, 20, -38, 102, -80, 68, -58, -109, -4, 9, 115, -88,
    -41, 57, -64, 92, -12, 123, -112, -26, 42, -72, 106, 17, 75, -52, -124, 85,
    101, -99, 41, -5, -78, -47, 29, 95, -119, 79, 4, -37, -85, -122, 24, -20,
};

} // namespace

namespace {

std::uint32_t loadWord(const std::uint8_t* column, std::uint64_t index) {
    // memcpy allows any alignment. Bit numbers within the word agree with the byte addressing in
    // get() and set() on a little-endian host.
    std::uint32_t w;
    std::memcpy(&w, column + 4 * index, 4);
    return w;
}

void storeWord(std::uint8_t* column, std::uint64_t index, std::uint32_t w) { std::memcpy(column + 4 * index, &w, 4); }

// The mask of the bits of word `index` inside [offset, offset + count).
std::uint32_t rangeMask(std::uint64_t index, std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t lo = std::max(offset, index * 32), hi = std::min(offset + count, index * 32 + 32);
    if (lo >= hi)
        return 0;
    const std::uint64_t n = hi - lo;
    // A full word is a separate case because shifting a 32-bit value by 32 is undefined. For
    // offset 40, count 10 and index 1, n is 10 and the mask is 0x3FF << 8.
    return (n == 32 ? ~0u : ((1u << n) - 1)) << (lo - index * 32);
}

// 32 bits of a column from bit `bit` on, reading only the words that hold
// bits below `limit`.
std::uint32_t bitsAt(const std::uint8_t* column, std::uint64_t bit, std::uint64_t limit) {
    const std::uint64_t w = bit / 32, shift = bit % 32;
    std::uint64_t v = loadWord(column, w);
    // The second word is needed only when the bits straddle a word boundary, and is skipped at the
    // limit so that nothing past the range is read. Result bits beyond the limit are not
    // meaningful; copyBitRect masks them off.
    if (shift && (w + 1) * 32 < limit)
        v |= std::uint64_t(loadWord(column, w + 1)) << 32;
    return static_cast<std::uint32_t>(v >> shift);
}

template <class Apply>
void eachWord(std::uint8_t* pixels, std::int32_t stride, std::int64_t firstColumn, std::uint64_t bitOffset,
              std::int64_t columns, std::uint64_t bitCount, Apply apply) {
    // With an empty range the last word index below would be computed from bitOffset - 1, which
    // wraps around at offset 0.
    if (bitCount == 0)
        return;
    for (std::int64_t c = 0; c < columns; ++c) {
        std::uint8_t* column = pixels + (firstColumn + c) * stride;
        for (std::uint64_t w = bitOffset / 32; w <= (bitOffset + bitCount - 1) / 32; ++w) {
            const std::uint32_t mask = rangeMask(w, bitOffset, bitCount);
            storeWord(column, w, apply(loadWord(column, w), mask));
        }
    }
}

} // namespace

// The value is lined up with word boundaries, not with bitOffset, so it must repeat the pixel over
// all 32 bits, as the colour words do. Bits outside the range keep their contents.
void fillBitRect(std::uint8_t* pixels, std::int32_t stride, std::int64_t firstColumn, std::uint64_t bitOffset,
                 std::int64_t columns, std::uint64_t bitCount, std::uint32_t value) {
    eachWord(pixels, stride, firstColumn, bitOffset, columns, bitCount,
             [value](std::uint32_t w, std::uint32_t mask) { return (w & ~mask) | (value & mask); });
}

void invertBitRect(std::uint8_t* pixels, std::int32_t stride, std::int64_t firstColumn, std::uint64_t bitOffset,
                   std::int64_t columns, std::uint64_t bitCount) {
    eachWord(pixels, stride, firstColumn, bitOffset, columns, bitCount,
             [](std::uint32_t w, std::uint32_t mask) { return w ^ mask; });
}

void copyBitRect(const std::uint8_t* src, std::int32_t srcStride, std::int64_t srcColumn, std::uint64_t srcBit,
                 std::uint8_t* dst, std::int32_t dstStride, std::int64_t dstColumn, std::uint64_t dstBit,
                 std::int64_t columns, std::uint64_t bitCount) {
    if (bitCount == 0 || columns <= 0)
        return;
    // Source and destination may overlap in one buffer, so the copy runs away from the side it
    // would overwrite: moving to higher columns starts at the last column, and moving to higher
    // bits starts at the last word. Otherwise source bits would be replaced before being read.
    const bool columnsBackwards = dstColumn > srcColumn;
    const bool wordsBackwards = dstBit > srcBit;
    const std::uint64_t first = dstBit / 32, last = (dstBit + bitCount - 1) / 32;
    for (std::int64_t i = 0; i < columns; ++i) {
        const std::int64_t c = columnsBackwards ? columns - 1 - i : i;
        const std::uint8_t* from = src + (srcColumn + c) * srcStride;
        std::uint8_t* to = dst + (dstColumn + c) * dstStride;
        for (std::uint64_t k = 0; k <= last - first; ++k) {
            const std::uint64_t w = wordsBackwards ? last - k : first + k;
            const std::uint32_t mask = rangeMask(w, dstBit, bitCount);
            // Destination bit w * 32 + j takes source bit srcBit + (w * 32 + j - dstBit).
            const std::uint64_t start = std::max(w * 32, dstBit);
            // The left shift matters only in the first word, where the range can begin part way
            // in. With srcBit 10 and dstBit 36, word 1 has start 36, so bits from 10 on are
            // fetched and moved up by 4.
            const std::uint32_t bits = bitsAt(from, srcBit + (start - dstBit), srcBit + bitCount) << (start - w * 32);
            storeWord(to, w, (loadWord(to, w) & ~mask) | (bits & mask));
        }
    }
}

void RasterEngineGrey::initRecord(EngineRecord& record, std::int32_t width, std::int32_t height) {
    // The stride belongs to a column, so it comes from the height. A 32-bit word holds 16 pixels:
    // height 100 needs 7 words, or 28 bytes. Whole words are required because the helpers load and
    // store four bytes at a time.
    const std::int64_t stride = ((std::int64_t(std::max(height, 0)) + 15) >> 4) << 2;
    initEngineRecord(record, EngineClass::Grey, kFormatGrey, width, height, saturate32(stride));
    record.colourWord = 0xFFFFFFFF;  // black
    record.backColourWord = 0;       // white
}

void RasterEngineMono::initRecord(EngineRecord& record, std::int32_t width, std::int32_t height, std::int32_t stride) {
    initEngineRecord(record, EngineClass::Mono, kFormatMono, width, height, stride);
    record.colourWord = 0xFFFFFFFF;
    record.backColourWord = 0;
}

// The multiplication repeats the 2-bit level over the whole word, as fillBitRect expects: level 2
// becomes 0xAAAAAAAA. The getter can therefore read the level from the lowest pair.
void RasterEngineGrey::setColour(std::uint32_t rgb) { s_.colourWord = rgbToGreyLevel(rgb) * 0x55555555u; }
std::uint32_t RasterEngineGrey::colour() const { return greyLevelToRgb(s_.colourWord & 3); }
void RasterEngineGrey::setBackColour(std::uint32_t rgb) { s_.backColourWord = rgbToGreyLevel(rgb) * 0x55555555u; }
std::uint32_t RasterEngineGrey::backColour() const { return greyLevelToRgb(s_.backColourWord & 3); }

// A set bit means black, so light colours store 0. The exact colour is not kept, and colour()
// returns plain black or white.
void RasterEngineMono::setColour(std::uint32_t rgb) { s_.colourWord = isLightColour(rgb) ? 0u : ~0u; }
std::uint32_t RasterEngineMono::colour() const { return s_.colourWord & 1 ? 0x000000 : 0xFFFFFF; }
void RasterEngineMono::setBackColour(std::uint32_t rgb) { s_.backColourWord = isLightColour(rgb) ? 0u : ~0u; }
std::uint32_t RasterEngineMono::backColour() const { return s_.backColourWord & 1 ? 0x000000 : 0xFFFFFF; }

std::uint32_t RasterEngineColumns::get(std::int64_t x, std::int64_t y) const {
    // No bounds are checked here or in set(). At 2 bits, y = 5 starts at bit 10, which is byte 1
    // with shift 2. Pixels of 1 or 2 bits do not cross a byte boundary.
    const std::uint32_t b = bits();
    const std::uint64_t bit = std::uint64_t(y) * b;
    const std::uint8_t byte = pass_.pixels[x * s_.stride + std::int64_t(bit / 8)];
    return (byte >> (bit % 8)) & ((1u << b) - 1);
}

void RasterEngineColumns::set(std::int64_t x, std::int64_t y, std::uint32_t value) {
    const std::uint32_t b = bits(), mask = (1u << b) - 1;
    const std::uint64_t bit = std::uint64_t(y) * b;
    std::uint8_t& byte = pass_.pixels[x * s_.stride + std::int64_t(bit / 8)];
    byte = static_cast<std::uint8_t>((byte & ~(mask << (bit % 8))) | ((value & mask) << (bit % 8)));
}

std::uint32_t RasterEngineColumns::pixel(std::int32_t x, std::int32_t y) const {
    if (!onSurface(x, y))
        return 0;
    const std::uint32_t v = get(x, y);
    return bits() == 2 ? greyLevelToRgb(v) : (v ? 0x000000 : 0xFFFFFF);
}

void RasterEngineColumns::plot(std::int32_t x, std::int32_t y) {
    // The dash turns after this test whatever its outcome, so points off the surface still use up
    // pattern places and a line entering the surface keeps its phase.
    if ((s_.dashState & 1) && onSurface(x, y))
        set(x, y, valueOfColourWord(s_.colourWord));
    rotateDash(1);
}

void RasterEngineColumns::fillArea(const RasterRect& r) {
    if (!pass_.pixels)
        return;
    RasterRect c = r;
    // Clips to the surface only; s_.clip is not consulted. The bit helpers have no bounds checks,
    // so this has to come before them.
    if (!rectIntersect(c, {0, 0, s_.width, s_.height}))
        return;
    const std::uint32_t b = bits();
    fillBitRect(pass_.pixels, s_.stride, c.x, std::uint64_t(c.y) * b, c.width, std::uint64_t(c.height) * b,
                s_.colourWord);
}

void RasterEngineColumns::fillPath(StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                                   const std::uint32_t* colours, BitmapPaint* paint,
                                   const std::int32_t* contourStarts, std::int32_t contourCount) {
    // Scan lines are columns: the filler sees x and y exchanged.
    const RasterRect turned{s_.clip.y, s_.clip.x, s_.clip.height, s_.clip.width};
    // An undithered 1-bit surface cannot show a gradient, so the vertex colours are dropped there
    // and the polygon is filled flat.
    const bool ramps = bits() == 2 || hasMode(kModeDither);
    scanConvertPolygon(*this, arena, ys, xs, ramps ? colours : nullptr, paint, contourStarts, contourCount, turned);
    if (hasMode(kModeSmoothEdges))
        drawPolyline(*this, xs, ys, colours, contourStarts, contourCount, true);
}

void RasterEngineColumns::fillLines(std::int32_t firstColumn, std::int32_t count, const std::int32_t* tops,
                                    const std::int32_t* bottoms) {
    std::int64_t first = std::max<std::int64_t>({firstColumn, s_.clip.x, 0});
    const std::int64_t last =
        std::min<std::int64_t>({std::int64_t(firstColumn) + count, s_.clip.right(), std::int64_t(s_.width)}) - 1;
    if (first > last)
        return;
    // Both edge arrays are indexed from firstColumn, so they must advance by the columns clipped
    // on the left. With firstColumn -3, count 10 and a clip starting at 0, skip is 3 and seven
    // entries remain.
    const std::int64_t skip = first - firstColumn;
    fillSpans(static_cast<std::int32_t>(first), tops + skip, tops + skip + (last - first + 1), bottoms + skip);
    // The dirty area takes the full clip height, which covers the spans without searching for
    // their extremes.
    markDirtyLine(static_cast<std::int32_t>(first), s_.clip.y, static_cast<std::int32_t>(last),
                  static_cast<std::int32_t>(s_.clip.bottom() - 1));
}

void RasterEngineColumns::fillSpans(std::int32_t column, const std::int32_t* tops, const std::int32_t* topsEnd,
                                    const std::int32_t* bottoms) {
    if (!pass_.pixels)
        return;
    const std::uint32_t b = bits();
    for (; tops < topsEnd; ++tops, ++bottoms, ++column) {
        if (column < 0 || column >= s_.width)
            continue;
        // The bottom edge is exclusive: top 4 and bottom 9 fill rows 4 to 8. An edge pair with
        // bottom at or above top gives y1 > y2 and draws nothing.
        const std::int64_t y1 = std::max<std::int64_t>({*tops, s_.clip.y, 0});
        const std::int64_t y2 = std::min<std::int64_t>({std::int64_t(*bottoms) - 1, s_.clip.bottom() - 1, s_.height - 1});
        if (y1 <= y2)
            fillBitRect(pass_.pixels, s_.stride, column, std::uint64_t(y1) * b, 1, std::uint64_t(y2 - y1 + 1) * b,
                        s_.colourWord);
    }
}

void RasterEngineColumns::shadeLines(std::int32_t firstColumn, std::int32_t count, const std::int32_t* tops,
                                     const std::int32_t* bottoms, const std::uint32_t* from, const std::uint32_t* to) {
    if (count <= 0)
        return;
    // shadeSpan takes an inclusive end, hence the - 1 on the bottom edge. An empty column with
    // equal edges reaches it with y2 = y1 - 1, and its loop does not run.
    for (std::int32_t i = 0; i < count; ++i)
        shadeSpan(tops[i], bottoms[i] - 1, firstColumn + i, from[i], to[i]);
    markDirtyLine(firstColumn, s_.clip.y, firstColumn + count - 1, static_cast<std::int32_t>(s_.clip.bottom() - 1));
}

std::uint32_t RasterEngineColumns::levelOf(std::int32_t darkness, std::int64_t x, std::int64_t y) const {
    const unsigned shift = bits() == 2 ? 6 : 7;
    if (!hasMode(kModeDither))
        return static_cast<std::uint32_t>(darkness) >> shift;
    const std::int8_t* table = bits() == 2 ? kGreyDither : kMonoDither;
    // The AND keeps both parts within 0 to 15 even left of or above the origin. Measuring from the
    // origin makes the pattern move with it.
    const std::int64_t index = ((x - s_.originX) & 15) * 16 + ((y - s_.originY) & 15);
    // The offset can push the sum out of range, so it is clamped before the shift. At 2 bits,
    // darkness 120 alone is level 1, but with an offset of 44 it becomes 164 and level 2.
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(darkness + table[index], 0, 255)) >> shift;
}

void RasterEngineColumns::shadeSpan(std::int32_t y1, std::int32_t y2, std::int32_t column, std::uint32_t from,
                                    std::uint32_t to) {
    const std::int64_t top = s_.clip.y, bottom = s_.clip.bottom() - 1;
    // Only the clip is tested and set() checks nothing, so the clip must lie within the surface.
    if (!pass_.pixels || y1 > bottom || y2 < top || column < s_.clip.x || column >= s_.clip.right())
        return;
    // Stored pixel values grow with darkness, so the grey brightness is inverted first.
    const std::int32_t d1 = 255 - static_cast<std::int32_t>(rgbToGrey(from));
    const std::int32_t d2 = 255 - static_cast<std::int32_t>(rgbToGrey(to));
    // Equal ends must leave here, as the step below divides by y2 - y1.
    if (y1 == y2) {
        set(column, y1, levelOf(d1, column, y1));
        return;
    }
    std::int64_t m = std::int64_t(d1) << 23;
    const std::int64_t step = ((std::int64_t(d2) << 23) - m) / (std::int64_t(y2) - y1);
    std::int64_t y = y1;
    if (y < top) {
        m += step * (top - y);
        y = top;
    }
    // The darkness is 8.23 fixed point. From 0 to 255 over rows 0 to 3 it takes the values 0, 85,
    // 170 and 255, which are levels 0, 1, 2 and 3 on an undithered grey surface.
    for (const std::int64_t end = std::min<std::int64_t>(y2, bottom); y <= end; ++y, m += step)
        set(column, y, levelOf(static_cast<std::int32_t>((m >> 23) & 0xFF), column, y));
}

bool RasterEngineColumns::moveArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy) {
    // Both rectangles lie inside the surface (the front operation clips them).
    RasterRect r = rect;
    const RasterRect surface{0, 0, s_.width, s_.height};
    RasterRect moved{saturate32(std::int64_t(r.x) + dx), saturate32(std::int64_t(r.y) + dy), r.width, r.height};
    // If clipping leaves the two rectangles with different sizes, the source and destination
    // pixels no longer pair up, so the move is refused before anything is copied.
    if (!pass_.pixels || !rectIntersect(r, surface) || !rectIntersect(moved, surface) || !(r.width == moved.width) ||
        !(r.height == moved.height))
        return false;
    const std::uint32_t b = bits();
    copyBitRect(pass_.pixels, s_.stride, r.x, std::uint64_t(r.y) * b, pass_.pixels, s_.stride, moved.x,
                std::uint64_t(moved.y) * b, r.width, std::uint64_t(r.height) * b);
    return true;
}

void RasterEngineColumns::invertArea(const RasterRect& rect) {
    RasterRect r = rect;
    if (!pass_.pixels || !rectIntersect(r, {0, 0, s_.width, s_.height}))
        return;
    const std::uint32_t b = bits();
    // Flipping the bits turns level v into 3 - v on grey surfaces and swaps black and white on
    // mono ones.
    invertBitRect(pass_.pixels, s_.stride, r.x, std::uint64_t(r.y) * b, r.width, std::uint64_t(r.height) * b);
}

// The copies and the two expansions of a 1-bit source; no tint or blend
// (-95 to -93), as these engines have no alpha.
bool RasterEngineColumns::hasOperation(std::int32_t mode) const {
    return (mode >= -99 && mode <= -96) || RasterEngine::hasOperation(mode);
}

// Returns null when the bitmap depths do not suit the mode; a missing bitmap counts as depth 0.
Blitter* RasterEngineColumns::createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap) {
    const std::uint32_t sb = source ? source->bitsPerPixel() : 0;
    const std::uint32_t ab = alphaBitmap ? alphaBitmap->bitsPerPixel() : 0;
    if (bits() == 2) {
        const auto copy = [&](std::uint32_t set, std::uint32_t clear) -> Blitter* {
            if (sb == 2)
                return RasterEngine::createBlitter(-99, source, alphaBitmap);
            if (sb != 1)
                return nullptr;
            auto* b = blitterSlot().emplace<CopyBlitter>();
            // The two patterns stand for set and clear source bits. Plain copies pass 0xFF and 0,
            // giving level 3, black, and level 0, white.
            b->setSourceConverter(expandMonoTo2, set, clear);
            return b;
        };
        const auto masked = [&](std::uint32_t set, std::uint32_t clear) -> Blitter* {
            if (ab != 1 || (sb != 1 && sb != 2))
                return nullptr;
            auto* b = blitterSlot().emplace<MaskedCopyBlitter>();
            b->setSourceConverter(sb == 1 ? expandMonoTo2 : shiftedWordCopy, set, clear);
            // Each mask bit is doubled so that it covers both bits of a grey pixel.
            b->setAlphaConverter(expandMonoTo2, 0xFF, 0);
            return b;
        };
        switch (mode) {
        case -99:
            if (sb == 1)
                return copy(0xFF, 0);
            return RasterEngine::createBlitter(mode, source, alphaBitmap);
        case -98: return sb == 1 ? copy(s_.colourWord, s_.backColourWord) : nullptr;
        case -97:
            if (sb != 1 && sb != 2)
                return nullptr;
            return alphaBitmap ? masked(0xFF, 0) : copy(0xFF, 0);
        case -96:
            if (sb != 1)
                return nullptr;
            return alphaBitmap ? masked(s_.colourWord, s_.backColourWord) : copy(s_.colourWord, s_.backColourWord);
        default: return RasterEngine::createBlitter(mode, source, alphaBitmap);
        }
    }
    const bool fgBlack = s_.colourWord & 1, bgBlack = s_.backColourWord & 1;
    const auto expand = [&]() -> Blitter* {
        // A null source has depth 0 and is turned away here, before *source is used below.
        if (sb != 1)
            return nullptr;
        // The sum describes what clear and set source bits become: 12 for black on white, 3 for
        // white on black, 15 for all black and 0 for all white.
        const std::uint32_t code = (bgBlack ? 3u : 0u) + (fgBlack ? 12u : 0u);
        return blitterSlot().emplace<RopBlitter>(ropForSource(code, *source));
    };
    const auto maskedColour = [&](std::uint32_t fg, std::uint32_t bg) -> Blitter* {
        if (sb != 1 || ab != 1)
            return nullptr;
        return blitterSlot().emplace<MaskedColourBlitter>(fg, bg);
    };
    switch (mode) {
    case -98: return expand();
    case -97:
        if (sb != 1)
            return nullptr;
        // Without a mask, a 1-bit source already has the surface's depth and meaning, so the base
        // class copy is enough.
        return alphaBitmap ? maskedColour(~0u, 0) : RasterEngine::createBlitter(-99, source, alphaBitmap);
    case -96:
        if (sb != 1)
            return nullptr;
        return alphaBitmap ? maskedColour(fgBlack ? ~0u : 0u, bgBlack ? ~0u : 0u) : expand();
    default: return RasterEngine::createBlitter(mode, source, alphaBitmap);
    }
}

} // namespace tarnel::jvm
