/*
 * Turns the text form of stroke and strike faces, or Unifont hex text, into face structures. The
 * text is first split into numbered lines of words; the first word then picks one of two parsers,
 * which walk the remaining lines in order and fill a face as they go. Both share the helpers for
 * numbers, quoted names and kerning groups, and these take the Line so that an error can name its
 * place. Order matters in a source: the kind comes first, blocks do not nest, and a strike face's
 * depth must precede the rows packed with it.
 */
#include "tools/fontfile/FontSource.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tarnel::tools {

namespace {

// A source line with at least one word. linesOf drops blank and comment lines, so the parsers read
// words[0] without a check, while number still counts the dropped lines.
struct Line {
    int number;
    std::vector<std::string> words;
};

[[noreturn]] void fail(int line, const std::string& what) {
    throw FontSourceError("line " + std::to_string(line) + ": " + what);
}

// Splits at blanks, tabs and carriage returns, so CRLF sources read the same. A quoted text stays
// one word and keeps its quotes, which is how later code tells a name or a glyph row from a bare
// word. A '#' inside quotes is data, because the scan jumps past the closing quote.
std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        Line line{number, {}};
        std::size_t i = 0;
        while (i < raw.size()) {
            char c = raw[i];
            if (c == '#')
                break;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            if (c == '"') {
                std::size_t close = raw.find('"', i + 1);
                if (close == std::string::npos)
                    fail(number, "unterminated quote");
                line.words.push_back(raw.substr(i, close - i + 1));
                i = close + 1;
                continue;
            }
            std::size_t end = raw.find_first_of(" \t\r#", i);
            if (end == std::string::npos)
                end = raw.size();
            line.words.push_back(raw.substr(i, end - i));
            i = end;
        }
        if (!line.words.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

// The whole word must be one number: U+ with hex digits, or the C forms, so 0x80 is hex, -4 is
// negative and 010 is octal 8. The range is not checked here; callers cast the long to the type
// they store.
long number(const Line& l, const std::string& w) {
    try {
        std::size_t used = 0;
        long v;
        // stol does not know U+, so the prefix is cut off and its two characters are added back to
        // used: U+0041 gives 4 + 2 = 6, the size of the word.
        if (w.size() > 2 && (w[0] == 'U' || w[0] == 'u') && w[1] == '+')
            v = std::stol(w.substr(2), &used, 16), used += 2;
        else
            v = std::stol(w, &used, 0);
        if (used != w.size())
            fail(l.number, "not a number: " + w);
        return v;
    } catch (const std::logic_error&) {
        // stol reports missing digits and overflow as logic_error types. The FontSourceError
        // thrown inside the try is a runtime_error and passes this handler by.
        fail(l.number, "not a number: " + w);
    }
}

// Strips the quotes and widens byte by byte, which is right only for ASCII; a UTF-8 sequence would
// become several wrong characters, hence the refusal from 0x80 up.
std::u16string quoted(const Line& l, std::size_t i) {
    if (l.words.size() <= i || l.words[i].size() < 2 || l.words[i][0] != '"')
        fail(l.number, "a quoted text is wanted");
    std::string s = l.words[i].substr(1, l.words[i].size() - 2);
    std::u16string out;
    for (unsigned char c : s) {
        if (c >= 0x80)
            fail(l.number, "family names are ASCII");
        out.push_back(char16_t(c));
    }
    return out;
}

// shared=N may stand anywhere among the points and does not count as one, so a line with nothing
// else is refused. N is stored without a lookup, so the shared block may come later in the source.
Stroke parseStroke(const Line& l) {
    Stroke s;
    for (std::size_t i = 1; i < l.words.size(); ++i) {
        std::string w = l.words[i];
        if (w.rfind("shared=", 0) == 0) {
            s.shared = number(l, w.substr(7));
            continue;
        }
        StrokePoint p;
        if (!w.empty() && w[0] == 'c') {
            p.conic = true;
            w = w.substr(1);
        }
        std::size_t comma = w.find(',');
        if (comma == std::string::npos)
            fail(l.number, "a point is X,Y: " + w);
        p.x = int(number(l, w.substr(0, comma)));
        p.y = int(number(l, w.substr(comma + 1)));
        s.points.push_back(p);
    }
    if (s.points.empty())
        fail(l.number, "a stroke needs points");
    return s;
}

// Same point form as parseStroke, but a line without points is accepted: a bare middle gives an
// empty list.
std::vector<SharedPoint> parseSharedPoints(const Line& l) {
    std::vector<SharedPoint> out;
    for (std::size_t i = 1; i < l.words.size(); ++i) {
        std::string w = l.words[i];
        SharedPoint p;
        if (!w.empty() && w[0] == 'c') {
            p.conic = true;
            w = w.substr(1);
        }
        std::size_t comma = w.find(',');
        if (comma == std::string::npos)
            fail(l.number, "a point is X,Y: " + w);
        p.x = int(number(l, w.substr(0, comma)));
        p.y = int(number(l, w.substr(comma + 1)));
        out.push_back(p);
    }
    return out;
}

// Words after ranges or singles are read in that mode until the other one appears, so the lists
// may come in either order. from skips the leading words: one for group, two for kern group.
KerningGroup parseGroup(const Line& l, std::size_t from) {
    KerningGroup g;
    enum { None, Ranges, Singles } mode = None;
    bool amount = false;
    for (std::size_t i = from; i < l.words.size(); ++i) {
        const std::string& w = l.words[i];
        if (w == "ranges") {
            mode = Ranges;
        } else if (w == "singles") {
            mode = Singles;
        } else if (w == "amount" && i + 1 < l.words.size()) {
            // Tested before the modes, or amount would be read as a range or a code point. ++i
            // consumes the value so that the loop does not meet it again.
            g.amount = int(number(l, l.words[++i]));
            amount = true;
        } else if (mode == Ranges) {
            // The search starts at 1 so that a leading minus is not taken for the separator.
            // U+0041-U+0043 splits at index 6 into 0x41 and 0x43.
            std::size_t dash = w.find('-', 1);
            if (dash == std::string::npos)
                fail(l.number, "a range is FIRST-END: " + w);
            g.ranges.push_back({std::uint32_t(number(l, w.substr(0, dash))), std::uint32_t(number(l, w.substr(dash + 1)))});
        } else if (mode == Singles) {
            g.singles.push_back(std::uint32_t(number(l, w)));
        } else {
            fail(l.number, "unexpected " + w);
        }
    }
    if (!amount)
        fail(l.number, "a group needs an amount");
    return g;
}

// Looks the name up in a table of member pointers; the match is case-sensitive. A new
// StrokeMetrics field can be set from text only once it has a row here.
void setMetric(const Line& l, StrokeMetrics& m, const std::string& field) {
    std::size_t eq = field.find('=');
    if (eq == std::string::npos)
        fail(l.number, "metrics are NAME=VALUE");
    const std::string key = field.substr(0, eq);
    const int v = int(number(l, field.substr(eq + 1)));
    struct Field { const char* name; int StrokeMetrics::*member; };
    static const Field fields[] = {
        {"emHeight", &StrokeMetrics::emHeight}, {"emWidth", &StrokeMetrics::emWidth},
        {"ascent", &StrokeMetrics::ascent}, {"descent", &StrokeMetrics::descent},
        {"ascentLimit", &StrokeMetrics::ascentLimit}, {"descentLimit", &StrokeMetrics::descentLimit},
        {"fixedAdvance", &StrokeMetrics::fixedAdvance}, {"baseline", &StrokeMetrics::baseline},
        {"xLine", &StrokeMetrics::xLine}, {"boxTop", &StrokeMetrics::boxTop},
        {"boxBottom", &StrokeMetrics::boxBottom}, {"boxLeft", &StrokeMetrics::boxLeft},
        {"boxRight", &StrokeMetrics::boxRight}, {"referenceWidth", &StrokeMetrics::referenceWidth},
        {"boldThreshold", &StrokeMetrics::boldThreshold}, {"penFactor", &StrokeMetrics::penFactor},
        {"length", &StrokeMetrics::length}};
    for (const Field& f : fields)
        if (key == f.name) {
            m.*(f.member) = v;
            return;
        }
    fail(l.number, "unknown metric " + key);
}

// A state machine: Top takes whole-face statements and block openers, the other states take the
// lines of one block, and current holds the number of the open block. An opener inside a block
// fails that block's own checks, so a missing end is usually noticed at the next opener.
StrokeFace parseStrokeFace(const std::vector<Line>& lines) {
    StrokeFace face;
    enum { Top, InComponent, InGlyph, InShared, InKern } state = Top;
    std::uint32_t current = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const Line& l = lines[k];
        const std::string& w = l.words[0];
        // Handled before the states, so no block can have a statement called end. A shared
        // stroke's last part is therefore written finish, although it is stored in the member end.
        if (w == "end") {
            if (state == Top)
                fail(l.number, "end without a block");
            state = Top;
            continue;
        }
        switch (state) {
        case Top:
            if (w == "family") {
                face.family = quoted(l, 1);
            } else if (w == "version" && l.words.size() == 2) {
                face.version = std::uint32_t(number(l, l.words[1]));
            } else if (w == "metrics") {
                for (std::size_t i = 1; i < l.words.size(); ++i)
                    setMetric(l, face.metrics, l.words[i]);
            } else if ((w == "component" || w == "glyph" || w == "shared" || w == "kern") && l.words.size() == 2) {
                current = std::uint32_t(number(l, l.words[1]));
                if (w == "component") {
                    state = InComponent;
                    // The bare lookup creates the entry, so a component without strokes still
                    // exists. Opening the same number again adds to that entry.
                    face.components[current];
                } else if (w == "glyph") {
                    state = InGlyph;
                    face.glyphs[current];
                } else if (w == "shared") {
                    state = InShared;
                    // A shared stroke's number is its position in the list, so the next block must
                    // carry the current size: after 0 and 1 only 2 is accepted.
                    if (current != face.shared.size())
                        fail(l.number, "shared strokes are numbered in order from 0");
                    face.shared.emplace_back();
                } else {
                    state = InKern;
                    face.kerning[current];
                }
            } else if ((w == "subrange" || w == "fillrange") && l.words.size() == 3) {
                std::pair<std::uint32_t, std::uint32_t> r{std::uint32_t(number(l, l.words[1])),
                                                          std::uint32_t(number(l, l.words[2]))};
                (w == "subrange" ? face.subOutlineRange : face.fillRange) = r;
            } else if (w == "split" && l.words.size() == 2) {
                face.splits.push_back(std::uint32_t(number(l, l.words[1])));
            } else {
                fail(l.number, "unknown statement " + w);
            }
            break;
        case InComponent:
            if (w != "stroke")
                fail(l.number, "a component holds strokes");
            face.components[current].push_back(parseStroke(l));
            break;
        case InGlyph: {
            StrokeGlyph& g = face.glyphs[current];
            if (w == "stroke") {
                g.strokes.push_back(parseStroke(l));
            } else if (w == "ref" && l.words.size() >= 2) {
                // A two-word ref keeps the defaults of ComponentRef. The longer forms need their
                // exact word count, 5 or 7, so a forgotten number is an error and not a silent
                // default.
                ComponentRef r;
                r.number = std::uint32_t(number(l, l.words[1]));
                if (l.words.size() == 5 && l.words[2] == "offset") {
                    r.kind = ComponentRef::Offset;
                    r.dx = int(number(l, l.words[3]));
                    r.dy = int(number(l, l.words[4]));
                } else if (l.words.size() == 7 && l.words[2] == "scaled") {
                    r.kind = ComponentRef::Scaled;
                    r.dx = int(number(l, l.words[3]));
                    r.dy = int(number(l, l.words[4]));
                    r.sx = int(number(l, l.words[5]));
                    r.sy = int(number(l, l.words[6]));
                } else if (l.words.size() != 2) {
                    fail(l.number, "ref N [offset DX DY | scaled DX DY SX SY]");
                }
                g.refs.push_back(r);
            } else {
                fail(l.number, "a glyph holds refs and strokes");
            }
            break;
        }
        case InShared: {
            SharedStroke& s = face.shared.back();
            if (w == "start")
                s.start = parseSharedPoints(l);
            else if (w == "finish")
                s.end = parseSharedPoints(l);
            else if (w == "middle")
                s.middle = parseSharedPoints(l);
            else
                fail(l.number, "a shared stroke holds start, finish and middle");
            break;
        }
        case InKern:
            if (w != "group")
                fail(l.number, "kerning holds groups");
            face.kerning[current].push_back(parseGroup(l, 1));
            break;
        }
    }
    if (state != Top)
        fail(lines.back().number, "missing end");
    return face;
}

// Pixel rows are packed as they are read, so bpp must stand above the first glyph; a later one
// would not repack them. codes gathers the code points of all strikes for the repertoire.
StrikeFace parseStrikeFace(const std::vector<Line>& lines) {
    StrikeFace face;
    bool inGlyph = false;
    // Points into the last strike's glyphs. Strikes are appended only while no glyph is open, so
    // it stays valid for the whole block.
    StrikeGlyph* glyph = nullptr;
    std::vector<std::uint32_t> codes;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const Line& l = lines[k];
        const std::string& w = l.words[0];
        if (inGlyph) {
            if (w == "end") {
                inGlyph = false;
                continue;
            }
            if (w == "kern" && l.words.size() > 1 && l.words[1] == "group") {
                if (!glyph->kerning)
                    glyph->kerning.emplace();
                glyph->kerning->push_back(parseGroup(l, 2));
                continue;
            }
            if (w.size() < 2 || w[0] != '"')
                fail(l.number, "a glyph row is quoted");
            std::string row = w.substr(1, w.size() - 2);
            if (glyph->height > 0 && int(row.size()) != glyph->width)
                fail(l.number, "rows differ in width");
            glyph->width = int(row.size());
            const int bpp = face.bitsPerPixel;
            const unsigned maxValue = bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
            // A row starts on a fresh byte: 3 pixels of 4 bits are 12 bits, and (12 + 7) / 8 = 2
            // bytes, the spare bits staying 0.
            std::vector<std::uint8_t> bytes(std::size_t(bpp * glyph->width + 7) / 8, 0);
            for (int x = 0; x < glyph->width; ++x) {
                char c = row[std::size_t(x)];
                // '#' is the full value at the current depth, while a hex digit counts as it is:
                // at 8 bits '#' is 255 but f is 15. ~0u marks any other character.
                unsigned v = c == '.' ? 0 : c == '#' ? maxValue
                             : std::isxdigit(static_cast<unsigned char>(c)) ? unsigned(std::stoul(std::string(1, c), nullptr, 16))
                                                                            : ~0u;
                if (v == ~0u || v > maxValue || bpp > 8)
                    fail(l.number, "a pixel is '.', '#' or a hex digit within the depth");
                // Pixels fill a byte from its top bit down. At 4 bits the f of "#.f" has x = 2 and
                // starts at bit 8, so it sets the high half of the second byte and the row is F0
                // F0.
                const int bit = x * bpp;
                for (int b = 0; b < bpp; ++b)
                    if (v & (1u << (bpp - 1 - b)))
                        bytes[std::size_t((bit + b) / 8)] |= std::uint8_t(0x80 >> ((bit + b) % 8));
            }
            glyph->rows.insert(glyph->rows.end(), bytes.begin(), bytes.end());
            ++glyph->height;
            continue;
        }
        if (w == "family") {
            face.family = quoted(l, 1);
        } else if ((w == "style" || w == "flags" || w == "bpp" || w == "version") && l.words.size() == 2) {
            const long v = number(l, l.words[1]);
            if (w == "style")
                face.styleLowByte = int(v);
            else if (w == "flags")
                face.flags = int(v);
            else if (w == "bpp")
                face.bitsPerPixel = int(v);
            else
                face.version = std::uint16_t(v);
        } else if (w == "palette") {
            face.palette.emplace();
            for (std::size_t i = 1; i < l.words.size(); ++i)
                face.palette->push_back(std::uint32_t(number(l, l.words[i])));
        } else if (w == "kerning" && l.words.size() == 2 && l.words[1] == "on") {
            face.kerningSection = true;
        } else if (w == "strike" && l.words.size() == 13 && l.words[2] == "metrics") {
            // The thirteen words are strike, the size, metrics and ten numbers. The size also
            // fills metrics[0]; words 3 to 12 go to metrics[1] to metrics[10].
            Strike s;
            s.size = int(number(l, l.words[1]));
            s.metrics[0] = s.size;
            for (std::size_t i = 1; i < 11; ++i)
                s.metrics[i] = int(number(l, l.words[i + 2]));
            face.strikes.push_back(s);
        } else if (w == "glyph" && l.words.size() >= 8 && l.words[2] == "x" && l.words[4] == "y" &&
                   l.words[6] == "advance") {
            if (face.strikes.empty())
                fail(l.number, "a glyph belongs to a strike");
            std::uint32_t code = std::uint32_t(number(l, l.words[1]));
            glyph = &face.strikes.back().glyphs[code];
            glyph->x = int(number(l, l.words[3]));
            glyph->y = int(number(l, l.words[5]));
            glyph->advance = int(number(l, l.words[7]));
            glyph->pack = !(l.words.size() == 9 && l.words[8] == "raw");
            if (l.words.size() > 9 || (l.words.size() == 9 && l.words[8] != "raw"))
                fail(l.number, "glyph U+X x X y Y advance A [raw]");
            codes.push_back(code);
            inGlyph = true;
        } else {
            fail(l.number, "unknown statement " + w);
        }
    }
    if (inGlyph)
        fail(lines.back().number, "missing end");
    // A code drawn in several strikes was pushed for each of them. unique removes only equal
    // neighbours, so the sort must come first.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    face.repertoire = codes;
    return face;
}

} // namespace

