// Tiny faces of both font formats for the font tests, written by the font
// builder: a stroke face with a few Latin letters, three ideographs, Arabic
// and Hebrew letters with their forms, components, a shared stroke and
// kerning; and strike faces of 8, 12 and 16 pixels.
#pragma once

#include "ReFontManager.h"
#include "RePixelIterator.h"
#include "tools/fontfile/FontFileWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm::test {

using tools::ComponentRef;
using tools::KerningGroup;
using tools::SharedPoint;
using tools::SharedStroke;
using tools::Stroke;
using tools::StrokeFace;
using tools::StrokeGlyph;
using tools::StrikeFace;
using tools::StrikeGlyph;
using tools::putBigU16;

inline Stroke line(int x0, int y0, int x1, int y1) { return Stroke{{{x0, y0}, {x1, y1}}, -1}; }
inline Stroke dot(int x, int y) { return Stroke{{{x, y}}, -1}; }
inline ComponentRef ref(std::uint32_t number, ComponentRef::Kind kind = ComponentRef::Plain, int dx = 0, int dy = 0,
                        int sx = 0, int sy = 0) {
    ComponentRef r;
    r.kind = kind;
    r.number = number;
    r.dx = dx;
    r.dy = dy;
    r.sx = sx;
    r.sy = sy;
    return r;
}

// Component numbers of the tiny stroke face.
namespace comp {
constexpr std::uint32_t dot = 0, behBowl = 1, alefStem = 2, lamStem = 3, acute = 4, triangle = 5, hebrewBar = 6;
} // namespace comp

inline StrokeFace tinyStrokeFace() {
    StrokeFace f;
    f.family = u"Tiny";
    f.metrics.xLine = 0;          // measured from x
    f.metrics.referenceWidth = 0; // measured from n
    f.components[comp::dot] = {dot(0, 0)};
    f.components[comp::behBowl] = {Stroke{{{10, 40}, {12, 26, true}, {30, 26}, {48, 26, true}, {50, 40}}, -1}};
    f.components[comp::alefStem] = {line(20, 26, 20, 90)};
    f.components[comp::lamStem] = {Stroke{{{40, 90}, {40, 36}, {38, 26, true}, {24, 26}}, -1}};
    f.components[comp::acute] = {line(20, 80, 34, 100)};
    f.components[comp::triangle] = {Stroke{{{10, 26}, {50, 26}, {30, 70}, {10, 26}}, -1}};
    f.components[comp::hebrewBar] = {line(10, 80, 50, 80)};
    f.subOutlineRange = {{comp::acute, comp::acute + 1}};
    f.fillRange = {{comp::triangle, comp::triangle + 1}};

    auto own = [&](std::uint32_t code, std::vector<Stroke> strokes) { f.glyphs[code].strokes = std::move(strokes); };
    own(0x6C, {line(20, 26, 20, 100)});
    own(0x6E, {line(15, 26, 15, 74), Stroke{{{15, 62}, {22, 76, true}, {36, 74}, {50, 72, true}, {50, 58}, {50, 26}}, -1}});
    own(0x78, {line(12, 26, 52, 74), line(12, 74, 52, 26)});
    own(0x131, {line(20, 26, 20, 74)});
    own(0x2026, {dot(15, 26), dot(48, 26), dot(81, 26)});
    own(0x4E00, {line(10, 60, 95, 60)});
    own(0x4E8C, {line(20, 86, 85, 86), line(10, 34, 95, 34)});
    own(0x4E09, {line(20, 92, 85, 92), line(25, 59, 80, 59), line(10, 26, 95, 26)});
    // A filled square: a one-point stroke closed by shared stroke 0 (in
    // 1/64 design units: up 10 from the point, then right and down).
    f.glyphs[0x25A0].strokes = {Stroke{{{30, 40}}, 0}};
    f.shared.push_back(SharedStroke{{}, {{0, 1280}}, {{1280, 0}, {1280, 1280}}});
    // A filled triangle through the fill range.
    f.glyphs[0x25B2].refs = {ref(comp::triangle)};
    // An accented letter whose accent is a sub-outline of its own.
    f.glyphs[0xED].refs = {ref(comp::acute)};
    f.glyphs[0xED].strokes = {line(20, 26, 20, 74)};

    // Arabic: beh, lam and alef with their forms; components with offsets and scales.
    auto beh = [](int dotX) {
        StrokeGlyph g;
        g.refs = {ref(comp::behBowl),
                  ref(comp::dot, ComponentRef::Offset, dotX, 14)};
        return g;
    };
    for (std::uint32_t c : {0x628u, 0xFE8Fu, 0xFE90u, 0xFE91u, 0xFE92u})
        f.glyphs[c] = beh(30);
    for (std::uint32_t c : {0x627u, 0xFE8Eu})
        f.glyphs[c].refs = {ref(comp::alefStem)};
    for (std::uint32_t c : {0x644u, 0xFEDDu, 0xFEDEu, 0xFEDFu, 0xFEE0u})
        f.glyphs[c].refs = {ref(comp::lamStem)};
    for (std::uint32_t c : {0xFEFBu, 0xFEFCu})
        f.glyphs[c].refs = {ref(comp::lamStem),
                            ref(comp::alefStem, ComponentRef::Scaled, 30, 0, 105, 80)};
    // Hebrew letters and their final forms.
    for (std::uint32_t c : {0x5D0u, 0x5DAu, 0x5DBu, 0x5DDu, 0x5DEu, 0x5DFu, 0x5E0u, 0x5E3u, 0x5E4u, 0x5E5u, 0x5E6u}) {
        f.glyphs[c].refs = {ref(comp::hebrewBar, ComponentRef::Offset, 0, int(c & 7))};
        f.glyphs[c].strokes = {line(50, 26, 50, 80)};
    }
    // Kerning: x after l moves 16/128 of the size left, after a..k 8/128 right.
    f.kerning[0x78] = {KerningGroup{{}, {0x6C}, -16}, KerningGroup{{{0x61, 0x6C}}, {}, 8}};
    return f;
}

