/*
 * Supplies the pixel arithmetic of the blit modes. The span classes rewrite `count` destination
 * words in place from source words and, in some classes, mask or alpha data; with no source they
 * leave the destination alone. The 16-bit copy and the tint bypass spans and hand a whole
 * rectangle to a helper. What a blitter does is fixed by the codes, weights or colours given to
 * its constructor.
 */
#include "jvm/raster/Blitters.h"

#include "jvm/raster/RasterServices.h"
#include "jvm/raster/SpanOps.h"

namespace tarnel::jvm {

// The shared slot has 96 bytes, so a class that outgrows it has to fail here at compile time
// instead of overrunning the slot.
static_assert(sizeof(CopyBlitter) <= 96 && sizeof(RopBlitter) <= 96 && sizeof(MaskedCopyBlitter) <= 96 &&
              sizeof(MaskedColourBlitter) <= 96 && sizeof(Blend16Blitter) <= 96 && sizeof(FastCopy16Blitter) <= 96 &&
              sizeof(Tint16Blitter) <= 96 && sizeof(FormatSpanBlitter) <= 96);

void CopyBlitter::spanOp(const std::uint32_t* s, const std::uint32_t*, std::uint32_t* d, std::uint32_t count) {
    if (!s)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        d[i] = s[i];
}

void RopBlitter::spanOp(const std::uint32_t* s, const std::uint32_t*, std::uint32_t* d, std::uint32_t count) {
    if (!s)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t S = s[i], D = d[i];
        std::uint32_t r = 0;
        // Each code bit switches on one of the four combinations of S and D: code 6 gives (S & ~D)
        // | (~S & D), which is XOR.
        if (code_ & 8)
            r |= S & D;
        if (code_ & 4)
            r |= S & ~D;
        if (code_ & 2)
            r |= ~S & D;
        if (code_ & 1)
            r |= ~S & ~D;
        d[i] = r;
    }
}

void MaskedCopyBlitter::spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d,
                               std::uint32_t count) {
    if (!s)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Without a mask every bit counts as selected, which turns this into a plain copy.
        const std::uint32_t m = a ? a[i] : ~0u;
        d[i] = (s[i] & m) | (d[i] & ~m);
    }
}

void MaskedColourBlitter::spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d,
                                 std::uint32_t count) {
    if (!s)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t m = a ? a[i] : ~0u;
        // A set source bit yields the complement of the background bit while diff_ is all ones.
        // With equal colours diff_ is 0, so the background is written for either source value.
        d[i] = (d[i] & ~m) | (m & (background_ ^ (diff_ & s[i])));
    }
}

void Blend16Blitter::spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) {
    if (!s)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a);
    // Only kConstant can work without `a`; the per-pixel kinds then leave the destination
    // unchanged.
    switch (kind_) {
    case kConstant: blendConstant16Span(s, d, count, ws_, wd_); break;
    case kNibble:
        if (a)
            blendNibble16Span(s, bytes, d, count);
        break;
    case kAlpha4:
        if (a)
            blendAlpha4Span(s, bytes, d, count, ws_);
        break;
    case kAlpha8:
        if (a)
            blendAlpha8Span(s, bytes, d, count, ws_);
        break;
    }
}

void FastCopy16Blitter::blitRows(const BlitBuffers&, const BlitSource* source, const BlitSource*,
                                 const BlitTarget& dst) {
    // The end of the source span is computed in 64 bits: x 300 plus width 20 needs 640 row bytes.
    if (!source || dst.width <= 0 || dst.height <= 0 || source->x < 0 ||
        (std::int64_t(source->x) + dst.width) * 2 > std::int64_t(source->rowBytes))
        return;
    // Strides are passed in 16-bit pixels, not bytes, so 640 becomes 320.
    rasterServices().copyC16(
        reinterpret_cast<const std::uint16_t*>(source->pixels + std::int64_t(source->y) * source->stride),
        static_cast<std::uint32_t>(source->stride / 2), static_cast<std::uint32_t>(source->x),
        reinterpret_cast<std::uint16_t*>(dst.pixels + std::int64_t(dst.y) * dst.stride),
        static_cast<std::uint32_t>(dst.stride / 2), static_cast<std::uint32_t>(dst.x),
        static_cast<std::uint32_t>(dst.width), static_cast<std::uint32_t>(dst.height));
}

void Tint16Blitter::blitRows(const BlitBuffers&, const BlitSource*, const BlitSource*, const BlitTarget& dst) {
    // Alpha must not exceed 255, or wd wraps. Alpha 255 gives the weights 65536 and 1, alpha 0
    // gives 1 and 65536.
    const std::uint32_t wc = alpha_ * 257 + 1, wd = 65536 - alpha_ * 257;
    const std::uint32_t r = (colour_ >> 11) & 0x1F, g = (colour_ >> 5) & 0x3F, b = colour_ & 0x1F;
    tintArea16(dst.pixels, dst.stride, dst.x, dst.y, dst.width, dst.height, wd, r * wc, g * wc, b * wc);
}

namespace {

// Draws nothing: the marker of modes an engine ignores.
class UnsupportedBlitter : public Blitter {
public:
    void blitRows(const BlitBuffers&, const BlitSource*, const BlitSource*, const BlitTarget&) override {}
};

UnsupportedBlitter unsupported;
BlitterSlot slot;

} // namespace

BlitterSlot& blitterSlot() { return slot; }
Blitter* unsupportedBlitter() { return &unsupported; }

} // namespace tarnel::jvm
