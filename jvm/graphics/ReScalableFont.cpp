/*
 * Opens a font format that stores characters as strokes and reusable components, and turns a
 * character into a glyph bitmap by drawing its outline with a pen. Opening checks the section
 * directory and caches the metrics and character map. For each size, prepareSize derives the pen,
 * the hinting transform and the line metrics; loadGlyph then builds, fits, measures and draws one
 * character. Both go through buildOutline, which finds the record with glyphId and collects
 * contours with appendStrokes. prepareSize has to run before loadGlyph, because the drawing uses
 * the pen and hint_ it leaves behind.
 */
#include "ReScalableFont.h"

#include "ReFontManager.h"
#include "ReFontReader.h"
#include "UnicodeData.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kMagic = 0x73666634;  // "sff4"
constexpr std::uint32_t kMaxVersion = 0x10001;
constexpr std::int32_t kMaxStrokePoints = 1000;
constexpr std::int32_t kMaxSubOutlines = 8;

// Converts 16.16 to 26.6 with rounding: 1.5 is 98304, and (98304 + 512) >> 10 gives 96, which is
// 1.5 in 64ths.
std::int32_t to26(ReFixed v) { return (v + 512) >> 10; }
std::int32_t roundFixed(ReFixed v) { return (v + 0x8000) >> 16; }

// The range is symmetric, so a clamped value can be negated without overflow.
ReFixed clampFixed(std::int64_t v) { return ReFixed(std::clamp<std::int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

// A component number: bytes of 240 and more carry 4 bits each, low bits
// first; a byte below 240 ends it. More than 32 bits fails.
std::uint32_t readNumber(ReFontReader& in) {
    // A byte's bits land just above the four-bit groups already read: 0xF0 then 0x0F gives 0 + (15
    // << 4) = 240, the smallest value that needs two bytes. The shift test stops an endless run of
    // continuation bytes.
    std::uint64_t value = 0;
    for (int shift = 0; in.ok(); shift += 4) {
        if (!in.check(shift <= 32))
            return 0;
        const std::uint32_t b = in.u8();
        if (b < 240) {
            value |= std::uint64_t(b) << shift;
            break;
        }
        value |= std::uint64_t(b & 15) << shift;
    }
    if (!in.check(value <= 0xFFFFFFFFu))
        return 0;
    return std::uint32_t(value);
}

// A shared-stroke offset: 15-bit two's complement in 1/64 design units.
ReFixed sharedValue(std::uint32_t v) {
    // Bit 15 is not part of the offset; appendStrokes reads it as the curve flag. A value of 64
    // becomes 65536, one design unit, and 0x7FFF becomes -1024, minus one 64th.
    std::int32_t s = std::int32_t(v & 0x7FFF);
    if (s > 0x3FFF)
        s -= 0x8000;
    return s * 1024;
}

// Characters accepted here get the full-width advance in loadGlyph unless the pitch is fixed. A
// private-use character counts just when its script is han.
bool isWide(std::int32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFA2D) ||
           (c >= 0xFE30 && c <= 0xFE6B) || (c >= 0xFF00 && c <= 0xFF5E) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0xE000 && c <= 0xF8FF && reScriptOf(c) == rescript::han);
}

bool isHalfWidth(std::int32_t c) {
    return c == 0x20A9 || (c >= 0xFF61 && c <= 0xFFDC) || (c >= 0xFFE8 && c <= 0xFFEE);
}

// Besides counting the set bits, this moves the reader past the n bytes, and both callers rely on
// that to reach the field that follows the bitmap.
std::int32_t popCountBytes(ReFontReader& in, std::int32_t n) {
    std::int32_t count = 0;
    std::uint8_t block[64];
    while (n > 0 && in.ok()) {
        const std::int32_t k = std::min(n, 64);
        in.bytes(k, block);
        for (std::int32_t i = 0; i < k && in.ok(); ++i)
            for (std::uint8_t b = block[i]; b != 0; b &= std::uint8_t(b - 1))
                ++count;
        n -= k;
    }
    return count;
}

} // namespace

ReFontFile* ReScalableFontHandler::openFont(ReStatus& status, ReFontManager* manager, ReDataSource* source) {
    // The face is opened while the arguments of the next call are evaluated, so reFileOfOneFace
    // receives it together with the final status.
    auto* face = new ReScalableFace(source);
    return reFileOfOneFace(face, face ? face->open(manager) : re::noMemory, status);
}

ReScalableFace::~ReScalableFace() { delete context_; }

// The directory holds no lengths, so a section is taken to end at the next higher offset or at the
// end of the data. With offsets 100, 130 and 400, the first is 30 bytes long. The section must be
// present: an absent one has offset 0 and would measure up to the first real section.
std::int32_t ReScalableFace::sectionLength(std::int32_t index) const {
    const std::int32_t at = sections_[index];
    std::int32_t next = reader_.size();
    for (std::int32_t s : sections_)
        if (s > at && s < next)
            next = s;
    return std::max(next - at, 0);
}

