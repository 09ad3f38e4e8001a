// Text shaping: the Arabic, Hebrew and Latin shapers, right-to-left runs
// with mirroring, and the placement of marks.
#include "ReShaper.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

struct Shaped {
    std::vector<std::int32_t> codes;      // first the cluster, then a 0 and its fallback when there is one
    std::vector<std::int32_t> placements; // of the cluster
    bool operator==(const Shaped&) const = default;
};

// Runs a text through a fresh shaper chain and gathers clusters until nextCluster returns false.
// The chain belongs to the caller, which destroys it before returning.
std::vector<Shaped> shape(const std::u16string& text, bool reverse = false) {
    ReStatus status;
    ReShaperChain* chain = reCreateShaperChain(status, 0xFFFFFFFF);
    EXPECT_NE(chain, nullptr);
    const auto* units = reinterpret_cast<const std::uint16_t*>(text.data());
    // Begin and end bound the text including its context, and limit ends the part to be shaped.
    // With no context after the text, the last two coincide.
    ReTextRun run{units, units + text.size(), units + text.size(), 0};
    EXPECT_EQ(chain->setRun(units, run, reverse), re::ok);
    std::vector<Shaped> out;
    ReCluster cluster, fallback;
    std::int32_t consumed = 0;
    while (chain->nextCluster(consumed, cluster, fallback)) {
        EXPECT_GT(consumed, 0);
        Shaped s;
        for (std::int32_t i = 0; i < cluster.count; ++i) {
            s.codes.push_back(cluster.code[i]);
            s.placements.push_back(cluster.placement[i].type);
        }
        if (fallback.count > 0) {
            // None of the texts contains code 0, so it can mark where the fallback starts.
            s.codes.push_back(0);
            for (std::int32_t i = 0; i < fallback.count; ++i)
                s.codes.push_back(fallback.code[i]);
        }
        out.push_back(s);
    }
    reDestroyShaperChain(chain);
    return out;
}

TEST(ReShaper, ClustersOfTheWorkedExamples) {
    struct Case { const char* name; std::u16string text; bool reverse; std::vector<Shaped> clusters; };
    // Joining decides the Arabic forms: three behs become initial 0xFE91, medial 0xFE92 and final
    // 0xFE90, and alef joins only backwards, so a beh after it stays isolated. Lam and alef merge
    // into one cluster, with another form when a letter joins before them. Placement 0 is a base,
    // 2 goes above and 8 below. Reversed runs deliver the last cluster first, with marks still
    // attached to their base.
    const std::vector<Case> cases = {
        {"beh beh beh", u"\u0628\u0628\u0628", false, {{{0xFE91}, {0}}, {{0xFE92}, {0}}, {{0xFE90}, {0}}}},
        {"alef connects to nothing after it", u"\u0627\u0628", false, {{{0x627}, {0}}, {{0x628}, {0}}}},
        {"lam alef alone", u"\u0644\u0627", false, {{{0xFEFB}, {0}}}},
        {"lam alef after beh", u"\u0628\u0644\u0627", false, {{{0xFE91}, {0}}, {{0xFEFC}, {0}}}},
        {"lam alef with hamza below", u"\u0644\u0625", false, {{{0xFEF9}, {0}}}},
        {"harakat above", u"\u0628\u064E\u064F", false, {{{0x628, 0x64E, 0x64F}, {0, 2, 2}}}},
        {"kasra below", u"\u0628\u0650", false, {{{0x628, 0x650}, {0, 8}}}},
        {"tatweel joins both sides", u"\u0640\u0628\u0640", false, {{{0x640}, {0}}, {{0xFE92}, {0}}, {{0x640}, {0}}}},
        {"final kaf", u"\u05DB", false, {{{0x5DA}, {0}}}},
        {"kaf before alef", u"\u05DB\u05D0", false, {{{0x5DB}, {0}}, {{0x5D0}, {0}}}},
        {"final mem with a point", u"\u05DE\u05B8", false, {{{0x5DD, 0x5B8}, {0, 8}}}},
        {"e acute", u"e\u0301", false, {{{0xE9}, {0}}, }},
        {"i acute", u"i\u0301", false, {{{0xED}, {0}}}},
        {"precomposed e acute", u"\u00E9", false, {{{0xE9}, {0}}}},
        {"brackets swap back", u"(ab)", true, {{{'('}, {0}}, {{'b'}, {0}}, {{'a'}, {0}}, {{')'}, {0}}}},
        {"a mark stays after its base", u"a\u0301b", true, {{{'b'}, {0}}, {{0xE1}, {0}}}},
        {"less or equal mirrors", u"\u2264", true, {{{0x2265}, {0}}}},
        {"reversed lam alef", u"\u0644\u0627", true, {{{0xFEFB}, {0}}}},
        {"reversed beh beh", u"\u0628\u0628", true, {{{0xFE90}, {0}}, {{0xFE91}, {0}}}},
        {"han stays alone", u"\u4E00\u0301", false, {{{0x4E00}, {0}}, {{0x301}, {0}}}},
    };
    for (const Case& c : cases) {
        auto got = shape(c.text, c.reverse);
        // The fallbacks are checked below; compare the clusters alone here.
        for (auto& s : got) {
            // Without a fallback, find returns the end and the erase has nothing to remove.
            auto zero = std::find(s.codes.begin(), s.codes.end(), 0);
            s.codes.erase(zero, s.codes.end());
        }
        EXPECT_EQ(got, c.clusters) << c.name;
    }
}

