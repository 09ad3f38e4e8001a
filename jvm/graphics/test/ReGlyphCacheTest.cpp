// The font manager's glyph look-up: installation, the two cache levels and
// their budgets, fallback by script, out-of-memory recovery, and the font
// contexts and collection beneath it.
#include "FailingHeap.h"
#include "ReBitmapFont.h"
#include "ReScalableFont.h"
#include "TinyFaces.h"

#include <gtest/gtest.h>

namespace tarnel::jvm::test {
namespace {

// A 1-bit strike face of one 16-pixel strike whose glyphs are `size`-square
// blocks (raw rows), for the codes given.
StrikeFace blockFace(const char16_t* family, std::vector<std::uint32_t> codes, int size = 8) {
    StrikeFace f;
    f.family = family;
    f.repertoire = codes;
    tools::Strike s;
    s.size = 16;
    s.metrics = {16, 13, 13, 3, 4, 1, 1, 1, 0, 8, 16};
    for (std::uint32_t c : codes) {
        StrikeGlyph g;
        g.width = g.height = size;
        // The block starts its own height above the baseline and so stands on it.
        g.y = -size;
        g.advance = size;
        // Rows are padded to whole bytes: a 64-pixel block takes 8 bytes for each of 64 rows, 512
        // in all. Setting each byte to 0xFF makes the block solid.
        g.rows.assign(std::size_t((size + 7) / 8 * size), 0xFF);
        g.pack = false;
        s.glyphs[c] = g;
    }
    f.strikes.push_back(s);
    return f;
}

std::vector<std::uint32_t> codesFrom(std::uint32_t first, std::uint32_t n) {
    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; i < n; ++i)
        codes.push_back(first + i);
    return codes;
}

// Fixture for tests that go through the manager: add installs a face and context makes a font
// context for a family and size. Files are numbered in the order of installation, which some tests
// rely on.
class GlyphCache : public FontTest {
protected:
    ReFontFile* add(std::vector<std::uint8_t> bytes) {
        // Stored before the install, so the manager is given bytes that last as long as the test.
        held_.push_back(std::move(bytes));
        ReFontFile* file = nullptr;
        EXPECT_EQ(installBytes(manager, held_.back(), &file), re::ok);
        return file;
    }
    ReFontContext context(const char16_t* family, std::int32_t size = 16) {
        ReFontContext c(manager);
        c.setSpec(request(family, size));
        return c;
    }
    std::vector<std::vector<std::uint8_t>> held_;
};

TEST_F(GlyphCache, BytesNoHandlerKnowsGiveThreeAndChangeNothing) {
    // Taken before the attempt, because a refused install must not count as a change: a new
    // generation would discard cached glyphs for nothing.
    const std::int32_t generation = manager->collection->generation();
    const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(installBytes(manager, junk), re::notFound);
    EXPECT_EQ(manager->fileCount(), 0);
    EXPECT_EQ(manager->collection->generation(), generation);
    ReSourceDescriptor byName;
    byName.type = ReSourceDescriptor::FileName;
    byName.pointer = "/etc/passwd";
    // A source described by a file name is answered with notDone, unlike the unrecognised bytes
    // above, which give notFound.
    EXPECT_EQ(manager->installFont(byName, nullptr, nullptr, false), re::notDone);
}

TEST_F(GlyphCache, SameDataTwiceGivesTwoFilesAndTheFirstWins) {
    const auto bytes = tools::writeStrikeFace(tinyStrikeFace()).bytes;
    ReFontFile* first = add(bytes);
    ReFontFile* second = add(bytes);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager->fileCount(), 2);
    // Both instances match the request equally well, and the tie goes to the one installed first.
    EXPECT_EQ(manager->collection->bestInstance(manager, request(u"Blocky", 12), 0), first->instance(0));
}

