// Both font formats as the builder writes them and the drivers read them:
// the builder's features read back, the drivers' worked examples, and one
// malformed face per rule the drivers enforce.
#include "ReBitmapFont.h"
#include "ReScalableFont.h"
#include "TinyFaces.h"

#include <gtest/gtest.h>

namespace tarnel::jvm::test {
namespace {

// Fixture that writes a described face to bytes, installs it and loads glyphs straight from the
// instance, without passing through the manager's glyph look-up. A test must prepare the instance
// for a size before it loads a glyph or reads size-dependent values.
class FontFile : public FontTest {
protected:
    // A failed install is recorded without ending the test and gives a null instance, so callers
    // assert on the pointer before they use it.
    ReFontInstance* install(const std::vector<std::uint8_t>& bytes) {
        ReFontFile* file = nullptr;
        EXPECT_EQ(installBytes(manager, bytes, &file), re::ok);
        return file != nullptr ? file->instance(0) : nullptr;
    }
    ReScalableFace* installStroke(const StrokeFace& face) {
        // The bytes go into held_ before the install, so the manager is given the stored vector
        // and not a temporary that dies with this statement.
        held_.push_back(tools::writeStrokeFace(face).bytes);
        // The cast is unchecked. It holds as long as the manager gives bytes from the stroke
        // writer to the scalable driver; a strike face passed this way would be undefined
        // behaviour.
        return static_cast<ReScalableFace*>(install(held_.back()));
    }
    ReBitmapFace* installStrike(const StrikeFace& face) {
        held_.push_back(tools::writeStrikeFace(face).bytes);
        return static_cast<ReBitmapFace*>(install(held_.back()));
    }
    // The glyph belongs to the caller, who deletes it. The value stored in done is the set of
    // effects the driver has already applied itself, such as 0x80 for bold; null means the caller
    // does not need it.
    ReGlyph* load(ReFontInstance* f, std::int32_t code, ReStatus& status, std::uint32_t* done = nullptr) {
        std::uint32_t effects = 0;
        ReGlyph* g = f->loadGlyph(status, manager, code, 0, 0, effects);
        if (done != nullptr)
            *done = effects;
        return g;
    }
    // Keeps the bytes of each written face until the test ends, so that no face depends on the
    // manager having copied them. When the outer vector grows it moves the inner ones, which
    // leaves their buffers at the same addresses.
    std::vector<std::vector<std::uint8_t>> held_;
};

std::u16string familyOf(const ReFontInstance* f) {
    // The length counts 16-bit units, not bytes, and is passed explicitly so that no terminator is
    // needed.
    return std::u16string(reinterpret_cast<const char16_t*>(f->spec.family.data()), std::size_t(f->spec.family.length()));
}

// ---- stroke faces ----------------------------------------------------------

TEST_F(FontFile, StrokeFaceReadsBackFeatureByFeature) {
    ReScalableFace* face = installStroke(tinyStrokeFace());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(familyOf(face), u"Tiny");
    for (std::int32_t c : {0x6C, 0x6E, 0x78, 0x2026, 0x4E00, 0x4E8C, 0x4E09, 0x628, 0xFEFB, 0x5DA, 0x25A0, 0xED})
        EXPECT_TRUE(face->hasGlyph(c)) << std::hex << c;
    // The absent codes include neighbours of present ones: 0x6D lies between l and n, and 0x4E01
    // directly follows 0x4E00. A map that answered for whole ranges would fail here.
    for (std::int32_t c : {0x20, 0x41, 0x6D, 0x4E01, 0xFFFF})
        EXPECT_FALSE(face->hasGlyph(c)) << std::hex << c;
    // Latin is not among the scripts although the face has l, n and x: a few letters of a script
    // are not enough to claim it.
    EXPECT_EQ(face->spec.scripts, rescript::hebrew | rescript::arabic | rescript::han);
    // The face has no glyph for 0x20, hence the flag for synthesised spaces.
    EXPECT_EQ(face->flags, reinstflag::scalable | reinstflag::synthesisedSpaces | reinstflag::kerning);
    face->prepare(request(u"Tiny", 16), manager);
    EXPECT_EQ(face->designMetrics().xLine, 74);          // measured from x
    EXPECT_EQ(face->designMetrics().referenceWidth, 50); // measured from n

    struct Case { std::int32_t code; std::int32_t contours; std::vector<std::int32_t> fill; };
    for (const Case& c : {Case{0x25A0, 1, {0}},                     // a shared stroke closes and fills
                          Case{0x25B2, 1, {0}},                     // a component of the fill range
                          Case{0xED, 2, {}},                        // the accent is a sub-outline, appended
                          Case{0xFEFB, 2, {}},                      // a plain and a scaled component
                          Case{0x628, 2, {}},                       // a component with an offset
                          Case{0x2026, 3, {}}}) {
        ReOutline outline;
        ReArray fill(4);
        ASSERT_EQ(face->buildOutline(c.code, true, outline, fill, nullptr), re::ok) << std::hex << c.code;
        EXPECT_EQ(outline.contourCount(), c.contours) << std::hex << c.code;
        std::vector<std::int32_t> got(fill.as<std::int32_t>(), fill.as<std::int32_t>() + fill.count());
        EXPECT_EQ(got, c.fill) << std::hex << c.code;
    }

    // Kerning of x: after l -16/128 of 16 pixels, after a..k +8/128, else 0.
    ReStatus status;
    ReGlyph* x = load(face, 0x78, status);
    ASSERT_NE(x, nullptr);
    ReStatus keyStatus;
    ReFontKey* key = manager->glyphCache.lookupKey(keyStatus, request(u"Tiny", 16));
    // The glyph was loaded without the manager's look-up, so its code and key are set by hand
    // before its kerning is asked for. The key repeats the request for which the face was
    // prepared, 16 pixels.
    x->attach(0x78, key);
    EXPECT_EQ(x->kerning(0x6C), -2);
    EXPECT_EQ(x->kerning(0x61), 1);
    EXPECT_EQ(x->kerning(0x7A), 0);
    delete x;
    ReGlyph* l = load(face, 0x6C, status);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kerning(0x6C), 0);
    delete l;
}

// Installs the same glyphs twice, once with page splits before two of the codes and once without,
// and demands identical outlines point by point. 0xFEFB is included because it is built from
// components, whose records must be found as well.
TEST_F(FontFile, StrokeGlyphsSplitOverPagesReadAsWithoutSplits) {
    StrokeFace split = tinyStrokeFace();
    split.splits = {0x4E00, 0xFE8E};
    ReScalableFace* paged = installStroke(split);
    ReScalableFace* plain = installStroke(tinyStrokeFace());
    ASSERT_NE(paged, nullptr);
    // Confirms that the split face, the first one held, really extends past two pages of 65536
    // bytes. Without this check the comparison could pass on a face that never left its first
    // page.
    ASSERT_GT(held_[0].size(), 2u * 65536);
    for (std::int32_t c : {0x6C, 0x4E09, 0xFE8E, 0xFEFB}) {
        ReOutline a, b;
        ReArray fa(4), fb(4);
        ASSERT_EQ(paged->buildOutline(c, false, a, fa, nullptr), re::ok);
        ASSERT_EQ(plain->buildOutline(c, false, b, fb, nullptr), re::ok);
        // The count is asserted first because the loop runs to the length of a but also indexes b.
        ASSERT_EQ(a.pointCount(), b.pointCount()) << std::hex << c;
        for (std::int32_t i = 0; i < a.pointCount(); ++i)
            EXPECT_EQ(*a.point(i), *b.point(i));
    }
}

// The face of the worked examples: a 12-byte metrics header, no n and no x.
StrokeFace exampleFace() {
    StrokeFace f;
    f.family = u"Example";
    f.metrics.length = 12;
    f.metrics.ascent = 70;  // replaced by the defaults of a short header
    f.glyphs[0x6C].strokes = {line(20, 26, 20, 100)};
    f.glyphs[0x3042].strokes = {line(20, 60, 80, 60)};
    f.glyphs[0xFF76].strokes = {line(20, 60, 40, 60)};
    f.glyphs[0xFF21].strokes = {line(20, 26, 50, 90), line(50, 90, 80, 26)};
    return f;
}

TEST_F(FontFile, ScalableFaceAtSixteenPixelsGivesTheWorkedExample) {
    ReScalableFace* face = installStroke(exampleFace());
    ASSERT_NE(face, nullptr);
    const auto& d = face->designMetrics();
    // The ascent of 70 written by exampleFace is not used. The defaults 82 and 23 add up to the em
    // height of 105.
    EXPECT_EQ((std::vector<int>{d.ascent, d.descent, d.emHeight, d.baseline}), (std::vector<int>{82, 23, 105, 26}));
    face->prepare(request(u"Example", 16), manager);
    EXPECT_EQ(face->pixelSize, 16 * kReOne);
    const auto& pen = face->penBox();
    EXPECT_EQ((std::vector<int>{pen.left, pen.top, pen.right, pen.bottom}), (std::vector<int>{0, 0, 1, 1}));
    const ReHintSize& h = face->hintSize();
    // 9362 is one seventh in 16.16 (65536 / 7 = 9362.3), so seven design units make one pixel. The
    // matching d is negative because design heights grow upwards while pixel rows grow downwards.
    EXPECT_EQ(h.transform.a, 9362);
    EXPECT_EQ(h.transform.d, -9362);
    EXPECT_EQ(h.baselinePosition, -64);
    EXPECT_EQ(h.xLinePosition, -613);
    // Positions are in 26.6, 64 to the pixel. The x line at -613 is -9.58 pixels, which rounds to
    // -10 pixels, or -640; the unrounded value is kept beside it.
    EXPECT_EQ(h.roundedXLine, -640);
    EXPECT_EQ(h.emBox, (ReRect{128, -896, 832, -64}));
    EXPECT_EQ(h.xTolerance, 341);
    EXPECT_EQ(h.yTolerance, 341);
    const ReFontMetrics expected{16, 13, 13, 3, 4, 2, 1, 2, 0, 8, 16};
    EXPECT_EQ(face->metrics, expected);
    EXPECT_EQ(face->fullWidthAdvance(), 14);
    EXPECT_EQ(face->centringOffset(), 2);
    EXPECT_EQ(face->leftOffset(), 0);

    // Wide and half-width characters take the fixed advances.
    ReStatus status;
    ReGlyph* wide = load(face, 0x3042, status);
    ReGlyph* half = load(face, 0xFF76, status);
    ReGlyph* fullA = load(face, 0xFF21, status);
    ASSERT_TRUE(wide && half && fullA);
    EXPECT_EQ(wide->metrics.advance, 14);
    // A half-width character takes half of the full advance of 14, whatever the extent of its
    // strokes.
    EXPECT_EQ(half->metrics.advance, 7);
    EXPECT_EQ(fullA->metrics.advance, 14);
    EXPECT_GE(half->metrics.originX, 1);  // centred beside the half centring offset
    delete wide;
    delete half;
    delete fullA;
}

// Bold is produced in one of two ways. At 16 pixels in mode 1 the pen keeps its one-pixel box and
// the face is marked heavy, so glyphs are thickened when loaded. In the other cases the pen itself
// grows, to two pixels wide or two by two, and heavy must be false, or the weight would be added
// twice.
TEST_F(FontFile, BoldWeightPicksThePenByModeAndSize) {
    ReScalableFace* face = installStroke(exampleFace());
    ASSERT_NE(face, nullptr);
    struct Case { std::int32_t size, mode; bool heavy; std::vector<int> pen; };
    for (const Case& c : {Case{16, 1, true, {0, 0, 1, 1}}, Case{16, 2, false, {-1, 0, 1, 1}},
                          Case{30, 1, false, {-1, -1, 1, 1}}, Case{10, 2, false, {-1, 0, 1, 1}}}) {
        ReFontSpec r = request(u"Example", c.size);
        // 0x80 is the bold effect, the same bit that preparation derives from the bold style.
        r.sizes.effects = 0x80;
        r.sizes.renderMode = c.mode;
        face->prepare(r, manager);
        const auto& pen = face->penBox();
        EXPECT_EQ((std::vector<int>{pen.left, pen.top, pen.right, pen.bottom}), c.pen) << c.size << " " << c.mode;
        EXPECT_EQ(face->heavy(), c.heavy) << c.size << " " << c.mode;
    }
    // A heavy face emboldens every glyph: one pixel wider and further, bold done.
    ReFontSpec plain = request(u"Example", 16), bold = plain;
    bold.sizes.effects = 0x80;
    ReStatus status;
    std::uint32_t done = 0;
    face->prepare(plain, manager);
    ReGlyph* thin = load(face, 0x6C, status, &done);
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(done, 0u);
    // Preparing the same face again replaces its size state, so the thin glyph has to be loaded
    // before this call. Both glyphs stay valid side by side, since each is a separate object owned
    // by the test.
    face->prepare(bold, manager);
    ReGlyph* thick = load(face, 0x6C, status, &done);
    ASSERT_NE(thick, nullptr);
    // The bit tells the caller that bold is already in the image and must not be applied a second
    // time.
    EXPECT_EQ(done, 0x80u);
    EXPECT_EQ(thick->metrics.width, thin->metrics.width + 1);
    EXPECT_EQ(thick->metrics.advance, thin->metrics.advance + 1);
    delete thin;
    delete thick;
}

TEST_F(FontFile, HintClassesOfTheWorkedExamples) {
    EXPECT_EQ(reHintClass(0x69), 0x0301);
    EXPECT_EQ(reHintClass(0x4E00), 0x1021);
    // The neighbours 0x4E00 and 0x4E01 differ in the single bit 0x2000, so the class is settled
    // per character and not per block. Full-width A, by contrast, must share the class of plain A.
    EXPECT_EQ(reHintClass(0x4E01), 0x3021);
    EXPECT_EQ(reHintClass(0xFF21), reHintClass(0x41));
    EXPECT_EQ(reHintClass(0x41), 0x0083);
}

// ---- strike faces ----------------------------------------------------------

TEST_F(FontFile, StrikeFaceReadsBackRawAndPackedRecords) {
    // The same drawings are read at one and at four bits per pixel, with A stored raw and B
    // packed. The expected rows do not change with the depth, so neither the storage form nor the
    // depth may show in the pixels.
    for (int bpp : {1, 4}) {
        SCOPED_TRACE(bpp);
        ReBitmapFace* face = installStrike(tinyStrikeFace(bpp));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(familyOf(face), u"Blocky");
        EXPECT_EQ(face->flags, reinstflag::synthesisedSpaces | reinstflag::kerning);
        EXPECT_EQ(face->spec.scripts, rescript::latin);
        face->prepare(request(u"Blocky", 12), manager);
        EXPECT_EQ(face->metrics, (ReFontMetrics{12, 10, 11, 2, 3, 1, 1, 1, 0, 6, 12}));
        ReStatus status;
        ReGlyph* a = load(face, 0x41, status);
        ReGlyph* b = load(face, 0x42, status);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->bitmap->isPacked());
        EXPECT_TRUE(b->bitmap->isPacked());
        EXPECT_EQ(a->bitmap->bitsPerPixel(), bpp);
        EXPECT_EQ(rowsOf(a->bitmap), (std::vector<std::string>{".##.", "#..#", "####", "#..#", "#..#"}));
        EXPECT_EQ(rowsOf(b->bitmap),
                  (std::vector<std::string>{"###############.", "#..............#", "#..............#",
                                            "###############.", "#..............#", "#..............#",
                                            "###############."}));
        // Five rows starting at -5 end exactly on the baseline, and the advance of 5 is one more
        // than the width of 4.
        EXPECT_EQ(a->metrics, (ReGlyphMetrics{0, -5, 5, 4, 5}));
        // The argument is the preceding character: B moves one pixel closer after A but not after
        // another B.
        EXPECT_EQ(b->kerning(0x41), -1);
        EXPECT_EQ(b->kerning(0x42), 0);
        EXPECT_EQ(a->kerning(0x41), 0);
        delete a;
        delete b;
    }
}

