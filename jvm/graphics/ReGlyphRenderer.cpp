#include "ReGlyphRenderer.h"

#include "ReBitmapContext.h"
#include "ReFontManager.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

constexpr std::int32_t kColourCanvas = 0x3F;  // 32-bit colour

// Owns a canvas and a bitmap context on it, made with the scratch allocator
// installed around the context.
struct Canvas {
    ReFontManager* manager;
    ReBitmap* bitmap = nullptr;
    ReBitmapContext* context = nullptr;

    Canvas(ReFontManager* m) : manager(m) {}
    ~Canvas() {
        closeContext();
        reBitmapDestroy(bitmap);
    }
    void closeContext() {
        if (context != nullptr)
            reWithScratch(manager, [&] {
                delete context;
                return 0;
            });
        context = nullptr;
    }
    ReStatus make(std::int32_t format, std::int32_t width, std::int32_t height) {
        ReStatus status = re::ok;
        bitmap = reBitmapCreate(status, format, width, height, 0, nullptr);
        if (bitmap == nullptr)
            return status;
        context = reWithScratch(manager, [&] { return reCreateBitmapContext(manager, bitmap, nullptr); });
        return context != nullptr ? re::ok : re::noMemory;
    }
    void stamp(const ReBitmap& image, std::uint32_t colour, std::int32_t x, std::int32_t y) {
        context->setColour(colour);
        context->drawBitmap(image, {x, y});
    }
    // Hands the bitmap over.
    ReBitmap* take() {
        closeContext();
        ReBitmap* b = bitmap;
        bitmap = nullptr;
        return b;
    }
};

// A plain copy of a glyph image (unpacked when packed: the effects read it).
ReBitmap* copyOf(ReStatus& status, const ReBitmap& b) {
    ReBitmap* copy = reBitmapCreate(status, b.format, b.width, b.height, b.stride, b.data);
    return copy;
}

class ReEffectRenderer final : public ReGlyphRenderer {
public:
    ReStatus renderGlyph(ReFontManager* manager, ReGlyph& glyph, std::uint32_t wanted,
                         std::uint32_t& produced) override;

private:
    static ReStatus halo(ReFontManager* m, const ReBitmap& image, std::int32_t code, std::int32_t size,
                         std::uint32_t c1, std::uint32_t c2, bool subpixel, ReBitmap*& out);
    static ReStatus shadow(ReFontManager* m, const ReBitmap& image, std::int32_t code, std::int32_t size,
                           std::uint32_t c1, std::uint32_t c2, bool subpixel, ReBitmap*& out);
    static ReStatus bold(ReFontManager* m, const ReBitmap& image, std::int32_t size, bool subpixel, ReBitmap*& out);
};

// The canvas format for an image: colour canvases 32-bit; a sub-pixel
// image gives 4 bits for grey levels, else 1 bit (after it was turned back
// into plain pixels); others keep their format unpacked, 1 bit going to 4
// bits for grey levels.
std::int32_t canvasFormat(const ReBitmap& image, bool colour, bool grey) {
    if (colour)
        return kColourCanvas;
    if (image.format & refmt::subpixel)
        return grey ? 3 : 0;
    const std::int32_t format = image.format & ~refmt::packed;
    return format == 0 && grey ? 3 : format;
}