TEST_F(GlyphCache, InstallingMovesTheGenerationAndMakesEveryGlyphAgain) {
    add(tools::writeStrikeFace(blockFace(u"Blocks", codesFrom(0x41, 30))).bytes);
    ReFontContext c = context(u"Blocks");
    ReStatus status;
    for (std::uint32_t code : codesFrom(0x41, 30))
        ASSERT_NE(manager->getGlyph(c, status, std::int32_t(code), false), nullptr);
    // One entry per character: the count is taken before the second install, so the zero below
    // shows a flush and not an empty start.
    EXPECT_EQ(manager->glyphCache.glyphs.count(), 30);
    const std::int32_t generation = manager->glyphCache.generation;
    add(tools::writeStrikeFace(tinyStrikeFace()).bytes);
    EXPECT_EQ(manager->glyphCache.glyphs.count(), 0);
    EXPECT_EQ(manager->glyphCache.keys.count(), 0);
    EXPECT_NE(manager->glyphCache.generation, generation);
    // The context was made before the second install and is used on purpose without being reset;
    // it has to find its face again under the new generation.
    for (std::uint32_t code : codesFrom(0x41, 30))
        ASSERT_NE(manager->getGlyph(c, status, std::int32_t(code), false), nullptr);
    EXPECT_EQ(manager->glyphCache.glyphs.count(), 30);
}

// The size of 18 makes the fractions easy to tell apart: 0x2004 is a third of an em, 18 / 3 = 6,
// and 0x2005 a quarter, 4.5, which is cut to 4. These glyphs have no bitmap, so their width and
// height are 0 and only the advance counts.
TEST_F(GlyphCache, SynthesisedSpacesAdvanceByTheirShareOfTheSize) {
    add(tools::writeStrokeFace(tinyStrokeFace()).bytes);
    ReFontContext c = context(u"Tiny", 18);
    ReFontInstance* f = c.instance();
    ASSERT_NE(f, nullptr);
    struct Case { std::int32_t code, advance; };
    for (Case k : {Case{0x20, f->metrics.spaceAdvance}, {0xA0, f->metrics.spaceAdvance}, {0x2004, 6}, {0x2005, 4},
                   {0x2001, 18}, {0x3000, 18}, {0x2009, 3}, {0x200B, 0}, {0x202F, 9}, {0x1680, 9}}) {
        ReStatus status;
        ReGlyph* g = manager->getGlyph(c, status, k.code, false);
        ASSERT_NE(g, nullptr) << std::hex << k.code;
        EXPECT_EQ(g->bitmap, nullptr);
        EXPECT_EQ(g->metrics, (ReGlyphMetrics{0, 0, k.advance, 0, 0})) << std::hex << k.code;
    }
}

TEST_F(GlyphCache, EvictsTheLeastRecentlyUsedWithinItsBudgetButNeverAPinnedGlyph) {
    const std::vector<std::uint32_t> codes = codesFrom(0x4E00, 60);
    add(tools::writeStrikeFace(blockFace(u"Big", codes, 64)).bytes);
    ReFontContext c = context(u"Big");
    ReStatus status;
    ReGlyph* pinned = manager->getGlyph(c, status, 0x4E00, false);
    ASSERT_NE(pinned, nullptr);
    // 512 of these bytes are the pixels, 64 rows of 8 bytes, and 56 are the size reported for a
    // glyph without an image. The total of 588 is the divisor used for the expected count below.
    EXPECT_EQ(pinned->memorySize(), 56 + 512 + 20);
    pinned->pin();
    // The loop asks for the pinned glyph first, so at the end it is the least recently used one
    // and only its pin keeps it. 0x4E01 comes next in age and must be gone.
    for (std::uint32_t code : codes)
        ASSERT_NE(manager->getGlyph(c, status, std::int32_t(code), false), nullptr);
    ReCache& glyphs = manager->glyphCache.glyphs;
    EXPECT_LE(glyphs.totalSize(), ReGlyphCache::kGlyphBytes);
    EXPECT_EQ(glyphs.count(), ReGlyphCache::kGlyphBytes / 588);
    auto cached = [&](std::uint32_t code) {
        bool found = false;
        // Walks the entries instead of calling getGlyph, which would load a missing glyph and so
        // change the very cache being examined.
        glyphs.forEach([&](ReCacheEntry* e) { found = found || static_cast<ReGlyph*>(e)->code() == std::int32_t(code); });
        return found;
    };
    EXPECT_TRUE(cached(0x4E00));
    EXPECT_FALSE(cached(0x4E01));
    EXPECT_TRUE(cached(0x4E00 + 59));
    // Gives back the pin taken above, so that the cache may release the glyph again.
    pinned->unpin();
}

