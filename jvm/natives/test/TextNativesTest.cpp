// The font and text rows over the fake LCD of the export harness: font files
// installed from Java byte arrays, metrics and measuring, text drawn on a
// screen graphics object at each depth and flushed, and text boundaries.
// The faces are strike faces of solid blocks, so every expected frame is a
// set of rectangles worked out from the face's numbers.
#include "jvm/natives/TextNatives.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/graphics/ReFontManager.h"
#include "jvm/graphics/test/FailingHeap.h"
#include "jvm/graphics/test/TinyFaces.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/CryptoModule.h"
#include "jvm/raster/RasterServices.h"

#include <numeric>

namespace tarnel::jvm {
namespace {

using namespace test;

// Each test puts Java objects together word by word, calls a native by its name in this table, and
// checks the result cell, the filled arrays or the pixels on the LCD. For drawing, start() sets up
// the display, install() adds a face, whiteScreen() clears, a draw row paints, and "update" brings
// the result to the LCD, where frame() reads it. The display and the font files are state outside
// the fixture, so TearDown() and tests that loop over screens reset them. Wrapping and box layout
// reuse this through derived fixtures that share one font array.
const std::vector<Row> kRows = {
    {"install", 775, 4},   {"remove", 776, 1},       {"root", 774, 1},        {"advance", 761, 2},
    {"metrics", 762, 2},   {"glyph", 763, 3},        {"measure", 764, 4},     {"measureArray", 766, 4},
    {"layoutChars", 767, 6}, {"fit", 771, 4},        {"ascent", 772, 4},      {"descent", 773, 4},
    {"drawChar", 796, 6},  {"drawArray", 797, 8},    {"drawChars", 799, 8},   {"drawBuffer", 800, 8},
    {"drawMarkup", 801, 8}, {"drawLaid", 802, 8},    {"breakChars", 966, 5},  {"breakBuffer", 967, 5},
    {"breakMarkup", 968, 5}, {"breakArray", 969, 5}, {"createScreen", 821, 1}, {"update", 819, 1},
    {"owner", 861, 1},     {"enable", 862, 0},       {"wrapChars", 930, 6},   {"wrapBuffer", 931, 9},
    {"layoutBox", 933, 12},
};

// Builds the declaration of a class whose objects are n consecutive 32-bit words, so that word i
// of setWord() is field wi. For "Root" and 1 it gives one field, w0.
std::string intFields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

// The sizes cover the highest word the tests touch: a TextBox has 22 because word 21 is used, a
// Layout 11 because words 0 to 10 are filled. References are stored in these int fields as plain
// cells too.
const std::string kClasses =
    std::string("class IndexOutOfBoundsException extends Throwable package java.lang\nend\n"
                "class InstantiationException extends Throwable package java.lang\nend\n") +
    intFields("Graphics", 27 + 24) + intFields("Font", 14) + intFields("Layout", 11) + intFields("Result", 12) +
    intFields("Root", 1) + intFields("Buffer", 2) + intFields("Markup", 4) + intFields("LineTable", 6) + intFields("TextBox", 22);

struct Screen {
    const char* name;
    std::uint16_t type, depth;
};
// Tests that do not depend on the depth use the last entry.
const Screen kScreens[] = {{"mono", 1, 1}, {"grey", 2, 2}, {"colour", 3, 16}};

// Glyphs: A a 4x6 block advancing 6; W 12x2 advancing 12; i 1x2 advancing 1;
// B a 3x3 block advancing 5.
std::vector<std::uint8_t> faceBytes(const char16_t* family = u"Blk") {
    // The four numbers of a block are character, width, height and advance. The family name is a
    // parameter because fonts find their face by it, and tests with two faces need two names.
    return tools::writeStrikeFace(
               blockFace(family, {{0x41, 4, 6, 6}, {0x42, 3, 3, 5}, {0x57, 12, 2, 12}, {0x69, 1, 2, 1}}, 3, 1, 1))
        .bytes;
}

// Remembers fatal error screens instead of ending the process.
class Services final : public RasterServices {
public:
    // Joins kind, code and message into one string, so that a test compares the three at once.
    void errorScreen(bool continuable, std::uint32_t code, const char* message) override {
        errors.push_back((continuable ? "continuable " : "fatal ") + std::to_string(code) + " " + message);
    }
    std::vector<std::string> errors;
};

class TextNativesTest : public CryptoModuleTest {
protected:
    // The entry gets process id 5 because start() passes 5 to "owner". The earlier services are
    // kept so that TearDown() can put them back.
    void SetUp() override {
        load(kRows, kClasses);
        previous_ = setRasterServices(&services_);
        vmProcessEntry(p.vm, 0)->processId = 5;
    }
    // services_ ends with the fixture, so the global pointer to it has to be replaced here. The
    // text state goes before the display, an order the loops in the tests repeat.
    void TearDown() override {
        gfxResetTextState();
        gfxDisplay().reset();
        setRasterServices(previous_);
    }
    FakeLcd& lcd() { return ExportHarness::instance().lcd; }

    // The LCD's type and size are set before the front buffers are made, and the screen gets its
    // owner before it is enabled. A failed ASSERT leaves this helper but not the test that called
    // it, so later failures may only follow from the first one.
    void start(const Screen& s, std::uint16_t width, std::uint16_t height) {
        lcd().configure(s.type, s.depth, width, height);
        ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
        ASSERT_EQ(call("owner", {5}).exception, "");
        ASSERT_EQ(call("enable", {}).exception, "");
    }
    // The address is looked up again at each access, so no raw address is held while something is
    // allocated between two words.
    void setWord(ObjectRef o, std::uint32_t i, std::uint32_t v) { wrU32(vmRefToAddress(p.vm, o) + 4 * i, v); }
    std::uint32_t getWord(ObjectRef o, std::uint32_t i) { return rdU32(vmRefToAddress(p.vm, o) + 4 * i); }

