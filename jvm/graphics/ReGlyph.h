// ReGlyph and ReFontKey: the two kinds of entry of the glyph cache.
//
// A font key is a copied font request with a use count; every cached glyph
// made for the key holds one use, so a key is never evicted while it has
// glyphs. A glyph is a character's bitmap (or none, for spaces) with its
// metrics: where the bitmap's top-left corner lies relative to the pen, the
// advance and the size; `extra` keeps the unrotated metrics of a glyph made
// for another text direction. A kerning glyph also reads its face's kerning
// data for the preceding character.
//
// Cache budgets count the memory sizes below (156 per key; 56 or 76 per
// glyph, plus its bitmap's data and 20 for the bitmap record), never sizeof,
// so they are the same on every host.
#pragma once

#include "ReBitmap.h"
#include "ReCache.h"
#include "ReFontSpec.h"
#include "ReStream.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontKey final : public ReCacheEntry {
public:
    explicit ReFontKey(const ReFontSpec& spec) : spec(spec) {}
    ReFontSpec spec;
    std::int32_t uses = 0;

    const void* key() const override { return &spec; }
    std::int32_t keySize() const override { return 136; }
    std::int32_t memorySize() const override { return 156; }
    std::int32_t isInUse() const override { return uses; }
    bool matches(const void* key) const override { return spec == *static_cast<const ReFontSpec*>(key); }
    void acquire() { ++uses; }
    void release() { --uses; }
};

struct ReGlyphMetrics {
    std::int32_t originX = 0, originY = 0, advance = 0, width = 0, height = 0;
    bool operator==(const ReGlyphMetrics&) const = default;
};

namespace reglyphflag {
constexpr std::uint8_t pinned = 0x1, fromFallback = 0x2;
} // namespace reglyphflag

class ReGlyph : public ReCacheEntry {
public:
    // The cache key: {code, font key}.
    struct Key {
        std::int32_t code;
        const ReFontKey* fontKey;
    };

    // Takes `bitmap` (a bitmap without pixel bytes is freed) and `extra`.
    ReGlyph(ReBitmap* bitmap, const ReGlyphMetrics& metrics, ReGlyphMetrics* extra);
    ~ReGlyph() override;

    const void* key() const override { return &key_; }
    std::int32_t keySize() const override { return 8; }
    std::int32_t memorySize() const override;
    std::int32_t isInUse() const override { return flags & reglyphflag::pinned; }
    bool matches(const void* key) const override;
    // The kerning in pixels after the preceding character: 0.
    virtual std::int32_t kerning(std::int32_t preceding) const;

    // Gives the glyph to `key` (one use each way) and marks it as taken
    // from a fallback font.
    ReFontKey* moveToKey(ReFontKey* key);
    // Sets the key the glyph belongs to, taking one use of it.
    void attach(std::int32_t code, ReFontKey* key);
    // Replaces the image, keeping it centred where the old one was.
    void setBitmap(ReBitmap* bitmap);
    void pin() { flags |= reglyphflag::pinned; }
    void unpin() { flags &= std::uint8_t(~reglyphflag::pinned); }

    std::int32_t code() const { return key_.code; }
    ReFontKey* fontKey() const { return const_cast<ReFontKey*>(key_.fontKey); }

    ReBitmap* bitmap = nullptr;
    ReGlyphMetrics metrics;
    ReGlyphMetrics* extra = nullptr;
    std::uint8_t flags = 0;

private:
    Key key_{-1, nullptr};
};

// Reads a kerning record: u8 group count; per group u8 range count, u8
// single count, the ranges {u16 first, u16 end}, the ascending singles, and
// a signed byte amount. The amount of the first group that holds the
// preceding character, or 0.
std::int32_t reKerningAmount(const ReStreamReader& reader, std::int32_t position, std::int32_t preceding,
                             ReStatus& status);

// A glyph with kerning data at `position` of its face. Stroke faces give
// the amount in 1/128 of the size, strike faces in pixels.
class ReKerningGlyph final : public ReGlyph {
public:
    enum class Unit { Size128, Pixels };
    ReKerningGlyph(ReBitmap* bitmap, const ReGlyphMetrics& metrics, ReGlyphMetrics* extra,
                   const ReStreamReader& reader, std::int32_t position, Unit unit)
        : ReGlyph(bitmap, metrics, extra), reader_(reader), position_(position), unit_(unit) {}
    std::int32_t memorySize() const override { return ReGlyph::memorySize(); }
    std::int32_t kerning(std::int32_t preceding) const override;

private:
    ReStreamReader reader_;
    std::int32_t position_;
    Unit unit_;
};

} // namespace tarnel::jvm
