// The engine's blits: blitter choice of the base engine, drawBitmap with
// tiling and tileBitmap.
#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/RowTransfer.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

// 15 minus the code with its four bits reversed: the same operation on
// inverted bits, for column-major sources.
constexpr std::uint32_t kRopRemapColumnMajor[16] = {15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8, 0};

} // namespace

std::uint32_t ropForSource(std::uint32_t code, const PixelBuffer& source) {
    return source.isRowMajor() ? code & 15 : kRopRemapColumnMajor[code & 15];
}

std::int32_t RasterEngine::blitMode(PixelBuffer*, PixelBuffer* alphaBitmap) { return alphaBitmap ? -97 : -99; }

// The plain copy and the sixteen raster operations.
bool RasterEngine::hasOperation(std::int32_t mode) const { return mode == -99 || (mode >= 0 && mode <= 15); }

Blitter* RasterEngine::createPaintBlitter(std::int32_t mode, BitmapPaint& paint) {
    return createBlitter(mode, paint.image(), paint.alpha());
}

Blitter* RasterEngine::createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap) {
    (void)alphaBitmap;
    const std::uint32_t engineBits = bitsPerPixelOfFormat(s_.format);
    const bool columnMajorEngine = !(s_.format & 0x80);
    if (mode == -99) {
        if (!source || source->format() != s_.format)
            return nullptr;
        return blitterSlot().emplace<CopyBlitter>();
    }
    if (mode >= 0 && mode <= 15) {
        if (!source)
            return nullptr;
        const SpanConverter convert = spanConverterFor(source->bitsPerPixel(), engineBits);
        if (!convert)
            return nullptr;
        auto* b = blitterSlot().emplace<RopBlitter>(ropForSource(static_cast<std::uint32_t>(mode), *source));
        b->setSourceConverter(convert, columnMajorEngine ? ~0u : 0u, columnMajorEngine ? 0u : ~0u);
        return b;
    }
    return unsupportedBlitter();
}

void RasterEngine::tileBitmap(std::int32_t mode, PixelBuffer* source, const RasterRect& rect, RasterPoint origin,
                              PixelBuffer* alphaBitmap) {
    if (!source || source->width() == 0 || source->height() == 0) {
        fail(kRasterIllegalArgument);
        return;
    }
    const std::int64_t w = source->width(), h = source->height();
    std::int64_t sx = (std::int64_t(rect.x) - origin.x) % w, sy = (std::int64_t(rect.y) - origin.y) % h;
    if (sx < 0)
        sx += w;
    if (sy < 0)
        sy += h;
    drawBitmap(mode, source, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), rect, alphaBitmap);
}

namespace {

// A bitmap turned to the engine's orientation in scratch memory: the
// rectangle (x, y, w, h) of `buffer` transposed so that its lines run the
// other way. Only packed depths (1 to 8 bits) can be turned.
// The memory comes from the native heap: the row transfer that reads it
// opens the one scratch arena itself.
struct Turned {
    std::uint8_t* memory = nullptr;
    std::int32_t stride = 0;
    std::uint64_t bytes = 0;
    Turned() = default;
    Turned(const Turned&) = delete;
    Turned& operator=(const Turned&) = delete;
    ~Turned() { rasterServices().nativeFree(memory); }
};

bool turn(PixelBuffer& buffer, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Turned& out) {
    const std::uint32_t bits = buffer.bitsPerPixel();
    if (bits == 0 || bits > 8 || buffer.isRowMajor())
        return false;
    // The buffer is column-major: its lines are columns x .. x + w - 1, and
    // the turned rows are y .. y + h - 1.
    const std::int64_t rowBits = w * bits;
    out.stride = static_cast<std::int32_t>(((rowBits + 31) / 32) * 4);
    out.bytes = std::uint64_t(out.stride) * std::uint64_t(h);
    out.memory = static_cast<std::uint8_t*>(rasterServices().nativeAlloc(out.bytes ? out.bytes : 1));
    if (!out.memory)
        return false;
    std::fill_n(out.memory, out.bytes, std::uint8_t(0));
    for (std::int64_t c = 0; c < w; ++c) {
        std::uint32_t block = 0;
        const std::uint8_t* line = buffer.lineAddress(static_cast<std::uint32_t>(x + c), &block);
        if (!line)
            return false;
        // Pixel y + r of column c goes to pixel c of row r.
        for (std::int64_t r = 0; r < h; ++r) {
            const std::uint64_t sbit = std::uint64_t(y + r) * bits;
            if (sbit / 8 >= buffer.stride())
                return false;
            const std::uint32_t v = (line[sbit / 8] >> (sbit % 8)) & ((1u << bits) - 1);
            const std::uint64_t dbit = std::uint64_t(c) * bits;
            out.memory[std::uint64_t(r) * out.stride + dbit / 8] |= std::uint8_t(v << (dbit % 8));
        }
    }
    return true;
}

} // namespace