// Kept at file scope because the yield hook is a plain function without arguments and has nowhere
// else to count.
int yields = 0;
void countYield() { ++yields; }

TEST_F(GlyphCache, OutOfMemoryFlushesOnceThenGivesOne) {
    add(tools::writeStrikeFace(tinyStrikeFace()).bytes);
    ReFontContext c = context(u"Blocky", 12);
    ASSERT_NE(c.instance(), nullptr);
    ReStatus status;
    // Resolves the face and loads one glyph while memory is still available, so the failures below
    // strike the loading of a new glyph and not the first set-up.
    ASSERT_NE(manager->getGlyph(c, status, 0x41, false), nullptr);
    const ReYieldHook previous = reSetYieldHook(countYield);
    struct Run { std::int32_t failures, code; bool glyph; ReStatus status; };
    // With one failure the flush and the single retry are enough and B arrives. With -1 the
    // allocations keep failing, so the retry fails too and the answer is noMemory; one yield in
    // both runs shows that there is no second retry.
    for (Run k : {Run{1, 0x42, true, re::ok}, Run{-1, 0x43, false, re::noMemory}}) {
        yields = 0;
        const std::int32_t generation = manager->glyphCache.generation;
        FailingHeap heap(k.failures);
        ReHeap* saved = reSetAllocator(&heap);
        ReGlyph* g = manager->getGlyph(c, status, k.code, false);
        // The normal allocator returns before the checks run, and before the failing heap goes out
        // of scope at the end of this iteration.
        reSetAllocator(saved);
        EXPECT_EQ(g != nullptr, k.glyph) << k.failures;
        EXPECT_EQ(status, k.status) << k.failures;
        EXPECT_EQ(yields, 1) << k.failures;
        EXPECT_NE(manager->glyphCache.generation, generation) << k.failures;
    }
    reSetYieldHook(previous);
    // C failed in the last run. Loading it now shows that the failure was not remembered and that
    // the manager still works.
    ASSERT_NE(manager->getGlyph(c, status, 0x43, false), nullptr);
}

TEST_F(GlyphCache, MissingCharactersComeFromTheBestFaceOfTheirScriptOnlyWithFallback) {
    // Blocky lacks 0x915, and both other faces have it. Other is still no candidate for
    // Devanagari, since it does not claim the script, so the glyph has to come from Deva.
    add(tools::writeStrikeFace(tinyStrikeFace()).bytes);
    add(tools::writeStrikeFace(blockFace(u"Deva", {0x905, 0x915})).bytes);
    add(tools::writeStrikeFace(blockFace(u"Other", {0x41, 0x915})).bytes);  // covers no Devanagari probe
    ReFontContext c = context(u"Blocky", 16);
    ReStatus status;
    EXPECT_EQ(manager->getGlyph(c, status, 0x915, false), nullptr);
    EXPECT_EQ(status, re::notFound);
    ReGlyph* g = manager->getGlyph(c, status, 0x915, true);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->flags & reglyphflag::fromFallback);
    // The key carries the family that was asked for, not that of the face which supplied the
    // glyph.
    EXPECT_EQ(g->fontKey()->spec.family.compare(c.spec().family, false), 0);
    EXPECT_EQ(g->metrics.width, 8);
    // The fallback glyph now sits under the context's own key; without
    // fallback it is still refused.
    EXPECT_EQ(manager->getGlyph(c, status, 0x915, false), nullptr);
    EXPECT_EQ(status, re::notFound);
    // The same pointer as before: the glyph came from the cache and was not made again.
    EXPECT_EQ(manager->getGlyph(c, status, 0x915, true), g);
    ReFontInstance* deva = manager->file(1)->instance(0);
    EXPECT_EQ(deva->spec.scripts, rescript::devanagari);
    EXPECT_EQ(manager->fallbackInstance(c.spec(), 0x915), deva);
}

