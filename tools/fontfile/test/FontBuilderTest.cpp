// The font builder: its text source form, the Unifont conversion, the
// program's size limit, and the default faces the build writes.
#include "ReFontManager.h"
#include "ReScalableFont.h"
#include "tools/fontfile/FontSource.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::tools {
namespace {

// One source with each top-level statement and block of a stroke face. The refs to component 1 are
// deliberate input too: no such block is defined, and the reader stores the number without looking
// it up.
TEST(FontSource, StrokeFacesReadFromTheirTextForm) {
    const std::string text = R"(stroke-face
family "Demo"          # a comment
metrics emHeight=100 ascent=70 length=27
subrange 0 1
fillrange 1 2
split U+4E00
component 0
  stroke 10,20 c30,40 50,60 shared=0
end
glyph U+0041
  ref 0
  ref 1 offset -3 4
  ref 1 scaled 1 2 50 60
  stroke 1,2
end
shared 0
  start 1,2 c3,-4
  finish 64,0
  middle
end
kern U+0041
  group ranges U+0041-U+0043 singles U+0056 amount -5
end
)";
    // ASSERT ends the test if the wrong kind came back; std::get would otherwise throw.
    auto parsed = parseFontSource(text);
    ASSERT_TRUE(std::holds_alternative<StrokeFace>(parsed));
    const StrokeFace& f = std::get<StrokeFace>(parsed);
    EXPECT_EQ(f.family, u"Demo");
    EXPECT_EQ(f.metrics.emHeight, 100);
    EXPECT_EQ(f.metrics.ascent, 70);
    EXPECT_EQ(f.metrics.length, 27);
    EXPECT_EQ(f.subOutlineRange, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
    EXPECT_EQ(f.splits, std::vector<std::uint32_t>{0x4E00});
    const Stroke& s = f.components.at(0).at(0);
    ASSERT_EQ(s.points.size(), 3u);
    EXPECT_TRUE(s.points[1].conic);
    EXPECT_EQ(s.shared, 0);
    const StrokeGlyph& a = f.glyphs.at(0x41);
    ASSERT_EQ(a.refs.size(), 3u);
    EXPECT_EQ(a.refs[1].kind, ComponentRef::Offset);
    EXPECT_EQ(a.refs[1].dx, -3);
    EXPECT_EQ(a.refs[2].kind, ComponentRef::Scaled);
    EXPECT_EQ(a.refs[2].sy, 60);
    EXPECT_EQ(f.shared.at(0).start.size(), 2u);
    EXPECT_TRUE(f.shared.at(0).start[1].conic);
    EXPECT_EQ(f.shared.at(0).start[1].y, -4);
    const KerningGroup& g = f.kerning.at(0x41).at(0);
    EXPECT_EQ(g.ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x41, 0x43}}));
    EXPECT_EQ(g.singles, std::vector<std::uint32_t>{0x56});
    EXPECT_EQ(g.amount, -5);
    // Ties the two halves together: what the reader produces must also lie within the ranges the
    // writer accepts.
    EXPECT_NO_THROW(writeStrokeFace(f));
}

// Covers a depth above one bit, where '#', '.' and hex digits mix in a row, and a kern line among
// the rows, which must not count towards the height.
TEST(FontSource, StrikeFacesReadFromTheirTextForm) {
    const std::string text = R"(strike-face
family "Dots"
bpp 4
style 0x80
flags 2
palette 0xFF000000 0xFFFFFFFF
kerning on
strike 10 metrics 8 8 2 2 1 1 0 0 5 10
glyph U+0041 x 1 y -2 advance 4 raw
  "#.f"
  "1.."
  kern group singles U+0042 amount -2
end
)";
    auto parsed = parseFontSource(text);
    ASSERT_TRUE(std::holds_alternative<StrikeFace>(parsed));
    const StrikeFace& f = std::get<StrikeFace>(parsed);
    EXPECT_EQ(f.bitsPerPixel, 4);
    EXPECT_EQ(f.styleLowByte, 0x80);
    EXPECT_EQ(f.flags, 2);
    EXPECT_EQ(f.palette->size(), 2u);
    EXPECT_TRUE(f.kerningSection);
    EXPECT_EQ(f.repertoire, std::vector<std::uint32_t>{0x41});
    const StrikeGlyph& g = f.strikes.at(0).glyphs.at(0x41);
    EXPECT_EQ((std::vector<int>{g.x, g.y, g.advance, g.width, g.height}), (std::vector<int>{1, -2, 4, 3, 2}));
    EXPECT_FALSE(g.pack);
    // At 4 bits "#.f" is F, 0, F and "1.." is 1, 0, 0. Each row pads its 12 bits to two bytes,
    // giving F0 F0 and 10 00.
    EXPECT_EQ(g.rows, (std::vector<std::uint8_t>{0xF0, 0xF0, 0x10, 0x00}));
    EXPECT_EQ(g.kerning->at(0).amount, -2);
    // The two tens have different sources: metrics[0] repeats the strike size, metrics[10] is the
    // last number on the line.
    EXPECT_EQ(f.strikes[0].metrics[0], 10);
    EXPECT_EQ(f.strikes[0].metrics[10], 10);
}

