/*
 * Draws filled rectangles, bitmaps and styled horizontal lines into a one-bit, a four-level grey
 * or an RGB565 surface, according to the surface's kind. A drawing call first brings derived state
 * up to date through prepare, clips to clipBox_ and reports the clipped area as dirty, and then
 * writes pixels. Grey and colour surfaces share one path, in which a destination pixel is read as
 * RGB565, mixed with the pen and written back, while one-bit surfaces just set or clear bits.
 * Mixed results are remembered in blendCache_, which is valid for one pen colour and alpha and is
 * refilled after either changes.
 */
#include "ReScreenContext.h"

#include <algorithm>
#include <iterator>

namespace tarnel::jvm {

// Indexed by a glyph pixel's coverage, 0 to 255, and gives the level handed to the blend
// functions. Cache entries are numbered by the coverage before this lookup, so changing the table
// does not disturb the numbering.
const std::uint8_t kReContrastCurve[256] = {
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8,
    8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 19, 19, 19,
    20, 20, 21, 21, 22, 22, 23, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 30, 30, 31, 31, 32, 32, 33, 34, 34, 35, 36, 36,
    37, 38, 39, 39, 40, 41, 42, 43, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54, 56, 57, 59, 60, 62, 64, 66, 69, 72, 75, 79, 85, 95,
    159, 169, 175, 179, 182, 185, 188, 190, 192, 194, 195, 197, 198, 200, 201, 202, 203, 205, 206, 207, 208, 209, 210, 211, 211, 212, 213, 214, 215, 215, 216, 217,
    218, 218, 219, 220, 220, 221, 222, 222, 223, 223, 224, 224, 225, 226, 226, 227, 227, 228, 228, 229, 229, 230, 230, 231, 231, 231, 232, 232, 233, 233, 234, 234,
    235, 235, 235, 236, 236, 237, 237, 237, 238, 238, 238, 239, 239, 240, 240, 240, 241, 241, 241, 242, 242, 242, 243, 243, 243, 244, 244, 244, 245, 245, 245, 246,
    246, 246, 247, 247, 247, 247, 248, 248, 248, 249, 249, 249, 249, 250, 250, 250, 251, 251, 251, 251, 252, 252, 252, 252, 253, 253, 253, 253, 254, 254, 254, 255,
};

namespace {

// Shared by contexts that have no surface. Both start at zero, so a context built before
// reSetDisplaySize is called gets an empty clip until a surface is attached.
std::int32_t displayWidth = 0, displayHeight = 0;

// The RGB565 grey of each 2-bit level (0 white .. 3 black).
constexpr std::uint32_t kGreyToColour16[4] = {0xFFFF, 0xAD55, 0x52AA, 0x0000};

// Rounds the mean of the three channels to the nearest of four levels, inverted because 0 is
// white. A mean of 170 gives (510 + 127) / 255 = 2, hence level 1; means up to 42 give 3 and means
// from 213 give 0. The four colours of kGreyToColour16 map back to their own levels, so reading
// and rewriting an untouched grey pixel does not alter it.
std::uint32_t levelOf565(std::uint32_t v) {
    std::uint32_t argb = reRgb565ToArgb(v);
    std::uint32_t mean = (((argb >> 16) & 0xFF) + ((argb >> 8) & 0xFF) + (argb & 0xFF)) / 3;
    return 3 - (mean * 3 + 127) / 255;
}

// Ninths of 255, rounded to nearest. The sub-pixel filter's weights add up to 9, so its sum
// indexes this table directly.
constexpr std::int32_t kNinths[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};

// The pixel iterator's paint for the context's pen.
RePaint paintOf(const ReDrawState& state, bool skipBackground) {
    RePaint paint;
    paint.colour = state.colour;
    paint.level = state.alpha;
    paint.background = state.background;
    paint.curve = kReContrastCurve;
    paint.skipBackground = skipBackground;
    return paint;
}

} // namespace

// Contexts copy these values, so an existing one keeps its old size until attachSurface runs on it
// without a surface.
void reSetDisplaySize(std::int32_t width, std::int32_t height) {
    displayWidth = width;
    displayHeight = height;
}

// Both end points belong to the line, hence the + 1 in the sizes; a single point makes a 1 by 1
// rectangle. With dirty {2, 2, 3, 3} and a line from (6, 4) to (1, 4), the ends are swapped and
// the result is {1, 2, 6, 3}.
void reRectUnionLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, ReDirtyRect& dirty) {
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    // An empty rectangle is replaced, since its stale position would otherwise stretch the union.
    if (dirty.width <= 0 || dirty.height <= 0) {
        dirty = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        return;
    }
    std::int32_t right = std::max(dirty.x + dirty.width - 1, x1), bottom = std::max(dirty.y + dirty.height - 1, y1);
    dirty.x = std::min(dirty.x, x0);
    dirty.y = std::min(dirty.y, y0);
    dirty.width = right - dirty.x + 1;
    dirty.height = bottom - dirty.y + 1;
}

