/*
 * Draws into a surface of 16-bit RGB565 pixels. Points, plain lines and blended fills go through
 * plotAlpha, which picks a direct write, a blend or nothing, and then through plotDashed, which
 * applies and turns the dash pattern kept in the engine record. Anti-aliased lines and thin arcs
 * go through blendAA instead, and opaque fills, moves and inversions are handed to the raster
 * services. Where the optional alpha mask is marked, this follows the pixel writes. For block
 * copies, blitMode names a mode and createBlitter builds the object for it.
 */
#include "jvm/raster/RasterEngine16.h"

#include "jvm/raster/ArcPath.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/SpanOps.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

void RasterEngine16::initRecord(EngineRecord& record, std::int32_t width, std::int32_t height) {
    // Padding to an even pixel count makes the byte stride a multiple of four: width 5 becomes 6
    // pixels, or 12 bytes. The sum needs 64 bits, as the largest width plus 1 overflows 32.
    const std::int64_t even = (std::int64_t(std::max(width, 0)) + 1) & ~std::int64_t(1);
    initEngineRecord(record, EngineClass::Rgb565, kFormatRgb565, width, height, saturate32(even * 2));
    record.colourWord = rgbToRgb565(0x000000);
    record.backColourWord = rgbToRgb565(0xFFFFFF);
}

void RasterEngine16::setColour(std::uint32_t rgb) { s_.colourWord = rgbToRgb565(rgb); }
std::uint32_t RasterEngine16::colour() const { return rgb565ToRgb(s_.colourWord); }
void RasterEngine16::setBackColour(std::uint32_t rgb) { s_.backColourWord = rgbToRgb565(rgb); }
std::uint32_t RasterEngine16::backColour() const { return rgb565ToRgb(s_.backColourWord); }

std::uint32_t RasterEngine16::pixel(std::int32_t x, std::int32_t y) const {
    if (!pass_.pixels || x < 0 || y < 0 || x >= s_.width || y >= s_.height)
        return 0;
    return rgb565ToRgb(*at(x, y));
}

// The pattern turns once per call, even when the bit is clear, so a gap pixel still uses up its
// place in the pattern.
void RasterEngine16::plotDashed(std::uint16_t* p, std::uint32_t value) {
    if (s_.dashState & 1)
        *p = static_cast<std::uint16_t>(value);
    rotateDash(1);
}

void RasterEngine16::blendPixel(std::uint16_t* p) {
    const std::int32_t a = s_.alpha, c = static_cast<std::int32_t>(s_.colourWord), o = *p;
    const auto channel = [&](int shift, std::int32_t mask) {
        const std::int32_t old = (o >> shift) & mask, col = (c >> shift) & mask;
        // Moves the old channel towards the colour by a/256, rounding down: old 0, colour 31 and a
        // = 128 give 3968 >> 8 = 15. Even a = 255 would only reach 30, so plotAlpha has to write
        // opaque pixels directly.
        return (old + (((col - old) * a) >> 8)) & mask;
    };
    plotDashed(p, static_cast<std::uint32_t>((channel(11, 0x1F) << 11) | (channel(5, 0x3F) << 5) | channel(0, 0x1F)));
}

void RasterEngine16::plotAlpha(std::uint16_t* p) {
    // With alpha 0 neither the pixel nor the dash state changes; in the other two cases the dash
    // turns once, inside plotDashed.
    if (s_.alpha == 255)
        plotDashed(p, s_.colourWord);
    else if (s_.alpha != 0)
        blendPixel(p);
}

void RasterEngine16::runAlpha(std::uint16_t* p, std::int64_t n, std::int64_t step) {
    for (std::int64_t i = 0; i <= n; ++i, p += step)
        plotAlpha(p);
}

void RasterEngine16::plot(std::int32_t x, std::int32_t y) {
    // plotAlpha writes through its pointer unchecked, so the test must come first. It uses the
    // surface size, not the clip, and a rejected point does not turn the dash.
    if (!pass_.pixels || x < 0 || y < 0 || x >= s_.width || y >= s_.height)
        return;
    plotAlpha(at(x, y));
    if (pass_.alphaMask)
        pass_.alphaMask->markPixel(x, y);
}