// The full message is compared, so rewording an error means changing its case here. The missing
// end is reported at the last line with words, and the pixel case fails on the 2, which exceeds
// the largest 1-bit value of 1, not on the '#'.
TEST(FontSource, ErrorsNameTheirLine) {
    struct Case { const char* text; const char* message; };
    for (Case c : {Case{"", "line 1: empty source"},
                   Case{"bitmap\n", "line 1: a source starts with stroke-face or strike-face"},
                   Case{"stroke-face\nglyph U+41\n  stroke 1;2\nend\n", "line 3: a point is X,Y: 1;2"},
                   Case{"stroke-face\nglyph U+41\n", "line 2: missing end"},
                   Case{"stroke-face\nfamily \"x\n", "line 2: unterminated quote"},
                   Case{"stroke-face\nfamily \"\xC3\xA9\"\n", "line 2: family names are ASCII"},
                   Case{"stroke-face\nbogus 1\n", "line 2: unknown statement bogus"},
                   Case{"stroke-face\nmetrics ascent=x\n", "line 2: not a number: x"},
                   Case{"strike-face\nglyph U+41 x 0 y 0 advance 1\n", "line 2: a glyph belongs to a strike"},
                   Case{"strike-face\nbpp 1\nstrike 8 metrics 1 1 1 1 1 1 1 1 1 1\nglyph U+41 x 0 y 0 advance 1\n"
                        "\"#2\"\nend\n",
                        "line 5: a pixel is '.', '#' or a hex digit within the depth"}}) {
        try {
            parseFontSource(c.text);
            // Reached only when the parser accepted the text. An exception of another type is not
            // caught below and also fails the test.
            ADD_FAILURE() << c.message;
        } catch (const FontSourceError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FontFileWriter, RefusesValuesThatDoNotFitAndEncodesNumbers) {
    StrokeFace f;
    // 128 is one past the largest design unit of 127. The -1 is a shared number that no block can
    // have, as those count from 0.
    f.glyphs[0x41].strokes = {Stroke{{{128, 0}}, -1}};
    EXPECT_THROW(writeStrokeFace(f), std::invalid_argument);
    StrikeFace s;
    s.repertoire = {0x41};
    s.strikes.emplace_back();
    s.strikes[0].glyphs[0x41].width = 300;
    EXPECT_THROW(writeStrikeFace(s), std::invalid_argument);
    // The expected bytes show the form: up to 239 a number is its own byte; from 240 the first
    // byte is 0xF0 plus the low four bits and the second holds the rest. 300 = 18 * 16 + 12 gives
    // FC 18, and 240 = 15 * 16 + 0 gives F0 15.
    EXPECT_EQ(encodeVarNumber(300), (std::vector<std::uint8_t>{0xFC, 18}));
    EXPECT_EQ(encodeVarNumber(239), (std::vector<std::uint8_t>{239}));
    EXPECT_EQ(encodeVarNumber(240), (std::vector<std::uint8_t>{0xF0, 15}));
}

// The line for 0042 checks that a range excludes its end. At width 16 a row takes two bytes, so
// rows.at(10) is the left half of row 5, while at width 8 rows.at(5) is the whole of row 5.
TEST(FontSource, UnifontHexLinesBecomeOneSixteenPixelStrike) {
    const std::string hex = "0041:0000000018242442427E424242420000\n"
                            "4E00:00000000000000000000FFFE0000000000000000000000000000000000000000\n"
                            "0042:0000000018242442427E424242420000\n";
    StrikeFace f = strikeFaceFromHex(hex, {{0x41, 0x42}, {0x4E00, 0x4E01}}, u"Hex");
    EXPECT_EQ(f.repertoire, (std::vector<std::uint32_t>{0x41, 0x4E00}));
    const StrikeGlyph& a = f.strikes.at(0).glyphs.at(0x41);
    EXPECT_EQ(a.width, 8);
    EXPECT_EQ(a.height, 16);
    EXPECT_EQ(a.rows.at(5), 0x24);
    EXPECT_EQ(f.strikes[0].glyphs.at(0x4E00).width, 16);
    EXPECT_EQ(f.strikes[0].glyphs.at(0x4E00).rows.at(10), 0xFF);
    EXPECT_THROW(strikeFaceFromHex("0041:00FF\n", {{0, 0x100}}, u"x"), FontSourceError);
}

// A private folder of the test, removed at its end.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string of its own.
        std::string pattern = (std::filesystem::temp_directory_path() / "fontfile-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

TEST(FontFileProgram, RefusesAFaceBeyondItsLimitAndLeavesNoFile) {
    TempFolder folder;
    const auto source = folder.path / "face.txt", output = folder.path / "face.sff";
    // The temporary stream closes at the end of this statement, so the source is complete on disk
    // before the program starts.
    std::ofstream(source) << "stroke-face\nfamily \"x\"\nglyph U+41\n  stroke 1,1 2,2\nend\n";
    auto run = [&](const std::string& limit) {
        const std::string command = std::string(FONTFILE_PROGRAM) + " --limit " + limit + " " + source.string() + " " +
                                    output.string() + " 2>/dev/null";
        // system returns a wait status, from which WEXITSTATUS takes the program's exit code.
        return WEXITSTATUS(std::system(command.c_str()));
    };
    // The refused run comes first, while no output exists yet; after a successful run the checks
    // for absent files would prove nothing.
    EXPECT_EQ(run("10"), 1);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output.string() + ".new"));
    EXPECT_EQ(run("100000"), 0);
    EXPECT_TRUE(std::filesystem::exists(output));
}

// ---- the default faces -----------------------------------------------------

std::vector<std::uint8_t> readFace(const char* name) {
    // A file that cannot be opened gives an empty vector, which the caller's check for empty bytes
    // turns into a failure.
    std::ifstream in(std::filesystem::path(TARNEL_FONT_DIR) / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DefaultFaces, EachFitsOneJavaArrayAndDrawsItsRepertoire) {
    using namespace tarnel::jvm;
    ReFontManager* manager = reFontManager();
    ASSERT_NE(manager, nullptr);
    struct Face { const char* file; const char16_t* family; std::vector<std::int32_t> codes; std::uint32_t scripts; };
    const std::vector<Face> faces = {
        {"plain-stroke.sff", u"Plain", {0x21, 0x41, 0x5A, 0x61, 0x7A, 0x7E, 0xC5, 0xE9, 0xFF, 0x2026}, rescript::latin},
        {"block16-west.cbf", u"Block16",
         {0x41, 0xE9, 0x3A9, 0x416, 0x5D0, 0x5DA, 0x628, 0xFE91, 0xFEFB, 0xFB51, 0x2026},
         rescript::latin | rescript::greek | rescript::cyrillic | rescript::hebrew | rescript::arabic},
        {"block16-east.cbf", u"Block16East", {0x41, 0x905, 0x915, 0x3042, 0x30A2, 0x4E00, 0x4E09, 0xFF76},
         rescript::latin | rescript::devanagari | rescript::hiragana | rescript::katakana | rescript::han}};
    // Owns the font bytes until the files are removed at the end, since the descriptor carries
    // only a pointer. When the outer vector grows, the inner ones are moved and their buffers stay
    // in place.
    std::vector<std::vector<std::uint8_t>> held;
    for (const Face& f : faces) {
        SCOPED_TRACE(f.file);
        held.push_back(readFace(f.file));
        const auto& bytes = held.back();
        ASSERT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), 131071u);
        ReSourceDescriptor d;
        d.pointer = bytes.data();
        d.length = std::int32_t(bytes.size());
        ReFontFile* file = nullptr;
        ASSERT_EQ(manager->installFont(d, &file, nullptr, false), re::ok);
        ReFontInstance* face = file->instance(0);
        // The wanted scripts must all be present; further ones are allowed.
        EXPECT_EQ((face->spec.scripts & f.scripts), f.scripts);
        ReFontContext context(manager);
        ReFontSpec spec;
        spec.setFamily(f.family, std::int32_t(std::char_traits<char16_t>::length(f.family)));
        context.setSpec(spec);
        // Comparing the pointers proves that the family name leads to the face just installed and
        // not to a fallback.
        ASSERT_EQ(context.instance(), face);
        for (std::int32_t c : f.codes) {
            ReStatus status;
            ReGlyph* g = manager->getGlyph(context, status, c, false);
            ASSERT_NE(g, nullptr) << std::hex << c << " status " << status;
            EXPECT_NE(g->bitmap, nullptr) << std::hex << c;
            EXPECT_GT(g->metrics.advance, 0) << std::hex << c;
        }
    }
    // Removes from the front until the count is 0, because each removal shortens the list and an
    // upward index would skip files.
    while (manager->fileCount() > 0)
        manager->removeFont(manager->file(0));
}

} // namespace
} // namespace tarnel::tools