// Sections 0 to 5 hold the family name, metrics, character map, glyph records, component data and
// component offsets, and opening fails without them. The optional ones are kerning (6), two ranges
// of component numbers (7 and 8), and the offsets and data of shared strokes (9 and 10).
ReStatus ReScalableFace::open(ReFontManager* manager) {
    ReFontReader in(reader_);
    const std::uint32_t magic = in.u32();
    const std::uint32_t directory = in.u16();
    const std::uint32_t version = in.u32();
    if (!in.ok() || magic != kMagic || version > kMaxVersion)
        return re::notThisFormat;
    in.seek(directory);
    const std::uint32_t entries = in.u16();
    for (std::uint32_t i = 0; i < entries && in.ok(); ++i) {
        const std::uint32_t index = in.u16(), offset = in.u32();
        // An offset too large for a signed 32-bit value is stored as 0, the same as a missing
        // section. Entries numbered above 12 are read past and ignored.
        if (index <= 12)
            sections_[index] = offset > 0x7FFFFFFF ? 0 : std::int32_t(offset);
    }
    for (int i = 0; i < 6; ++i)
        in.check(sections_[i] != 0);
    if (!in.ok())
        return in.status;
    context_ = reCreateBitmapContext(manager, nullptr, nullptr);
    if (context_ == nullptr)
        return re::noMemory;

    reReadFamilyName(in, sections_[0], spec);
    if (ReStatus s = readMetrics(in, sectionLength(1)); s != re::ok)
        return s;
    if (ReStatus s = readMap(in); s != re::ok)
        return s;
    if (sections_[6] != 0) {
        in.seek(sections_[6]);
        const std::int32_t a = std::int32_t(in.u16()), b = std::int32_t(in.u16());
        const std::uint32_t blocks = in.u8();
        if (in.ok() && !in.check(blocks != 0))
            return in.status;
        kerningMap_ = sections_[6];
        // Skips the 5-byte header, a bytes of block descriptions and b bytes of offset table; the
        // offsets found by kerningOffset count from here.
        kerningBase_ = sections_[6] + 5 + a + b;
        flags |= reinstflag::kerning;
    }
    for (auto [section, range] : {std::pair{7, &subOutlines_}, std::pair{8, &filled_}}) {
        if (sections_[section] == 0)
            continue;
        in.seek(sections_[section]);
        range->first = std::int32_t(in.u16());
        range->end = std::int32_t(in.u16());
    }
    if (sections_[9] != 0) {
        in.seek(sections_[9]);
        sharedCount_ = std::int32_t(in.u16());
        sharedTable_ = sections_[9];
        // A non-empty table of shared strokes is useless without the section its offsets point
        // into.
        in.check(sharedCount_ == 0 || sections_[10] != 0);
    }
    // The section is a plain array of 16-bit offsets, and this count is the bound buildOutline
    // applies to component numbers.
    componentCount_ = sectionLength(5) / 2;
    if (!in.ok())
        return in.status;
    reComputeScripts(*this, true);
    flags |= reinstflag::synthesisedSpaces;
    return re::ok;
}

// The section grew by appending fields, so its length decides which ones are read. Each test
// matches the byte where a field ends: the x-line occupies bytes 15 and 16 and needs more than 16
// bytes, the pen factor occupies 28 and 29 and needs at least 30.
ReStatus ReScalableFace::readMetrics(ReFontReader& in, std::int32_t length) {
    DesignMetrics& d = design_;
    in.seek(sections_[1]);
    d.emHeight = std::int32_t(in.u16());
    d.emWidth = std::int32_t(in.u16());
    d.ascent = in.s16();
    d.descent = in.s16();
    d.ascentLimit = in.s16();
    d.descentLimit = in.s16();
    if (length > 12) {
        d.fixedAdvance = std::int32_t(in.u8());
        if (d.fixedAdvance != 0)
            spec.style |= restyle::fixedPitch;
    }
    if (length < 15) {
        // Short sections carry no baseline, and their vertical values are replaced as a set: 82
        // above plus 23 below makes the em height of 105.
        d.ascent = d.ascentLimit = 82;
        d.descent = d.descentLimit = 23;
        d.emHeight = 105;
        d.baseline = 26;
    } else {
        d.baseline = std::int32_t(in.u16());
    }
    if (length > 16)
        d.xLine = std::int32_t(in.u16());
    if (length > 24)
        for (std::int32_t& v : box_)
            v = std::int32_t(in.u16());
    if (length > 26)
        d.referenceWidth = std::int32_t(in.u16());
    // A zero here or in the pen factor keeps the default already in design_.
    if (length > 27)
        if (std::int32_t b = std::int32_t(in.u8()); b != 0)
            d.boldThreshold = b;
    if (length >= 30)
        if (std::int32_t p = std::int32_t(in.u16()); p != 0)
            d.penFactor = p;
    // This comes after the fixed-pitch style was decided, so the fallback does not mark the font
    // as fixed pitch.
    if (d.fixedAdvance == 0)
        d.fixedAdvance = d.emHeight;
    if (!in.ok())
        return in.status;
    // Later code divides by both em sizes, so zero must be refused here.
    in.check(d.emHeight > 0 && d.emWidth > 0 && d.ascent > 0 && d.ascentLimit >= d.ascent &&
             d.descentLimit >= d.descent);
    return in.status;
}