ReScreenContext* reCreateScreenContext(ReStatus& status, ReFontManager* fontManager) {
    auto* context = new ReScreenContext(fontManager);
    status = context != nullptr ? re::ok : re::noMemory;
    return context;
}

// A column holds one bit per pixel, padded to whole 32-bit words: a height of 176 needs 6 words,
// or 24 bytes.
ReScreenContext::ReScreenContext(ReFontManager* fontManager)
    : ReDrawContext(fontManager), rowPixels_(displayWidth), height_(displayHeight),
      columnBytes_((displayHeight + 31) / 32 * 4) {}

// The dimensions come from surface(), so the surface must already be in place; kind is merely
// recorded.
void ReScreenContext::attachSurface(std::int32_t kind) {
    if (ReScreenSurface* s = surface()) {
        rowPixels_ = s->width;
        height_ = s->height;
        columnBytes_ = s->columnBytes;
    } else {
        rowPixels_ = displayWidth;
        height_ = displayHeight;
        columnBytes_ = (displayHeight + 31) / 32 * 4;
    }
    targetKind_ = kind;
    changed(rechange::surface);
}

// Recomputes just what the change bits call for, and returns at once while prepared_ is set. Code
// that uses clipBox_, colour565_ or the cache must run after it.
void ReScreenContext::prepare() {
    if (prepared_)
        return;
    if (changes_ & (rechange::surface | rechange::clip)) {
        clipBox_ = state_.clip;
        clipBox_.intersectWith({0, 0, rowPixels_, height_});
        if (ReScreenSurface* s = surface())
            clipBox_.intersectWith({0, 0, s->width, s->height});
    }
    // Cached results depend on the pen's colour and alpha. A new surface or clip leaves them
    // usable, because each entry also holds the destination colour it was computed for.
    if (changes_ & (rechange::colour | rechange::alpha)) {
        colour565_ = reArgbToRgb565(state_.colour);
        cacheValid_ = false;
    }
    if (changes_ & rechange::background)
        background565_ = std::int32_t(reArgbToRgb565(state_.background));
    changes_ = 0;
    prepared_ = true;
}

// A stale cache is refilled with the colour over itself in every entry.
void ReScreenContext::ensureCache() {
    // An entry keeps the result in its high half and the destination in its low half. Multiplying
    // by 0x10001 puts the pen in both, so 0xF800 becomes 0xF800F800: a true entry at any level,
    // since a colour over itself is unchanged. Zeroed entries would instead claim that black stays
    // black.
    if (!cacheValid_) {
        std::fill(std::begin(blendCache_), std::end(blendCache_), colour565_ * 0x10001u);
        cacheValid_ = true;
    }
}