TEST_F(GlyphCache, ContextsClampSizesAndDefaultTheirMetrics) {
    ReFontContext c(manager);
    // Sizes are clamped to 1 to 511 rather than refused, so 0 becomes 1 and 600 becomes 511.
    c.setSize(0);
    EXPECT_EQ(c.spec().sizes.size, 1);
    c.setSize(600);
    EXPECT_EQ(c.spec().sizes.size, 511);
    c.setSize(16);
    ReFontMetrics m;
    c.fontMetrics(m);
    // No face is installed, so the metrics come from the size alone: 16 is split into 12 and 4.
    EXPECT_EQ(m, (ReFontMetrics{16, 12, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.instance(), nullptr);
    ReStatus status;
    // Fallback cannot help without any face. The status is noFont, which callers can tell from the
    // notFound of a face that lacks the character.
    EXPECT_EQ(manager->getGlyph(c, status, 0x41, true), nullptr);
    EXPECT_EQ(status, re::noFont);
    ReFontContext orphan(nullptr);
    // Filled with non-zero values so that the check below proves the failing call clears its
    // output.
    ReGlyphMetrics gm{1, 2, 3, 4, 5};
    EXPECT_EQ(orphan.glyphMetrics(0x41, gm, true), re::noFontManager);
    EXPECT_EQ(gm, ReGlyphMetrics{});
}

TEST_F(GlyphCache, PreparationDerivesStyleEffectsSlantAndDirection) {
    add(tools::writeStrokeFace(tinyStrokeFace()).bytes);
    ReFontInstance* f = manager->file(0)->instance(0);
    // The direction follows from where the transform sends the x axis. The pair (0, 1) points
    // down, as rows grow downwards, and gives topToBottom; (1, 1) lies on no axis and gives other.
    // An oblique style becomes a slant of 0x4000, a quarter in 16.16.
    struct Case { std::uint32_t style; ReTransform transform; std::uint32_t effects; ReFixed slant; std::int32_t direction; };
    for (const Case& k : {Case{restyle::bold, {}, 0x80, 0, redir::leftToRight},
                          Case{restyle::oblique, {}, 0, 0x4000, redir::leftToRight},
                          Case{restyle::fixedPitch, {}, reeffect::fixedPitch, 0, redir::leftToRight},
                          Case{0, ReTransform(0, kReOne, -kReOne, 0, 0, 0), 0, 0, redir::topToBottom},
                          Case{0, ReTransform(-kReOne, 0, 0, kReOne, 0, 0), 0, 0, redir::rightToLeft},
                          Case{0, ReTransform(0, -kReOne, kReOne, 0, 0, 0), 0, 0, redir::bottomToTop},
                          Case{0, ReTransform(kReOne, kReOne, 0, kReOne, 0, 0), 0, 0, redir::other}}) {
        ReFontSpec r = request(u"Tiny", 16, k.style);
        r.sizes.transform = k.transform;
        EXPECT_TRUE(f->prepare(r, manager));
        EXPECT_EQ(f->sizeRecord.effects, k.effects) << k.style;
        EXPECT_EQ(f->sizeRecord.slant, k.slant) << k.style;
        EXPECT_EQ(f->direction, k.direction) << k.style;
        // The same request again returns false: the face is already prepared for it.
        EXPECT_FALSE(f->prepare(r, manager));
    }
    // A request that names its own effects keeps them.
    ReFontSpec named = request(u"Tiny", 16, restyle::bold);
    // The bold style alone would give 0x80. An explicit effects word replaces that value and is
    // not merged with it.
    named.sizes.effects = 0x200;
    f->prepare(named, manager);
    EXPECT_EQ(f->sizeRecord.effects, 0x200u);
}

TEST_F(GlyphCache, ABitmapFaceTwoSizesAwayScores253) {
    ReFontFile* strike = add(tools::writeStrikeFace(blockFace(u"Blocks", {0x41})).bytes);
    ReFontFile* stroke = add(tools::writeStrokeFace(tinyStrokeFace()).bytes);
    ASSERT_TRUE(strike && stroke);
    ReFontInstance& s = *strike->instance(0);
    // The value is 0x6FFFF. Its low byte is the style, the nine bits above it the size, here 255,
    // and 0x40000 says that the character is covered. Code 0 names no character and gets that bit
    // as well.
    EXPECT_EQ(ReFontCollection::instanceScore(s, request(u"Blocks", 16), 0), (0x5FF00 | 0x20000 | 0xFF) & ~0x10000);
    // Each pixel of difference costs one point: 18 against 16 gives 255 - 2 = 253.
    EXPECT_EQ(ReFontCollection::instanceScore(s, request(u"Blocks", 18), 0) >> 8 & 0x1FF, 253);
    EXPECT_EQ(ReFontCollection::instanceScore(s, request(u"Blocks", 14), 0x42) & 0x40000, 0);
    EXPECT_EQ(ReFontCollection::instanceScore(s, request(u"Blocks", 14), 0x41) & 0x40000, 0x40000);
    // Family names match without case; keys still tell them apart.
    EXPECT_EQ(reFontMatchScore(s.spec, request(u"BLOCKS", 16)), reFontMatchScore(s.spec, request(u"Blocks", 16)));
    // Key comparison is exact, so requests that differ only in case select the same face but are
    // not equal as keys.
    EXPECT_FALSE(request(u"BLOCKS", 16) == request(u"Blocks", 16));
    // Style: equal words take the whole low byte; otherwise one point per matching bit.
    ReFontSpec face = request(u"f", 16, 0x80);
    EXPECT_EQ(reFontMatchScore(face, request(u"f", 16, 0x80)) & 0xFF, 0xFF);
    EXPECT_EQ(reFontMatchScore(face, request(u"f", 16, 0x81)) & 0xFF, 3);
    EXPECT_EQ(reFontMatchScore(face, request(u"f", 16, 0x100)) & 0xFF, 1);
    EXPECT_EQ(reSetStyleLowByte(0x1FF, 0x12), 0x112u);
    // 256 does not fit in a byte, so the style is returned unchanged.
    EXPECT_EQ(reSetStyleLowByte(0x1FF, 256), 0x1FFu);
}

TEST(FontTables, ScriptsAndShapingClasses) {
    struct Case { std::int32_t code; std::uint32_t script; std::int32_t shaping; };
    // The four presentation forms of beh show how the Arabic classes are built: isolated is 1,
    // final 5, initial 3 and medial 7. So 4 marks a join to the preceding letter and 2 a join to
    // the following one. Some private-use codes belong to a script too: 0xF34C shares 0x200 with
    // 0x985. Codes outside the known scripts, such as 0x1F600, fall to 0x80000000.
    for (Case k : {Case{0x41, 0x1, 0}, {0x1E00, 0x1, 0}, {0x3A9, 0x2, 0}, {0x416, 0x4, 0}, {0x5D0, 0x10, 0},
                   {0x628, 0x20, 1}, {0x640, 0x20, 7}, {0xFE8F, 0x20, 1}, {0xFE90, 0x20, 5}, {0xFE91, 0x20, 3},
                   {0xFE92, 0x20, 7}, {0xFB51, 0x20, 5}, {0x905, 0x100, 5}, {0x907, 0x100, 7}, {0x985, 0x200, 7},
                   {0xE01, 0x40000, 0}, {0x3042, 0x8000000, 0}, {0x30A2, 0x10000000, 0}, {0xFF76, 0x10000000, 0},
                   {0x4E00, 0x40000000, 0}, {0xAC00, 0x800000, 0}, {0x2026, 0x80000000, 0},
                   {0x301, 0x80000000, 0}, {0xEEB8, 0x4000, 0}, {0xF8E7, 0x80000000, 0}, {0xF8E9, 0x40000000, 0},
                   {0xF34C, 0x200, 7}, {0xFFFF, 0x80000000, 0}, {0x1F600, 0x80000000, 0}}) {
        EXPECT_EQ(reScriptOf(k.code), k.script) << std::hex << k.code;
        EXPECT_EQ(reShapingClass(k.code), k.shaping) << std::hex << k.code;
    }
}

TEST(FontTables, CoverageRankCountsTheBitsBefore) {
    // Bits are counted from the top of each byte, so 0xF0 covers indices 0 to 3. Index 2 has two
    // set bits before it and ranks 2; index 5 is clear and gives -1.
    const std::uint8_t one[] = {0xF0};
    const std::uint8_t two[] = {0xFF, 0x81};
    ReSourceDescriptor d;
    d.pointer = one;
    d.length = 1;
    ReStatus status;
    ReDataSource* source = reOpenSource(status, d);
    ReStreamReader r(source);
    EXPECT_EQ(reCoverageRank(r, 2), 2);
    EXPECT_EQ(reCoverageRank(r, 5), -1);
    EXPECT_EQ(reCoverageRank(r, 9), -1);  // beyond the data
    // The reader works on the source, so it is closed before the source is deleted.
    r.close();
    delete source;
    d.pointer = two;
    d.length = 2;
    source = reOpenSource(status, d);
    ReStreamReader r2(source);
    EXPECT_EQ(reCoverageRank(r2, 8), 8);
    // Eight bits of the first byte and one of the second precede index 15, which gives 9.
    EXPECT_EQ(reCoverageRank(r2, 15), 9);
    r2.close();
    delete source;
}

TEST_F(GlyphCache, ReplacementAndEllipsisCharactersAnswerThePreviousValue) {
    EXPECT_EQ(manager->setReplacementChar(0x25A1), 0xFFFF);
    // 0x110000 is one past the last Unicode code point. It is not refused: the call still answers
    // the previous value, and 0xFFFF is stored in its place.
    EXPECT_EQ(manager->setReplacementChar(0x110000), 0x25A1);
    EXPECT_EQ(manager->replacementChar, 0xFFFF);
    EXPECT_EQ(manager->setEllipsisChar(-1), 0x2026);
    EXPECT_EQ(manager->setEllipsisChar(0x2026), 0xFFFF);
}

TEST(ReGlyph, ANewImageStaysCentredWhereTheOldOneWas) {
    ReStatus status;
    auto* extra = static_cast<ReGlyphMetrics*>(reAlloc(sizeof(ReGlyphMetrics)));
    *extra = {1, -10, 8, 6, 10};
    // The bitmap and the extra metrics pass to the glyph here; the test frees neither.
    ReGlyph g(reBitmapCreate(status, 0, 6, 10, 0, nullptr), {1, -10, 8, 6, 10}, extra);
    g.setBitmap(reBitmapCreate(status, 0, 9, 13, 0, nullptr));
    // The image grows by 3 each way, from 6 by 10 to 9 by 13. The origin moves back by half of
    // that, rounded down to 1, so 1 becomes 0 and -10 becomes -11, and the advance grows by the
    // full 3, from 8 to 11.
    EXPECT_EQ(g.metrics, (ReGlyphMetrics{0, -11, 11, 9, 13}));
    EXPECT_EQ(*g.extra, (ReGlyphMetrics{0, -11, 11, 9, 13}));
    ReGlyph empty(new ReBitmap, {}, nullptr);  // no pixel bytes
    EXPECT_EQ(empty.bitmap, nullptr);
    EXPECT_EQ(empty.memorySize(), 56);
}

// The tiny stroke face at 16 pixels in render mode 1, drawn by hand.
TEST_F(GlyphCache, TinyStrokeGlyphsMatchTheirDrawings) {
    add(tools::writeStrokeFace(tinyStrokeFace()).bytes);
    ReFontContext c = context(u"Tiny", 16);
    struct Case { std::int32_t code; ReGlyphMetrics metrics; std::vector<std::string> rows; };
    // The drawings hold just the inked box, and the empty columns to its left are in the first
    // metric: l is one column wide but starts at 3. In each case the second metric is minus the
    // number of rows, so the letters stand on the baseline.
    for (const Case& k : {
             Case{0x6C, {3, -12, 4, 1, 12}, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#"}},
             Case{0x78, {2, -8, 9, 7, 8}, {"#.....#", ".#...#.", "..#.#..", "...#...",
                                           "...#...", "..#.#..", ".#...#.", "#.....#"}},
             Case{0x6E, {2, -8, 8, 6, 8}, {"#.###.", "##...#", "#....#", "#....#",
                                           "#....#", "#....#", "#....#", "#....#"}}}) {
        ReStatus status;
        ReGlyph* g = manager->getGlyph(c, status, k.code, false);
        ASSERT_NE(g, nullptr) << std::hex << k.code;
        EXPECT_EQ(g->metrics, k.metrics) << std::hex << k.code;
        EXPECT_EQ(rowsOf(g->bitmap), k.rows) << std::hex << k.code;
    }
}

} // namespace
} // namespace tarnel::jvm::test
