// Blitters: the blitter classes behind the engines' blit modes.
//
// Each is a SpanBlitter whose span operation combines converted source and
// alpha words with destination words; the fast 16-bit copy and the colour
// tint work on the whole rectangle instead. One blitter exists at a time, in
// the slot `blitterSlot` returns; `unsupportedBlitter` is the marker for
// modes an engine ignores.
#pragma once

#include "jvm/raster/Blitter.h"

#include <cstdint>

namespace tarnel::jvm {

class CopyBlitter : public SpanBlitter {
public:
    void spanOp(const std::uint32_t* s, const std::uint32_t*, std::uint32_t* d, std::uint32_t count) override;
};

// Raster operation: each destination bit becomes bit (2 s + d) of the code.
class RopBlitter : public SpanBlitter {
public:
    explicit RopBlitter(std::uint32_t code) : code_(code & 15) {}
    void spanOp(const std::uint32_t* s, const std::uint32_t*, std::uint32_t* d, std::uint32_t count) override;

private:
    std::uint32_t code_;
};

// D = (S AND A) OR (D AND NOT A).
class MaskedCopyBlitter : public SpanBlitter {
public:
    void spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) override;
};

// D = (D AND NOT A) OR (A AND (bg XOR (diff AND S))).
class MaskedColourBlitter : public SpanBlitter {
public:
    MaskedColourBlitter(std::uint32_t foreground, std::uint32_t background)
        : background_(background), diff_(foreground != background ? ~0u : 0u) {}
    void spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) override;

private:
    std::uint32_t background_, diff_;
};

// RGB565 blends: constant weights, per-pixel 4-bit or 8-bit alpha.
class Blend16Blitter : public SpanBlitter {
public:
    enum Kind { kConstant, kNibble, kAlpha4, kAlpha8 };
    Blend16Blitter(Kind kind, std::uint32_t weightSource, std::uint32_t weightDestination)
        : kind_(kind), ws_(weightSource), wd_(weightDestination) {}
    void spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) override;

private:
    Kind kind_;
    std::uint32_t ws_, wd_;
};

// Whole-rectangle 16-bit copy through the raster copy export.
class FastCopy16Blitter : public Blitter {
public:
    void blitRows(const BlitBuffers&, const BlitSource* source, const BlitSource*,
                  const BlitTarget& destination) override;
};

// The foreground blended into the destination rectangle.
class Tint16Blitter : public Blitter {
public:
    Tint16Blitter(std::uint32_t colour565, std::uint32_t alpha) : colour_(colour565), alpha_(alpha) {}
    void blitRows(const BlitBuffers&, const BlitSource*, const BlitSource*, const BlitTarget& destination) override;

private:
    std::uint32_t colour_, alpha_;
};

class PixelBuffer;

// The raster operation code for a source: column-major sources take the
// same operation on inverted bits.
std::uint32_t ropForSource(std::uint32_t code, const PixelBuffer& source);

// Storage of the one live blitter.
using BlitterSlot = BlitterSlotOf<96, 16>;
BlitterSlot& blitterSlot();
Blitter* unsupportedBlitter();

} // namespace tarnel::jvm