// Reads the split points, then the blocks, each a half-open character range with a bitmap of the
// characters present. The glyph offset tables of all blocks follow the last bitmap.
ReStatus ReScalableFace::readMap(ReFontReader& in) {
    in.seek(sections_[2]);
    const std::int32_t blockCount = std::int32_t(in.u8());
    const std::int32_t splitCount = std::int32_t(in.u8());
    for (std::int32_t i = 0; i < splitCount && in.ok(); ++i) {
        const std::int32_t split = std::int32_t(in.u16());
        if (in.ok() && splits_.append(&split) != re::ok)
            return re::noMemory;
    }
    std::int32_t previousFirst = 0, tableUnits = 0;
    for (std::int32_t i = 0; i < blockCount && in.ok(); ++i) {
        Block b;
        b.first = std::int32_t(in.u16());
        b.end = std::int32_t(in.u16());
        const std::int32_t count = std::int32_t(in.u16());
        // Ascending first characters let glyphId stop at the first block that begins beyond the
        // character it looks for.
        if (!in.check(b.first >= previousFirst && b.end >= b.first && count <= b.end - b.first))
            break;
        previousFirst = b.first;
        b.bitmap = in.position();
        // A bitmap that disagrees with the stated count would shift the tables of all later
        // blocks.
        if (!in.check(popCountBytes(in, (b.end - b.first + 7) / 8) == count))
            break;
        b.table = tableUnits;  // made absolute below
        tableUnits += count;
        if (blocks_.append(&b) != re::ok)
            return re::noMemory;
    }
    if (!in.ok())
        return in.status;
    const std::int32_t tables = in.position();
    auto* blocks = blocks_.as<Block>();
    // Where the tables begin is known only after the last block, so entry counts are turned into
    // positions now. Counts of 3 and 5 with tables at 500 give 500 and 506.
    for (std::int32_t i = 0; i < blocks_.count(); ++i)
        blocks[i].table = tables + 2 * blocks[i].table;
    if (blocks_.count() > 0) {
        mapFirst_ = blocks[0].first;
        mapEnd_ = blocks[blocks_.count() - 1].end;
    }
    return re::ok;
}

// Returns the position of the character's glyph record in the data, or -1 when the font lacks it.
// The character's rank among the set bits of its block's bitmap selects the entry in that block's
// table.
std::int64_t ReScalableFace::glyphId(std::int32_t c) {
    if (c < mapFirst_ || c >= mapEnd_)
        return -1;
    const auto* blocks = blocks_.as<Block>();
    for (std::int32_t i = 0; i < blocks_.count(); ++i) {
        const Block& b = blocks[i];
        if (b.first > c)
            return -1;
        if (b.end <= c)
            continue;
        ReStatus status = re::ok;
        reader_.seek(status, b.bitmap);
        const std::int32_t rank = status == re::ok ? reCoverageRank(reader_, c - b.first) : -1;
        if (rank < 0)
            return -1;
        ReFontReader in(reader_);
        in.seek(std::int64_t(b.table) + 2 * std::int64_t(rank));
        const std::int64_t offset = in.u16();
        if (!in.ok())
            return -1;
        // Table entries have just 16 bits, so each split point at or below c adds 65536. With
        // splits at 0x4E00 and 0x7000, character 0x7530 gets its offset plus 131072.
        std::int64_t t = 0;
        const auto* splits = splits_.as<std::int32_t>();
        for (std::int32_t k = 0; k < splits_.count(); ++k)
            if (splits[k] <= c)
                ++t;
        return sections_[3] + offset + t * 65536;
    }
    return -1;
}

// Returns the position of the character's kerning data, or -1 for none. The running index counts
// the covered characters of earlier blocks, because one offset table serves all blocks.
std::int32_t ReScalableFace::kerningOffset(std::int32_t c) {
    if (kerningMap_ == 0)
        return -1;
    ReFontReader in(reader_);
    in.seek(kerningMap_);
    const std::int32_t a = std::int32_t(in.u16());
    in.u16();
    const std::int32_t blocks = std::int32_t(in.u8());
    std::int32_t index = 0, found = -1;
    for (std::int32_t i = 0; i < blocks && in.ok() && found < 0; ++i) {
        const std::int32_t first = std::int32_t(in.u16()), end = std::int32_t(in.u16());
        const std::int32_t span = end - first;
        if (first > c)
            return -1;
        // A block of one character has no bitmap and counts as one entry; an empty block counts as
        // none.
        if (span < 2) {
            if (c == first && span == 1)
                found = index;
            index += span == 1 ? 1 : 0;
            continue;
        }
        const std::int32_t bitmap = in.position();
        if (c >= first && c < end) {
            const std::int32_t rank = reCoverageRank(reader_, c - first);
            if (rank < 0)
                return -1;
            found = index + rank;
            break;
        }
        index += popCountBytes(in, (span + 7) / 8);
        (void)bitmap;
    }
    if (found < 0)
        return -1;
    in.seek(std::int64_t(kerningMap_) + 5 + a + 2 * std::int64_t(found));
    const std::int32_t offset = std::int32_t(in.u16());
    return in.ok() ? kerningBase_ + offset : -1;
}