ReStatus ReEffectRenderer::halo(ReFontManager* m, const ReBitmap& source, std::int32_t code, std::int32_t size,
                                std::uint32_t c1, std::uint32_t c2, bool subpixel, ReBitmap*& out) {
    const bool colour = code == 0x300 || code == 0xA00, grey = code == 0x200;
    const std::int32_t r = std::max(size / 22, 1);
    ReStatus status = re::ok;
    const ReBitmap* image = &source;
    ReBitmap* plain = nullptr;
    std::int32_t s = 1;
    if (subpixel && !colour && !grey) {
        if ((plain = copyOf(status, source)) == nullptr || (status = plain->fromSubpixel()) != re::ok) {
            reBitmapDestroy(plain);
            return status;
        }
        image = plain;
        s = 3;
    }
    Canvas canvas(m);
    status = canvas.make(canvasFormat(source, colour, grey), image->width + 2 * r * s, image->height + 2 * r);
    if (status == re::ok) {
        std::uint32_t haloColour = 0, inner = 0;
        switch (code) {
        case 0x100: haloColour = 0; inner = 0xFFFFFF; break;
        case 0x200: haloColour = 0xAAAAAA; inner = 0; break;
        case 0x300: haloColour = c1; inner = c2; break;
        case 0xA00: haloColour = c1; inner = c2; break;
        default: haloColour = 0; inner = 0; break;
        }
        for (std::int32_t i = -r; i <= r; ++i)
            for (std::int32_t j = -r; j <= r; ++j)
                if (i * i + j * j <= r * r && (i != 0 || j != 0))
                    canvas.stamp(*image, haloColour, (r + j) * s, r + i);
        if (code == 0xA00) {
            ReBitmap& b = *canvas.bitmap;
            for (std::int32_t y = 0; y < b.height; ++y)
                for (std::int32_t x = 0; x < b.width; ++x)
                    if ((b.getPixel(x, y) >> 24) == 0)
                        b.setPixel(x, y, (haloColour & 0xFFFFFF) | 0x7F000000u);
        }
        canvas.stamp(*image, inner, r * s, r);
        if (code == 0x400 || code == 0x500) {
            const std::int32_t o = code == 0x400 ? -r : r;
            ReBitmap& b = *canvas.bitmap;
            ReBitmap* lit = reBitmapCreate(status, b.format, b.width, b.height, 0, nullptr);
            if (lit != nullptr) {
                auto set = [&](std::int32_t x, std::int32_t y) {
                    return x >= 0 && y >= 0 && x < b.width && y < b.height && b.getPixel(x, y) != 0;
                };
                for (std::int32_t y = 0; y < b.height; ++y)
                    for (std::int32_t x = 0; x < b.width; ++x) {
                        std::uint32_t v = b.getPixel(x, y);
                        if (v == 0)
                            continue;
                        if (set(x + o, y + o) && !set(x - o, y - o))
                            v /= 2;
                        lit->setPixel(x, y, v);
                    }
                canvas.closeContext();
                reBitmapDestroy(canvas.bitmap);
                canvas.bitmap = lit;
            }
        }
    }
    reBitmapDestroy(plain);
    if (status == re::ok)
        out = canvas.take();
    return status;
}

ReStatus ReEffectRenderer::shadow(ReFontManager* m, const ReBitmap& source, std::int32_t code, std::int32_t size,
                                  std::uint32_t c1, std::uint32_t c2, bool subpixel, ReBitmap*& out) {
    const bool colour = code == 0x700 || code == 0x900;
    const std::int32_t b = std::max(size / 16, 2);
    RePoint a{b, 0}, sep{b - 1, 1}, c{0, b};
    if (code == 0x800 || code == 0x900) {
        a = {0, 0};
        sep = {1, 1};
        c = {b, b};
    }
    ReStatus status = re::ok;
    const ReBitmap* image = &source;
    ReBitmap* plain = nullptr;
    std::int32_t s = 1;
    if (subpixel && !colour) {
        if ((plain = copyOf(status, source)) == nullptr || (status = plain->fromSubpixel()) != re::ok) {
            reBitmapDestroy(plain);
            return status;
        }
        image = plain;
        s = 3;
    }
    Canvas canvas(m);
    status = canvas.make(canvasFormat(source, colour, false), image->width + b * s, image->height + b);
    if (status == re::ok) {
        const std::uint32_t glyphColour = colour ? c1 : 0, shadowColour = colour ? c2 : 0x555555;
        canvas.stamp(*image, shadowColour, c.x * s, c.y);
        canvas.stamp(*image, 0xFFFFFF, sep.x * s, sep.y);
        canvas.stamp(*image, glyphColour, a.x * s, a.y);
    }
    reBitmapDestroy(plain);
    if (status == re::ok)
        out = canvas.take();
    return status;
}