// The face has strikes of 8, 12 and 16 pixels. A request for 13 is nearest to 12, and requests
// beyond either end, 1 and 40, take the outermost strike instead of failing.
TEST_F(FontFile, StrikeSelectionTakesTheNearestAndTheFirstOfATie) {
    ReBitmapFace* face = installStrike(tinyStrikeFace());
    StrikeFace tie = tinyStrikeFace();
    // The braces copy both strikes into a temporary list before the assignment, so the vector
    // being replaced may be read here. The sizes are then 12 and 14, and 13 lies one pixel from
    // each.
    tie.strikes = {tie.strikes[1], tie.strikes[1]};
    tie.strikes[1].size = 14;
    ReBitmapFace* tied = installStrike(tie);
    ASSERT_TRUE(face && tied);
    struct Case { ReBitmapFace* face; std::int32_t size, strike, chosen; };
    for (const Case& c : {Case{face, 13, 1, 12}, Case{face, 8, 0, 8}, Case{face, 40, 2, 16}, Case{face, 1, 0, 8},
                          Case{tied, 13, 0, 12}}) {
        c.face->prepare(request(u"Blocky", c.size), manager);
        EXPECT_EQ(c.face->selectedStrike(), c.strike) << c.size;
        EXPECT_EQ(c.face->metrics.height, c.chosen) << c.size;
        ReSizeRecord nearest;
        // nearestSize has to name the size that prepare has just selected, or callers would
        // measure with one strike and draw with another.
        c.face->nearestSize(request(u"Blocky", c.size).sizes, nearest);
        EXPECT_EQ(nearest.size, c.chosen);
    }
    // C is absent from the 8-pixel strike.
    ReStatus status;
    face->prepare(request(u"Blocky", 8), manager);
    // The map lists characters for the whole face, so a mapped one can still lack a glyph in the
    // selected strike. The load then gives null and notFound rather than borrowing from a
    // neighbouring strike.
    EXPECT_EQ(load(face, 0x43, status), nullptr);
    EXPECT_EQ(status, re::notFound);
}

