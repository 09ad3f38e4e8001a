// Text drawing and measuring: `reDrawText` lays a UTF-16 string out with a
// font context into clusters (single characters for Latin-1 and CJK
// ideographs, shaped clusters for everything else), fetches their glyphs
// with replacement-character fallback, applies kerning, letter spacing and
// tab stops, advances a pen along the baseline (in any of four directions,
// rotated, or along a path outline with every glyph turned to the path),
// stops at a width or character limit, draws underline, strike-through and
// overline, and reports where it ended. Without a drawing context it only
// measures.
#pragma once

#include "ReDrawContext.h"
#include "ReFontInstance.h"
#include "ReString.h"

#include <cstdint>

namespace tarnel::jvm {

class ReOutline;

constexpr std::int32_t kReNoLimit = 0x7FFFFFFF;
// The status of text on a path that ran past the path's end.
constexpr ReStatus kRePastPathEnd = re::cutToCapacity;

struct ReTextPathOptions {
    ReOutline* pathOutline = nullptr;
    ReFixed pathStart = 0;
    std::int32_t baselineShift = 0;
    ReFixed rotation = 0;
    ReFixed spaceAdvance = 0;
    std::uint8_t useSpaceAdvance = 0;
    std::uint8_t kerningOverride = 0;
};

struct ReTextOptions {
    std::int32_t maxWidth = kReNoLimit;
    std::int32_t maxChars = kReNoLimit;
    // 0 logical order; 1 laid out from the end toward the start; 2 stored in
    // visual order.
    std::int32_t textOrder = 0;
    std::int32_t fitMode = 0;
    std::int32_t letterSpacing = 0;
    std::int32_t start = 0;
    std::int32_t end = kReNoLimit;
    ReTextPathOptions* path = nullptr;
    std::uint8_t reserved = 0;
    std::uint8_t showControls = 1;
    std::uint8_t decorationsOnInk = 0;
};

// Twelve words: end point (relative to the origin), ink bounds (absolute),
// units that fit, pen after the last cluster (relative), units processed,
// absolute pen position of the last cluster.
struct ReTextResult {
    std::int32_t endX = 0, endY = 0;
    ReRect ink;
    std::int32_t fitUnits = 0;
    std::int32_t penX = 0, penY = 0;
    std::int32_t processed = 0;
    std::int32_t lastX = 0, lastY = 0;
};

// Decorations word: byte 0 underline, byte 1 strike-through, byte 2 overline;
// style 0 none, 1 solid, 2 dashed, 3 dotted.
constexpr std::uint32_t reDecorations(std::uint8_t underline, std::uint8_t strike, std::uint8_t overline) {
    return std::uint32_t(underline) | std::uint32_t(strike) << 8 | std::uint32_t(overline) << 16;
}

// Draws (or with a null context measures) `text` at `originX`, `originY`;
// answers the horizontal advance in pixels. Status 5 when text on a path
// runs past its end (what fits is drawn), glyph and shaper errors as they
// come. A path outline is in 26.6 points relative to the origin.
std::int32_t reDrawText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                        const ReString& text, std::int32_t originX, std::int32_t originY, const ReTextOptions* options,
                        ReTextResult* result, std::uint32_t decorations, const ReRect* clear);

// A read-only text over UTF-16 units the caller owns.
class ReConstText final : public ReString {
public:
    ReConstText(const std::uint16_t* units, std::int32_t length) : units_(units) { length_ = length < 0 ? 0 : length; }
    std::uint16_t* data() override { return const_cast<std::uint16_t*>(units_); }
    const std::uint16_t* data() const override { return units_; }
    std::int32_t capacity() const override { return length_; }
    ReStatus replace(std::int32_t, std::int32_t, const void*, std::int32_t, int) override { return re::notDone; }

private:
    const std::uint16_t* units_;
};

// Fits a text into the options' maximum width by cutting characters at the
// front (mode 1 with the ellipsis before the kept text, mode 3 without) or at
// the end (any other non-zero mode, the ellipsis after it). The font
// manager's ellipsis character 0xFFFF means none.
std::int32_t reShortenText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                           const ReString& text, std::int32_t originX, std::int32_t originY,
                           const ReTextOptions& options, ReTextResult* result, std::uint32_t decorations,
                           const ReRect* clear);

// Measures `count` units with the context's font and default options; the
// pen position after them (relative) when asked. Without a font manager the
// status is RE+10 and the answer 0.
std::int32_t reMeasureChars(const ReFontContext& font, ReStatus& status, const std::uint16_t* units,
                            std::int32_t count, RePoint* pen, ReTextResult* result);

// Draws the decorations from `start` to `end` (16.16 points on the
// baseline); without a context the bounds only grow by their boxes.
void reDrawTextDecorations(ReDrawContext* context, const ReFontInstance& instance, std::uint32_t decorations,
                           RePoint start, RePoint end, ReRect& bounds);

} // namespace tarnel::jvm