ReStatus ReEffectRenderer::bold(ReFontManager* m, const ReBitmap& source, std::int32_t size, bool subpixel,
                                ReBitmap*& out) {
    const std::int32_t n = std::max(size / 16, 1);
    ReStatus status = re::ok;
    const ReBitmap* image = &source;
    ReBitmap* plain = nullptr;
    std::int32_t s = 1;
    if (subpixel) {
        if ((plain = copyOf(status, source)) == nullptr || (status = plain->fromSubpixel()) != re::ok) {
            reBitmapDestroy(plain);
            return status;
        }
        image = plain;
        s = 3;
    }
    Canvas canvas(m);
    status = canvas.make(image->format & ~refmt::packed, image->width + n * s, image->height);
    if (status == re::ok) {
        canvas.stamp(*image, 0, n * s, 0);
        canvas.context->setColour(0);
        for (std::int32_t i = 0; i < n * s; ++i) {
            RePixelIterator it;
            if (!it.init(*image, {i, 0}, nullptr, nullptr)) {
                status = re::noMemory;
                break;
            }
            std::int32_t row = -1, previous = 0;
            while (it.next()) {
                if (it.y != row) {
                    row = it.y;
                    previous = it.x;
                    canvas.context->drawPixel({it.x, it.y});
                    continue;
                }
                const std::int32_t gap = it.x - previous - 1;
                previous = it.x;
                if (gap >= 1 && gap <= n * s)
                    continue;
                canvas.context->drawPixel({it.x, it.y});
            }
        }
    }
    reBitmapDestroy(plain);
    if (status == re::ok)
        out = canvas.take();
    return status;
}

ReStatus ReEffectRenderer::renderGlyph(ReFontManager* manager, ReGlyph& glyph, std::uint32_t wanted,
                                       std::uint32_t& produced) {
    produced = 0;
    ReBitmap* image = glyph.bitmap;
    if (image == nullptr || image->isColour())
        return re::ok;
    const ReFontKey* key = glyph.fontKey();
    const std::int32_t size = key != nullptr ? key->spec.sizes.size : 16;
    const std::uint32_t c1 = key != nullptr ? key->spec.sizes.colour1 : 0;
    const std::uint32_t c2 = key != nullptr ? key->spec.sizes.colour2 : 0;
    const std::int32_t code = std::int32_t(wanted & reeffect::codeMask);
    const bool subpixel = (image->format & refmt::subpixel) != 0;
    const bool haloFamily = (code >= 0x100 && code <= 0x500) || code == 0xA00;
    const bool shadowFamily = code >= 0x600 && code <= 0x900;
    ReBitmap* made = nullptr;
    ReStatus status = re::ok;
    if (wanted & reeffect::bold) {
        status = bold(manager, *image, size, subpixel, made);
        if (status == re::ok)
            produced = wanted;
    } else if (haloFamily || shadowFamily) {
        status = haloFamily ? halo(manager, *image, code, size, c1, c2, subpixel, made)
                            : shadow(manager, *image, code, size, c1, c2, subpixel, made);
        if (status == re::ok)
            produced = std::uint32_t(code);
    }
    if (status != re::ok || made == nullptr) {
        produced = 0;
        return status;
    }
    if (subpixel && !(made->format & refmt::subpixel) && made->format == 0) {
        if ((status = made->toSubpixel()) != re::ok) {
            reBitmapDestroy(made);
            produced = 0;
            return status;
        }
    }
    glyph.setBitmap(made);
    return re::ok;
}

} // namespace

ReGlyphRendererList::~ReGlyphRendererList() {
    for (std::int32_t i = 0; i < renderers.count(); ++i)
        delete renderers.as<ReGlyphRenderer*>()[i];
}

ReGlyphRendererList* reCreateGlyphRendererList(ReStatus& status) {
    auto* list = new ReGlyphRendererList;
    if (list == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    ReGlyphRenderer* effects = new ReEffectRenderer;
    if (effects == nullptr || list->renderers.append(&effects) != re::ok) {
        delete effects;
        delete list;
        status = re::noMemory;
        return nullptr;
    }
    status = re::ok;
    return list;
}

void reDestroyGlyphRendererList(ReGlyphRendererList* list) { delete list; }

ReStatus reRenderGlyph(ReGlyphRendererList* list, ReFontManager* manager, ReGlyph& glyph, std::uint32_t wanted,
                       std::uint32_t& produced) {
    produced = 0;
    if (wanted == 0 || list == nullptr)
        return re::ok;
    for (std::int32_t i = 0; i < list->renderers.count() && wanted != 0; ++i) {
        std::uint32_t p = 0;
        const ReStatus status = list->renderers.as<ReGlyphRenderer*>()[i]->renderGlyph(manager, glyph, wanted, p);
        produced |= p;
        wanted &= ~p;
        if (status != re::ok)
            return status;
    }
    return re::ok;
}

} // namespace tarnel::jvm