TEST_F(FontFile, StrikeFaceWithASpaceAndWithoutKerningSetsNoFlags) {
    StrikeFace f = tinyStrikeFace();
    f.kerningSection = false;
    f.repertoire = {0x20, 0x41, 0x43};
    // Each strike is changed to match the new repertoire: B goes and a blank space glyph comes in.
    for (auto& s : f.strikes) {
        s.glyphs.erase(0x42);
        s.glyphs[0x20] = strikeGlyph({"...."}, 1, false);
    }
    ReBitmapFace* face = installStrike(f);
    ASSERT_NE(face, nullptr);
    // With its own space the face needs no synthesised ones, and without the kerning section that
    // flag stays clear too.
    EXPECT_EQ(face->flags, 0);
    // B lies inside the map's block with its bit clear.
    ReStatus status;
    face->prepare(request(u"Blocky", 12), manager);
    EXPECT_EQ(load(face, 0x42, status), nullptr);
    EXPECT_EQ(status, re::notFound);
}

// The face reports that it emboldens at both depths, but the widening happens only to one-bit
// images. A four-bit A keeps its width of 4 and advance of 5, and the effects word stays 0, so the
// caller can see that bold was not applied.
TEST_F(FontFile, StrikeBoldWidensOneBitGlyphsOnly) {
    for (int bpp : {1, 4}) {
        ReBitmapFace* face = installStrike(tinyStrikeFace(bpp));
        ASSERT_NE(face, nullptr);
        ReFontSpec bold = request(u"Blocky", 12);
        bold.sizes.effects = 0x80;
        face->prepare(bold, manager);
        EXPECT_TRUE(face->emboldens());
        ReStatus status;
        std::uint32_t done = 0;
        for (std::int32_t c : {0x41, 0x42}) {
            ReGlyph* g = load(face, c, status, &done);
            ASSERT_NE(g, nullptr);
            const std::int32_t width = c == 0x41 ? 4 : 16;
            EXPECT_EQ(g->metrics.width, bpp == 1 ? width + 1 : width) << bpp;
            EXPECT_EQ(g->metrics.advance, bpp == 1 ? width + 2 : width + 1) << bpp;
            EXPECT_EQ(done, bpp == 1 ? 0x80u : 0u) << bpp;
            if (bpp == 1 && c == 0x41) {
                // Each row is combined with itself shifted one pixel to the right: \"#..#\"
                // becomes \"##.##\" and \".##.\" becomes \".###.\".
                EXPECT_EQ(rowsOf(g->bitmap), (std::vector<std::string>{".###.", "##.##", "#####", "##.##", "##.##"}));
            }
            delete g;
        }
    }
}