// Reads the given number of strokes, maps their points through t and adds each as a contour. The
// indices of contours to be filled, not merely stroked, are collected in fill.
ReStatus ReScalableFace::appendStrokes(ReFontReader& in, std::int32_t strokes, const ReTransform& t, ReOutline& out,
                                       ReArray& fill, bool fillAll) {
    ReArray points(sizeof(ReOutlinePoint), 64);
    for (std::int32_t s = 0; s < strokes && in.ok(); ++s) {
        points.truncate(0);
        ReFixed firstX = 0, firstY = 0, lastX = 0, lastY = 0;
        bool shared = false;
        for (std::int32_t n = 0; in.ok(); ++n) {
            if (!in.check(n < kMaxStrokePoints))
                break;
            // Each coordinate has 7 bits, 0 to 127 design units. The top bit of x marks the last
            // point; the top bit of y marks a curve control point, or, on the last point, that a
            // shared stroke follows.
            const std::uint32_t x = in.u8(), y = in.u8();
            const bool last = (x & 0x80) != 0;
            ReFixed px = ReFixed(x & 0x7F) << 16, py = ReFixed(y & 0x7F) << 16;
            if (n == 0) {
                firstX = px;
                firstY = py;
            }
            // Kept before the mapping, because shared offsets are added in design units and mapped
            // afterwards.
            lastX = px;
            lastY = py;
            t.mapFixed(px, py);
            const ReOutlinePoint p{to26(px), to26(py), !last && (y & 0x80) ? retag::conic : retag::on};
            if (in.ok() && points.append(&p) != re::ok)
                return re::noMemory;
            if (last) {
                shared = (y & 0x80) != 0;
                break;
            }
        }
        if (shared) {
            const std::uint32_t number = readNumber(in);
            if (!in.check(std::int64_t(number) < sharedCount_))
                break;
            // The shared data lies elsewhere in the font, so the position after the number is
            // saved and restored before the next stroke.
            const std::int32_t resume = in.position();
            in.seek(std::int64_t(sharedTable_) + 2 + 2 * std::int64_t(number));
            in.seek(std::int64_t(sections_[10]) + in.u16());
            // Counts are single bytes, so 255 entries per list always suffice.
            ReOutlinePoint lists[3][255];
            std::int32_t counts[3] = {};
            for (int l = 0; l < 3; ++l) {
                counts[l] = std::int32_t(in.u8());
                for (std::int32_t i = 0; i < counts[l]; ++i) {
                    const std::uint32_t x = in.u16(), y = in.u16();
                    lists[l][i] = {sharedValue(x), sharedValue(y), (y & 0x8000) ? retag::conic : retag::on};
                }
            }
            in.seek(resume);
            auto add = [&](const ReOutlinePoint& offset, ReFixed bx, ReFixed by) {
                ReFixed px = bx + offset.x, py = by + offset.y;
                t.mapFixed(px, py);
                const ReOutlinePoint p{to26(px), to26(py), offset.tag};
                return points.append(&p);
            };
            // The base stroke is extended from its end with list 1 forwards and list 2 backwards,
            // then with list 0 backwards around its start, so the contour travels out and back
            // again.
            ReStatus grown = re::ok;
            for (std::int32_t i = 0; i < counts[1] && grown == re::ok; ++i)
                grown = add(lists[1][i], lastX, lastY);
            for (std::int32_t i = counts[2] - 1; i >= 0 && grown == re::ok; --i)
                grown = add(lists[2][i], lastX, lastY);
            for (std::int32_t i = counts[0] - 1; i >= 0 && grown == re::ok; --i)
                grown = add(lists[0][i], firstX, firstY);
            if (grown != re::ok)
                return grown;
        }
        if (!in.ok())
            break;
        // A one-point stroke is a dot: the pen drawn once, as a step of no length.
        if (points.count() == 1) {
            // Copied out first, so that the append does not read its source from the array it is
            // growing.
            const ReOutlinePoint only = *points.as<ReOutlinePoint>();
            if (points.append(&only) != re::ok)
                return re::noMemory;
        }
        // Taken before the contour is added, so it is the index the new contour will get.
        const std::int32_t index = out.contourCount();
        if (ReStatus st = out.addContour(points.as<ReOutlinePoint>(), points.count()); st != re::ok)
            return st;
        if ((shared || fillAll) && fill.append(&index) != re::ok)
            return re::noMemory;
    }
    return in.status;
}

