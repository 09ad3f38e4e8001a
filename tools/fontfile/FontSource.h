// FontSource: the readable text form of the font builder's faces.
//
// A file is a list of lines; '#' starts a comment. The first word of the
// first statement names the kind: `stroke-face` or `strike-face`.
//
// Stroke faces (design units 0..127, y upwards):
//   family "Name"
//   metrics emHeight=105 ascent=82 ... length=30   (fields of StrokeMetrics)
//   component N ... end        strokes of component N
//   glyph U+XXXX ... end       ref N | ref N offset DX DY | ref N scaled DX DY SX SY,
//                              then strokes of its own
//   stroke X,Y X,Y cX,Y ...    one stroke; a 'c' marks a conic control;
//                              `shared=N` at the end closes it with shared stroke N
//   shared N ... end           start / finish / middle lines of points (1/64
//                              units; see SharedStroke)
//   kern U+XXXX ... end        group [ranges U+A-U+B ...] [singles U+C ...] amount N
//   subrange FIRST END         components drawn as sub-outlines of their own
//   fillrange FIRST END        components whose strokes are filled
//   split U+XXXX               the glyph tables move on by a page here
//
// Strike faces:
//   family "Name"; style N; flags N; bpp N; palette C0 C1 ...; kerning on
//   strike SIZE metrics A MA D MD UO UT L UH SA MX   (ascent .. maxAdvance)
//   glyph U+XXXX x X y Y advance A [raw] ... end
//     with one quoted row per line: '.' 0, '#' the largest value, or hex
//     digits 0-f, and optionally: kern group ... amount N
//   (glyphs belong to the strike above them)
#pragma once

#include "tools/fontfile/FontFileWriter.h"

#include <stdexcept>
#include <string>
#include <variant>

namespace tarnel::tools {

struct FontSourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws FontSourceError with the line number.
std::variant<StrokeFace, StrikeFace> parseFontSource(const std::string& text);

// Reads the glyph lines of a GNU Unifont hex file ("XXXX:" then 32 or 64 hex
// digits) for the code points inside `ranges` ([first, end) pairs) into one
// 16-pixel strike of a 1-bit strike face.
StrikeFace strikeFaceFromHex(const std::string& hexText,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                             const std::u16string& family);

} // namespace tarnel::tools