TEST_F(FontFile, PaletteGlyphsReferToTheFacesColours) {
    StrikeFace f = tinyStrikeFace(4);
    f.palette = std::vector<std::uint32_t>{0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    // The digits are indices into the four-colour palette. The second strike is the 12-pixel one,
    // which is the size prepared below.
    f.strikes[1].glyphs[0x41] = strikeGlyph({"0123", "3210"}, 4, false);
    ReBitmapFace* face = installStrike(f);
    ASSERT_NE(face, nullptr);
    face->prepare(request(u"Blocky", 12), manager);
    ReStatus status;
    ReGlyph* a = load(face, 0x41, status);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->bitmap->colourTable(), nullptr);
    EXPECT_EQ(a->bitmap->colourTable()->count, 4);
    EXPECT_EQ(a->bitmap->colourTable()->colours[2], 0x0000FF00u);
    // Reading a pixel gives its index, here 1, and not the colour 0x00FF0000; the colour has to be
    // looked up in the table.
    EXPECT_EQ(a->bitmap->getPixel(1, 0), 1u);
    delete a;
}

// ---- malformed faces -------------------------------------------------------

struct Malformed {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ReStatus install;            // the install status
    std::int32_t code = 0;       // then this glyph ...
    ReStatus glyph = re::ok;     // ... gives this status at 16 pixels
};