// A 16-bit header gives four counts: components placed as they are, shifted ones, scaled and
// shifted ones, and strokes stored in the record itself. For 0x2423 these are 1, 1, 1 and 3. With
// fit set, the result is also grid-fitted; without it, the points are just mapped by
// hint_.transform.
ReStatus ReScalableFace::buildOutline(std::int32_t code, bool fit, ReOutline& outline, ReArray& fill,
                                      std::int32_t* kerning) {
    const std::int64_t id = glyphId(code);
    if (id < 0)
        return re::notFound;
    ReFontReader in(reader_);
    in.seek(id);
    const std::uint32_t header = in.u16();
    const std::int32_t n1 = std::int32_t(header >> 13), n2 = std::int32_t((header >> 10) & 7);
    const std::int32_t n3 = std::int32_t((header >> 5) & 31), n4 = std::int32_t(header & 31);
    ReOutline subs[kMaxSubOutlines];
    ReArray subFill[kMaxSubOutlines] = {ReArray(4), ReArray(4), ReArray(4), ReArray(4),
                                        ReArray(4), ReArray(4), ReArray(4), ReArray(4)};
    std::int32_t subCount = 0;
    const ReTransform& design = hint_.transform;
    for (std::int32_t i = 0; i < n1 + n2 + n3 && in.ok(); ++i) {
        const std::uint32_t number = readNumber(in);
        ReTransform t;
        if (i >= n1) {
            const std::int32_t dx = in.s8(), dy = in.s8();
            if (i >= n1 + n2) {
                const std::int32_t sx = std::int32_t(in.u8()), sy = std::int32_t(in.u8());
                // Scales are stored relative to the em width, so a value equal to emWidth leaves
                // the component's size unchanged.
                t = ReTransform(sx * 65536 / design_.emWidth, 0, 0, sy * 65536 / design_.emWidth, 0, 0);
            }
            t.translate(dx * 65536, dy * 65536);
        }
        // Placement acts in design units, so the design transform has to come after it.
        t.concat(design);
        if (!in.check(std::int64_t(number) < componentCount_))
            break;
        const std::int32_t resume = in.position();
        in.seek(std::int64_t(sections_[5]) + 2 * std::int64_t(number));
        in.seek(std::int64_t(sections_[4]) + in.u16());
        const std::int32_t strokes = std::int32_t(in.u8());
        // Components in the sub-outline range are kept apart to be fitted with their own flags.
        // Once all eight slots are taken, further ones go into the main outline.
        const bool own = fit && subOutlines_.holds(std::int32_t(number)) && subCount < kMaxSubOutlines;
        ReOutline& target = own ? subs[subCount] : outline;
        ReArray& targetFill = own ? subFill[subCount] : fill;
        if (own)
            ++subCount;
        if (ReStatus s = appendStrokes(in, strokes, t, target, targetFill, filled_.holds(std::int32_t(number)));
            s != re::ok)
            return s;
        // Returns to the glyph record, since the component was read from another section.
        in.seek(resume);
    }
    if (!in.ok())
        return in.status;
    if (ReStatus s = appendStrokes(in, n4, design, outline, fill, false); s != re::ok)
        return s;

    if (fit) {
        // Text in any other direction than the regular ones is fitted without class flags.
        const bool rotated = direction == redir::other;
        std::int32_t outlineFlags = rotated ? 0 : reHintClass(code), subFlags = outlineFlags;
        if (subCount > 0 && !rotated) {
            std::uint32_t parts[4];
            std::uint32_t partCount = 0;
            reDecompose(std::uint32_t(code), parts, 4, &partCount);
            // The percent and per mille signs get fixed flags instead of those of a decomposition.
            if (code == 0x25 || code == 0x2030) {
                outlineFlags = 0;
                subFlags = 0x38;
            } else if (partCount == 2 && subCount == 1) {
                // A character made of two parts with one separate component is fitted part by
                // part: the main outline with the flags of the first part, the component with
                // those of the second. The letters 0x010F and 0x0165 are exceptions, whose mark
                // gets none.
                outlineFlags = reHintClass(std::int32_t(parts[0]));
                subFlags = code == 0x010F || code == 0x0165 ? 0 : reHintClass(std::int32_t(parts[1]));
            }
        }
        ReRect box;
        // The main outline goes first, because the box it returns is an input to the fit of each
        // sub-outline.
        reGridFit(outline, hint_, {outlineFlags, {}}, &box);
        for (std::int32_t i = 0; i < subCount; ++i) {
            reGridFit(subs[i], hint_, {subFlags, box}, nullptr);
            // Fill indices count from the start of their own sub-outline. If the main outline
            // already has 5 contours, index 1 becomes 6.
            const std::int32_t base = outline.contourCount();
            for (std::int32_t k = 0; k < subFill[i].count(); ++k) {
                const std::int32_t index = subFill[i].as<std::int32_t>()[k] + base;
                if (fill.append(&index) != re::ok)
                    return re::noMemory;
            }
            if (ReStatus s = outline.appendOutline(subs[i]); s != re::ok)
                return s;
        }
    }
    if (kerning != nullptr)
        *kerning = kerningOffset(code);
    return re::ok;
}

// Gives the largest x or y of a character in whole units, or 0 when it cannot be built. The unit
// depends on hint_.transform, so prepareSize resets that to the identity before measuring in
// design units.
std::int32_t ReScalableFace::measureLargest(std::int32_t code, bool y) {
    ReOutline outline;
    ReArray fill(4);
    if (buildOutline(code, false, outline, fill, nullptr) != re::ok)
        return 0;
    std::int32_t largest = 0;
    for (std::int32_t i = 0; i < outline.pointCount(); ++i)
        largest = std::max(largest, y ? outline.point(i)->y : outline.point(i)->x);
    return (largest + 32) >> 6;
}

