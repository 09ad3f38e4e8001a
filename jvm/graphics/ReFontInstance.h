// ReFontInstance and ReFontContext.
//
// A font instance is one face of an installed font file. The base holds
// what every face shares: its own spec (style, scripts, family), the size
// record it was last prepared for, the values derived from it (pixel size,
// aspect, the shape and direction transforms, the writing direction) and
// the font metrics; `prepare` turns a request into these and lets the
// driver derive its own per-size values (`prepareSize`). The drivers supply
// the glyphs.
//
// A font context names a font for text code: a request bound to the font
// manager, with the instance chosen for it (resolved lazily, again when the
// request or the installed fonts change) and the keys it remembers for the
// glyph cache. A context never owns its instance.
#pragma once

#include "ReGlyph.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontManager;

struct ReFontMetrics {
    std::int32_t height = 0, ascent = 0, maxAscent = 0, descent = 0, maxDescent = 0;
    std::int32_t underlineOffset = 0, underlineThickness = 0, leading = 0, underlineOverhang = 0;
    std::int32_t spaceAdvance = 0, maxAdvance = 0;
    bool operator==(const ReFontMetrics&) const = default;
};

namespace reinstflag {
constexpr std::uint8_t scalable = 0x1, synthesisedSpaces = 0x2, kerning = 0x4, excluded = 0x8;
} // namespace reinstflag

// Writing directions of a prepared instance.
namespace redir {
constexpr std::int32_t leftToRight = 0, topToBottom = 1, rightToLeft = 2, bottomToTop = 3, other = 4;
} // namespace redir

class ReFontInstance : public RePoolObject {
public:
    ReFontInstance() = default;
    virtual ~ReFontInstance() = default;
    ReFontInstance(const ReFontInstance&) = delete;
    ReFontInstance& operator=(const ReFontInstance&) = delete;

    virtual void prepareSize(ReFontManager* manager) = 0;
    virtual ReGlyph* loadGlyph(ReStatus& status, ReFontManager* manager, std::int32_t codePoint, std::int32_t fx,
                               std::int32_t fy, std::uint32_t& effectsDone) = 0;
    virtual bool hasGlyph(std::int32_t codePoint) = 0;
    virtual void clearPending() = 0;
    // Every size is available: the record unchanged.
    virtual void nearestSize(const ReSizeRecord& requested, ReSizeRecord& out) { out = requested; }

    // Prepares the instance for request `request`; whether anything changed.
    bool prepare(const ReFontSpec& request, ReFontManager* manager);

    // The face's own spec (the size record in it is unused).
    ReFontSpec spec;
    ReSizeRecord sizeRecord;
    ReFixed pixelSize = 0;
    ReFixed aspect = 0;
    ReTransform shapeTransform;
    ReTransform directionTransform;
    std::int32_t direction = redir::leftToRight;
    ReFontMetrics metrics;
    std::uint8_t flags = reinstflag::scalable;
    std::int32_t preparedCount = 0;
};

// The instance text drawing uses when no font is available.
class ReNullFontInstance final : public ReFontInstance {
public:
    void prepareSize(ReFontManager*) override {}
    ReGlyph* loadGlyph(ReStatus& status, ReFontManager*, std::int32_t, std::int32_t, std::int32_t,
                       std::uint32_t&) override {
        status = re::notFound;
        return nullptr;
    }
    bool hasGlyph(std::int32_t) override { return false; }
    void clearPending() override {}
};

class ReFontContext {
public:
    explicit ReFontContext(ReFontManager* manager = nullptr);
    ReFontContext(const ReFontContext&) = default;
    ReFontContext& operator=(const ReFontContext&) = default;

    void setSpec(const ReFontSpec& spec);
    void setSize(std::int32_t size);
    const ReFontSpec& spec() const { return spec_; }
    ReFontManager* fontManager() const { return manager_; }

    // The instance to use for `codePoint` (0: any); none without manager or font.
    ReFontInstance* instance(std::int32_t codePoint = 0);
    void fontMetrics(ReFontMetrics& out);
    // Copies the glyph's metrics (all zero on failure); the status.
    ReStatus glyphMetrics(std::int32_t codePoint, ReGlyphMetrics& out, bool allowFallback);

private:
    friend class ReFontManager;
    ReFontManager* manager_;
    ReFontSpec spec_;
    ReFontInstance* instance_ = nullptr;
    std::int32_t instanceCount_ = 0;
    ReFontKey* key_ = nullptr;
    std::int32_t keyGeneration_ = 0;
    std::int32_t fontsGeneration_ = 0;
    ReFontInstance* fallbackInstance_ = nullptr;
    ReFontKey* fallbackKey_ = nullptr;
    std::int32_t fallbackCount_ = 0;

    void forgetKeys() {
        key_ = nullptr;
        fallbackInstance_ = nullptr;
        fallbackKey_ = nullptr;
    }
};

} // namespace tarnel::jvm
