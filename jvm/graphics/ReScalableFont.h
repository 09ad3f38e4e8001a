// The scalable font driver: stroke-font files that begin with "sff4"
// (version at most 0x10001). A glyph's contours are the centre lines of
// strokes in 7-bit design units (y upwards), drawn with a pen whose size
// follows the requested size and weight; only the contours named in the
// glyph's fill list are filled as closed shapes.
//
// Layout (big-endian): magic, u16 directory offset, u32 version; the
// directory {u16 count, {u16 section, u32 offset}...}; sections 0 family
// name, 1 metrics header, 2 character map, 3 glyph records, 4 component
// strokes, 5 component table (u16 offsets into section 4), 6 kerning map,
// 7 and 8 component ranges (sub-outlines; filled strokes), 9 and 10 the
// shared-stroke table and data. Sections 0 to 5 are required.
//
// Per size the face derives the pen, the fitting record (ReGridFit.h), the
// oblique transform, the fixed advances of wide characters and the font
// metrics; a glyph is its outline fitted to the grid, measured and drawn
// into a bitmap by the face's own bitmap context.
#pragma once

#include "ReBitmapContext.h"
#include "ReFontCollection.h"
#include "ReGridFit.h"

namespace tarnel::jvm {

class ReFontReader;

class ReScalableFontHandler final : public ReFontFormat {
public:
    ReFontFile* openFont(ReStatus& status, ReFontManager* manager, ReDataSource* source) override;
};

class ReScalableFace final : public ReFontInstance {
public:
    explicit ReScalableFace(ReDataSource* source) : reader_(source), blocks_(sizeof(Block), 4), splits_(4, 4) {}
    ~ReScalableFace() override;

    ReStatus open(ReFontManager* manager);
    void prepareSize(ReFontManager* manager) override;
    ReGlyph* loadGlyph(ReStatus& status, ReFontManager* manager, std::int32_t code, std::int32_t fx,
                       std::int32_t fy, std::uint32_t& effectsDone) override;
    bool hasGlyph(std::int32_t code) override { return glyphId(code) >= 0; }
    void clearPending() override { reader_.forgetChunk(); }

    // Per-size values, for tests and the text code.
    struct PenBox {
        std::int32_t left, top, right, bottom;
    };
    const PenBox& penBox() const { return penBox_; }
    const ReHintSize& hintSize() const { return hint_; }
    bool heavy() const { return heavy_; }
    // The code points the character map spans: [first, end).
    void mapRange(std::int32_t& first, std::int32_t& end) const {
        first = mapFirst_;
        end = mapEnd_;
    }
    std::int32_t fullWidthAdvance() const { return fullWidth_; }
    std::int32_t centringOffset() const { return centring_; }
    std::int32_t leftOffset() const { return leftOffset_; }
    struct DesignMetrics {
        std::int32_t emHeight, emWidth, ascent, descent, ascentLimit, descentLimit, fixedAdvance, baseline,
            xLine, referenceWidth, boldThreshold, penFactor;
    };
    const DesignMetrics& designMetrics() const { return design_; }

    // The glyph's outline in 26.6 pixels (with fitting) and its fill list;
    // status 3 when the face has no such glyph.
    ReStatus buildOutline(std::int32_t code, bool fit, ReOutline& outline, ReArray& fill, std::int32_t* kerning);

private:
    struct Block {
        std::int32_t first, end, bitmap, table;
    };
    struct Range {
        std::int32_t first = 0, end = 0;
        bool holds(std::int32_t n) const { return n >= first && n < end; }
    };

    ReStreamReader reader_;
    std::int32_t sections_[13] = {};
    std::int32_t componentCount_ = 0;
    DesignMetrics design_{105, 105, 82, 23, 82, 23, 0, 26, 0, 0, 22, 2048};
    std::int32_t box_[4] = {116, 16, 12, 100};  // top, bottom, left, right as stored
    ReBitmapContext* context_ = nullptr;
    ReFixed penWidth_ = kReOne, penHeight_ = kReOne;
    std::int32_t bearing_ = 0;
    PenBox penBox_{0, 0, 1, 1};
    std::int32_t pw_ = 1, ph_ = 1;
    ReHintSize hint_;
    ReTransform oblique_;
    std::int32_t advanceUnit_ = 0, fullWidth_ = 0, centring_ = 0, leftOffset_ = 0, extraSpacing_ = 0;
    Range subOutlines_, filled_;
    std::int32_t mapFirst_ = 0, mapEnd_ = 0;
    ReArray blocks_;
    ReArray splits_;
    std::int32_t kerningMap_ = 0, kerningBase_ = 0;
    std::int32_t sharedTable_ = 0, sharedCount_ = 0;
    bool heavy_ = false;

    ReStatus readMetrics(ReFontReader& in, std::int32_t length);
    ReStatus readMap(ReFontReader& in);
    std::int64_t glyphId(std::int32_t code);
    std::int32_t kerningOffset(std::int32_t code);
    std::int32_t sectionLength(std::int32_t index) const;
    ReStatus appendStrokes(ReFontReader& in, std::int32_t strokes, const ReTransform& t, ReOutline& out,
                           ReArray& fill, bool fillAll);
    std::int32_t measureLargest(std::int32_t code, bool y);
};

} // namespace tarnel::jvm