// Computes everything loadGlyph needs that depends on the size: pen, hinting, spacing and line
// metrics. The order matters, as hinting takes the rounded pen box and the metrics use the
// finished hinting transform.
void ReScalableFace::prepareSize(ReFontManager* manager) {
    const ReSizeRecord& r = sizeRecord;
    const ReFixed o2 = manager != nullptr ? manager->renderOptions[1] : 0;
    const ReFixed o3 = manager != nullptr ? manager->renderOptions[2] : kReOne;
    const ReFixed o4 = manager != nullptr ? manager->renderOptions[3] : kReOne;
    const std::int32_t mode = r.renderMode;

    // The pen.
    ReFixed pw = clampFixed(std::int64_t(pixelSize) * design_.penFactor >> 16), ph = 0;
    bool heightSet = false;
    heavy_ = false;
    const std::int32_t weight = std::int32_t(r.effects & 0xFF);
    const bool belowThreshold = pixelSize < design_.boldThreshold * 65536;
    if (weight != 0)
        pw = clampFixed(std::int64_t(pw / 64) * weight);
    if (weight >= 128) {
        if (belowThreshold) {
            if (mode == 1 && directionTransform.identity) {
                // The pen stays one pixel wide here, and loadGlyph thickens the finished bitmap
                // instead because heavy_ is set.
                pw = kReOne;
                heavy_ = true;
            } else {
                pw = 2 * kReOne;
                ph = o4;
                heightSet = true;
            }
        } else if (pw < 2 * kReOne) {
            pw = 2 * kReOne;
        }
    }
    if (!heightSet)
        ph = reMul(pw, o4);
    pw = reMul(pw, o3);
    pw = std::max(pw, kReOne);
    ph = std::max(ph, kReOne);
    if (roundFixed(r.scaleX) != 0 && r.scaleX != kReOne && (pw >= 2 * kReOne || mode == 2 || mode == 4))
        pw = reMul(pw, r.scaleX);
    if (belowThreshold)
        ph = kReOne;
    if (r.effects & reeffect::flatNib) {
        // A flat nib has half the height; if that falls below one pixel, the pen becomes 2 by 1 so
        // that it remains flat.
        ph /= 2;
        if (ph < kReOne) {
            ph = kReOne;
            pw = 2 * kReOne;
        }
    }
    // From here on the pen measures whole pixels, which the integer pen box relies on.
    pw = (pw + 0x8000) & ~0xFFFF;
    ph = (ph + 0x8000) & ~0xFFFF;
    pw_ = pw >> 16;
    ph_ = ph >> 16;
    // An odd pen extends one pixel further right and down: a width of 3 gives left -1 and right 2.
    penBox_.left = -(pw_ / 2);
    penBox_.right = pw_ + penBox_.left;
    penBox_.top = -(ph_ / 2);
    penBox_.bottom = ph_ + penBox_.top;

    // Measured reference width and x-line.
    hint_.transform = ReTransform();
    // Measured values are stored in design_, so a successful measurement of the letters n and x is
    // not repeated for later sizes.
    if (design_.referenceWidth == 0)
        design_.referenceWidth = measureLargest(0x6E, false);
    if (design_.xLine == 0)
        design_.xLine = measureLargest(0x78, true);
    if (design_.xLine == 0)
        design_.xLine = 86;

    ReHintInput input;
    input.pixelSize = pixelSize;
    input.aspect = aspect;
    input.penLeft = penBox_.left;
    input.penTop = penBox_.top;
    input.penRight = penBox_.right;
    input.penBottom = penBox_.bottom;
    input.emHeight = design_.emHeight;
    input.baseline = design_.baseline;
    input.ascenderLine = design_.ascent + design_.baseline;
    input.xLine = design_.xLine;
    input.renderMode = mode;
    hint_.build(input);

    oblique_ = ReTransform(kReOne, 0, -r.slant, kReOne, clampFixed(-std::int64_t(r.slant) * penBox_.bottom * 64), 0);
    oblique_.concat(shapeTransform);
    hint_.transform.concat(shapeTransform);

    const ReFixed unit = reMul(pixelSize, aspect);
    advanceUnit_ = roundFixed(unit);
    extraSpacing_ = roundFixed(o2) != 0 ? roundFixed(reMul(unit, o2)) : 0;

    if (context_ != nullptr)
        context_->setTarget(nullptr);
    ReTransform pen(pw, 0, 0, ph, 0, 0);
    // Shifts by 64 units per pixel: loadGlyph adds this to the outline's 26.6 coordinates when it
    // works out the advance.
    bearing_ = penBox_.right * 64;
    if (r.effects & reeffect::flatNib)
        pen.rotateTo(100, -100);
    pen.concat(directionTransform);
    // Mode 3 is drawn at triple width and reduced afterwards, so the pen is widened to match. That
    // happens after the direction transform, to act along the bitmap's x axis.
    if (mode == 3)
        pen.scale(3 * kReOne, kReOne);
    if (manager != nullptr) {
        manager->setPenTransform(pen);
        penWidth_ = manager->penWidth() * 1024;
        penHeight_ = manager->penHeight() * 1024;
    }
    if (context_ != nullptr) {
        context_->setPenTransform(pen);
        context_->setRenderMode(mode == 3 ? 1 : mode);
    }

    fullWidth_ = (hint_.emBox.right >> 6) + penBox_.right;
    // Made even so that half-width characters take exactly half: 15 becomes 16, and the half is 8.
    if (fullWidth_ & 1)
        ++fullWidth_;
    leftOffset_ = pw_ / 2;
    centring_ = (hint_.emBox.left >> 6) + penBox_.left;

    auto Y = [&](std::int32_t v) {
        ReFixed x = 0, y = v * 65536;
        hint_.transform.mapFixed(x, y);
        return y;
    };
    auto X = [&](std::int32_t v) {
        ReFixed x = v * 65536, y = 0;
        hint_.transform.mapFixed(x, y);
        return x;
    };
    ReFontMetrics& m = metrics;
    // Both terms are negated: the pen's top is zero or negative, so the ascent grows by the part
    // of the pen above the stroke's centre line.
    m.ascent = -(roundFixed(Y(design_.ascent + design_.baseline)) + penBox_.top);
    // The two limits round outwards, up for the ascent and up for the descent, so the extremes are
    // not cut short.
    m.maxAscent = -((Y(design_.ascentLimit + design_.baseline) >> 16) + penBox_.top);
    m.maxDescent = ((Y(design_.baseline - design_.descentLimit) + 0xFFFF) >> 16) + penBox_.bottom;
    m.height = roundFixed(pixelSize);
    // Derived by subtraction, so ascent and descent add up to the height exactly.
    m.descent = m.height - m.ascent;
    m.leading = (m.height + 10) / 12;
    m.underlineOffset = m.leading;
    m.underlineThickness = std::max(m.leading - 1, 1);
    // Keeps the underline within the descent. With a leading of 2, a thickness of 1 and a descent
    // of 2, the offset drops from 2 to 1.
    if (m.leading + m.underlineThickness > m.descent)
        m.underlineOffset = std::max(m.descent - m.underlineThickness, 0);
    m.underlineOverhang = 0;
    m.maxAdvance = advanceUnit_;
    if ((spec.style & restyle::fixedPitch) || (r.effects & reeffect::fixedPitch)) {
        // When the font gives no fixed advance, the em height stands in for it and this equals the
        // rounded pixel size.
        m.spaceAdvance = m.maxAdvance =
            roundFixed(clampFixed(std::int64_t(design_.fixedAdvance) * pixelSize / design_.emHeight));
    } else {
        m.spaceAdvance = design_.referenceWidth != 0 ? roundFixed(X(design_.referenceWidth)) : advanceUnit_ / 2;
    }
}

