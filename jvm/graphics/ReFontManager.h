// ReFontManager: the one object that owns the library's drawing and font
// machinery. Made on first use (`reFontManager`) and held through a
// one-pointer holder registered under 0x1000001. It holds the font
// collection with its two format handlers, the glyph cache, the 4096-byte
// render pool shared by the monochrome and anti-aliased rasterizers, the
// shaper chain, the glyph renderers, the pen and its transform, the scratch
// allocator, the device scale and the render options.
//
// Glyph look-up (`getGlyph`) goes through a font context: its remembered
// key, its instance, and when allowed a fallback instance for the
// character's script. Running out of memory empties the caches once, yields
// to the host and tries again; a second failure gives 1.
#pragma once

#include "ReFontCollection.h"
#include "ReGlyphCache.h"
#include "ReGlyphRenderer.h"
#include "ReGrayRasterizer.h"
#include "ReMonoRasterizer.h"
#include "RePen.h"
#include "ReShaper.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontManager final : public RePoolObject {
public:
    static constexpr std::int32_t kRasterPoolBytes = 4096;

    ~ReFontManager();

    // Adds a font file and empties the glyph cache.
    ReStatus installFont(const ReSourceDescriptor& descriptor, ReFontFile** out, const ReString* familyOverride,
                         bool exclude);
    // Removes an installed file (3 when unknown) and empties the glyph cache,
    // whose glyphs may read the file's data.
    ReStatus removeFont(ReFontFile* file);
    std::int32_t fileCount() const { return collection->fileCount(); }
    ReFontFile* file(std::int32_t i) const { return collection->file(i); }
    ReStatus rebaseFontData(const void* address) { return collection->rebase(address); }
    void clearCaches() { glyphCache.clear(); }
    // Both return the previous value; outside 0..0x10FFFF stores 0xFFFF.
    std::int32_t setReplacementChar(std::int32_t codePoint);
    std::int32_t setEllipsisChar(std::int32_t codePoint);
    // The best instance for `code` under `key` with the character's script,
    // prepared for the key.
    ReFontInstance* fallbackInstance(const ReFontSpec& key, std::int32_t code);
    // The glyph of `code` for the context (offsets kReNoOffset when not given).
    ReGlyph* getGlyph(ReFontContext& context, ReStatus& status, std::int32_t code, bool allowFallback,
                      std::int32_t fx = kReNoOffset, std::int32_t fy = kReNoOffset, bool makeInstance = true);

    // A 1-bit target (format 0) goes to the monochrome rasterizer, an 8-bit
    // one (format 7) to the anti-aliased one; any other gives RE+12.
    ReStatus renderOutline(const ReOutline& outline, ReBitmap& target, std::int32_t flags);
    ReStatus renderOutlineToSink(const ReOutline& outline, ReSpanSink& sink, std::int32_t flags);

    ReStatus setPenTransform(const ReTransform& transform) { return pen.setTransform(transform); }
    const ReTransform& penTransform() const { return pen.transform(); }
    std::int32_t penWidth() const { return pen.width(); }
    std::int32_t penHeight() const { return pen.height(); }

    // A 16.16 value divided by scaleY, rounded to an integer.
    std::int32_t toPixels(ReFixed value) const;

    ReFontCollection* collection = nullptr;
    ReGlyphCache glyphCache;
    ReFixed scaleX = kReOne;
    ReFixed scaleY = kReOne;
    std::uint8_t flags = 0;   // the pass-through flag given to the pixel iterator
    ReFixed renderOptions[5] = {kReOne, 0, kReOne, kReOne, 0};
    alignas(8) std::uint8_t rasterPool[kRasterPoolBytes] = {};
    ReMonoRasterizer* monoRasterizer = nullptr;
    RePen pen;
    ReHeap* scratchAllocator = nullptr;
    std::int32_t replacementChar = 0xFFFF;
    std::int32_t ellipsisChar = 0x2026;
    std::int32_t defaultRenderMode = 1;
    ReGrayRasterizer* grayRasterizer = nullptr;
    ReShaperChain* shaper = nullptr;
    ReGlyphRendererList* renderers = nullptr;

private:
    friend ReFontManager* reFontManager();
    ReFontManager() = default;
    ReStatus construct();
};

// The font manager, made on first call; null when memory does not suffice
// (the next call tries again).
ReFontManager* reFontManager();

// Runs `f` with the font manager's scratch allocator installed (when it has
// one), restoring the previous allocator right after.
template <class F>
auto reWithScratch(ReFontManager* manager, F f) {
    ReHeap* scratch = manager != nullptr ? manager->scratchAllocator : nullptr;
    ReHeap* previous = scratch != nullptr ? reSetAllocator(scratch) : nullptr;
    auto result = f();
    if (scratch != nullptr)
        reSetAllocator(previous);
    return result;
}

} // namespace tarnel::jvm
