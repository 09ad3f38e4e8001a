// Blitter: moving rows of pixel words from a source into a destination.
//
// A blit runs row by row over 32-bit words. Span callbacks fetch source and
// alpha words, realigned so that source pixel k of a row lands at the same
// position within its word as destination pixel k and converted to the
// destination's depth; a span operation then combines them with the
// destination words. The bits of the first and last destination word that
// lie outside the span are kept.
//
// Blitters are built one at a time into a buffer owned by the engine family
// (`BlitterSlot`), so a blit never allocates.
#pragma once

#include "jvm/raster/Colour.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace tarnel::jvm {

class BitmapPaint;

// The destination of a blit: pixel memory and the rectangle to write.
struct BlitTarget {
    std::uint8_t* pixels = nullptr;
    std::int32_t stride = 0;
    std::uint32_t bitsPerPixel = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// A source or alpha bitmap: memory, the bytes of one row, and the pixel that
// goes to the destination rectangle's first pixel. `rowBytes` bounds every
// read of a row.
struct BlitSource {
    const std::uint8_t* pixels = nullptr;
    std::int32_t stride = 0;
    std::uint32_t rowBytes = 0;
    std::uint32_t bitsPerPixel = 0;
    std::int32_t x = 0, y = 0;
};

// Converts `count` source words into destination-depth words (count words
// for equal depths, count x destination bits for a 1-bit source). `src`
// holds count + 1 words: output word i is built from (src[i] >> shift) |
// (src[i + 1] << (32 - shift)). `setValue` and `clearValue` are the values
// of set and clear bits of a 1-bit source in the destination depth.
using SpanConverter = void (*)(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                               std::uint32_t setValue, std::uint32_t clearValue);

// Each output word is (previous >> shift) | (next << (32 - shift)).
void shiftedWordCopy(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                     std::uint32_t setValue, std::uint32_t clearValue);

// The converter for a depth pair: `shiftedWordCopy` for equal depths, an
// expansion for a 1-bit source into 2, 4 or 16 bits, else null.
SpanConverter spanConverterFor(std::uint32_t sourceBits, std::uint32_t destinationBits);

// Row buffers handed to a blit: room for `words` words each.
struct BlitBuffers {
    std::uint32_t* source = nullptr;
    std::uint32_t* alpha = nullptr;
    std::uint32_t* scratch = nullptr;
    std::uint32_t words = 0;
};

class Blitter {
public:
    Blitter() = default;
    virtual ~Blitter() = default;
    Blitter(const Blitter&) = delete;
    Blitter& operator=(const Blitter&) = delete;

    virtual void blitRows(const BlitBuffers& buffers, const BlitSource* source, const BlitSource* alpha,
                          const BlitTarget& destination) = 0;
    // The span form of this blitter, for paint fills (null: none).
    virtual class SpanBlitter* asSpanBlitter() { return nullptr; }
};

// A blitter built from span callbacks and a span operation on whole words.
class SpanBlitter : public Blitter {
public:
    // Both span callbacks `shiftedWordCopy`, no colours.
    SpanBlitter();

    void blitRows(const BlitBuffers& buffers, const BlitSource* source, const BlitSource* alpha,
                  const BlitTarget& destination) override;
    SpanBlitter* asSpanBlitter() override { return this; }
    // The paint fill through this blitter: per line the span [start, end)
    // cut to the clip (`destination` gives memory, depth and clip in storage
    // terms), the paint's image and alpha sampled in their own depths,
    // converted, and combined with the destination words.
    void blitSpans(const BlitBuffers& buffers, BitmapPaint& paint, const BlitTarget& destination,
                   std::int32_t firstLine, std::int32_t count, const std::int32_t* starts, const std::int32_t* ends);

    // Combines the converted source words `s` and alpha words `a` (null
    // without a source or alpha) with `count` destination words.
    virtual void spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) = 0;

    void setSourceConverter(SpanConverter c, std::uint32_t setValue, std::uint32_t clearValue) {
        sourceSpan_ = c;
        sourceSet_ = setValue;
        sourceClear_ = clearValue;
    }
    void setAlphaConverter(SpanConverter c, std::uint32_t setValue, std::uint32_t clearValue) {
        alphaSpan_ = c;
        alphaSet_ = setValue;
        alphaClear_ = clearValue;
    }
    // The depth the alpha words are converted to (the destination's unless
    // a blitter asks for another).
    void setAlphaDepth(std::uint32_t bits) { alphaDepth_ = bits; }

protected:
    SpanConverter sourceSpan_;
    SpanConverter alphaSpan_;
    std::uint32_t sourceSet_ = 0, sourceClear_ = 0;
    std::uint32_t alphaSet_ = 0, alphaClear_ = 0;
    std::uint32_t alphaDepth_ = 0;

    // Fills `out` with `count` words of `src` pixels converted to `depth`
    // bits, pixel k of the row at the position of destination pixel k.
    static bool fetchRow(const BlitSource& src, std::int32_t row, std::uint32_t firstPosition, std::uint32_t depth,
                         std::uint32_t count, const BlitBuffers& buffers, std::uint32_t* out, SpanConverter convert,
                         std::uint32_t setValue, std::uint32_t clearValue);
};

// Source pixels (1, 2, 4, 8 or 16 bits) into 0xAARRGGBB words: alpha from
// the alpha bits when there are some (else 0xFF); depths up to 8 bits give
// the inverted value replicated over 24 bits, 16 bits its RGB.
class FormatSpanBlitter : public SpanBlitter {
public:
    FormatSpanBlitter(std::uint32_t sourceFormat, std::uint32_t alphaFormat, bool hasAlpha);

    void blitRows(const BlitBuffers& buffers, const BlitSource* source, const BlitSource* alpha,
                  const BlitTarget& destination) override;
    void spanOp(const std::uint32_t* s, const std::uint32_t* a, std::uint32_t* d, std::uint32_t count) override;

    std::uint32_t sourceBits() const { return sourceBits_; }
    std::uint32_t alphaBits() const { return alphaBits_; }

private:
    std::uint32_t sourceBits_, sourceMask_;
    std::uint32_t alphaBits_, alphaMask_;
    bool hasAlpha_;
};

// Storage for the one blitter that exists at a time, sized and aligned from
// the largest blitter class.
template <std::size_t Size, std::size_t Align>
class BlitterSlotOf {
public:
    BlitterSlotOf() = default;
    ~BlitterSlotOf() { reset(); }
    BlitterSlotOf(const BlitterSlotOf&) = delete;
    BlitterSlotOf& operator=(const BlitterSlotOf&) = delete;

    template <class T, class... Args>
    T* emplace(Args&&... args) {
        static_assert(sizeof(T) <= Size && alignof(T) <= Align, "blitter slot too small");
        reset();
        T* b = new (storage_) T(std::forward<Args>(args)...);
        live_ = b;
        return b;
    }
    void reset() {
        if (live_)
            live_->~Blitter();
        live_ = nullptr;
    }

private:
    alignas(Align) std::byte storage_[Size];
    Blitter* live_ = nullptr;
};

} // namespace tarnel::jvm