TEST(ReShaper, TheLatinComposerKeepsTheDecomposedFormAsFallback) {
    struct Case { std::u16string text; std::vector<std::int32_t> codes; };
    // The i gives up its dot for 0x131 when the mark goes above, but stays 0x69 when the ogonek
    // 0x328 hangs below. 0xC6 has no decomposed form, so no 0 follows it.
    for (const Case& c : {Case{u"e\u0301", {0xE9, 0, 'e', 0x301}}, Case{u"i\u0301", {0xED, 0, 0x131, 0x301}},
                          Case{u"\u00E9", {0xE9, 0, 'e', 0x301}}, Case{u"\u00C5", {0xC5, 0, 'A', 0x30A}},
                          Case{u"\u012F", {0x12F, 0, 0x69, 0x328}}, Case{u"\u0107", {0x107, 0, 'c', 0x301}},
                          Case{u"u\u0308", {0xFC, 0, 'u', 0x308}}, Case{u"\u00C6", {0xC6}},
                          Case{u"x", {'x'}}}) {
        auto got = shape(c.text);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].codes, c.codes);
    }
    // The fallback's mark carries its placement type.
    ReStatus status;
    ReShaperChain* chain = reCreateShaperChain(status, 0xFFFFFFFF);
    const std::u16string text = u"\u00E7";
    const auto* units = reinterpret_cast<const std::uint16_t*>(text.data());
    chain->setRun(units, {units, units + 1, units + 1, 0}, false);
    ReCluster cluster, fallback;
    std::int32_t consumed;
    ASSERT_TRUE(chain->nextCluster(consumed, cluster, fallback));
    EXPECT_EQ(fallback.count, 2);
    // Index 0 is the base c. The cedilla at 1 gets type 11, which touches the base from below
    // where type 8 leaves a gap.
    EXPECT_EQ(fallback.placement[1].type, 11);
    EXPECT_FALSE(chain->nextCluster(consumed, cluster, fallback));
    reDestroyShaperChain(chain);
}