void RasterEngine16::hline(std::int32_t x1, std::int32_t x2, std::int32_t y) {
    if (!pass_.pixels)
        return;
    // Nothing is clipped here, so the whole run must lie on the surface. Both ends are drawn,
    // starting at x1, and the dash follows that direction: 7 to 3 plots 7, 6, 5, 4, 3.
    runAlpha(at(x1, y), std::abs(std::int64_t(x2) - x1), x2 >= x1 ? 1 : -1);
    if (pass_.alphaMask)
        pass_.alphaMask->markHLine(x1, x2, y);
}

void RasterEngine16::vline(std::int32_t x, std::int32_t y1, std::int32_t y2) {
    if (!pass_.pixels)
        return;
    runAlpha(at(x, y1), std::abs(std::int64_t(y2) - y1), y2 >= y1 ? pitch() : -pitch());
    if (pass_.alphaMask)
        pass_.alphaMask->markVLine(x, y1, y2);
}

void RasterEngine16::fillArea(const RasterRect& r) {
    if (!pass_.pixels || r.empty())
        return;
    if (s_.alpha == 255) {
        rasterServices().fillC16(at(0, r.y), static_cast<std::uint32_t>(pitch()), static_cast<std::uint32_t>(r.x),
                                 static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height),
                                 s_.colourWord);
        if (pass_.alphaMask)
            pass_.alphaMask->markRect(r);
        return;
    }
    // The blended fill reuses hline, which honours the dash and marks the mask. A solid pattern
    // prevents holes in the rectangle, and restoring the state keeps the fill from shifting the
    // pattern of later lines.
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 0xFFFFFFFF;
    for (std::int64_t y = r.y; y < r.bottom(); ++y)
        hline(r.x, static_cast<std::int32_t>(r.right() - 1), static_cast<std::int32_t>(y));
    s_.dashState = saved;
}

void RasterEngine16::line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    if (!pass_.pixels)
        return;
    // The mask index of a pixel is x + y * mask step.
    std::int64_t maskStep = pass_.alphaMask ? pass_.alphaMask->bytesPerRow() : 0;
    // A 1-bit mask packs eight pixels into a byte, so 12 bytes per row give a step of 96, and
    // pixel (5, 2) has index 197.
    if (pass_.alphaMask && pass_.alphaMask->depth() == 1)
        maskStep *= 8;
    walkClippedLine(x1, y1, x2, y2, [&](std::int64_t x, std::int64_t y) {
        plotAlpha(at(x, y));
        if (pass_.alphaMask)
            pass_.alphaMask->markIndex(x + y * maskStep);
    });
}

void RasterEngine16::blendAA(std::int64_t x, std::int64_t y, std::uint32_t weight) {
    // The weight already includes the engine alpha, and the dash is neither read nor turned. No
    // bounds are tested, so callers check the position first.
    std::uint16_t* p = at(x, y);
    *p = static_cast<std::uint16_t>(lerpRgb565(weight, *p, s_.colourWord));
    if (pass_.alphaMask)
        pass_.alphaMask->markPixelAA(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), weight);
}

