/*
 * Stores a rectangle of 32-bit ARGB pixels into a bitmap that keeps its lines in lockable blocks.
 * rasterSetArgb() picks the row or column routine by the bitmap's layout; both validate through
 * checkRegion(), locate source rows with rowIndex() and reduce pixels to plane bits, mostly with
 * storedValue(). The row routine writes straight into the locked block, so rows stored before a
 * failure remain. The column routine first transposes the whole source into scratch memory and
 * locks blocks afterwards, so a bad source leaves the bitmap untouched.
 */
#include "jvm/raster/ArgbStore.h"

#include "jvm/raster/Colour.h"
#include "jvm/raster/RasterEngineColumns.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/SpanOps.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// The shifts by 8 - bits need at most 8 bits, which checkRegion() ensures for alpha. With 1 bit,
// alpha 0x80 gives 1 and 0x7F gives 0; with 2 bits, grey 100 gives 155 >> 6 = 2.
std::uint32_t storedValue(std::uint32_t p, std::uint32_t bits, bool alpha) {
    if (alpha)
        return (p >> 24) >> (8 - bits);
    if (bits >= 16)
        return rgbToRgb565(p & 0xFFFFFF);
    return (255 - rgbToGrey(p & 0xFFFFFF)) >> (8 - bits);
}

// The checks both stores share: the plane's bits are the bitmap's, the
// rectangle lies inside it. 0, or 60.
std::int32_t checkRegion(const PixelBuffer& target, const ArgbRegion& r, bool rowMajor) {
    const std::uint32_t bits = target.bitsPerPixel();
    if (r.bits != bits || bool(target.isRowMajor()) != rowMajor || (r.alpha && bits > 8))
        return kRasterIllegalArgument;
    // The callers test for an empty rectangle only after this, so an empty one that lies outside
    // the bitmap is still refused.
    if (r.rect.x < 0 || r.rect.y < 0 || r.rect.right() > std::int64_t(target.width()) ||
        r.rect.bottom() > std::int64_t(target.height()))
        return kRasterIllegalArgument;
    return 0;
}

// A negative scanLength is allowed and reads the rows backwards: offset 100 and scanLength -10 put
// row 3 at 70. When ok comes back false the returned value is a wrapped negative and must not be
// used.
std::uint64_t rowIndex(const ArgbRegion& r, std::int64_t i, bool* ok) {
    const std::int64_t index = r.offset + std::int64_t(r.scanLength) * i;
    *ok = index >= 0;
    return static_cast<std::uint64_t>(index);
}

} // namespace

void copyRows16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t sourceStep,
                std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t i = 0; i < height; ++i, source += sourceStep, destination += width)
        std::memcpy(destination, source, std::size_t(width) * 2);
}

std::int32_t rasterSetArgbRows(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region) {
    if (const std::int32_t bad = checkRegion(target, region, true))
        return bad;
    const RasterRect& rect = region.rect;
    if (rect.empty())
        return 0;
    StackAlloc arena;
    std::uint32_t* row = arena.allocArray<std::uint32_t>(std::uint32_t(rect.width));
    if (!row)
        return kRasterOutOfMemory;
    const std::uint32_t a = region.bits, perWord = 32 / a;
    // With 2 bits a word holds 16 pixels, so x = 19 starts in word 1 at bit 6.
    const std::uint32_t first = std::uint32_t(rect.x) / perWord;
    const std::uint32_t startBit = a * (std::uint32_t(rect.x) % perWord);
    // The locked block, or -1 for none. It is wider than a block number so that -1 cannot equal
    // one. Neighbouring rows in the same block share one lock.
    std::int64_t held = -1;
    std::uint8_t* base = nullptr;
    std::int32_t status = 0;
    for (std::int32_t r = rect.y; r < rect.bottom() && status == 0; ++r) {
        const std::uint32_t block = target.blockOfLine(std::uint32_t(r));
        if (block != held) {
            if (held >= 0)
                target.releaseBlock(std::uint32_t(held));
            base = target.lockBlock(block, 2);
            // A failed lock leaves held at -1, so the release after the loop does not touch a
            // block that was not locked.
            held = base ? block : -1;
            if (!base) {
                status = kRasterOutOfMemory;
                break;
            }
        }
        const std::uint64_t lineOffset = std::uint64_t(target.lineInBlock(std::uint32_t(r))) * target.stride();
        bool ok = false;
        const std::uint64_t index = rowIndex(region, r - rect.y, &ok);
        // The line must fit the block and the source row must be readable before anything is
        // written to this line.
        if (lineOffset + target.stride() > target.addressableBytes(block) || !ok ||
            !source.copyOut(index, std::uint32_t(rect.width), row)) {
            status = kRasterIllegalArgument;
            break;
        }
        std::uint8_t* line = base + lineOffset;
        // 16-bit pixels fill whole half-words, so there are no neighbouring bits to merge.
        if (a == 16 && !region.alpha) {
            argbToRgb565Row(row, reinterpret_cast<std::uint16_t*>(line) + rect.x, std::size_t(rect.width));
            continue;
        }
        std::uint32_t w = first, bit = startBit, word = 0;
        std::memcpy(&word, line + 4 * w, 4);
        // Keeps the pixels left of the rectangle that share its first word: for a start at bit 6
        // the mask is 0x3F. Starting at bit 0 nothing needs keeping.
        word = bit ? word & ((1u << bit) - 1) : 0;
        for (std::int32_t k = 0; k < rect.width; ++k) {
            word |= storedValue(row[k], a, region.alpha) << bit;
            bit += a;
            if (bit == 32) {
                std::memcpy(line + 4 * w, &word, 4);
                ++w;
                bit = 0;
                word = 0;
            }
        }
        // A partly filled last word takes its upper bits from the bitmap. Three 2-bit pixels from
        // bit 6 end at bit 12, so bits 12 to 31 are kept. When the row ends on a word boundary,
        // the next word is neither read nor written.
        if (bit != 0) {
            std::uint32_t old;
            std::memcpy(&old, line + 4 * w, 4);
            word |= old & ~((1u << bit) - 1);
            std::memcpy(line + 4 * w, &word, 4);
        }
    }
    if (held >= 0)
        target.releaseBlock(std::uint32_t(held));
    arena.free(row);
    return status;
}

