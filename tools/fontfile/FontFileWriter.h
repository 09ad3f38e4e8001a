// FontFileWriter: writes the graphics library's two font formats.
//
// A stroke face ("sff4") is a scalable face of centre-line strokes in 7-bit
// design units (y grows upwards): numbered components of strokes, glyphs
// made of component references (plain, offset, or offset and scaled) and
// strokes of their own, shared strokes that close a stroke into a filled
// shape, the two component ranges (components drawn as sub-outlines of
// their own, components whose strokes are filled), and kerning groups. The
// file is big-endian: magic, directory, then the sections 0 (family), 1
// (metrics header), 2 (character map), 3 (glyph records), 4 (component
// strokes), 5 (component table), 6 (kerning map), 7 and 8 (component
// ranges), 9 and 10 (shared-stroke table and data).
//
// A strike face ("cbtf") holds pre-rendered strikes of one repertoire: per
// strike its pixel size and ten metric values, per glyph a small bitmap
// stored raw or packed (by the library's own ReBitmap::pack), optional
// kerning data, and an optional palette.
//
// The writer is the project's one producer of font files: the build's
// default faces, the tests' tiny faces and their malformed variants. It
// checks nothing the reader checks, so a test can write a face that breaks
// exactly one rule; the positions it reports let a test patch a single field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::tools {

// ---- shared by both formats ------------------------------------------------

// One kerning group: the preceding characters (ranges [first, end) and
// single code points) and the amount (stroke faces: 1/128 of the size;
// strike faces: pixels).
struct KerningGroup {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::vector<std::uint32_t> singles;
    int amount = 0;
};

// ---- stroke faces ----------------------------------------------------------

struct StrokePoint {
    int x = 0, y = 0;       // 0..127 design units
    bool conic = false;     // a conic control point
};

struct Stroke {
    std::vector<StrokePoint> points;
    // The shared stroke that closes this stroke into a filled shape (-1 none).
    std::int64_t shared = -1;
};

struct ComponentRef {
    enum Kind { Plain, Offset, Scaled };
    Kind kind = Plain;
    std::uint32_t number = 0;
    int dx = 0, dy = 0;       // signed design units (Offset, Scaled)
    int sx = 0, sy = 0;       // scale bytes: factor = byte / em width (Scaled)
    // When not empty, written instead of the variable-length number.
    std::vector<std::uint8_t> rawNumber;
};

struct StrokeGlyph {
    std::vector<ComponentRef> refs;  // written grouped by kind: plain, offset, scaled
    std::vector<Stroke> strokes;
};

// A point of a shared stroke in 1/64 design units (15-bit two's complement).
struct SharedPoint {
    int x = 0, y = 0;
    bool conic = false;
};

// Points added after the stroke that names it: `end` relative to the
// stroke's last point, then `middle` walking back from the end (relative to
// the last point, last element first), then `start` relative to the first
// point, last element first, so the contour runs back to where it began.
struct SharedStroke {
    std::vector<SharedPoint> start, end, middle;
};

// The metrics header in design units; `length` is the section's byte count
// (12 to 30): shorter headers leave the later fields out.
struct StrokeMetrics {
    int emHeight = 105, emWidth = 105;
    int ascent = 82, descent = 23, ascentLimit = 88, descentLimit = 26;
    int fixedAdvance = 0;
    int baseline = 26;
    int xLine = 0;                                  // 0: measured from 'x'
    int boxTop = 116, boxBottom = 16, boxLeft = 12, boxRight = 100;
    int referenceWidth = 0;                         // 0: measured from 'n'
    int boldThreshold = 0;                          // 0: the reader's default
    int penFactor = 0;                              // 0: the reader's default
    int length = 30;
};

struct StrokeFace {
    std::u16string family;
    std::uint32_t version = 0x10000;
    StrokeMetrics metrics;
    std::map<std::uint32_t, std::vector<Stroke>> components;  // by number (dense from 0)
    std::map<std::uint32_t, StrokeGlyph> glyphs;               // by code point
    std::vector<SharedStroke> shared;
    std::map<std::uint32_t, std::vector<KerningGroup>> kerning; // by the following character
    std::optional<std::pair<std::uint32_t, std::uint32_t>> subOutlineRange;  // section 7
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fillRange;        // section 8
    // Code points at which the glyph tables move on by 65,536 bytes; the
    // writer adds one wherever the records would pass a 65,536-byte page.
    std::vector<std::uint32_t> splits;
    // Codes at which a new map block starts (besides gaps wider than 64).
    std::vector<std::uint32_t> blockStarts;
};

// ---- strike faces ----------------------------------------------------------

struct StrikeGlyph {
    int x = 0, y = 0, advance = 0;      // origin relative to the pen, advance
    int width = 0, height = 0;
    // Raw rows top down, (bits per pixel x width + 7) / 8 bytes each.
    std::vector<std::uint8_t> rows;
    bool pack = true;                    // packed when packing makes it smaller
    std::optional<std::vector<KerningGroup>> kerning;
};

struct Strike {
    int size = 16;
    // height, ascent, maxAscent, descent, maxDescent, underlineOffset,
    // underlineThickness, leading, underlineOverhang, spaceAdvance, maxAdvance
    // (height is replaced by `size`).
    std::array<int, 11> metrics{};
    std::map<std::uint32_t, StrikeGlyph> glyphs;  // codes of the face's repertoire
    std::vector<std::uint8_t> extra;              // bytes beyond the 11 of the record
};

struct StrikeFace {
    std::u16string family;
    std::uint16_t version = 2;
    int styleLowByte = 0;
    int flags = 0;                       // bit 0 oblique (style 0x100), bit 1 fixed pitch (0x200)
    int bitsPerPixel = 1;
    std::vector<std::uint32_t> repertoire;  // sorted; glyphs absent from a strike are marked absent
    std::vector<Strike> strikes;            // ascending sizes
    std::optional<std::vector<std::uint32_t>> palette;
    bool kerningSection = false;            // written whenever a glyph has kerning
    // Glyph-table indices at which a new 65,536-byte page starts; the writer
    // adds one wherever a record would start beyond a page.
    std::vector<std::uint32_t> pageSplits;
    int recordSize = 11;                    // strike record size (11 + extra)
    std::vector<std::uint32_t> blockStarts;
};

// The bytes of a font file and the offsets of its sections (0 when absent).
struct WrittenFont {
    std::vector<std::uint8_t> bytes;
    std::array<std::uint32_t, 13> sections{};
};

// Throws std::invalid_argument when a value does not fit its field.
WrittenFont writeStrokeFace(const StrokeFace& face);
WrittenFont writeStrikeFace(const StrikeFace& face);

// The variable-length component number: bytes of 240 and more carry 4 bits
// each, low bits first, and a byte below 240 ends the number.
std::vector<std::uint8_t> encodeVarNumber(std::uint32_t value);

// Big-endian patching for tests.
void putBigU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void putBigU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);

} // namespace tarnel::tools