    // A screen graphics object drawing black on white, with `font`.
    ObjectRef screenGraphics(ObjectRef font) {
        // The screen's size goes into words 11 and 12, so start() must have run before. Word 15 is
        // the font, and 0 there stands for no font set.
        const ObjectRef g = vmNewInstance(thread, cls("Graphics"));
        setWord(g, 4, 1);
        setWord(g, 11, std::uint32_t(gfxScreenWidth()));
        setWord(g, 12, std::uint32_t(gfxScreenHeight()));
        setWord(g, 15, font);
        setWord(g, 16, 0);
        setWord(g, 17, 255);
        setWord(g, 18, 0xFFFFFF);
        setWord(g, 19, 0xFFFFFFFF);
        setWord(g, 25, 1);
        // The row is called last, when the words it may read have been filled in.
        EXPECT_EQ(call("createScreen", {g}).exception, "");
        return g;
    }
    ObjectRef font(std::int32_t size = 16, const std::u16string& family = u"Blk") {
        // Word 1 is the size and word 5 the family name. Words 8 to 11 are the transform in 16.16
        // fixed point, where 0x10000 is 1; words 9 and 10 stay 0 as in a new object, which makes
        // it the identity.
        const ObjectRef f = vmNewInstance(thread, cls("Font"));
        setWord(f, 1, u(size));
        setWord(f, 5, chars(family));
        setWord(f, 7, 1);
        setWord(f, 8, 0x10000);
        setWord(f, 11, 0x10000);
        return f;
    }
    // Returns the handle, counted from 1, or 0 when nothing was installed. With pieceBytes the
    // array is made of pieces instead of one block, and the row is then expected to raise.
    std::int32_t install(const std::vector<std::uint8_t>& face, std::int32_t pieceBytes = 0, std::uint32_t index = 0) {
        const Outcome o = call("install", {bytes(face, pieceBytes), 0, 1, index});
        EXPECT_EQ(o.exception, pieceBytes ? "IllegalArgumentException" : "");
        return std::int32_t(o.result);
    }
    // Paints the screen white through the LCD and the front buffer.
    ObjectRef whiteScreen(ObjectRef g) {
        // The fill is repeated for each clip the session hands out, and the session is ended
        // before a row draws on the same object. The object is returned so that the calls can be
        // nested.
        GraphicsSession session(thread, g);
        while (session.nextClip()) {
            session.engine()->setColour(0xFFFFFF);
            session.engine()->fillRect({0, 0, gfxScreenWidth(), gfxScreenHeight()});
        }
        session.end();
        return g;
    }
    // The LCD as rows of '#' (black), '.' (white) and '?'.
    std::string frame() const {
        const FakeLcd& l = ExportHarness::instance().lcd;
        std::string rows;
        for (int y = 0; y < l.height; ++y, rows += '\n')
            for (int x = 0; x < l.width; ++x) {
                // Grey or coloured pixels turn into '?', which expected() does not produce, so a
                // blended or wrongly converted pixel fails the comparison.
                const std::uint16_t v = l.frame[std::size_t(y) * l.width + x];
                rows += v == 0 ? '#' : v == 0xFFFF ? '.' : '?';
            }
        return rows;
    }
    // White with black rectangles {x, y, width, height}.
    static std::string expected(int width, int height, const std::vector<RasterRect>& blacks) {
        std::string rows;
        for (int y = 0; y < height; ++y, rows += '\n')
            for (int x = 0; x < width; ++x) {
                bool black = false;
                // The right and bottom edges are exclusive: a block at x 3 of width 4 covers 3 to
                // 6. Overlapping blocks simply merge.
                for (const RasterRect& r : blacks) black |= x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
                rows += black ? '#' : '.';
            }
        return rows;
    }