void RasterEngine16::lineAA(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    const std::int64_t dx = std::int64_t(x2) - x1, dy = std::int64_t(y2) - y1;
    // Horizontal, vertical and exactly diagonal lines hit whole pixels at each step, so there is
    // no fraction to share between two neighbours.
    if (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) {
        RasterEngine::lineAA(x1, y1, x2, y2);
        return;
    }
    if (!pass_.pixels)
        return;
    const std::uint32_t v = s_.alpha * 65536u / 255u;
    const bool xMajor = std::abs(dx) > std::abs(dy);
    // The clip widens by one line across the major axis for clipping only.
    const RasterRect real = s_.clip;
    // Each step touches two neighbouring pixels across the line, so a line just outside the clip
    // can still reach its edge row or column. Without the margin that part would be lost.
    s_.clip = xMajor ? RasterRect{real.x, real.y - 1, real.width, real.height + 2}
                     : RasterRect{real.x - 1, real.y, real.width + 2, real.height};
    const std::uint32_t dashState = s_.dashState;
    const std::int32_t dashAdvance = s_.dashAdvance;
    std::int32_t slope = 0;
    // Afterwards the endpoints are 16.16 fixed point, and slope is the minor change per major
    // step. The clip and dash fields are restored before the result is tested, so the early return
    // leaves them unchanged too.
    const std::int32_t r = clipLine(x1, y1, x2, y2, slope, true);
    s_.clip = real;
    s_.dashState = dashState;
    s_.dashAdvance = dashAdvance;
    if (r <= 0)
        return;
    const auto insideRows = [&](std::int64_t row) {
        return static_cast<std::uint64_t>(row - real.y) < static_cast<std::uint64_t>(real.height);
    };
    const auto insideColumns = [&](std::int64_t column) {
        return static_cast<std::uint64_t>(column - real.x) < static_cast<std::uint64_t>(real.width);
    };
    std::int64_t major = xMajor ? x1 >> 16 : y1 >> 16;
    const std::int64_t majorEnd = xMajor ? x2 >> 16 : y2 >> 16;
    const std::int64_t dir = majorEnd >= major ? 1 : -1;
    std::int64_t minor = xMajor ? y1 : x1;
    for (std::int64_t i = 0, n = std::abs(majorEnd - major); i <= n; ++i, major += dir, minor += slope) {
        const std::int64_t m = minor >> 16;
        const std::uint32_t f = static_cast<std::uint32_t>(minor & 0xFFFF);
        // The fraction splits v between the pair: f = 0x4000 with v = 65536 gives 49151 and 16384.
        // Negative positions work too: -0.25 gives m = -1 and f = 0xC000, so pixel 0 gets the
        // larger share.
        const std::uint32_t w0 = ((0xFFFFu - f) * std::uint64_t(v)) >> 16, w1 = (f * std::uint64_t(v)) >> 16;
        if (xMajor) {
            if (insideRows(m))
                blendAA(major, m, w0);
            if (insideRows(m + 1))
                blendAA(major, m + 1, w1);
        } else {
            if (insideColumns(m))
                blendAA(m, major, w0);
            if (insideColumns(m + 1))
                blendAA(m + 1, major, w1);
        }
    }
}

void RasterEngine16::strokeArc(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep) {
    if (s_.strokeWidth > 1 || !hasMode(kModeAntialias)) {
        RasterEngine::strokeArc(arena, path, start, sweep);
        return;
    }
    if (!pass_.pixels)
        return;
    const std::uint32_t v = s_.alpha * 65536u / 255u;
    std::int32_t n = 0;
    const RasterPoint* pts = path.points(&n);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t px = pts[i].x, py = pts[i].y;
        const std::int32_t oct = path.octant(px, py);
        // In the steep octants y is kept and the exact x is computed, so the pixel pair lies side
        // by side; in the others the pair lies one above the other.
        const bool steep = oct == 2 || oct == 3 || oct == 6 || oct == 7;
        const std::int64_t d = steep ? path.exactX(py, px) : path.exactY(px, py);
        const std::int64_t base = d >> 16;
        const std::uint32_t f = static_cast<std::uint32_t>(d & 0xFFFF);
        const std::uint32_t w0 = ((0xFFFFu - f) * std::uint64_t(v)) >> 16, w1 = (f * std::uint64_t(v)) >> 16;
        const std::int64_t x0 = steep ? base : px, y0 = steep ? py : base;
        const std::int64_t x1 = steep ? base + 1 : px, y1 = steep ? py : base + 1;
        if (outcode(x0, y0) == 0)
            blendAA(x0, y0, w0);
        if (outcode(x1, y1) == 0)
            blendAA(x1, y1, w1);
    }
}

void RasterEngine16::putRgb(const RasterRect& r, std::int32_t scanLength, const std::uint32_t* px) {
    if (!pass_.pixels)
        return;
    // scanLength counts pixels, not bytes. The 64-bit j keeps j * scanLength from overflowing, and
    // a negative width becomes an empty row.
    for (std::int64_t j = 0; j < r.height; ++j)
        argbToRgb565Row(px + j * scanLength, at(r.x, r.y + j), std::size_t(std::max(r.width, 0)));
    if (pass_.alphaMask)
        pass_.alphaMask->markRect(r);
}