// Each case begins with a sound tiny face and spoils a single thing, so the status can be traced
// to one rule. Faults that the writer can express are made in the face description; the rest are
// patched into the written bytes through the section offsets.
std::vector<Malformed> malformedFaces() {
    std::vector<Malformed> cases;
    auto stroke = [](auto change) {
        StrokeFace f = tinyStrokeFace();
        change(f);
        return tools::writeStrokeFace(f);
    };
    auto strike = [](auto change) {
        StrikeFace f = tinyStrikeFace();
        change(f);
        return tools::writeStrikeFace(f);
    };
    const tools::WrittenFont good = stroke([](StrokeFace&) {});
    {
        auto w = good;
        // No driver recognises these bytes, so the answer is notFound. malformedFont is for a face
        // that a driver recognised and then rejected.
        w.bytes[0] = 'x';
        cases.push_back({"bad magic", w.bytes, re::notFound});
    }
    cases.push_back({"version too new", stroke([](StrokeFace& f) { f.version = 0x10002; }).bytes, re::notFound});
    cases.push_back({"shared stroke number not below the count",
                     stroke([](StrokeFace& f) { f.glyphs[0x25A0].strokes[0].shared = 1; }).bytes, re::ok, 0x25A0,
                     re::malformedFont});
    cases.push_back({"component number beyond the table",
                     stroke([](StrokeFace& f) { f.glyphs[0x628].refs[0].number = 7; }).bytes, re::ok, 0x628,
                     re::malformedFont});
    cases.push_back({"component number of more than 32 bits",
                     stroke([](StrokeFace& f) {
                         f.glyphs[0x628].refs[0].rawNumber = {0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 1};
                     }).bytes,
                     re::ok, 0x628, re::malformedFont});
    cases.push_back({"stroke of more than 1000 points", stroke([](StrokeFace& f) {
                         Stroke s;
                         // 1001 is the first count over the limit. The coordinates repeat within 0
                         // to 99, so that the number of points is the only fault.
                         for (int i = 0; i < 1001; ++i)
                             s.points.push_back({i % 100, 30});
                         f.glyphs[0x6C].strokes = {s};
                     }).bytes, re::ok, 0x6C, re::malformedFont});
    {
        auto w = good;
        // The first map block claims one glyph more than its bits hold.
        const std::size_t block = w.sections[2] + 2 + 0;
        // The count is a big-endian 16-bit word at offset 4 of the block. It is read back from its
        // two bytes and raised by one, so the case holds whatever the tiny face contains.
        putBigU16(w.bytes, block + 4, (w.bytes[block + 4] << 8 | w.bytes[block + 5]) + 1);
        cases.push_back({"map block count differs from its bits", w.bytes, re::malformedFont});
    }
    {
        auto w = good;
        putBigU16(w.bytes, w.sections[0], 0);
        cases.push_back({"family section without its leading word", w.bytes, re::malformedFont});
    }
    {
        auto w = good;
        putBigU16(w.bytes, w.sections[1], 0);  // em height 0
        cases.push_back({"metrics with an em height of 0", w.bytes, re::malformedFont});
    }
    {
        auto w = good;
        putBigU16(w.bytes, 12, 7);  // the first directory entry names section 7 instead of 0
        cases.push_back({"required section missing", w.bytes, re::malformedFont});
    }
    {
        auto w = good;
        // Three bytes of the glyph records remain while the directory is unchanged. Running out of
        // data is reported as outOfRange, not as malformedFont.
        w.bytes.resize(w.sections[3] + 3);
        cases.push_back({"file cut inside the glyph records", w.bytes, re::outOfRange});
    }
    cases.push_back({"strike records shorter than 11 bytes", strike([](StrikeFace& f) { f.recordSize = 10; }).bytes,
                     re::malformedFont});
    // The lambda is called on the spot because this case needs both a changed description and a
    // patched byte.
    cases.push_back({"palette without its tag", [] {
                         StrikeFace f = tinyStrikeFace();
                         f.palette = std::vector<std::uint32_t>{1, 2};
                         auto w = tools::writeStrikeFace(f);
                         w.bytes[w.sections[6]] = 16;
                         return w.bytes;
                     }(), re::notDone});
    {
        auto w = strike([](StrikeFace&) {});
        // The map numbers A, B and C as 0, 1 and 2. With the count lowered to 2, C's number is no
        // longer below it, yet the face still installs and only the load of C fails.
        putBigU16(w.bytes, w.sections[1] + 3, 2);  // two glyphs per strike, three in the map
        cases.push_back({"glyph number not below the glyphs per strike", w.bytes, re::ok, 0x43, re::notFound});
    }
    {
        // Without the kerning section the file ends in glyph data, so cutting two bytes damages
        // the last packed glyph and not the kerning.
        auto w = strike([](StrikeFace& f) { f.kerningSection = false; });
        w.bytes.resize(w.bytes.size() - 2);
        cases.push_back({"packed glyph data past the end", w.bytes, re::ok, 0x43, re::outOfRange});
    }
    {
        auto w = strike([](StrikeFace&) {});
        putBigU16(w.bytes, 6, 3);
        cases.push_back({"strike version other than 2", w.bytes, re::notFound});
    }
    return cases;
}