// The hit test compares the destination alone, so a given entry must stand for one level. Callers
// keep to this by numbering entries by coverage, with 255 for solid drawing; sub-pixel windows use
// the entries above 255. The destination d must fit in 16 bits.
std::uint32_t ReScreenContext::blend(std::uint32_t d, std::int32_t level, int entry) {
    ensureCache();
    std::uint32_t& e = blendCache_[entry];
    if ((e & 0xFFFF) == d)
        return e >> 16;
    std::uint32_t result = reArgbToRgb565(reBlendArgb(state_.colour, reRgb565ToArgb(d), state_.alpha, level));
    e = (result << 16) | d;
    return result;
}

// The screens' pixels as RGB565: a grey buffer is read and written through
// the 16-bit colour its level stands for.
std::uint32_t ReScreenContext::get565(const ReScreenSurface& s, std::int32_t x, std::int32_t y) const {
    // Grey pixels run down the columns, four to a byte with the topmost in the low bits: y = 5 is
    // in byte 1 of its column, shifted by 2. Other kinds are read as rows of little-endian 16-bit
    // pixels.
    if (s.kind == ReSurfaceKind::Grey) {
        std::uint8_t b = s.pixels[std::size_t(x) * std::size_t(s.columnBytes) + std::size_t(y / 4)];
        return kGreyToColour16[(b >> ((y % 4) * 2)) & 3];
    }
    const std::uint8_t* p = s.pixels + std::size_t(y) * std::size_t(s.rowStride) + std::size_t(x) * 2;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

// On a grey surface the colour is rounded to one of four levels, so reading it back may give a
// different value.
void ReScreenContext::put565(ReScreenSurface& s, std::int32_t x, std::int32_t y, std::uint32_t v) {
    if (s.kind == ReSurfaceKind::Grey) {
        std::uint8_t& b = s.pixels[std::size_t(x) * std::size_t(s.columnBytes) + std::size_t(y / 4)];
        int shift = (y % 4) * 2;
        b = std::uint8_t((b & ~(3 << shift)) | (levelOf565(v) << shift));
        return;
    }
    std::uint8_t* p = s.pixels + std::size_t(y) * std::size_t(s.rowStride) + std::size_t(x) * 2;
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Eight pixels of a column share a byte, lowest bit topmost, and a set bit is black: y = 10 is bit
// 2 of byte 1.
void ReScreenContext::setMono(ReScreenSurface& s, std::int32_t x, std::int32_t y, bool black) {
    std::uint8_t& b = s.pixels[std::size_t(x) * std::size_t(s.columnBytes) + std::size_t(y / 8)];
    if (black)
        b |= std::uint8_t(1 << (y % 8));
    else
        b &= std::uint8_t(~(1 << (y % 8)));
}

// The rectangle excludes its right and bottom edges while reRectUnionLine includes its end points,
// hence the - 1 on both. An empty rectangle must be skipped, as the swap there would turn it into
// a real area.
void ReScreenContext::grow(const ReRect& r) {
    if (ReScreenSurface* s = surface(); s != nullptr && s->dirty != nullptr && !r.isEmpty())
        reRectUnionLine(r.left, r.top, r.right - 1, r.bottom - 1, *s->dirty);
}

void ReScreenContext::fillRect(const ReRect& rect) {
    ReScreenSurface* s = surface();
    if (s == nullptr || s->pixels == nullptr)
        return;
    prepare();
    ReRect r = rect;
    r.intersectWith(clipBox_);
    if (r.isEmpty())
        return;
    grow(r);
    if (s->kind == ReSurfaceKind::Mono) {
        // A one-bit surface has no mixing: every colour but pure white draws black, and alpha is
        // ignored.
        const bool black = (state_.colour & 0xFFFFFF) != 0xFFFFFF;
        for (std::int32_t x = r.left; x < r.right; ++x)
            for (std::int32_t y = r.top; y < r.bottom; ++y)
                setMono(*s, x, y, black);
        return;
    }
    // A translucent fill uses entry 255, the same one as full glyph coverage. Over a uniform
    // background the blend is computed for the first pixel and then found in the cache.
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        for (std::int32_t x = r.left; x < r.right; ++x)
            put565(*s, x, y, state_.alpha == 255 ? colour565_ : blend(get565(*s, x, y), 255, 255));
}

void ReScreenContext::drawBitmap(const ReBitmap& bitmap, RePoint at) {
    ReScreenSurface* s = surface();
    if (s == nullptr || s->pixels == nullptr)
        return;
    prepare();
    // After clipping, x - at.x and y - at.y stay within the bitmap, which the direct row access
    // below relies on.
    ReRect r{at.x, at.y, at.x + bitmap.width, at.y + bitmap.height};
    r.intersectWith(clipBox_);
    if (r.isEmpty())
        return;
    grow(r);
    const bool packed = bitmap.isPacked();
    if (s->kind == ReSurfaceKind::Mono) {
        const bool black = (state_.colour & 0xFFFFFF) != 0xFFFFFF;
        if (bitmap.format == 0) {
            // Clear pixels are left as they are, so the surface shows through the glyph.
            for (std::int32_t x = r.left; x < r.right; ++x)
                for (std::int32_t y = r.top; y < r.bottom; ++y)
                    if (bitmap.getPixel(x - at.x, y - at.y))
                        setMono(*s, x, y, black);
            return;
        }
        // Packed one-bit bitmaps (the strike faces' glyphs): their set
        // pixels through the pixel iterator.
        if (!packed || bitmap.bitsPerPixel() != 1 || (bitmap.format & refmt::palette))
            return;
        RePaint paint = paintOf(state_, true);
        RePixelIterator it;
        if (!it.init(bitmap, at, &paint, &r))
            return;
        while (it.next())
            if (!it.isTransparent())
                setMono(*s, it.x, it.y, black);
        return;
    }
    const bool opaque = state_.alpha == 255;
    if (!packed && bitmap.format == 7 && s->kind == ReSurfaceKind::Rgb565) {
        // Coverage glyphs on the 16-bit screen: one cache compare per pixel
        // over a uniform background.
        ensureCache();
        // The loop reads blendCache_ without going through blend, so the cache must have been
        // refilled beforehand. Coverage 0 is skipped before any lookup.
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            const std::uint8_t* source = bitmap.data + std::size_t(y - at.y) * std::size_t(bitmap.stride) + (r.left - at.x);
            std::uint8_t* row = s->pixels + std::size_t(y) * std::size_t(s->rowStride) + std::size_t(r.left) * 2;
            for (std::int32_t x = r.left; x < r.right; ++x, row += 2) {
                // The source advances here and row in the loop header, so the skip below keeps the
                // two in step.
                const std::uint32_t v = *source++;
                if (v == 0)
                    continue;
                const std::uint32_t d = std::uint32_t(row[0]) | (std::uint32_t(row[1]) << 8);
                const std::uint32_t e = blendCache_[v];
                const std::uint32_t out = (e & 0xFFFF) == d ? e >> 16 : blend(d, kReContrastCurve[v], int(v));
                row[0] = std::uint8_t(out);
                row[1] = std::uint8_t(out >> 8);
            }
        }
        return;
    }
    if (!packed && (bitmap.format == 0 || bitmap.format == 3 || bitmap.format == 7 || bitmap.format == 63 ||
                    bitmap.format == 66 || bitmap.format == 295)) {
        // Looked up once for the whole bitmap; just the indexed format needs it.
        const ReColourTable* table = bitmap.format == 295 ? bitmap.colourTable() : nullptr;
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            for (std::int32_t x = r.left; x < r.right; ++x) {
                const std::int32_t bx = x - at.x, by = y - at.y;
                const std::uint32_t v = bitmap.getPixel(bx, by);
                std::uint32_t d = get565(*s, x, y);
                switch (bitmap.format) {
                case 0:
                    if (v)
                        put565(*s, x, y, opaque ? colour565_ : blend(d, 255, 255));
                    break;
                case 3:
                    // Multiplying by 17 spreads 0 to 15 over 0 to 255, so 8 becomes 136 and 15
                    // becomes 255. The entry number then agrees with that of an 8-bit glyph of
                    // equal coverage, and the two formats can share the cache.
                    if (v)
                        put565(*s, x, y, blend(d, kReContrastCurve[v * 17], int(v * 17)));
                    break;
                case 7:
                    if (v)
                        put565(*s, x, y, blend(d, kReContrastCurve[v], int(v)));
                    break;
                case 63: {
                    // The top byte is transparency, not opacity: 255 leaves the pixel untouched, 0
                    // draws at full level, and 64 gives level 191.
                    std::uint32_t t = v >> 24;
                    if (t != 255)
                        put565(*s, x, y, reArgbToRgb565(reBlendArgb(v & 0xFFFFFF, reRgb565ToArgb(d), state_.alpha, 255 - std::int32_t(t))));
                    break;
                }
                case 66: {
                    // The pixel's three sub-pixels (bits 4, 3, 2) and two neighbours on each side.
                    auto sub = [&](std::int32_t i) -> std::uint32_t {
                        std::int32_t px = i / 3;
                        if (px < 0 || px >= bitmap.width)
                            return 0;
                        return (bitmap.getPixel(px, by) >> (2 - i % 3)) & 1;
                    };
                    std::uint32_t window = 0;
                    // Collects seven sub-pixels, leftmost in bit 6, so the pixel's own three land
                    // in bits 4, 3 and 2. The test for negative i is needed because division
                    // truncates towards zero: -2 / 3 is 0, which would pass as column 0 with a
                    // wrong shift.
                    for (std::int32_t i = bx * 3 - 2; i <= bx * 3 + 4; ++i)
                        window = (window << 1) | (i < 0 ? 0 : sub(i));
                    if (window == 0)
                        break;
                    ensureCache();
                    // With colour and alpha fixed, the seven bits determine all three channel
                    // levels, so the window can number the entry. Non-zero windows occupy 257 to
                    // 383, clear of the coverage entries.
                    std::uint32_t& e = blendCache_[256 + window];
                    if ((e & 0xFFFF) == d) {
                        put565(*s, x, y, e >> 16);
                        break;
                    }
                    // Weighs five neighbouring sub-pixels 1, 2, 3, 2, 1 around the centre bit. For
                    // a lone full pixel, window 0011100, the middle one sums to 2 + 3 + 2 = 7 and
                    // gives 198, while the outer two sum to 6 and give 170, before the contrast
                    // curve.
                    auto levelAt = [&](int centre) {
                        static constexpr int kWeights[5] = {1, 2, 3, 2, 1};
                        int k = 0;
                        for (int j = 0; j < 5; ++j) {
                            int bit = centre + 2 - j;
                            if (bit >= 0 && ((window >> bit) & 1))
                                k += kWeights[j];
                        }
                        return std::int32_t(kReContrastCurve[kNinths[k]]);
                    };
                    std::uint32_t result = reArgbToRgb565(reBlendArgbSubpixel(state_.colour, reRgb565ToArgb(d), state_.alpha,
                                                                              levelAt(4), levelAt(3), levelAt(2)));
                    e = (result << 16) | d;
                    put565(*s, x, y, result);
                    break;
                }
                default: {   // 295: indices into the bitmap's colour table
                    // A missing table or an index beyond its count draws nothing; a negative count
                    // is treated as zero so that the unsigned comparison holds.
                    if (table == nullptr || v >= std::uint32_t(std::max(table->count, 0)))
                        break;
                    std::uint32_t c = table->colours[v];
                    // The top byte of a table colour is transparency too: 0xFF is skipped, and 0
                    // with an opaque pen is stored without reading the destination.
                    if ((c >> 24) == 0xFF)
                        break;
                    if ((c >> 24) == 0 && opaque)
                        put565(*s, x, y, reArgbToRgb565(c));
                    else
                        put565(*s, x, y, reArgbToRgb565(reBlendArgb(c, reRgb565ToArgb(d), 255, state_.alpha)));
                    break;
                }
                }
            }
        }
        return;
    }
    // Every other format, and packed bitmaps, through the pixel iterator.
    RePaint paint = paintOf(state_, state_.compositeMode == 1);
    RePixelIterator it;
    if (!it.init(bitmap, at, &paint, &r))
        return;
    const int bpp = bitmap.bitsPerPixel();
    while (it.next()) {
        if (it.isTransparent())
            continue;
        // These two shortcuts avoid reading the destination, which an opaque pen does not need
        // here. Other pixels are combined with it by toColour.
        if (opaque && bpp == 1 && packed && !(bitmap.format & refmt::palette)) {
            put565(*s, it.x, it.y, colour565_);
            continue;
        }
        if (opaque && bpp == 24) {
            put565(*s, it.x, it.y, reArgbToRgb565(it.value));
            continue;
        }
        put565(*s, it.x, it.y, reArgbToRgb565(it.toColour(reRgb565ToArgb(get565(*s, it.x, it.y)))));
    }
}