void RasterEngine16::shadeSpan(std::int32_t x1, std::int32_t x2, std::int32_t line, std::uint32_t c1,
                               std::uint32_t c2) {
    const std::int64_t left = s_.clip.x, right = s_.clip.right() - 1;
    if (!pass_.pixels || x2 < left || x1 > right || line < s_.clip.y || line >= s_.clip.bottom())
        return;
    std::uint16_t* row = at(0, line);
    if (x1 == x2) {
        row[x1] = static_cast<std::uint16_t>(rgbToRgb565(c1));
        return;
    }
    std::int64_t ch[3], step[3];
    // Channels are 8.23 fixed point. Rounding unit down lets the ramp end slightly short of c2 but
    // not beyond it, so channels stay within 0 to 255 and need no clamping.
    const std::int64_t unit = (std::int64_t(1) << 23) / (std::int64_t(x2) - x1);
    for (int k = 0; k < 3; ++k) {
        const std::int64_t a = (c1 >> (16 - 8 * k)) & 0xFF, b = (c2 >> (16 - 8 * k)) & 0xFF;
        ch[k] = a << 23;
        step[k] = (b - a) * unit;
    }
    std::int64_t x = x1;
    // The steps of the clipped columns are still added, so the visible part keeps the colours of
    // the full span.
    if (x < left) {
        for (int k = 0; k < 3; ++k)
            ch[k] += step[k] * (left - x);
        x = left;
    }
    for (const std::int64_t end = std::min<std::int64_t>(x2, right); x <= end; ++x) {
        // The 8-bit value sits in bits 23 to 30, and each shift moves its top bits to their 565
        // place: red 200 becomes 0xC800, or 25 in five bits.
        row[x] = static_cast<std::uint16_t>(((ch[0] >> 15) & 0xF800) | ((ch[1] >> 20) & 0x07E0) | (ch[2] >> 26));
        for (int k = 0; k < 3; ++k)
            ch[k] += step[k];
    }
}

bool RasterEngine16::moveArea(const RasterRect& r, std::int32_t dx, std::int32_t dy) {
    if (!pass_.pixels || r.empty())
        return false;
    rasterServices().copyC16(at(0, r.y), static_cast<std::uint32_t>(pitch()), static_cast<std::uint32_t>(r.x),
                             at(0, std::int64_t(r.y) + dy), static_cast<std::uint32_t>(pitch()),
                             static_cast<std::uint32_t>(std::int64_t(r.x) + dx), static_cast<std::uint32_t>(r.width),
                             static_cast<std::uint32_t>(r.height));
    if (pass_.alphaMask)
        pass_.alphaMask->markRect({r.x + dx, r.y + dy, r.width, r.height});
    return true;
}

void RasterEngine16::invertArea(const RasterRect& r) {
    if (!pass_.pixels || r.empty())
        return;
    rasterServices().invertC16(at(0, r.y), static_cast<std::uint32_t>(pitch()), static_cast<std::uint32_t>(r.x),
                               static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height));
}

std::int32_t RasterEngine16::blitMode(PixelBuffer*, PixelBuffer* alphaBitmap) {
    // An 8-bit alpha bitmap selects -91 whatever the engine alpha is. Otherwise alpha 255 gives a
    // copy mode and a lower one a blend.
    if (alphaBitmap)
        return alphaBitmap->format() == kFormatAlpha8 ? -91 : s_.alpha == 255 ? -97 : -93;
    return s_.alpha == 255 ? -99 : -94;
}

// Every copy, expansion, tint and blend down to -93, and the 8-bit alpha
// blend -91.
bool RasterEngine16::hasOperation(std::int32_t mode) const {
    return (mode >= -99 && mode <= -93) || mode == -91 || RasterEngine::hasOperation(mode);
}