TEST_F(FontFile, MalformedFacesAreRefusedWithoutReadingPastTheirData) {
    for (const Malformed& m : malformedFaces()) {
        SCOPED_TRACE(m.name);
        // An exact-size private copy: ASan sees any read past the data.
        std::vector<std::uint8_t> bytes(m.bytes);
        bytes.shrink_to_fit();
        ReFontFile* file = nullptr;
        ASSERT_EQ(installBytes(manager, bytes, &file), m.install);
        if (m.install != re::ok) {
            // A refused face must leave nothing registered. This count is right only because each
            // accepted case removes its file again below.
            EXPECT_EQ(manager->fileCount(), 0);
            continue;
        }
        ReFontInstance* f = file->instance(0);
        // The family does not match, which is harmless here: the instance is prepared directly and
        // not chosen by name. The size of 16 decides which strike the strike cases read.
        f->prepare(request(u"x", 16), manager);
        ReStatus status;
        std::uint32_t done;
        ReGlyph* g = f->loadGlyph(status, manager, m.code, 0, 0, done);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(status, m.glyph);
        delete g;
        // The bytes die at the end of this iteration, so the file is removed while its data still
        // exists. It also brings the file count back to 0 for the next case.
        manager->removeFont(file);
    }
}

} // namespace
} // namespace tarnel::jvm::test
