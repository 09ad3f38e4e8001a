// ReGlyphCache: the two-level cache of the font manager.
//
// `keys` holds font keys within 4096 bytes (at least two); `generation`
// moves whenever a key was evicted or the cache was emptied, so font
// contexts know when a key they remember may be gone. `glyphs` holds glyphs
// within 28,672 bytes, indexed by the character code in 1009 buckets;
// pinned glyphs are never evicted. Glyphs made with per-call x and y
// offsets are not cached: the last 24 of them live in a ring.
#pragma once

#include "ReFontInstance.h"

#include <cstdint>
#include <limits>

namespace tarnel::jvm {

// A per-call offset that is not given.
constexpr std::int32_t kReNoOffset = std::numeric_limits<std::int32_t>::min();

class ReGlyphCache {
public:
    static constexpr std::int32_t kKeyBytes = 4096;
    static constexpr std::int32_t kGlyphBytes = 0x7000;
    static constexpr std::int32_t kBuckets = 1009;
    static constexpr std::int32_t kRing = 24;

    ReGlyphCache() : keys(kKeyBytes, 2, true), glyphs(kGlyphBytes, 0, true) {}
    ~ReGlyphCache();
    ReGlyphCache(const ReGlyphCache&) = delete;
    ReGlyphCache& operator=(const ReGlyphCache&) = delete;

    ReStatus init();
    // The key equal to `spec`, made when absent (status 1 without memory).
    ReFontKey* lookupKey(ReStatus& status, const ReFontSpec& spec);
    // The glyph of `code` for key K made by instance F, looked up or made.
    ReGlyph* glyph(ReStatus& status, ReFontManager* manager, ReFontKey* key, ReFontInstance* instance,
                   std::int32_t code, std::int32_t fx, std::int32_t fy);
    // Empties the glyphs, the ring and the keys; the generation moves.
    void clear();

    ReCache keys;
    std::int32_t generation = 0;
    ReCache glyphs;
    ReGlyph* ring[kRing] = {};
    std::int32_t ringNext = 0;
};

// U+0020, U+00A0, U+1680, U+3000, U+2000..U+200F and U+2028..U+202F.
bool reIsGlyphSpace(std::int32_t code);

} // namespace tarnel::jvm