    Services services_;
    RasterServices* previous_ = nullptr;
};

// The block face's baseline lies 14 below the top of the text (ascent 13
// plus leading 1); an A is 4 wide and stands 6 high on it.
RasterRect blockA(int x, int top) { return {x, top + 8, 4, 6}; }

TEST_F(TextNativesTest, DrawnTextReachesTheLcdAtEachDepth) {
    for (const Screen& s : kScreens) {
        SCOPED_TRACE(s.name);
        start(s, 40, 24);
        ASSERT_EQ(install(faceBytes()), 1);
        const ObjectRef g = whiteScreen(screenGraphics(font()));
        // The cells after the text are offset, count, x, y, flags and width. The x at either end
        // lies outside the range of two, so the pen starts at 3 with the first A and the second
        // stands at 3 + 6 = 9.
        const Outcome o = call("drawChars", {g, chars(u"xAAx"), 1, 2, 3, 2, 0, u(-1)});
        EXPECT_EQ(o.exception, "");
        EXPECT_EQ(o.result, 12u);  // the advance drawn
        EXPECT_EQ(call("drawChar", {g, 'B', 20, 0, 0, u(-1)}).exception, "");
        EXPECT_EQ(call("update", {g}).exception, "");
        // The B was drawn at y 0, so its baseline is at 14 and its block of 3 rows begins at 11.
        EXPECT_EQ(frame(), expected(40, 24, {blockA(3, 2), blockA(9, 2), {20, 11, 3, 3}}));
        // The next depth starts again without text state or display, as a new test would.
        gfxResetTextState();
        gfxDisplay().reset();
    }
}

TEST_F(TextNativesTest, HebrewLaidOutFromItsEndIsDrawnInVisualOrder) {
    start(kScreens[2], 40, 24);
    // Alef a 4x6 block advancing 6, bet a 3x3 block advancing 5.
    ASSERT_EQ(install(tools::writeStrikeFace(blockFace(u"Heb", {{0x5D0, 4, 6, 6}, {0x5D1, 3, 3, 5}}, 3, 1, 1)).bytes),
              1);
    // Text order 1: laid out from the end toward the start.
    const ObjectRef layout = vmNewInstance(thread, cls("Layout"));
    // Word 0 is the width limit, here the largest signed value, so that both letters are laid out.
    const std::uint32_t words[11] = {0x7FFFFFFF, 0x7FFFFFFF, 0, 1, 0, 0, 0x7FFFFFFF, 0, 0, 1, 1};
    for (std::uint32_t i = 0; i < 11; ++i) setWord(layout, i, words[i]);
    const ObjectRef result = vmNewInstance(thread, cls("Result"));
    const ObjectRef g = whiteScreen(screenGraphics(font(16, u"Heb")));
    const Outcome o = call("drawLaid", {g, chars(u"\u05D0\u05D1"), 0, 2, 2, 0, layout, result});
    EXPECT_EQ(o.exception, "");
    // Bet advances 5 and alef 6. With the text at x 2, bet stands at 2 and alef at 2 + 5 = 7.
    EXPECT_EQ(o.result, 11u);
    EXPECT_EQ(call("update", {g}).exception, "");
    // The first character read stands rightmost: bet, then alef.
    EXPECT_EQ(frame(), expected(40, 24, {{2, 11, 3, 3}, blockA(7, 0)}));
}

TEST_F(TextNativesTest, EveryTextKindDrawsTheSameCharacters) {
    start(kScreens[2], 40, 24);
    ASSERT_EQ(install(faceBytes()), 1);
    const ObjectRef byteText = bytes(ascii("xAAx"));
    const ObjectRef buffer = vmNewInstance(thread, cls("Buffer"));
    // A Buffer is its character array and the count of characters in use.
    setWord(buffer, 0, chars(u"xAAx"));
    setWord(buffer, 1, 4);
    // A gap of two in the middle of "xAAx".
    const ObjectRef markup = vmNewInstance(thread, cls("Markup"));
    // The words are the array, the gap's start, the gap's length and the text length without the
    // gap: 2 + 4 = 6 elements. The range 1 to 3 lies across the gap, so reading straight through
    // the array would draw an A and a '-'.
    setWord(markup, 0, chars(u"xA--Ax"));
    setWord(markup, 1, 2);
    setWord(markup, 2, 2);
    setWord(markup, 3, 4);
    // "drawArray" comes twice because the one row takes byte arrays as well as char arrays.
    const struct {
        const char* row;
        ObjectRef text;
    } cases[] = {{"drawArray", byteText}, {"drawArray", chars(u"xAAx")}, {"drawBuffer", buffer}, {"drawMarkup", markup}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const ObjectRef g = whiteScreen(screenGraphics(font()));
        EXPECT_EQ(call(c.row, {g, c.text, 1, 2, 3, 2, 0, u(-1)}).exception, "");
        EXPECT_EQ(call("update", {g}).exception, "");
        EXPECT_EQ(frame(), expected(40, 24, {blockA(3, 2), blockA(9, 2)}));
    }
}

TEST_F(TextNativesTest, AFontsTransformTurnsTheBaseline) {
    // The strike face's blocks stay upright; the baseline (at y 16) turns
    // with the font's transform, and the pen walks along it from x.
    struct Case {
        const char* name;
        std::uint32_t a, b, c, d;
        std::int32_t x;
        std::vector<RasterRect> blocks;
    };
    // The cosine and sine of 30 degrees in 16.16 fixed point: 0xDDB4 / 0x10000 is about 0.866, and
    // 0x8000 is one half.
    const std::uint32_t cos30 = 0xDDB4, sin30 = 0x8000;
    // After the A the pen has moved by 6 times (a, b). For 30 degrees that is (5.2, 3), from (3,
    // 16) to (8, 19), so the B, 3 high, has its top at 16. Turned down, the pen goes to y 22 and
    // the B starts at 19; turned back, it goes from x 30 to 24.
    const Case cases[] = {
        {"down", 0, 0x10000, u(-0x10000), 0, 3, {{3, 10, 4, 6}, {3, 19, 3, 3}}},
        {"back", u(-0x10000), 0, 0, u(-0x10000), 30, {{30, 10, 4, 6}, {24, 13, 3, 3}}},
        {"30 degrees", cos30, sin30, u(-std::int32_t(sin30)), cos30, 3, {{3, 10, 4, 6}, {8, 16, 3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(kScreens[2], 40, 24);
        ASSERT_EQ(install(faceBytes()), 1);
        const ObjectRef f = font();
        setWord(f, 8, c.a);
        setWord(f, 9, c.b);
        setWord(f, 10, c.c);
        setWord(f, 11, c.d);
        const ObjectRef g = whiteScreen(screenGraphics(f));
        EXPECT_EQ(call("drawChars", {g, chars(u"AB"), 0, 2, u(c.x), 2, 0, u(-1)}).exception, "");
        EXPECT_EQ(call("update", {g}).exception, "");
        EXPECT_EQ(frame(), expected(40, 24, c.blocks));
        gfxResetTextState();
        gfxDisplay().reset();
    }
}

TEST_F(TextNativesTest, DrawingWithoutAFontRaisesAndDrawsNothing) {
    start(kScreens[2], 40, 24);
    ASSERT_EQ(install(faceBytes()), 1);
    const ObjectRef g = whiteScreen(screenGraphics(0));
    EXPECT_EQ(call("update", {g}).exception, "");
    // The frame is taken after an update, so that the comparison after the failed draw and a
    // second update shows whether anything was painted.
    const std::string white = frame();
    const Outcome o = call("drawChars", {g, chars(u"AA"), 0, 2, 3, 2, 0, u(-1)});
    EXPECT_EQ(o.exception, "NullPointerException");
    EXPECT_EQ(o.message, "Call setFont() before drawText().");
    EXPECT_EQ(call("update", {g}).exception, "");
    EXPECT_EQ(frame(), white);
}

TEST_F(TextNativesTest, AtMost180CharactersAreDrawn) {
    // The screen is 200 wide and an i advances 1, so all 200 would fit and the edge is not what
    // stops the text at 180. An i is 2 high on the baseline at 14, hence the band at y 12.
    start(kScreens[2], 200, 20);
    ASSERT_EQ(install(faceBytes()), 1);
    const ObjectRef g = whiteScreen(screenGraphics(font()));
    const Outcome o = call("drawChars", {g, chars(std::u16string(200, u'i')), 0, 200, 0, 0, 0, u(-1)});
    EXPECT_EQ(o.exception, "");
    EXPECT_EQ(o.result, 180u);
    EXPECT_EQ(call("update", {g}).exception, "");
    EXPECT_EQ(frame(), expected(200, 20, {{0, 12, 180, 2}}));
}

TEST_F(TextNativesTest, AlignmentInAWidthAndInTheTextsOwnWidth) {
    start(kScreens[2], 60, 40);
    ASSERT_EQ(install(faceBytes()), 1);
    // The A advances 6. In a width of 30 it moves by 30 - 6 = 24 to the right edge or by half of
    // that, 12, to the centre. A width of -1 means the text's own width, which leaves no space to
    // shift in. The vertical flags put the baseline (14 below the top) or the bottom (13 + 1 + 3 =
    // 17 below) at y.
    const struct {
        const char* what;
        std::int32_t flags, width;
        RasterRect black;
    } cases[] = {
        {"left", 0, 30, blockA(10, 0)},
        {"right in 30", 5, 30, blockA(10 + 30 - 6, 0)},
        {"centre in 30", 4, 30, blockA(10 + 12, 0)},
        {"right in its own width", 5, -1, blockA(10, 0)},
        {"baseline at y", 8, -1, blockA(10, -14)},
        {"bottom at y", 0x28, -1, blockA(10, -17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ObjectRef g = whiteScreen(screenGraphics(font()));
        EXPECT_EQ(call("drawChars", {g, chars(u"A"), 0, 1, 10, 20, u(c.flags), u(c.width)}).exception, "");
        EXPECT_EQ(call("update", {g}).exception, "");
        RasterRect black = c.black;
        // The table is written for a text at y 0, while the text is drawn at y 20. With the
        // baseline at y, for instance, the block's top is -14 + 8 + 20 = 14 and it ends at 20.
        black.y += 20;
        EXPECT_EQ(frame(), expected(60, 40, {black}));
    }
}

TEST_F(TextNativesTest, RangesOutsideTheTextAreRefused) {
    start(kScreens[2], 40, 24);
    ASSERT_EQ(install(faceBytes()), 1);
    const ObjectRef g = whiteScreen(screenGraphics(font()));
    EXPECT_EQ(call("update", {g}).exception, "");
    const std::string white = frame();
    const ObjectRef text = chars(u"AAAA");
    // In the last case 2 + 0x7FFFFFFE is 0x80000000, negative as a signed number, so a plain test
    // of the sum against the length would let it through.
    const struct {
        const char* what;
        std::int32_t offset, count;
    } cases[] = {{"negative start", -1, 2}, {"negative count", 0, -2}, {"past the end", 3, 2},
                 {"a sum beyond 32 bits", 2, 0x7FFFFFFE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call("drawChars", {g, text, u(c.offset), u(c.count), 0, 0, 0, u(-1)}).exception,
                  "IndexOutOfBoundsException");
        EXPECT_EQ(call("measure", {font(), text, u(c.offset), u(c.count)}).exception, "IndexOutOfBoundsException");
    }
    EXPECT_EQ(call("update", {g}).exception, "");
    EXPECT_EQ(frame(), white);
    // The rest of the text from the offset.
    EXPECT_EQ(call("drawChars", {g, text, 2, 0x7FFFFFFF, 0, 0, 0, u(-1)}).result, 12u);
}

TEST_F(TextNativesTest, FontFilesInstallFromOneBlockAndRemoveByHandle) {
    start(kScreens[2], 40, 24);
    EXPECT_EQ(install(faceBytes(), 256), 0);  // pieced: refused
    EXPECT_EQ(call("install", {0, 0, 1, 0}).exception, "IllegalArgumentException");
    // Bytes that are no font raise nothing; the answer 0 alone reports it.
    EXPECT_EQ(install(ascii("not a font file at all")), 0);
    const std::int32_t first = install(faceBytes());
    const std::int32_t second = install(faceBytes(u"Other"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(call("remove", {u(first)}).result, 0u);
    // Removing answers 0 for a known handle and -1 for one that is free or outside the range, so a
    // second removal is harmless but visible.
    EXPECT_EQ(call("remove", {u(first)}).result, u(-1));
    for (std::int32_t unknown : {0, -3, 99, 64, 65})
        EXPECT_EQ(call("remove", {u(unknown)}).result, u(-1)) << unknown;
    // A freed handle is used again.
    EXPECT_EQ(install(faceBytes()), 1);
}

TEST_F(TextNativesTest, RunningOutOfMemoryWhileInstallingTriesOnceMore) {
    // The font source is the native's first allocation; each try of the
    // install fails at its first allocation while failures are left.
    const struct {
        const char* what;
        std::int32_t failures;
        std::int32_t handle;
    } cases[] = {
        {"memory enough", 0, 2},
        {"one failure: the second try installs", 1, 2},
        {"two failures: no third try", 2, 0},
        {"no memory at all", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(kScreens[2], 40, 24);
        ASSERT_EQ(install(faceBytes()), 1);
        // A glyph in the cache.
        EXPECT_EQ(call("measure", {font(), chars(u"A"), 0, 1}).result, 6u);
        // The Java array is made before the heap is exchanged, so making it does not use up a
        // failure meant for the install.
        const ObjectRef face = bytes(faceBytes(u"Other"));
        FailingHeap heap(c.failures, 1);
        // The failing heap is in place for this one call and the earlier one is put back before
        // the checks, since the heap is a local object and the measuring below needs memory.
        ReHeap* saved = reSetAllocator(&heap);
        const Outcome o = call("install", {face, 0, 1, 0});
        reSetAllocator(saved);
        // Running out of memory is reported by the handle 0, not by an exception.
        EXPECT_EQ(o.exception, "");
        EXPECT_EQ(std::int32_t(o.result), c.handle);
        // The first face still draws, and a failed install left no file.
        EXPECT_EQ(call("measure", {font(), chars(u"AA"), 0, 2}).result, 12u);
        EXPECT_EQ(reFontManager()->fileCount(), c.handle ? 2 : 1);
        gfxResetTextState();
        gfxDisplay().reset();
    }
}

TEST_F(TextNativesTest, AVmRestartForgetsTheFontFilesOfTheEarlierRun) {
    start(kScreens[2], 40, 24);
    ReFontManager* manager = reFontManager();
    ASSERT_NE(manager, nullptr);
    const std::int32_t before = manager->fileCount();
    ASSERT_EQ(install(faceBytes()), 1);
    EXPECT_EQ(manager->fileCount(), before + 1);
    // Making the front buffers a second time stands for the restart: the count of files drops back
    // and the handle given before is no longer known.
    ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    EXPECT_EQ(manager->fileCount(), before);
    EXPECT_EQ(call("remove", {1}).result, u(-1));
}

TEST_F(TextNativesTest, MetricsAndMeasuringRowsFillTheirArrays) {
    start(kScreens[2], 40, 24);
    ASSERT_EQ(install(faceBytes()), 1);
    const ObjectRef f = font();
    const ObjectRef m = array(jtype::kInt, 11);
    EXPECT_EQ(call("metrics", {f, m}).exception, "");
    std::vector<std::int32_t> got;
    for (std::uint32_t i = 0; i < 11; ++i) got.push_back(std::int32_t(rdU32(vmArrayElementPtr(p.vm, m, 4 * i))));
    // The 16 is 13 + 3, the ascent and descent that the rows "ascent" and "descent" also answer
    // for this face further down.
    EXPECT_EQ(got, (std::vector<std::int32_t>{16, 13, 13, 3, 4, 1, 1, 1, 0, 3, 16}));
    EXPECT_EQ(call("metrics", {f, 0}).exception, "");  // nothing to fill

    const ObjectRef gm = array(jtype::kInt, 5);
    EXPECT_EQ(call("glyph", {f, 'A', gm}).result, 0u);
    std::vector<std::int32_t> glyph;
    for (std::uint32_t i = 0; i < 5; ++i) glyph.push_back(std::int32_t(rdU32(vmArrayElementPtr(p.vm, gm, 4 * i))));
    EXPECT_EQ(glyph[2], 6);  // advance
    EXPECT_EQ(glyph[3], 4);  // width
    EXPECT_EQ(glyph[4], 6);  // height

    EXPECT_EQ(call("advance", {f, 'W'}).result, 12u);
    EXPECT_EQ(call("measure", {f, chars(u"xAAWx"), 1, 3}).result, 24u);
    // A null text measures 0 whatever the count, rather than raising as a bad range does.
    EXPECT_EQ(call("measure", {f, 0, 0, 3}).result, 0u);
    EXPECT_EQ(call("measureArray", {f, bytes(ascii("AB")), 0, 2}).result, 11u);
    // These rows take a family name and a size instead of a Font object, and a null name answers
    // 0.
    EXPECT_EQ(call("ascent", {0, chars(u"Blk"), 16, 0}).result, 13u);
    EXPECT_EQ(call("descent", {0, chars(u"Blk"), 16, 0}).result, 3u);
    EXPECT_EQ(call("ascent", {0, 0, 16, 0}).result, 0u);

    // Four 12-pixel clusters fit 50 pixels: end 48, pen after the fifth 60.
    const ObjectRef layout = vmNewInstance(thread, cls("Layout"));
    // Word 0 limits the width to 50. The fifth W would end at 5 * 12 = 60, so four are taken.
    const std::uint32_t words[11] = {50, 0x7FFFFFFF, 0, 0, 0, 0, 0x7FFFFFFF, 0, 1, 0, 1};
    for (std::uint32_t i = 0; i < 11; ++i) setWord(layout, i, words[i]);
    const ObjectRef result = vmNewInstance(thread, cls("Result"));
    EXPECT_EQ(call("layoutChars", {f, chars(u"WWWWWW"), 0, 6, layout, result}).result, 48u);
    // Word 0 of the result is the width that fitted, word 6 the number of characters and word 7
    // the pen position after the one that went over the limit.
    EXPECT_EQ(getWord(result, 0), 48u);
    EXPECT_EQ(getWord(result, 6), 4u);
    EXPECT_EQ(getWord(result, 7), 60u);
}

TEST_F(TextNativesTest, FitFontHeightStepsTheSizeDownAtMostNineTimes) {
    start(kScreens[2], 40, 24);
    ASSERT_NE(install(tools::writeStrokeFace(tinyStrokeFace()).bytes), 0);
    ASSERT_EQ(install(faceBytes()), 2);
    ReFontManager* manager = reFontManager();
    ASSERT_NE(manager, nullptr);
    // What the library's own context says at a size.
    auto heightAt = [&](const char16_t* family, std::int32_t size) {
        ReFontContext context(manager);
        context.setSpec(request(family, size));
        context.spec();
        ReFontMetrics m;
        context.fontMetrics(m);
        return std::pair{m.height + m.leading, m.leading};
    };
    // The stroke face scales: the answer is that of the first size at most
    // nine below whose height and leading fit.
    for (std::int32_t size : {12, 20, 40}) {
        SCOPED_TRACE(size);
        std::int32_t chosen = size;
        // Repeats the search that the row is expected to make: the first size that fits ends it,
        // and after nine steps the last size tried is taken even if it is still too high. From 12
        // the lowest size tried is 3.
        for (std::int32_t j = 1; j <= 9 && heightAt(u"Tiny", chosen).first > size && size - j > 0; ++j)
            chosen = size - j;
        const auto [total, leading] = heightAt(u"Tiny", chosen);
        // The answer holds the height with leading in the upper 16 bits and the leading in the
        // lower 16.
        EXPECT_EQ(call("fit", {0, chars(u"Tiny"), u(size), 0}).result,
                  std::uint32_t(total) << 16 | std::uint32_t(leading));
    }
    // The strike face keeps 16 + 1 whatever the size asked.
    EXPECT_EQ(call("fit", {0, chars(u"Blk"), 16, 0}).result, (17u << 16) | 1u);
    EXPECT_EQ(call("fit", {0, 0, 16, 0}).result, 0u);
}

TEST_F(TextNativesTest, GlyphsAreReadFromTheFontArraysNewPlaceAfterAMove) {
    start(kScreens[2], 40, 24);
    const std::vector<std::uint8_t> face = faceBytes();
    const ObjectRef old = bytes(face);
    const ObjectRef elements = array(jtype::kInt, 1);
    // The Root object's word 0 refers to an array whose element 0 is the font's byte array. The
    // last cell of "install" is that element's index, which is how the font can be found again
    // after a move.
    wrU32(vmArrayWritableElement(p.vm, elements, 0), old);
    const ObjectRef root = vmNewInstance(thread, cls("Root"));
    setWord(root, 0, elements);
    EXPECT_EQ(call("root", {root}).exception, "");
    ASSERT_EQ(call("install", {old, 0, 1, 0}).result, 1u);
    const ObjectRef f = font();
    // Reads the A from the old array first. The B drawn later has not been asked for yet, so it
    // cannot come from an earlier reading.
    EXPECT_EQ(call("advance", {f, 'A'}).result, 6u);
    // The array moves: its bytes are now elsewhere and the old place is
    // overwritten.
    const ObjectRef moved = bytes(face);
    wrU32(vmArrayWritableElement(p.vm, elements, 0), moved);
    for (std::uint32_t i = 0; i < face.size(); ++i) *vmArrayWritableElement(p.vm, old, i) = 0xEE;
    // Counting the edition up tells the natives that raw pointers taken earlier are out of date.
    // It follows the replacement of the element, so a new lookup finds the new array.
    vmAdvancePointerEdition(p.vm);
    const ObjectRef g = whiteScreen(screenGraphics(f));
    EXPECT_EQ(call("drawChar", {g, 'B', 2, 0, 0, u(-1)}).result, 5u);
    EXPECT_EQ(call("update", {g}).exception, "");
    EXPECT_EQ(frame(), expected(40, 24, {{2, 11, 3, 3}}));
}

TEST_F(TextNativesTest, ThePanicHandlerShowsAFatalErrorScreen) {
    // After this call, even with a null root, the font library's panic callback is the display's
    // handler.
    EXPECT_EQ(call("root", {0}).exception, "");
    const RePanicCallback callback = reGetPanicCallback();
    ASSERT_EQ(callback, &gfxPanicHandler);
    // The callback returns here because Services merely records the error. The handler's code is
    // 111, and the panic number, the unit and the line go into the message.
    callback(-2, "some/unit", 77);
    EXPECT_EQ(services_.errors, std::vector<std::string>{"fatal 111 RE PANIC -2; some/unit: 77"});
}

TEST_F(TextNativesTest, BreakRowsOverEveryTextKind) {
    // Each text reads as "ab cd". The buffer holds three characters beyond its count and the
    // markup has a gap of five before the space, so an answer that counted array elements would
    // differ.
    const ObjectRef buffer = vmNewInstance(thread, cls("Buffer"));
    setWord(buffer, 0, chars(u"ab cdxyz"));
    setWord(buffer, 1, 5);
    const ObjectRef markup = vmNewInstance(thread, cls("Markup"));
    setWord(markup, 0, chars(u"ab----- cd"));
    setWord(markup, 1, 2);
    setWord(markup, 2, 5);
    setWord(markup, 3, 5);
    const struct {
        const char* row;
        ObjectRef text;
    } texts[] = {{"breakChars", chars(u"ab cd")}, {"breakBuffer", buffer}, {"breakMarkup", markup},
                 {"breakArray", bytes(ascii("ab cd"))}};
    // The cells are offset, direction and kind: 0 for characters, 1 for words, 2 for lines. A line
    // may break after the space, at 3, and a word ends before it, at 2. Kinds without rules and
    // offsets past the text answer kReBreakDone.
    const struct {
        const char* what;
        std::int32_t offset;
        bool forward;
        std::int32_t kind, answer;
    } cases[] = {
        {"line, forward from 0", 0, true, 2, 3},     {"line, backward from 5", 5, false, 2, 3},
        {"character, forward from 1", 1, true, 0, 2}, {"word, forward from 0", 0, true, 1, 2},
        {"no rules", 0, true, 3, kReBreakDone},       {"an unknown kind", 0, true, 9, kReBreakDone},
        {"past the end", 9, true, 2, kReBreakDone},
    };
    for (const auto& t : texts)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(t.row) + ": " + c.what);
            EXPECT_EQ(call(t.row, {0, t.text, u(c.offset), c.forward, u(c.kind)}).result, u(c.answer));
        }
    // A null text leaves cell 0 as it was.
    EXPECT_EQ(call("breakChars", {77, 0, 0, 1, 2}).result, 77u);
}

// --- wrapping -------------------------------------------------------------------------------

// Every letter a block advancing 6, the space 3, the hyphen U+2010 4; the
// soft hyphen has no advance.
std::vector<std::uint8_t> wrapFace() {
    // The advances are chosen so that letters, spaces and hyphens can be told apart in a sum: 16
    // is two letters and a hyphen, 15 two letters and a space.
    std::vector<Block> blocks;
    for (std::uint32_t c = 'a'; c <= 'z'; ++c) blocks.push_back({c, 4, 5, 6});
    blocks.push_back({0x2010, 3, 1, 4});
    return tools::writeStrikeFace(blockFace(u"Wrap", blocks, 3, 1, 1)).bytes;
}

// A line table copied out of Java memory: where the wrapping ended, the characters and width of
// each line, and the widest line.
struct Wrapped {
    std::uint32_t end = 0;
    std::vector<std::int32_t> counts, widths;
    std::int32_t widest = 0;
    std::string exception;
};

// Adds a wrapping face and an array with one font to the display set up by the base. The base
// SetUp() has to come first, because it loads the classes and rows that start() and font() use.
class WrapTest : public TextNativesTest {
protected:
    void SetUp() override {
        TextNativesTest::SetUp();
        start(kScreens[2], 40, 24);
        ASSERT_EQ(install(wrapFace()), 1);
        fonts_ = array(jtype::kObject, 1);
        wrU32(vmArrayWritableElement(p.vm, fonts_, 0), font(16, u"Wrap"));
    }
    // Word 3 holds the line counts as bytes, word 4 the widths as 16-bit numbers. There is room
    // for four lines at the start.
    ObjectRef lineTable() {
        const ObjectRef t = vmNewInstance(thread, cls("LineTable"));
        setWord(t, 3, array(jtype::kByte, 4));
        setWord(t, 4, array(jtype::kShort, 4));
        setWord(t, 5, array(jtype::kShort, 4));
        return t;
    }
    Wrapped read(ObjectRef t, const Outcome& o) {
        Wrapped w;
        w.exception = o.exception;
        w.end = getWord(t, 0);
        w.widest = std::int32_t(getWord(t, 2));
        // Word 1 is the number of lines. The array references are read back from the table instead
        // of being kept from lineTable(), so arrays exchanged by the row would be followed. A
        // count is an unsigned byte, so 255 does not turn negative, while a width is
        // sign-extended.
        for (std::uint32_t i = 0; i < getWord(t, 1); ++i) {
            w.counts.push_back(*vmArrayElementPtr(p.vm, getWord(t, 3), i));
            w.widths.push_back(std::int16_t(rdU16(vmArrayElementPtr(p.vm, getWord(t, 4), 2 * i))));
        }
        return w;
    }
    // Without starts the whole text is one run from 0, and null indexes leave it with the single
    // font of fonts_.
    Wrapped wrapChars(const std::u16string& text, std::int32_t width, ObjectRef starts = 0, ObjectRef indexes = 0) {
        const ObjectRef t = lineTable();
        if (!starts) starts = ints({0});
        return read(t, call("wrapChars", {t, u(width), chars(text), starts, indexes, fonts_}));
    }
    ObjectRef ints(const std::vector<std::int32_t>& values) {
        const ObjectRef a = array(jtype::kInt, values.size());
        // Element positions are given in bytes, hence the factor 4.
        for (std::size_t i = 0; i < values.size(); ++i)
            wrU32(vmArrayWritableElement(p.vm, a, 4 * std::uint32_t(i)), u(values[i]));
        return a;
    }
    ObjectRef fonts_ = 0;
};

TEST_F(WrapTest, LinesOfTheExamples) {
    // The text is read 99 units at a time: the first chunk of the longer
    // texts ends inside the 13th word (or inside the one long word).
    std::u16string words;
    for (int i = 0; i < 15; ++i) words += u"abcdefg ";
    // The counts include separators, trailing spaces and soft hyphens, so they add up to the
    // text's length, while the widths leave trailing spaces out. "hello " is 6 characters but 30
    // wide. "in" with its hyphen shown is 12 + 4 = 16. Five words with four spaces between them
    // are 5 * 42 + 4 * 3 = 222 wide and 40 characters long.
    const struct {
        const char* what;
        std::u16string text;
        std::int32_t width;
        std::vector<std::int32_t> counts, widths;
    } cases[] = {
        {"an empty text", u"", 100, {0}, {0}},
        {"a separator ends its line", u"ab\ncd", 100, {3, 2}, {12, 12}},
        {"a break after the space", u"hello world", 36, {6, 5}, {30, 30}},
        {"a soft hyphen shows as a hyphen", u"in\u00ADcredible", 24, {3, 4, 4}, {16, 24, 24}},
        {"a long word splits", u"aaaaaaaaaa", 20, {3, 3, 3, 1}, {18, 18, 18, 6}},
        {"hanging spaces", u"ab      cd", 14, {8, 2}, {12, 12}},
        {"a text ending in a separator", u"ab\n", 100, {3, 0}, {12, 0}},
        {"five words a line, the third across a chunk boundary", words, 5 * 42 + 4 * 3, {40, 40, 40}, {222, 222, 222}},
        {"seven words a line, the second across a chunk boundary", words, 7 * 42 + 6 * 3, {56, 56, 8},
         {312, 312, 42}},
        {"a long word cut across a chunk boundary", std::u16string(150, u'a'), 240, {40, 40, 40, 30},
         {240, 240, 240, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Wrapped w = wrapChars(c.text, c.width);
        EXPECT_EQ(w.exception, "");
        EXPECT_EQ(w.counts, c.counts);
        EXPECT_EQ(w.widths, c.widths);
        EXPECT_EQ(w.end, c.text.size());
        EXPECT_EQ(w.widest, *std::max_element(c.widths.begin(), c.widths.end()));
    }
}

TEST_F(WrapTest, NoLineHoldsMoreThan255Characters) {
    // Width 0 does not wrap, but a line count lives in a byte.
    const Wrapped unwrapped = wrapChars(std::u16string(600, u'a'), 0);
    EXPECT_EQ(unwrapped.counts, (std::vector<std::int32_t>{255, 255, 90}));
    // Where the spaces are divided is left open; the checks ask for no line above 255 and a total
    // of 1 + 300 + 1 = 302.
    const Wrapped spaces = wrapChars(u"a" + std::u16string(300, u' ') + u"b", 10000);
    ASSERT_FALSE(spaces.counts.empty());
    for (std::int32_t n : spaces.counts) EXPECT_LE(n, 255);
    EXPECT_EQ(std::accumulate(spaces.counts.begin(), spaces.counts.end(), 0), 302);
    // 300 letters are 1800 wide and would fit on one line of 10000, so the second line comes from
    // the limit on the count.
    const Wrapped letters = wrapChars(std::u16string(300, u'a'), 10000);
    EXPECT_EQ(letters.counts, (std::vector<std::int32_t>{255, 45}));
}

TEST_F(WrapTest, InkPastTheLastAdvanceCountsInDisplayWidthsWhileItFits) {
    // An a whose block is 6 wide but advances 4.
    ASSERT_EQ(install(tools::writeStrikeFace(blockFace(u"Over", {{'a', 6, 5, 4}}, 3, 1, 1)).bytes), 2);
    const ObjectRef fonts = array(jtype::kObject, 1);
    wrU32(vmArrayWritableElement(p.vm, fonts, 0), font(16, u"Over"));
    // Two a's advance 8, but the ink of the second ends at 4 + 6 = 10. That is the display width
    // as long as it fits the line. In a width of 5 the ink of one a (6) does not fit, so its
    // advance of 4 is stored.
    const struct {
        const char* what;
        std::u16string text;
        std::int32_t width;
        bool display;
        std::int32_t lineWidth;
    } cases[] = {
        {"display widths", u"aa", 40, true, 10},
        {"display widths, the ink just fits", u"aa", 10, true, 10},
        {"display widths, no room for the ink", u"a", 5, true, 4},
        {"layout widths", u"aa", 40, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ObjectRef markup = vmNewInstance(thread, cls("Markup"));
        setWord(markup, 0, chars(c.text));
        // The gap lies at the end and has length 0, the value word 2 has in a new object.
        setWord(markup, 1, u(std::int32_t(c.text.size())));
        setWord(markup, 3, u(std::int32_t(c.text.size())));
        const ObjectRef t = lineTable();
        const Wrapped w = read(t, call("wrapBuffer", {t, u(c.width), 0, u(std::int32_t(c.text.size())), markup,
                                                      ints({0}), 0, fonts, c.display}));
        EXPECT_EQ(w.exception, "");
        EXPECT_EQ(w.widths, (std::vector<std::int32_t>{c.lineWidth}));
        // The widest line is stored for display widths; with layout widths the word stays 0.
        EXPECT_EQ(w.widest, c.display ? c.lineWidth : 0);
    }
}

TEST_F(WrapTest, RunArraysAreCheckedBeforeUse) {
    // There is one font, so index 0 is the valid one. Starts may not go backwards, and with
    // indexes given each run needs its own; two runs may share a font.
    const struct {
        const char* what;
        std::vector<std::int32_t> starts;
        std::vector<std::int32_t> indexes;
        const char* exception;
    } cases[] = {
        {"a font index outside the fonts", {0}, {3}, "ArrayIndexOutOfBoundsException"},
        {"a negative font index", {0}, {-1}, "ArrayIndexOutOfBoundsException"},
        {"starts that decrease", {0, 4, 2}, {0, 0, 0}, "IllegalArgumentException"},
        {"fewer indexes than runs", {0, 2}, {0}, "IllegalArgumentException"},
        {"two runs of one font", {0, 2}, {0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wrapChars(u"abcdef", 100, ints(c.starts), ints(c.indexes)).exception, c.exception);
    }
}

TEST_F(WrapTest, ATextBufferRangeFromAStartAboveZero) {
    // "ab\ncd ef" with a gap of three after "ab"; the range starts after the separator.
    const ObjectRef markup = vmNewInstance(thread, cls("Markup"));
    setWord(markup, 0, chars(u"ab---\ncd ef"));
    setWord(markup, 1, 2);
    setWord(markup, 2, 3);
    setWord(markup, 3, 8);
    for (bool display : {true, false}) {
        SCOPED_TRACE(display ? "display widths" : "layout widths");
        const ObjectRef t = lineTable();
        // The two cells after the width are start and end, not a count: the range 3 to 8 is "cd
        // ef". With the space it would be 27 wide, over the limit of 24, so it wraps after the
        // space. The end reported is a position in the whole text.
        const Wrapped w = read(t, call("wrapBuffer", {t, 24, 3, 8, markup, ints({0}), 0, fonts_, display}));
        EXPECT_EQ(w.exception, "");
        EXPECT_EQ(w.counts, (std::vector<std::int32_t>{3, 2}));
        EXPECT_EQ(w.end, 8u);
        ASSERT_EQ(w.widths.size(), 2u);
        EXPECT_EQ(w.widths[1], 12);
        EXPECT_EQ(w.widest, display ? 12 : 0);
    }
    // A buffer whose array disagrees with its lengths.
    setWord(markup, 3, 20);
    const ObjectRef t = lineTable();
    EXPECT_EQ(call("wrapBuffer", {t, 24, 0, 9, markup, ints({0}), 0, fonts_, 1}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("wrapBuffer", {0, 24, 0, 9, markup, ints({0}), 0, fonts_, 1}).exception, "NullPointerException");
}

// --- laying text into boxes ------------------------------------------------------------------

struct Laid {
    // One entry for each line laid out, taken from words 11, 12, 13 and 16 of the box.
    std::vector<std::int32_t> lengths, xs, widths, heights;
    // Where in the text the layout stopped, the height its lines took, and how many objects it
    // placed.
    std::uint32_t position = 0, heightUsed = 0, objects = 0;
    std::vector<std::int32_t> objectXs, objectYs;
    std::string exception;
};

class LayoutTest : public WrapTest {
protected:
    // A box over `text` in one run of the wrap face with `align` and objects
    // of 10 x 20.
    ObjectRef box(const std::u16string& text, std::int32_t align) {
        // Words 0 to 5 are input: text buffer, run starts, fonts, alignments, and the widths and
        // heights of objects. Words 7 to 9 and the arrays from word 10 on are filled by the row.
        const ObjectRef b = vmNewInstance(thread, cls("TextBox"));
        const ObjectRef buffer = vmNewInstance(thread, cls("Buffer"));
        setWord(buffer, 0, chars(text));
        setWord(buffer, 1, std::uint32_t(text.size()));
        setWord(b, 0, buffer);
        setWord(b, 1, ints({0}));
        setWord(b, 2, fonts_);
        setWord(b, 3, ints({align}));
        setWord(b, 4, ints({10}));
        setWord(b, 5, ints({20}));
        // Word 17 is the number of objects and not an array, so it is left out and stays 0.
        for (std::uint32_t k = 10; k <= 19; ++k)
            if (k != 17) setWord(b, k, ints({0, 0, 0, 0}));
        // Starts as -1 so that a test can see the first value, 7 in lay(), being stored here.
        setWord(b, 21, u(-1));
        return b;
    }
    std::vector<std::int32_t> intsOf(ObjectRef a, std::uint32_t n) {
        std::vector<std::int32_t> v;
        for (std::uint32_t i = 0; i < n; ++i) v.push_back(std::int32_t(rdU32(vmArrayElementPtr(p.vm, a, 4 * i))));
        return v;
    }
    // The box's y is fixed at 30. Word 7 tells how many entries of the line arrays are valid and
    // word 17 how many of the object arrays, so entries beyond them are not read.
    Laid lay(ObjectRef b, std::int32_t x, std::int32_t boxWidth, std::int32_t boxHeight, std::int32_t wordCut,
             std::int32_t length) {
        Laid l;
        l.exception = call("layoutBox", {b, 7, u(x), 30, u(boxWidth), u(boxHeight), 0, u(wordCut), 0, u(length), 0,
                                         0x7FFFFFFF})
                          .exception;
        const std::uint32_t lines = getWord(b, 7);
        l.lengths = intsOf(getWord(b, 11), lines);
        l.xs = intsOf(getWord(b, 12), lines);
        l.widths = intsOf(getWord(b, 13), lines);
        l.heights = intsOf(getWord(b, 16), lines);
        l.position = getWord(b, 8);
        l.heightUsed = getWord(b, 9);
        l.objects = getWord(b, 17);
        l.objectXs = intsOf(getWord(b, 18), l.objects);
        l.objectYs = intsOf(getWord(b, 19), l.objects);
        return l;
    }
};

TEST_F(LayoutTest, WordsOnLinesOfTheBox) {
    // Letters advance 6, the space 3, the hyphen 4; lines are 14 + 4 high.
    const Laid two = lay(box(u"ab cd", 0), 5, 20, 100, 100, 5);
    EXPECT_EQ(two.exception, "");
    EXPECT_EQ(two.lengths, (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(two.widths, (std::vector<std::int32_t>{12, 12}));
    EXPECT_EQ(two.xs, (std::vector<std::int32_t>{5, 5}));
    EXPECT_EQ(two.heights, (std::vector<std::int32_t>{18, 18}));
    EXPECT_EQ(two.position, 5u);
    EXPECT_EQ(two.heightUsed, 36u);

    // The soft hyphen at the break is shown and adds 4 to the first line: 12 + 4 = 16. Unbroken,
    // the four letters would need 24.
    const Laid hyphen = lay(box(u"ab\u00ADcd", 0), 0, 20, 100, 100, 5);
    EXPECT_EQ(hyphen.lengths, (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(hyphen.widths, (std::vector<std::int32_t>{16, 12}));
}

TEST_F(LayoutTest, ABoxNarrowerThanTheWordCutWidthIsFilledWithEmptyLines) {
    const ObjectRef b = box(u"abcdef", 0);
    // "abcdef" needs 36 and the box has 20, less than the word cut width of 30. Instead of being
    // cut, the word stays unread (position 0) and one empty line takes the box's full width and
    // height. In the tests above the box is also narrower than that width, but there the words
    // fit.
    const Laid l = lay(b, 0, 20, 40, 30, 6);
    EXPECT_EQ(l.exception, "");
    EXPECT_EQ(l.lengths, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(l.heights, (std::vector<std::int32_t>{40}));
    EXPECT_EQ(l.widths, (std::vector<std::int32_t>{20}));
    EXPECT_EQ(l.position, 0u);
    EXPECT_EQ(getWord(b, 21), 7u);  // the first value, stored once
}

TEST_F(LayoutTest, AnObjectOnACentredLineMovesWithIt) {
    // The letter and the object are 6 + 10 = 16 wide in a box of 40, so the line shifts by (40 -
    // 16) / 2 = 12. The object moves by the same amount from its place after the letter, and its
    // height of 20 exceeds the text's 18 and sets the line's.
    const Laid l = lay(box(u"a\uFFFC", 2), 5, 40, 100, 100, 2);
    EXPECT_EQ(l.exception, "");
    EXPECT_EQ(l.lengths, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(l.xs, (std::vector<std::int32_t>{5 + 12}));
    EXPECT_EQ(l.objectXs, (std::vector<std::int32_t>{5 + 6 + 12}));
    EXPECT_EQ(l.objectYs, (std::vector<std::int32_t>{30}));
    EXPECT_EQ(l.heights, (std::vector<std::int32_t>{20}));
}

TEST_F(LayoutTest, ArgumentsOutsideTheirRangesAreRefused) {
    EXPECT_EQ(call("layoutBox", {0, 0, 0, 0, 20, 20, 0, 20, 0, 1, 0, 0}).exception, "NullPointerException");
    const ObjectRef b = box(u"abc", 0);
    // A run index outside the run arrays, and a start outside its run.
    EXPECT_EQ(call("layoutBox", {b, 0, 0, 0, 20, 20, 0, 20, 0, 3, 4, 0}).exception, "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(call("layoutBox", {b, 0, 0, 0, 20, 20, 0, 20, 1, 9, 0, 0}).exception, "IllegalArgumentException");
}

} // namespace
} // namespace tarnel::jvm
