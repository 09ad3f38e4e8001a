// The bitmap font driver: files that begin with "cbtf" (version 2), holding
// strikes of pre-rendered glyphs of one repertoire.
//
// Layout (big-endian): magic, u16 directory offset, u16 version, two unused
// bytes; the directory {u16 count, {u16 section, u32 offset}...}; sections
// 0 family name, 1 header {u8 style low byte, u8 flags (1 oblique, 2 fixed
// pitch), u8 bits per pixel, u16 glyphs per strike}, 2 strikes {u16 record
// size (>= 11), u8 count, records {u8 size, ten u8 metric values, extra}},
// 3 glyph offsets (u16 per strike and glyph, relative to section 5 within
// its 65,536-byte page; 1 = absent), 4 character map {u8 page-split count,
// u16 block count, the page splits, blocks {u16 first, u16 end, u16 count,
// presence bitmap}}, 5 glyph records {s8 x, s8 y, s8 advance, u8 width, u8
// height, u16 packed size, the bitmap}, 6 palette (optional), 7 kerning
// (optional: a record whose x byte is -128 is followed by the real x and a
// u16 offset of its kerning data).
#pragma once

#include "ReFontCollection.h"

namespace tarnel::jvm {

class ReBitmapFontHandler final : public ReFontFormat {
public:
    ReFontFile* openFont(ReStatus& status, ReFontManager* manager, ReDataSource* source) override;
};

class ReBitmapFace final : public ReFontInstance {
public:
    explicit ReBitmapFace(ReDataSource* source) : reader_(source), blocks_(sizeof(Block), 4), splits_(4, 4) {}
    ~ReBitmapFace() override;

    ReStatus open();
    void prepareSize(ReFontManager* manager) override;
    ReGlyph* loadGlyph(ReStatus& status, ReFontManager* manager, std::int32_t code, std::int32_t fx,
                       std::int32_t fy, std::uint32_t& effectsDone) override;
    bool hasGlyph(std::int32_t code) override { return glyphNumber(code) >= 0; }
    void clearPending() override { reader_.forgetChunk(); }
    void nearestSize(const ReSizeRecord& requested, ReSizeRecord& out) override;

    std::int32_t selectedStrike() const { return strike_; }
    bool emboldens() const { return embolden_; }
    // The code points the character map's blocks span: [first, end).
    void mapRange(std::int32_t& first, std::int32_t& end) const;

private:
    struct Block {
        std::int32_t first, end, bitmap, base;
    };
    ReStreamReader reader_;
    std::int32_t sections_[8] = {};
    std::int32_t bitsPerPixel_ = 1;
    std::int32_t glyphsPerStrike_ = 0;
    std::int32_t recordSize_ = 11;
    std::int32_t strikeCount_ = 0;
    std::int32_t strike_ = 0;
    ReArray blocks_;
    ReArray splits_;
    ReColourTable palette_{0, nullptr};
    std::uint32_t paletteId_ = 0;
    bool embolden_ = false;

    std::int32_t glyphNumber(std::int32_t code);
    // The strike nearest to `size` (the first of equals; the walk ends after
    // a larger one): its number, or -1 when the records cannot be read.
    std::int32_t nearestStrike(std::int32_t size, std::int32_t* strikeSize);
};

} // namespace tarnel::jvm