TEST(ReShaper, ReversalCutsTheContextToEightUnitsEachSide) {
    ReStatus status;
    ReShaperChain* chain = reCreateShaperChain(status, 0xFFFFFFFF);
    const std::u16string text = u"0123456789abcdefghij0123456789";
    const auto* u = reinterpret_cast<const std::uint16_t*>(text.data());
    // Of the 30 units, 10 to 19 are to be shaped. Eight stay on either side, so the reversed run
    // holds 8 + 10 + 8 = 26 units and shaping begins at what was the last one, j.
    ASSERT_EQ(chain->setRun(u + 10, {u, u + 30, u + 20, 0}, true), re::ok);
    const ReTextRun& run = chain->run();
    EXPECT_EQ(run.end - run.begin, 26);
    EXPECT_EQ(run.limit - chain->position(), 10);
    EXPECT_EQ(*chain->position(), 'j');
    EXPECT_EQ(run.reversed, 1);
    reDestroyShaperChain(chain);
}

TEST(ReShaper, MarksArePlacedByTheirType) {
    const ReRect base{0, 0, 10, 10}, mark{0, 0, 4, 2};
    // Types go in threes, left, centre and right: a mark 4 wide on a base 10 wide starts at 0, 3
    // or 6. Types 1 to 3 sit above with a gap of one, 0 - 2 - 1 = -3, and 4 to 6 touch the base; 7
    // to 12 do the same below. 13 centres both ways, and 99 lands where 2 does.
    struct Case { std::int32_t type; RePoint at; };
    for (Case c : {Case{1, {0, -3}}, {2, {3, -3}}, {3, {6, -3}}, {4, {0, -2}}, {5, {3, -2}}, {6, {6, -2}},
                   {7, {0, 11}}, {8, {3, 11}}, {9, {6, 11}}, {10, {0, 10}}, {11, {3, 10}}, {12, {6, 10}},
                   {13, {3, 4}}, {99, {3, -3}}}) {
        RePoint position{0, 0};
        // The box goes in as the base and comes out grown by the mark, so a fresh copy is needed
        // for each case.
        ReRect box = base;
        rePlaceMark(position, box, mark, {c.type, 0, 0}, 10);
        EXPECT_EQ(position, c.at) << c.type;
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.right, 10);
        EXPECT_EQ(box.top, std::min(0, c.at.y)) << c.type;
    }
    // Offsets in 1/2048 of the size, and marks stack.
    RePoint position{0, 0};
    ReRect box = base;
    // An offset of 2048 is the full size of 10, which moves x from the centred 3 to 13.
    rePlaceMark(position, box, mark, {2, 2048, -1024}, 10);
    EXPECT_EQ(position, (RePoint{13, -7}));
    RePoint second{0, 0};
    rePlaceMark(second, box, mark, {2, 0, 0}, 10);
    // The first mark raised the top of the box to -7; the second needs its height of 2 and the gap
    // of 1 above that.
    EXPECT_EQ(second.y, -7 - 2 - 1);
}

TEST(ReShaper, ABaseInkingPastItsAdvanceWidensItsClusterOnceAMarkIsAttached) {
    ReCluster c;
    c.add('f');
    c.add(0x301, 2);
    const ReRect boxes[] = {{0, -10, 9, 0}, {0, 0, 3, 2}};
    const std::int32_t advances[] = {6, 0};
    RePoint positions[2];
    std::int32_t advance = 0;
    ReRect ink;
    // The mark is centred on the ink, (9 - 3) / 2 = 3, and stands above it at -10 - 2 - 1 = -13.
    // The advance grows from 6 to the ink's right edge at 9.
    reLayoutCluster({0, 0}, 12, c, boxes, advances, positions, advance, ink);
    EXPECT_EQ(advance, 9);
    EXPECT_EQ(positions[1], (RePoint{3, -13}));
    EXPECT_EQ(ink, (ReRect{0, -13, 9, 0}));
    ReCluster alone;
    alone.add('f');
    reLayoutCluster({0, 0}, 12, alone, boxes, advances, positions, advance, ink);
    EXPECT_EQ(advance, 6);
}

} // namespace
} // namespace tarnel::jvm
