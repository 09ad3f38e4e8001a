// Glyph grid fitting: moves the points of a stroke-font glyph outline so
// that its vertical extent snaps to the baseline, the x-line or the em box,
// its width to whole pixel steps, and runs of equally spaced horizontal
// strokes to an even pitch. Nothing comes from the font file: each
// character gets a hint class from its script and a small table, and each
// size a fitting record of reference lines (`ReHintSize`). All positions
// are 26.6 pixels with y growing downwards.
#pragma once

#include "ReOutline.h"

#include <cstdint>

namespace tarnel::jvm {

// Hint class flags.
namespace rehint {
constexpr std::int32_t horizontal = 0x1, coarse = 0x2, coarser = 0x4, widthFromHeight = 0x8, forceScale = 0x10,
                       vertical = 0x20, evenHeight = 0x40, baseZone = 0x80, xLineZone = 0x100,
                       roundedXLine = 0x200, aboveBase = 0x400, centredOnBase = 0x800, stems = 0x1000,
                       emBox = 0x2000;
} // namespace rehint

struct ReHintInput {
    ReFixed pixelSize = 0;
    ReFixed aspect = 0;
    std::int32_t penLeft = 0, penTop = 0, penRight = 0, penBottom = 0;
    std::int32_t emHeight = 105;
    std::int32_t baseline = 26;
    std::int32_t ascenderLine = 108;
    std::int32_t xLine = 86;
    std::int32_t renderMode = 1;
    std::int32_t xTolerance = 35, yTolerance = 35;
    std::int32_t boxLeft = 12, boxTop = 116, boxRight = 100, boxBottom = 16;
};

struct ReHintSize {
    ReTransform transform;       // design (16.16) to pixels (16.16)
    std::int32_t emHeight = 0;
    std::int32_t baselinePosition = 0;
    ReRect emBox;
    std::int32_t xLinePosition = 0;
    std::int32_t roundedXLine = 0;
    std::int32_t renderMode = 1;
    std::int32_t xTolerance = 0, yTolerance = 0;

    void build(const ReHintInput& input);
};

// The flags and the fitted box of the base glyph (for marks).
struct ReHint {
    std::int32_t flags = 0;
    ReRect base;
};

std::int32_t reHintClass(std::int32_t codePoint);
// Fits `outline` in place; the fitted box {xmin, ymin, xmax, ymax} goes to
// `fitted` when given.
void reGridFit(ReOutline& outline, const ReHintSize& size, const ReHint& hint, ReRect* fitted);

} // namespace tarnel::jvm