// Returns null when a mode has no blitter for the given depths. A missing bitmap counts as depth
// 0, so the tests for 1 or 16 bits also reject a null source.
Blitter* RasterEngine16::createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap) {
    const std::uint32_t sb = source ? source->bitsPerPixel() : 0;
    const std::uint32_t ab = alphaBitmap ? alphaBitmap->bitsPerPixel() : 0;
    const bool mono = sb == 1, colour = sb == 16;
    const std::uint32_t a = s_.alpha;
    // Source converter of a 1-bit or 16-bit source with the given colours.
    const auto withSource = [&](SpanBlitter* b, std::uint32_t set, std::uint32_t clear) {
        b->setSourceConverter(mono ? expandMonoTo16 : shiftedWordCopy, set, clear);
        return b;
    };
    const auto copy = [&]() -> Blitter* {
        if (mono)
            return withSource(blitterSlot().emplace<CopyBlitter>(), 0x0000, 0xFFFF);
        if (colour)
            return blitterSlot().emplace<FastCopy16Blitter>();
        return RasterEngine::createBlitter(-99, source, alphaBitmap);
    };
    const auto expand = [&]() -> Blitter* {
        if (!mono)
            return nullptr;
        return withSource(blitterSlot().emplace<CopyBlitter>(), s_.colourWord, s_.backColourWord);
    };
    const auto constantBlend = [&]() -> Blitter* {
        if (!mono && !colour)
            return nullptr;
        // For a = 128 the weights are 32897 and 32640, for a = 255 they are 65536 and 1.
        return withSource(blitterSlot().emplace<Blend16Blitter>(Blend16Blitter::kConstant, a * 257 + 1, 65536 - a * 257),
                          0x0000, 0xFFFF);
    };
    const auto alphaCopy = [&]() -> Blitter* {
        if (!alphaBitmap)
            return copy();
        if (!mono && !colour)
            return nullptr;
        if (ab == 1) {
            auto* b = withSource(blitterSlot().emplace<MaskedCopyBlitter>(), 0x0000, 0xFFFF);
            b->setAlphaConverter(expandMonoTo16, 0xFFFF, 0);
            return b;
        }
        if (ab == 4) {
            auto* b = withSource(blitterSlot().emplace<Blend16Blitter>(Blend16Blitter::kNibble, 0, 0), 0x0000, 0xFFFF);
            b->setAlphaDepth(4);
            return b;
        }
        return nullptr;
    };
    // The last term lifts 255 to exactly 65536, full weight in 16-bit fixed point, while 0 stays 0
    // and 127 gives 32639.
    const std::uint32_t weight = a * 257 + (a >> 7);
    switch (mode) {
    case -99: return copy();
    case -98: return expand();
    case -97: return alphaCopy();
    case -96:
        if (!alphaBitmap)
            return expand();
        if (!mono || ab != 1)
            return nullptr;
        {
            auto* b = withSource(blitterSlot().emplace<MaskedCopyBlitter>(), s_.colourWord, s_.backColourWord);
            b->setAlphaConverter(expandMonoTo16, 0xFFFF, 0);
            return b;
        }
    case -95: return blitterSlot().emplace<Tint16Blitter>(s_.colourWord, a);
    case -94: return constantBlend();
    case -93: {
        if (!alphaBitmap)
            return constantBlend();
        if (a == 255)
            return alphaCopy();
        if ((!mono && !colour) || (ab != 1 && ab != 4))
            return nullptr;
        auto* b = withSource(blitterSlot().emplace<Blend16Blitter>(Blend16Blitter::kAlpha4, weight, 0), 0x0000, 0xFFFF);
        b->setAlphaDepth(4);
        // A 1-bit mask is widened to nibbles of 0 or 15, so the same 4-bit blend serves both alpha
        // depths.
        b->setAlphaConverter(ab == 1 ? expandMonoTo4 : shiftedWordCopy, 0xFF, 0);
        return b;
    }
    case -91: {
        if (!alphaBitmap)
            return constantBlend();
        if ((!mono && !colour) || ab != 8)
            return nullptr;
        auto* b = withSource(blitterSlot().emplace<Blend16Blitter>(Blend16Blitter::kAlpha8, weight, 0), 0x0000, 0xFFFF);
        b->setAlphaDepth(8);
        return b;
    }
    default: return RasterEngine::createBlitter(mode, source, alphaBitmap);
    }
}

} // namespace tarnel::jvm