void RasterEngine::drawBitmap(std::int32_t mode, PixelBuffer* source, std::int32_t sx, std::int32_t sy,
                              const RasterRect& rect, PixelBuffer* alphaBitmap) {
    Blitter* blitter = createBlitter(mode, source, alphaBitmap);
    if (!blitter) {
        fail(kRasterIllegalArgument);
        return;
    }
    if (blitter == unsupportedBlitter())
        return;
    RasterRect r = rect;
    if (!rectIntersect(r, s_.clip) || !pass_.pixels)
        return;
    markDirty(r);
    const bool rowMajor = s_.format & 0x80;
    const std::uint32_t bits = bitsPerPixelOfFormat(s_.format);
    const std::uint64_t bytes = std::uint64_t(s_.stride) * std::uint64_t(rowMajor ? s_.height : s_.width);
    if (!source) {
        const RasterRect d = rowMajor ? r : RasterRect{r.y, r.x, r.height, r.width};
        blitter->blitRows({}, nullptr, nullptr, {pass_.pixels, s_.stride, bits, d.x, d.y, d.width, d.height});
        return;
    }
    const std::int64_t srcW = source->width(), srcH = source->height();
    if (srcW <= 0 || srcH <= 0) {
        fail(kRasterIllegalArgument);
        return;
    }
    // The source origin repeats with the source.
    sx = static_cast<std::int32_t>(((std::int64_t(sx) % srcW) + srcW) % srcW);
    sy = static_cast<std::int32_t>(((std::int64_t(sy) % srcH) + srcH) % srcH);
    // One composite: destination piece `d` from source pixel (px, py).
    const auto composite = [&](const RasterRect& d, std::int64_t px, std::int64_t py) {
        RowTransfer transfer(rowMajor);
        transfer.setDestinationMemory(pass_.pixels, s_.stride, bits, bytes);
        transfer.setBlitter(blitter);
        Turned turnedSource, turnedAlpha;
        // Inputs of the other orientation are turned into scratch rows, which
        // start at their own (0, 0) for the piece.
        const auto attach = [&](RowTransfer::Input which, PixelBuffer& input, Turned& turned) {
            if (bool(input.isRowMajor()) == rowMajor) {
                transfer.setInput(which, &input, static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
                return true;
            }
            if (!turn(input, px, py, d.width, d.height, turned))
                return false;
            transfer.setInputMemory(which, turned.memory, turned.stride, input.bitsPerPixel(), turned.bytes, 0, 0);
            return true;
        };
        if (!attach(RowTransfer::kSource, *source, turnedSource) ||
            (alphaBitmap && !attach(RowTransfer::kAlpha, *alphaBitmap, turnedAlpha))) {
            fail(kRasterIllegalArgument);
            return false;
        }
        const std::int32_t status = transfer.run(d);
        if (status) {
            fail(status);
            return false;
        }
        return true;
    };
    const std::int64_t offX = std::int64_t(r.x) - rect.x, offY = std::int64_t(r.y) - rect.y;
    if (srcW - sx >= rect.width && srcH - sy >= rect.height) {
        composite(r, sx + offX, sy + offY);
        return;
    }
    // Tiling: bands top to bottom, tiles left to right, each as large as the
    // rest of the source row or column allows and cut at r's edges.
    std::int64_t py = (sy + offY) % srcH;
    for (std::int64_t y = r.y; y < r.bottom();) {
        const std::int64_t bandH = std::min(srcH - py, r.bottom() - y);
        std::int64_t px = (sx + offX) % srcW;
        for (std::int64_t x = r.x; x < r.right();) {
            const std::int64_t tileW = std::min(srcW - px, r.right() - x);
            const RasterRect piece{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                   static_cast<std::int32_t>(tileW), static_cast<std::int32_t>(bandH)};
            if (!composite(piece, px, py))
                return;
            x += tileW;
            px = 0;
        }
        y += bandH;
        py = 0;
    }
}

} // namespace tarnel::jvm
