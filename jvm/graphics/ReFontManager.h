// ReFontManager: the one object that owns the library's drawing machinery
// and, later, its fonts. Made on first use (`reFontManager`) and held
// through a one-pointer holder registered under 0x1000001. This unit holds
// what drawing needs: the 4096-byte render pool shared by the monochrome and
// anti-aliased rasterizers, the pen and its transform, the scratch
// allocator, the device scale and the render options.
#pragma once

#include "ReGrayRasterizer.h"
#include "ReMonoRasterizer.h"
#include "RePen.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontManager final : public RePoolObject {
public:
    static constexpr std::int32_t kRasterPoolBytes = 4096;

    ~ReFontManager();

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