std::variant<StrokeFace, StrikeFace> parseFontSource(const std::string& text) {
    std::vector<Line> lines = linesOf(text);
    if (lines.empty())
        throw FontSourceError("line 1: empty source");
    if (lines[0].words[0] == "stroke-face")
        return parseStrokeFace(lines);
    if (lines[0].words[0] == "strike-face")
        return parseStrikeFace(lines);
    fail(lines[0].number, "a source starts with stroke-face or strike-face");
}

// Lines without a colon, codes outside the ranges and codes above 0xFFFF are skipped before their
// digits are looked at, so a bad length is an error only for a wanted glyph.
StrikeFace strikeFaceFromHex(const std::string& hexText,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                             const std::u16string& family) {
    StrikeFace face;
    face.family = family;
    face.bitsPerPixel = 1;
    Strike strike;
    strike.size = 16;
    // height, ascent, maxAscent, descent, maxDescent, underline offset and
    // thickness, leading, overhang, space advance, max advance
    strike.metrics = {16, 14, 14, 2, 2, 1, 1, 0, 0, 8, 16};
    std::istringstream in(hexText);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::uint32_t code = std::uint32_t(std::stoul(line.substr(0, colon), nullptr, 16));
        bool wanted = false;
        for (auto [first, end] : ranges)
            wanted = wanted || (code >= first && code < end);
        if (!wanted || code > 0xFFFF)
            continue;
        std::string hex = line.substr(colon + 1);
        while (!hex.empty() && (hex.back() == '\r' || hex.back() == ' '))
            hex.pop_back();
        // Sixteen rows of one byte take 32 digits and of two bytes 64, so the length alone gives
        // the width. Trailing blanks and carriage returns are removed first because they would
        // count.
        if (hex.size() != 32 && hex.size() != 64)
            throw FontSourceError("hex line " + std::to_string(number) + ": a glyph is 32 or 64 hex digits");
        const int width = hex.size() == 32 ? 8 : 16;
        StrikeGlyph g;
        g.width = width;
        g.height = 16;
        g.advance = width;
        g.x = 0;
        // Agrees with the ascent of 14 in the strike metrics, and the height of 16 leaves 2 rows
        // for the descent; change them together.
        g.y = -14;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            g.rows.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        strike.glyphs[code] = std::move(g);
        face.repertoire.push_back(code);
    }
    std::sort(face.repertoire.begin(), face.repertoire.end());
    face.strikes.push_back(std::move(strike));
    return face;
}

} // namespace tarnel::tools