inline std::vector<std::uint8_t> packedRowsOf(const std::vector<const char*>& rows, int bpp) {
    std::vector<std::uint8_t> out;
    for (const char* r : rows) {
        const int width = int(std::string(r).size());
        std::vector<std::uint8_t> bytes(std::size_t(bpp * width + 7) / 8, 0);
        for (int x = 0; x < width; ++x) {
            const char c = r[x];
            const unsigned v = c == '.' ? 0 : c == '#' ? (1u << bpp) - 1 : unsigned(c >= 'a' ? c - 'a' + 10 : c - '0');
            for (int b = 0; b < bpp; ++b)
                if (v & (1u << (bpp - 1 - b)))
                    bytes[std::size_t((x * bpp + b) / 8)] |= std::uint8_t(0x80 >> ((x * bpp + b) % 8));
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

inline StrikeGlyph strikeGlyph(const std::vector<const char*>& rows, int bpp, bool pack, int x = 0, int y = -1,
                               int advance = -1) {
    StrikeGlyph g;
    g.width = int(std::string(rows.at(0)).size());
    g.height = int(rows.size());
    g.x = x;
    g.y = y < 0 ? -g.height : y;
    g.advance = advance < 0 ? g.width + 1 : advance;
    g.rows = packedRowsOf(rows, bpp);
    g.pack = pack;
    return g;
}

// Strikes of 8, 12 and 16 pixels over A, B, C (no space): A raw, B packed
// with kerning after A, C absent from the 8-pixel strike.
inline StrikeFace tinyStrikeFace(int bpp = 1) {
    StrikeFace f;
    f.family = u"Blocky";
    f.bitsPerPixel = bpp;
    f.repertoire = {0x41, 0x42, 0x43};
    f.kerningSection = true;
    for (int size : {8, 12, 16}) {
        tools::Strike s;
        s.size = size;
        s.metrics = {size, size - 2, size - 1, 2, 3, 1, 1, 1, 0, size / 2, size};
        const std::vector<const char*> a = {".##.", "#..#", "####", "#..#", "#..#"};
        const std::vector<const char*> b = {"###############.", "#..............#", "#..............#",
                                            "###############.", "#..............#", "#..............#",
                                            "###############."};
        s.glyphs[0x41] = strikeGlyph(a, bpp, false);
        s.glyphs[0x42] = strikeGlyph(b, bpp, true);
        s.glyphs[0x42].kerning = std::vector<KerningGroup>{KerningGroup{{}, {0x41}, -1}};
        if (size != 8)
            s.glyphs[0x43] = strikeGlyph({"###", "#..", "#..", "###"}, bpp, true);
        f.strikes.push_back(s);
    }
    return f;
}

// Installs font bytes into the manager (the bytes must outlive the file).
inline ReStatus installBytes(ReFontManager* manager, const std::vector<std::uint8_t>& bytes, ReFontFile** out = nullptr,
                             bool exclude = false) {
    ReSourceDescriptor d;
    d.type = ReSourceDescriptor::Memory;
    d.pointer = bytes.data();
    d.length = std::int32_t(bytes.size());
    return manager->installFont(d, out, nullptr, exclude);
}

struct Block {
    std::uint32_t code;
    int width, height, advance;
};

// A 16-pixel strike face of solid blocks standing on the baseline.
inline StrikeFace blockFace(const char16_t* family, const std::vector<Block>& blocks, int spaceAdvance, int underlineOffset,
                     int underlineThickness) {
    StrikeFace f;
    f.family = family;
    tools::Strike s;
    s.size = 16;
    s.metrics = {16, 13, 13, 3, 4, underlineOffset, underlineThickness, 1, 0, spaceAdvance, 16};
    for (const Block& b : blocks) {
        f.repertoire.push_back(b.code);
        StrikeGlyph g;
        g.width = b.width;
        g.height = b.height;
        g.y = -b.height;
        g.advance = b.advance;
        g.rows.assign(std::size_t((b.width + 7) / 8 * b.height), 0xFF);
        g.pack = false;
        s.glyphs[b.code] = g;
    }
    f.strikes.push_back(s);
    return f;
}

// Removes every installed file and empties the caches, before and after
// each test: the manager lives as long as the process.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = reFontManager();
        ASSERT_NE(manager, nullptr);
        clear();
    }
    void TearDown() override { clear(); }
    void clear() {
        while (manager->fileCount() > 0)
            manager->removeFont(manager->file(0));
        manager->clearCaches();
    }
    ReFontManager* manager = nullptr;
};

// A request for `family` at `size` (render mode 1).
inline ReFontSpec request(const char16_t* family, std::int32_t size, std::uint32_t style = 0) {
    ReFontSpec s;
    s.setFamily(family, std::int32_t(std::char_traits<char16_t>::length(family)));
    s.sizes.size = size;
    s.sizes.renderMode = 1;
    s.style = style;
    return s;
}

// A bitmap as rows of '.' and '#' (any non-zero pixel is '#').
inline std::vector<std::string> rowsOf(const ReBitmap* b) {
    std::vector<std::string> rows;
    if (b == nullptr)
        return rows;
    rows.assign(std::size_t(b->height), std::string(std::size_t(b->width), '.'));
    RePixelIterator it;
    if (!it.init(*b, {0, 0}, nullptr, nullptr))
        return {};
    while (it.next())
        rows[std::size_t(it.y)][std::size_t(it.x)] = '#';
    return rows;
}

} // namespace tarnel::jvm::test