// Draws one character into a bitmap of its measured size and attaches the metrics. b1 is the box
// of the upright character and b2 the box of what is drawn; they differ once a direction transform
// applies. Until the glyph exists, bitmap and extra belong to this method, and later failures have
// to release them.
ReGlyph* ReScalableFace::loadGlyph(ReStatus& status, ReFontManager*, std::int32_t c, std::int32_t fx,
                                   std::int32_t fy, std::uint32_t& effectsDone) {
    effectsDone = 0;
    if (context_ == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    ReOutline outline;
    ReArray fill(4);
    std::int32_t kerning = -1;
    if ((status = buildOutline(c, true, outline, fill, &kerning)) != re::ok)
        return nullptr;
    const std::int32_t mode = sizeRecord.renderMode;
    const std::int32_t* fillList = fill.as<std::int32_t>();
    std::int32_t largest = 0;
    // Measured before the slant is applied, so an oblique style does not change the advance.
    for (std::int32_t i = 0; i < outline.pointCount(); ++i)
        largest = std::max(largest, outline.point(i)->x);
    const std::int32_t advanceBase = (bearing_ + largest + 32) >> 6;
    context_->setTarget(nullptr);
    const bool wide = isWide(c), half = isHalfWidth(c);
    const std::int32_t k = reShapingClass(c);
    if (sizeRecord.slant != 0)
        outline.transform(oblique_);
    auto scaleX = [&](bool up) {
        for (std::int32_t i = 0; i < outline.pointCount(); ++i)
            outline.point(i)->x = up ? outline.point(i)->x * 3 : outline.point(i)->x / 3;
    };
    auto measure = [&](ReRect& box) { return context_->drawOutline(outline, &box, fillList, fill.count()); };
    ReRect b1, b2;
    if (direction != redir::leftToRight) {
        // Tripling x before measuring matches the tripled pen; the division afterwards restores
        // the coordinates exactly.
        if (mode == 3)
            scaleX(true);
        if ((status = measure(b1)) != re::ok)
            return nullptr;
        if (mode == 3) {
            scaleX(false);
            b1.left /= 3;
            b1.right /= 3;
        }
        outline.transform(directionTransform);
        if (direction == redir::other && (fx != 0 || fy != 0))
            outline.translate(fx, fy);
    }
    if (mode == 3)
        scaleX(true);
    // Freely rotated text keeps its fractional position, which is what the fx and fy offsets are
    // for.
    if (direction != redir::other)
        outline.roundToPixels();
    if ((status = measure(b2)) != re::ok)
        return nullptr;
    if (direction == redir::leftToRight)
        b1 = b2;
    // An empty box means the character is reported as not found. A box emptied by the trimming
    // below still yields a glyph, with metrics but no bitmap.
    if (b2.isEmpty()) {
        status = re::notFound;
        return nullptr;
    }
    const std::int32_t L = leftOffset_ + ((k & 1) ? 0 : extraSpacing_);
    if (mode == 3) {
        // Three subpixels make one whole pixel of margin on each side.
        b2.left -= 3;
        b1.left -= 3;
        b2.right += 3;
        b1.right += 3;
    }
    if (direction == redir::leftToRight) {
        // Whatever lies left of the origin is cut off for this class.
        if ((k & 2) && b2.left < 0 && 0 < b2.right)
            b2.left = b1.left = 0;
        if ((k & 4) && !(mode == 1 && pw_ <= 1)) {
            const std::int32_t p = pw_ == 1 ? 1 : 0;
            // v ends as the largest rounded x, and u as the maximum held before v was last raised
            // or matched. With a pen of 3, t starts at 2; points at 19 and then 20 reduce it to 1,
            // and two points at 20 reduce it to 0, so nothing is trimmed.
            std::int32_t v = 0, u = 0;
            for (std::int32_t i = 0; i < outline.pointCount(); ++i) {
                const std::int32_t q = ((outline.point(i)->x + 32) >> 6) + p;
                if (q >= v) {
                    u = v;
                    v = q;
                }
            }
            std::int32_t t = (pw_ + 1) / 2;
            if (v < u + t && mode != 3)
                t = v - u;
            t = std::max(t, 0);
            b2.right -= t;
            b1.right -= t;
        }
    }
    const std::int32_t format = mode == 2 ? 7 : mode == 4 ? 3 : 0;
    ReBitmap* bitmap = nullptr;
    if (b2.right > b2.left && b2.bottom > b2.top) {
        bitmap = reBitmapCreate(status, format, b2.right - b2.left, b2.bottom - b2.top, 0, nullptr);
        if (bitmap == nullptr)
            return nullptr;
        // Moves the box's corner to the bitmap's origin; 64 converts pixels to 26.6.
        outline.translate(-b2.left * 64, -b2.top * 64);
        context_->setTarget(bitmap);
        status = context_->drawOutline(outline, nullptr, fillList, fill.count());
        context_->setTarget(nullptr);
        if (status != re::ok) {
            reBitmapDestroy(bitmap);
            return nullptr;
        }
        if (mode == 3) {
            if ((status = bitmap->toSubpixel()) != re::ok) {
                reBitmapDestroy(bitmap);
                return nullptr;
            }
            for (ReRect* r : {&b2, &b1}) {
                const std::int32_t left = r->left, right = r->right;
                r->left = left / 3;
                // The width is divided on its own rather than edge by edge. From -4 to 20, the
                // result is -1 to 7, which keeps the width at 24 / 3 = 8.
                r->right = (right - left) / 3 + left / 3;
            }
        }
    }
    ReGlyphMetrics m1{b1.left + L, b1.top, L + advanceBase, b1.right - b1.left, b1.bottom - b1.top};
    std::int32_t fixed = 0, centre = 0;
    if ((sizeRecord.effects & reeffect::fixedPitch) || (spec.style & restyle::fixedPitch)) {
        fixed = metrics.spaceAdvance;
        effectsDone |= reeffect::fixedPitch;
    } else if (wide) {
        fixed = fullWidth_;
        centre = centring_;
    } else if (half) {
        fixed = fullWidth_ / 2;
        centre = centring_ / 2;
    }
    if (fixed != 0) {
        m1.advance = L + fixed;
        // Centres the character in its cell, or aligns it to the right edge when it is too wide.
        // With an advance of 16 and centre 0, a width of 10 starts at 3 and a width of 18 at -2.
        m1.originX = m1.width < m1.advance - centre ? centre + (m1.advance - centre - m1.width) / 2
                                                    : m1.advance - m1.width;
    }
    ReGlyphMetrics metricsOut = m1;
    ReGlyphMetrics* extra = nullptr;
    if (direction != redir::leftToRight) {
        // The main metrics describe the transformed bitmap but keep the upright advance, while
        // extra carries the upright metrics.
        metricsOut = {L + b2.left, b2.top, m1.advance, b2.right - b2.left, b2.bottom - b2.top};
        extra = static_cast<ReGlyphMetrics*>(reAlloc(sizeof(ReGlyphMetrics)));
        if (extra == nullptr) {
            reBitmapDestroy(bitmap);
            status = re::noMemory;
            return nullptr;
        }
        *extra = m1;
    }
    // Completes the bold look chosen in prepareSize; the thickened bitmap is one pixel wider, so
    // width and advance follow.
    if (heavy_ && bitmap != nullptr) {
        if ((status = bitmap->embolden()) != re::ok) {
            reBitmapDestroy(bitmap);
            reFree(extra);
            return nullptr;
        }
        metricsOut.width += 1;
        metricsOut.advance += 1;
        effectsDone = sizeRecord.effects & 0xFF;
    }
    // The kerning position is stored in the glyph, so kerning data can be read from the font later
    // without another map search.
    ReGlyph* glyph = kerning >= 0 ? new ReKerningGlyph(bitmap, metricsOut, extra, reader_, kerning,
                                                       ReKerningGlyph::Unit::Size128)
                                  : new ReGlyph(bitmap, metricsOut, extra);
    if (glyph == nullptr) {
        reBitmapDestroy(bitmap);
        reFree(extra);
        status = re::noMemory;
        return nullptr;
    }
    // The pen itself already had the flat shape, so this effect is reported as done.
    effectsDone |= sizeRecord.effects & reeffect::flatNib;
    status = re::ok;
    return glyph;
}

} // namespace tarnel::jvm