void ReScreenContext::drawLine(RePoint from, RePoint to, ReRect* dirty) {
    ReScreenSurface* s = surface();
    // Handles just styled horizontal lines on a surface; the base class draws the rest.
    if (state_.lineStyle == 0 || from.y != to.y || s == nullptr) {
        ReDrawContext::drawLine(from, to, dirty);
        return;
    }
    ReFixed w, h;
    getPenSize(w, h);
    // The pen height is 16.16 fixed point, rounded to nearest and at least 1: 0x18000 gives 2. The
    // band is centred on the line, so b = 3 covers from.y - 1 to from.y + 1, and its right edge x1
    // is excluded.
    const std::int32_t b = std::max(1, (h + 0x8000) >> 16);
    const std::int32_t x0 = std::min(from.x, to.x), x1 = std::max(from.x, to.x);
    ReRect band{x0, from.y - b / 2, x1, from.y - b / 2 + b};
    const std::uint32_t oldPattern = s->pattern[0];
    if (state_.lineStyle == 1 || state_.lineStyle == 3) {
        s->pattern[0] = s->pattern[1] = state_.lineStyle == 1 ? 0xFFFFFFFFu : 0x55555555u;
        // The surface's routine takes an inclusive end, hence x1 - 1; the length test keeps an
        // empty line from reaching it with its ends reversed.
        if (s->drawLine != nullptr && x1 > x0)
            s->drawLine(*s, x0, band.top, x1 - 1, band.top);
    } else {
        // Dashes of 2b with gaps of b, laid out on multiples of 3b rather than from the line's
        // start, so abutting lines continue one pattern. With x0 = 10 and b = 2 the loop starts at
        // 6, whose dash clips to nothing, and the first visible one covers 12 to 15. The 64-bit
        // counter cannot wrap near the largest coordinate.
        for (std::int64_t start = x0 - (x0 % (3 * b)); start < x1; start += 3 * b) {
            ReRect piece{std::int32_t(std::max<std::int64_t>(start, x0)), band.top,
                         std::int32_t(std::min<std::int64_t>(start + 2 * b, x1)), band.bottom};
            if (!piece.isEmpty())
                fillRect(piece);
        }
    }
    s->pattern[0] = s->pattern[1] = oldPattern;
    s->patternPhase = 0;
    // The caller receives the whole band, before clipping, in place of what the rectangle held.
    if (dirty != nullptr)
        *dirty = band;
}

} // namespace tarnel::jvm