std::int32_t rasterSetArgbColumns(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region) {
    if (const std::int32_t bad = checkRegion(target, region, false))
        return bad;
    const RasterRect& rect = region.rect;
    if (rect.empty())
        return 0;
    const std::uint32_t a = region.bits;
    const std::uint32_t w = std::uint32_t(rect.width), h = std::uint32_t(rect.height);
    // Column length rounded up to whole 32-bit words: 20 pixels of 2 bits are 40 bits, which take
    // 8 bytes.
    const std::uint64_t columnBytes = (std::uint64_t(h) * a + 31) / 32 * 4;
    StackAlloc arena;
    std::uint32_t* row = arena.allocArray<std::uint32_t>(w);
    std::uint8_t* columns = row ? arena.allocArray<std::uint8_t>(std::size_t(w) * columnBytes) : nullptr;
    if (!columns) {
        arena.free(row);
        return kRasterOutOfMemory;
    }
    // The pixels are merged in with OR below, so the columns have to start at zero.
    std::memset(columns, 0, std::size_t(w) * columnBytes);
    std::int32_t status = 0;
    // Pixel j of source row i goes to column j, bits i * a and up.
    for (std::uint32_t i = 0; i < h && status == 0; ++i) {
        bool ok = false;
        const std::uint64_t index = rowIndex(region, i, &ok);
        if (!ok || !source.copyOut(index, w, row)) {
            status = kRasterIllegalArgument;
            break;
        }
        // With 2 bits, source row 5 starts at bit 10, which is byte 1 shifted by 2.
        const std::uint64_t bit = std::uint64_t(i) * a;
        for (std::uint32_t j = 0; j < w; ++j)
            columns[j * columnBytes + bit / 8] |=
                static_cast<std::uint8_t>(storedValue(row[j], a, region.alpha) << (bit % 8));
    }
    // Each block of the bitmap takes the columns it holds.
    for (std::uint32_t j = 0; j < w && status == 0;) {
        const std::uint32_t column = std::uint32_t(rect.x) + j;
        const std::uint32_t block = target.blockOfLine(column);
        // Gathers the run of columns in the same block, so that the block is locked once for the
        // whole run.
        std::uint32_t count = 1;
        while (j + count < w && target.blockOfLine(column + count) == block)
            ++count;
        std::uint8_t* base = target.lockBlock(block, 2);
        if (!base) {
            status = kRasterOutOfMemory;
            break;
        }
        const std::uint32_t inBlock = target.lineInBlock(column);
        // The last column of the run must end inside the block. If it does not, the copy is
        // skipped but the block is still released below.
        if ((std::uint64_t(inBlock) + count) * target.stride() > target.addressableBytes(block)) {
            status = kRasterIllegalArgument;
        } else {
            // Source lines start at column j, bit 0; target lines start at bit rect.y * a, which
            // need not be a byte boundary.
            copyBitRect(columns, static_cast<std::int32_t>(columnBytes), j, 0, base,
                        static_cast<std::int32_t>(target.stride()), inBlock, std::uint64_t(rect.y) * a, count,
                        std::uint64_t(h) * a);
        }
        target.releaseBlock(block);
        j += count;
    }
    arena.free(columns);
    arena.free(row);
    return status;
}

// The choice matches the layout that each routine demands, so checkRegion() cannot refuse on that
// ground here.
std::int32_t rasterSetArgb(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region) {
    return target.isRowMajor() ? rasterSetArgbRows(target, source, region)
                               : rasterSetArgbColumns(target, source, region);
}

} // namespace tarnel::jvm
