/*
 * Turns a run of UTF-16 text into glyph clusters, each a base code with the marks that belong to
 * it, and then places those clusters. A chain holds the run and a position in it; each step offers
 * the position to the shapers in order, and the first to accept consumes units and fills the
 * cluster. The run must be set before clusters are asked for, and right-to-left text is first
 * reversed into a buffer owned by the chain, so shapers swap their idea of before and after.
 * Layout then works from the measured boxes, stacking marks around their base.
 */
#include "ReShaper.h"

#include "ReString.h"
#include "UnicodeData.h"

#include <algorithm>
#include <iterator>

namespace tarnel::jvm {

// A full cluster is left unchanged and false is returned, so callers that must not lose a mark
// test `count` before they call. Offsets start at zero, which makes rePlaceMark use the plain
// position for the type.
bool ReCluster::add(std::int32_t c, std::int32_t type) {
    if (count >= kCapacity)
        return false;
    code[count] = c;
    placement[count] = {type, 0, 0};
    ++count;
    return true;
}

namespace {

// ---- tables ----------------------------------------------------------------

struct MirrorPair {
    std::uint16_t a, b;
};

// Each pair is stored once and reMirror searches both columns, so a reversed duplicate is not
// needed. A pair outside the ranges tested at the top of reMirror would never be found.
constexpr MirrorPair kMirrors[] = {
    {0x0028, 0x0029}, {0x003C, 0x003E}, {0x005B, 0x005D}, {0x007B, 0x007D}, {0x00AB, 0x00BB}, {0x2039, 0x203A},
    {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2208, 0x220B}, {0x2209, 0x220C}, {0x220A, 0x220D},
    {0x223C, 0x223D}, {0x2243, 0x22CD}, {0x2252, 0x2253}, {0x2254, 0x2255}, {0x2264, 0x2265}, {0x2266, 0x2267},
    {0x2268, 0x2269}, {0x226A, 0x226B}, {0x226E, 0x226F}, {0x2270, 0x2271}, {0x2272, 0x2273}, {0x2274, 0x2275},
    {0x2276, 0x2277}, {0x2278, 0x2279}, {0x227A, 0x227B}, {0x227C, 0x227D}, {0x227E, 0x227F}, {0x2280, 0x2281},
    {0x2282, 0x2283}, {0x2284, 0x2285}, {0x2286, 0x2287}, {0x2288, 0x2289}, {0x228A, 0x228B}, {0x228F, 0x2290},
    {0x2291, 0x2292}, {0x22A2, 0x22A3}, {0x22B0, 0x22B1}, {0x22B2, 0x22B3}, {0x22B4, 0x22B5}, {0x22B6, 0x22B7},
    {0x22C9, 0x22CA}, {0x22CB, 0x22CC}, {0x22D0, 0x22D1}, {0x22D6, 0x22D7}, {0x22D8, 0x22D9}, {0x22DA, 0x22DB},
    {0x22DC, 0x22DD}, {0x22DE, 0x22DF}, {0x22E0, 0x22E1}, {0x22E2, 0x22E3}, {0x22E4, 0x22E5}, {0x22E6, 0x22E7},
    {0x22E8, 0x22E9}, {0x22EA, 0x22EB}, {0x22EC, 0x22ED}, {0x22F0, 0x22F1}, {0x2308, 0x2309}, {0x230A, 0x230B},
    {0x2329, 0x232A}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F}, {0x3010, 0x3011},
    {0x3014, 0x3015}, {0x3016, 0x3017}, {0x3018, 0x3019}, {0x301A, 0x301B},
};
static_assert(std::size(kMirrors) == 70);

// Placement types of marks: {first, last, type}, ascending.
struct PlacementRange {
    std::uint16_t first, last;
    // The values are the cases of rePlaceMark: 1 to 3 sit above the base with a gap at left,
    // centre and right, 4 to 6 above without a gap, 7 to 9 below with a gap, 10 to 12 below
    // without one, and 13 is centred on the base. Type 0 marks a base in reLayoutCluster.
    std::uint8_t type;
};

// The ranges must stay ascending and must not overlap, because placementOf does a binary search on
// `last`.
constexpr PlacementRange kCombiningPlacement[] = {
    {0x0300, 0x0309, 2},  {0x030A, 0x030A, 5},  {0x030B, 0x0314, 2},  {0x0315, 0x0315, 3},  {0x0316, 0x0319, 8},
    {0x031A, 0x031A, 2},  {0x031B, 0x031B, 6},  {0x031C, 0x0320, 8},  {0x0321, 0x0322, 12}, {0x0323, 0x0326, 8},
    {0x0327, 0x0328, 11}, {0x0329, 0x0333, 8},  {0x0334, 0x0338, 13}, {0x0339, 0x033C, 8},  {0x033D, 0x033F, 2},
    {0x0340, 0x0340, 1},  {0x0341, 0x0341, 3},  {0x0342, 0x0344, 2},  {0x0345, 0x0345, 8},  {0x0346, 0x0346, 2},
    {0x0347, 0x0349, 8},  {0x034A, 0x034C, 2},  {0x034D, 0x034E, 8},  {0x034F, 0x034F, 13}, {0x0360, 0x0361, 3},
    {0x0362, 0x0362, 9},  {0x0363, 0x036F, 2},
};

constexpr PlacementRange kHebrewPlacement[] = {
    {0x0591, 0x0591, 8}, {0x0592, 0x0595, 2}, {0x0596, 0x0596, 8}, {0x0597, 0x0598, 2}, {0x0599, 0x0599, 1},
    {0x059A, 0x059A, 9}, {0x059B, 0x059B, 8}, {0x059C, 0x059C, 2}, {0x059D, 0x059D, 3}, {0x059E, 0x059F, 2},
    {0x05A0, 0x05A0, 3}, {0x05A1, 0x05A1, 1}, {0x05A2, 0x05A2, 2}, {0x05A3, 0x05A7, 8}, {0x05A8, 0x05A8, 2},
    {0x05A9, 0x05A9, 1}, {0x05AA, 0x05AA, 8}, {0x05AB, 0x05AC, 2}, {0x05AD, 0x05AD, 9}, {0x05AE, 0x05AE, 1},
    {0x05AF, 0x05AF, 2}, {0x05B0, 0x05B8, 8}, {0x05B9, 0x05B9, 1}, {0x05BA, 0x05BA, 2}, {0x05BB, 0x05BB, 8},
    {0x05BC, 0x05BC, 13}, {0x05BD, 0x05BD, 8}, {0x05BF, 0x05BF, 2},
};

template <std::size_t N>
std::int32_t placementOf(const PlacementRange (&table)[N], std::int32_t c) {
    // Finds the first range that ends at or after c, then checks that it also starts at or before
    // c. U+0317 lands in 0316..0319 and gives 8; U+0350 lands on 0360..0361, which starts later,
    // so the default 2 applies.
    auto it = std::lower_bound(std::begin(table), std::end(table), c,
                               [](const PlacementRange& r, std::int32_t v) { return r.last < v; });
    return it != std::end(table) && it->first <= c ? it->type : 2;
}

// Initial, medial and final forms of U+0621..U+064A, the four lam-alef
// ligatures, then U+0671..U+06D3 (the letter itself where it has none).
struct ArabicForms {
    std::uint16_t initial, medial, final;
};

// The position in the table is the key, so no row may be added or removed without changing
// formsOf. U+0621..U+064A fill rows 0 to 41, the ligatures 42 to 45, and U+0671 starts at row 46.
// A form equal to the letter means the form does not exist, and the joining tests below rely on
// that.
constexpr ArabicForms kArabicForms[] = {
    {0x0621, 0x0621, 0x0621}, // 0621
    {0x0622, 0x0622, 0xFE82}, // 0622
    {0x0623, 0x0623, 0xFE84}, // 0623
    {0x0624, 0x0624, 0xFE86}, // 0624
    {0x0625, 0x0625, 0xFE88}, // 0625
    {0xFE8B, 0xFE8C, 0xFE8A}, // 0626
    {0x0627, 0x0627, 0xFE8E}, // 0627
    {0xFE91, 0xFE92, 0xFE90}, // 0628
    {0x0629, 0x0629, 0xFE94}, // 0629
    {0xFE97, 0xFE98, 0xFE96}, // 062A
    {0xFE9B, 0xFE9C, 0xFE9A}, // 062B
    {0xFE9F, 0xFEA0, 0xFE9E}, // 062C
    {0xFEA3, 0xFEA4, 0xFEA2}, // 062D
    {0xFEA7, 0xFEA8, 0xFEA6}, // 062E
    {0x062F, 0x062F, 0xFEAA}, // 062F
    {0x0630, 0x0630, 0xFEAC}, // 0630
    {0x0631, 0x0631, 0xFEAE}, // 0631
    {0x0632, 0x0632, 0xFEB0}, // 0632
    {0xFEB3, 0xFEB4, 0xFEB2}, // 0633
    {0xFEB7, 0xFEB8, 0xFEB6}, // 0634
    {0xFEBB, 0xFEBC, 0xFEBA}, // 0635
    {0xFEBF, 0xFEC0, 0xFEBE}, // 0636
    {0xFEC3, 0xFEC4, 0xFEC2}, // 0637
    {0xFEC7, 0xFEC8, 0xFEC6}, // 0638
    {0xFECB, 0xFECC, 0xFECA}, // 0639
    {0xFECF, 0xFED0, 0xFECE}, // 063A
    {0x063B, 0x063B, 0x063B}, // 063B
    {0x063C, 0x063C, 0x063C}, // 063C
    {0x063D, 0x063D, 0x063D}, // 063D
    {0x063E, 0x063E, 0x063E}, // 063E
    {0x063F, 0x063F, 0x063F}, // 063F
    {0x0640, 0x0640, 0x0640}, // 0640
    {0xFED3, 0xFED4, 0xFED2}, // 0641
    {0xFED7, 0xFED8, 0xFED6}, // 0642
    {0xFEDB, 0xFEDC, 0xFEDA}, // 0643
    {0xFEDF, 0xFEE0, 0xFEDE}, // 0644
    {0xFEE3, 0xFEE4, 0xFEE2}, // 0645
    {0xFEE7, 0xFEE8, 0xFEE6}, // 0646
    {0xFEEB, 0xFEEC, 0xFEEA}, // 0647
    {0x0648, 0x0648, 0xFEEE}, // 0648
    {0x0649, 0x0649, 0xFEF0}, // 0649
    {0xFEF3, 0xFEF4, 0xFEF2}, // 064A
    {0xFEF5, 0xFEF5, 0xFEF6}, // lig FEF5
    {0xFEF7, 0xFEF7, 0xFEF8}, // lig FEF7
    {0xFEF9, 0xFEF9, 0xFEFA}, // lig FEF9
    {0xFEFB, 0xFEFB, 0xFEFC}, // lig FEFB
    {0x0671, 0x0671, 0xFB51}, // 0671
    {0x0672, 0x0672, 0x0672}, // 0672
    {0x0673, 0x0673, 0x0673}, // 0673
    {0x0674, 0x0674, 0x0674}, // 0674
    {0x0675, 0x0675, 0x0675}, // 0675
    {0x0676, 0x0676, 0x0676}, // 0676
    {0x0677, 0x0677, 0x0677}, // 0677
    {0x0678, 0x0678, 0x0678}, // 0678
    {0xFB68, 0xFB69, 0xFB67}, // 0679
    {0xFB60, 0xFB61, 0xFB5F}, // 067A
    {0xFB54, 0xFB55, 0xFB53}, // 067B
    {0x067C, 0x067C, 0x067C}, // 067C
    {0x067D, 0x067D, 0x067D}, // 067D
    {0xFB58, 0xFB59, 0xFB57}, // 067E
    {0xFB64, 0xFB65, 0xFB63}, // 067F
    {0xFB5C, 0xFB5D, 0xFB5B}, // 0680
    {0x0681, 0x0681, 0x0681}, // 0681
    {0x0682, 0x0682, 0x0682}, // 0682
    {0xFB78, 0xFB79, 0xFB77}, // 0683
    {0xFB74, 0xFB75, 0xFB73}, // 0684
    {0x0685, 0x0685, 0x0685}, // 0685
    {0xFB7C, 0xFB7D, 0xFB7B}, // 0686
    {0xFB80, 0xFB81, 0xFB7F}, // 0687
    {0x0688, 0x0688, 0xFB89}, // 0688
    {0x0689, 0x0689, 0x0689}, // 0689
    {0x068A, 0x068A, 0x068A}, // 068A
    {0x068B, 0x068B, 0x068B}, // 068B
    {0x068C, 0x068C, 0xFB85}, // 068C
    {0x068D, 0x068D, 0xFB83}, // 068D
    {0x068E, 0x068E, 0xFB87}, // 068E
    {0x068F, 0x068F, 0x068F}, // 068F
    {0x0690, 0x0690, 0x0690}, // 0690
    {0x0691, 0x0691, 0xFB8D}, // 0691
    {0x0692, 0x0692, 0x0692}, // 0692
    {0x0693, 0x0693, 0x0693}, // 0693
    {0x0694, 0x0694, 0x0694}, // 0694
    {0x0695, 0x0695, 0x0695}, // 0695
    {0x0696, 0x0696, 0x0696}, // 0696
    {0x0697, 0x0697, 0x0697}, // 0697
    {0x0698, 0x0698, 0xFB8B}, // 0698
    {0x0699, 0x0699, 0x0699}, // 0699
    {0x069A, 0x069A, 0x069A}, // 069A
    {0x069B, 0x069B, 0x069B}, // 069B
    {0x069C, 0x069C, 0x069C}, // 069C
    {0x069D, 0x069D, 0x069D}, // 069D
    {0x069E, 0x069E, 0x069E}, // 069E
    {0x069F, 0x069F, 0x069F}, // 069F
    {0x06A0, 0x06A0, 0x06A0}, // 06A0
    {0x06A1, 0x06A1, 0x06A1}, // 06A1
    {0x06A2, 0x06A2, 0x06A2}, // 06A2
    {0x06A3, 0x06A3, 0x06A3}, // 06A3
    {0xFB6C, 0xFB6D, 0xFB6B}, // 06A4
    {0x06A5, 0x06A5, 0x06A5}, // 06A5
    {0xFB70, 0xFB71, 0xFB6F}, // 06A6
    {0x06A7, 0x06A7, 0x06A7}, // 06A7
    {0x06A8, 0x06A8, 0x06A8}, // 06A8
    {0xFB90, 0xFB91, 0xFB8F}, // 06A9
    {0x06AA, 0x06AA, 0x06AA}, // 06AA
    {0x06AB, 0x06AB, 0x06AB}, // 06AB
    {0x06AC, 0x06AC, 0x06AC}, // 06AC
    {0xFBD5, 0xFBD6, 0xFBD4}, // 06AD
    {0x06AE, 0x06AE, 0x06AE}, // 06AE
    {0xFB94, 0xFB95, 0xFB93}, // 06AF
    {0x06B0, 0x06B0, 0x06B0}, // 06B0
    {0xFB9C, 0xFB9D, 0xFB9B}, // 06B1
    {0x06B2, 0x06B2, 0x06B2}, // 06B2
    {0xFB98, 0xFB99, 0xFB97}, // 06B3
    {0x06B4, 0x06B4, 0x06B4}, // 06B4
    {0x06B5, 0x06B5, 0x06B5}, // 06B5
    {0x06B6, 0x06B6, 0x06B6}, // 06B6
    {0x06B7, 0x06B7, 0x06B7}, // 06B7
    {0x06B8, 0x06B8, 0x06B8}, // 06B8
    {0x06B9, 0x06B9, 0x06B9}, // 06B9
    {0x06BA, 0x06BA, 0xFB9F}, // 06BA
    {0xFBA2, 0xFBA3, 0xFBA1}, // 06BB
    {0x06BC, 0x06BC, 0x06BC}, // 06BC
    {0x06BD, 0x06BD, 0x06BD}, // 06BD
    {0xFBAC, 0xFBAD, 0xFBAB}, // 06BE
    {0x06BF, 0x06BF, 0x06BF}, // 06BF
    {0x06C0, 0x06C0, 0xFBA5}, // 06C0
    {0xFBA8, 0xFBA9, 0xFBA7}, // 06C1
    {0x06C2, 0x06C2, 0x06C2}, // 06C2
    {0x06C3, 0x06C3, 0x06C3}, // 06C3
    {0x06C4, 0x06C4, 0x06C4}, // 06C4
    {0x06C5, 0x06C5, 0xFBE1}, // 06C5
    {0x06C6, 0x06C6, 0xFBDA}, // 06C6
    {0x06C7, 0x06C7, 0xFBD8}, // 06C7
    {0x06C8, 0x06C8, 0xFBDC}, // 06C8
    {0x06C9, 0x06C9, 0xFBE3}, // 06C9
    {0x06CA, 0x06CA, 0x06CA}, // 06CA
    {0x06CB, 0x06CB, 0xFBDF}, // 06CB
    {0xFBFE, 0xFBFF, 0xFBFD}, // 06CC
    {0x06CD, 0x06CD, 0x06CD}, // 06CD
    {0x06CE, 0x06CE, 0x06CE}, // 06CE
    {0x06CF, 0x06CF, 0x06CF}, // 06CF
    {0xFBE6, 0xFBE7, 0xFBE5}, // 06D0
    {0x06D1, 0x06D1, 0x06D1}, // 06D1
    {0x06D2, 0x06D2, 0xFBAF}, // 06D2
    {0x06D3, 0x06D3, 0xFBB1}, // 06D3
};
static_assert(std::size(kArabicForms) == 145);

// The Latin decomposition table: {capital base letter, mark} for U+00C0 + k.
struct LatinEntry {
    std::uint16_t base, mark;
};

// Small letters share the rows: entry k also serves U+00E0 + k with the base raised by 32. A base
// of 0 means the code has no decomposition here.
constexpr LatinEntry kLatin[32] = {
    {'A', 0x300}, {'A', 0x301}, {'A', 0x302}, {'A', 0x303}, {'A', 0x308}, {'A', 0x30A}, {0, 0},       {'C', 0x327},
    {'E', 0x300}, {'E', 0x301}, {'E', 0x302}, {'E', 0x308}, {'I', 0x300}, {'I', 0x301}, {'I', 0x302}, {'I', 0x308},
    {0, 0},       {'N', 0x303}, {'O', 0x300}, {'O', 0x301}, {'O', 0x302}, {'O', 0x303}, {'O', 0x308}, {0, 0},
    {0, 0},       {'U', 0x300}, {'U', 0x301}, {'U', 0x302}, {'U', 0x308}, {'Y', 0x301}, {0, 0},       {0, 0},
};

bool isCombining(std::uint16_t u) { return (u >= 0x300 && u <= 0x34F) || (u >= 0x360 && u <= 0x36F); }
bool isHaraka(std::uint16_t u) { return u >= 0x64B && u <= 0x655; }
bool isArabicLetter(std::int32_t c) { return (c >= 0x621 && c <= 0x64A) || (c >= 0x671 && c <= 0x6D3); }
bool isHebrewPoint(std::uint16_t u) { return u >= 0x591 && u <= 0x5C4 && u != 0x5C0 && u != 0x5C3; }

// Maps a letter or a lam-alef ligature to its row. The second block subtracts 0x643 because 0x671
// - 0x643 is 46, the first row after the ligatures. Other codes give null, so callers check the
// letter first.
const ArabicForms* formsOf(std::int32_t c) {
    if (c >= 0x621 && c <= 0x64A)
        return &kArabicForms[c - 0x621];
    if (c >= 0x671 && c <= 0x6D3)
        return &kArabicForms[c - 0x643];
    switch (c) {
    case 0xFEF5: return &kArabicForms[42];
    case 0xFEF7: return &kArabicForms[43];
    case 0xFEF9: return &kArabicForms[44];
    case 0xFEFB: return &kArabicForms[45];
    default: return nullptr;
    }
}

// Reads base and marks as the default shaper does.
void readWithMarks(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) {
    std::int32_t c = 0;
    // When decoding fails the raw unit becomes the code, so the position still moves forward and
    // the chain cannot stall on a broken surrogate. The caller must ensure that pos is before the
    // limit.
    if (reUtf16Next(pos, run.limit, c) != re::ok)
        c = *pos++;
    out.add(c);
    // Marks that no longer fit stay unread and open the next cluster, where the first of them is
    // read as a base.
    while (pos < run.limit && isCombining(*pos) && out.count < ReCluster::kCapacity) {
        out.add(*pos, placementOf(kCombiningPlacement, *pos));
        ++pos;
    }
}

// ---- the shapers -----------------------------------------------------------

class ReDefaultShaper final : public ReShaper {
public:
    // Accepts any input, which is why it has to be the last shaper of a chain.
    bool shape(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) override {
        readWithMarks(pos, run, out);
        return true;
    }
};

// Joins a base and one mark into a single precomposed code where one exists, and keeps the
// separated spelling as the fallback. Precomposed letters pass through unchanged but get a
// fallback too.
class ReLatinComposer final : public ReShaper {
public:
    bool shape(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) override {
        // The shaper lives as long as the chain, so a fallback left from an earlier cluster has to
        // be cleared before this one is read.
        fallback_.count = 0;
        const std::uint16_t c = *pos;
        const bool han = c >= 0x3100 && c <= 0x9FFF;
        // Declines before touching pos or out, so that the next shaper starts from a clean state.
        // Arabic and Hebrew fall in the refused range and reach their own shapers.
        if (!han && c > 0x2DD && !(c >= 0x370 && c <= 0x58F))
            return false;
        // Composition is tried only if a combining mark follows inside the limit, or if the unit
        // is itself in the accented Latin range. Codes from U+3100 to U+9FFF skip it and are
        // passed on as single units.
        if (!han && ((pos < run.limit - 1 && pos[1] >= 0x300 && pos[1] <= 0x36F) || (c >= 0xC0 && c <= 0x17E))) {
            compose(pos, run, out);
            return true;
        }
        out.add(c);
        ++pos;
        return true;
    }
    void takeFallback(ReCluster& out) override {
        // Leaves out alone when there is no fallback; the chain has already set its count to zero.
        if (fallback_.count > 0)
            out = fallback_;
    }

private:
    ReCluster fallback_;

    // With `dotless`, a small i becomes U+0131, because the mark above takes the place of the dot.
    void setFallback(std::int32_t base, std::int32_t mark, bool dotless) {
        fallback_ = ReCluster();
        fallback_.add(dotless && base == 'i' ? 0x131 : base);
        fallback_.add(mark, placementOf(kCombiningPlacement, mark));
    }

    void compose(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) {
        ReCluster read;
        readWithMarks(pos, run, read);
        // Only a base with exactly one mark is composed. For 'e' and U+0301, row 9 holds 'E' with
        // that mark, so the small-letter test matches and the result is 0xE0 + 9 = U+00E9, with
        // the pair as read kept as fallback.
        if (read.count == 2) {
            const std::int32_t base = read.code[0], mark = read.code[1];
            for (std::int32_t k = 0; k < 32; ++k) {
                if (kLatin[k].mark != mark || kLatin[k].base == 0)
                    continue;
                if (base == kLatin[k].base) {
                    fallback_ = read;
                    out.add(0xC0 + k);
                    return;
                }
                if (base == kLatin[k].base + 32) {
                    fallback_ = read;
                    if (base == 'i')
                        fallback_.code[0] = 0x131;
                    out.add(0xE0 + k);
                    return;
                }
            }
            // Bases up to 'z' that the small table does not cover go to the general composition
            // data. Requiring both codes to be consumed keeps the mark from being lost in a
            // partial match.
            if (base <= 0x7A) {
                std::uint32_t in[2] = {std::uint32_t(base), std::uint32_t(mark)}, composed = 0, consumed = 0;
                if (reCompose(&composed, in, 2, &consumed) && consumed == 2) {
                    fallback_ = read;
                    // U+012F carries its mark below the letter, so its i keeps the dot; the other
                    // composed forms of i lose it in the fallback.
                    if (base == 'i' && composed != 0x12F)
                        fallback_.code[0] = 0x131;
                    out.add(std::int32_t(composed));
                    return;
                }
            }
            // No single code exists, so the base and its placed mark are the result and the
            // fallback stays empty.
            out = read;
            return;
        }
        if (read.count == 1) {
            const std::int32_t c = read.code[0];
            // The reverse direction: the letter is split for the fallback only. U+00F1 gives index
            // 17, 'N' with U+0303, so the fallback is 'n' and U+0303. The range stops at U+00FD
            // because U+00FF has an empty row and needs reDecompose.
            if (c >= 0xC0 && c <= 0xFD) {
                const bool small = c >= 0xE0;
                const LatinEntry& e = kLatin[c - (small ? 0xE0 : 0xC0)];
                if (e.base != 0)
                    setFallback(e.base + (small ? 32 : 0), e.mark, true);
            } else if (c >= 0xFE && c <= 0x17E) {
                std::uint32_t parts[4], count = 0;
                reDecompose(std::uint32_t(c), parts, 4, &count);
                if (count >= 2) {
                    fallback_ = ReCluster();
                    // The second bound keeps the read inside `parts` should the reported count
                    // exceed its four slots.
                    for (std::uint32_t i = 0; i < count && i < 4; ++i)
                        fallback_.add(std::int32_t(parts[i]));
                    if (fallback_.code[0] == 'i' && c != 0x12F)
                        fallback_.code[0] = 0x131;
                    if (fallback_.count == 2)
                        fallback_.placement[1].type = placementOf(kCombiningPlacement, fallback_.code[1]);
                }
            }
        }
        // Reached by precomposed letters, by single bases and by bases with several marks; all are
        // output exactly as they were read.
        out = read;
    }
};

// Chooses the contextual form of an Arabic letter from its neighbours, merges lam and alef into
// one ligature, and attaches the harakat that follow.
class ReArabicShaper final : public ReShaper {
public:
    bool shape(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) override {
        const std::int32_t c = *pos;
        if (!isArabicLetter(c))
            return false;
        // U+FFFF stands for no neighbour; it is not an Arabic letter, so the joining tests reject
        // it. The search goes back to run.begin, past the current position's cluster, because
        // joining depends on text already consumed.
        std::int32_t previous = 0xFFFF;
        for (const std::uint16_t* p = pos; p > run.begin;) {
            --p;
            if (!isHaraka(*p)) {
                previous = *p;
                break;
            }
        }
        out.add(c);
        ++pos;
        std::int32_t next = takeHarakat(pos, run, out);
        std::int32_t letter = c;
        // In a reversed run the alef comes before its lam in memory, so the two are swapped before
        // the test, and one condition serves both directions.
        const std::int32_t first = run.reversed ? next : c, second = run.reversed ? c : next;
        // `next` may come from beyond the limit, where it only gives context. The ligature is
        // formed only if that letter can be consumed now, hence the test on pos.
        if (first == 0x644 && (second == 0x622 || second == 0x623 || second == 0x625 || second == 0x627) &&
            pos < run.limit && *pos == next) {
            letter = second == 0x622 ? 0xFEF5 : second == 0x623 ? 0xFEF7 : second == 0x625 ? 0xFEF9 : 0xFEFB;
            out.code[0] = letter;
            ++pos;
            // Harakat after the second letter join the same cluster, and `next` must be read again
            // because the old one is now part of the ligature.
            next = takeHarakat(pos, run, out);
        }
        // Reading order decides joining, not memory order, so the neighbours change places in a
        // reversed run.
        const std::int32_t before = run.reversed ? next : previous, after = run.reversed ? previous : next;
        const ArabicForms* f = formsOf(letter);
        const bool beforeJoins = joinsBefore(before), afterJoins = joinsAfter(after);
        std::int32_t form = letter;
        // A letter without a medial form still connects to the one before it. For U+0628 U+0627
        // U+0628 the middle alef has medial equal to itself, so it takes the final form U+FE8E,
        // and the last letter then joins nothing.
        if (beforeJoins && afterJoins)
            form = f->medial != letter ? f->medial : f->final;
        else if (beforeJoins)
            form = f->final;
        else if (afterJoins)
            form = f->initial;
        out.code[0] = form;
        return true;
    }

private:
    // Takes the harakat before the limit into the cluster and returns the
    // next letter (U+FFFF when none).
    static std::int32_t takeHarakat(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) {
        while (pos < run.limit && isHaraka(*pos)) {
            // The three harakat listed go below the letter, the others above it. When the cluster
            // is full the extra ones are still consumed, but are not stored.
            if (out.count < ReCluster::kCapacity)
                out.add(*pos, (*pos == 0x64D || *pos == 0x650 || *pos == 0x655) ? 8 : 2);
            ++pos;
        }
        // Looks past the limit up to run.end without moving pos, so a letter at the edge of the
        // range still takes the form its real neighbour calls for.
        const std::uint16_t* p = pos;
        while (p < run.end && isHaraka(*p))
            ++p;
        return p < run.end ? *p : 0xFFFF;
    }
    // True when c can connect to the letter after it, which needs an initial or medial form.
    // U+0640 joins on both sides though its row has only itself, so it is named outright;
    // joinsAfter does the same for the other side.
    static bool joinsBefore(std::int32_t c) {
        const ArabicForms* f = isArabicLetter(c) ? formsOf(c) : nullptr;
        return f != nullptr && (c == 0x640 || f->initial != c || f->medial != c);
    }
    static bool joinsAfter(std::int32_t c) {
        const ArabicForms* f = isArabicLetter(c) ? formsOf(c) : nullptr;
        return f != nullptr && (c == 0x640 || f->final != c || f->medial != c);
    }
};

// Picks the final form of the five Hebrew letters that have one, and attaches the points that
// follow.
class ReHebrewShaper final : public ReShaper {
public:
    bool shape(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) override {
        const std::int32_t c = *pos;
        if (c != 0x5DB && c != 0x5DE && c != 0x5E0 && c != 0x5E4 && c != 0x5E6)
            return false;
        std::int32_t neighbour = -1;
        // The neighbour wanted is the next letter in reading order, which lies earlier in memory
        // when the run is reversed. It stays -1 at the end of the text.
        if (run.reversed) {
            for (const std::uint16_t* p = pos; p > run.begin;) {
                --p;
                if (!isHebrewPoint(*p)) {
                    neighbour = *p;
                    break;
                }
            }
        } else {
            for (const std::uint16_t* p = pos + 1; p < run.end; ++p)
                if (!isHebrewPoint(*p)) {
                    neighbour = *p;
                    break;
                }
        }
        // Each final form is one code below its normal letter. U+05DE before another Hebrew letter
        // stays as it is; at the end of a word it becomes U+05DD.
        out.add(neighbour >= 0x5D0 && neighbour <= 0x5F2 ? c : c - 1);
        ++pos;
        while (pos < run.limit && *pos >= 0x591 && *pos <= 0x5BF && *pos != 0x5BE && out.count < ReCluster::kCapacity) {
            out.add(*pos, placementOf(kHebrewPlacement, *pos));
            ++pos;
        }
        return true;
    }
};

template <class Shaper>
ReStatus addShaper(ReShaperChain& chain) {
    auto* shaper = new Shaper;
    if (shaper == nullptr)
        return re::noMemory;
    // The chain owns the shaper only after a successful add, so on failure it has to be deleted
    // here.
    if (chain.add(shaper) != re::ok) {
        delete shaper;
        return re::noMemory;
    }
    return re::ok;
}

} // namespace

std::uint16_t reMirror(std::uint16_t u) {
    // A quick way out for the bulk of text, which avoids the linear search for letters that have
    // no mirror.
    if (!(u <= 0xBB || (u >= 0x2039 && u <= 0x232A) || (u >= 0x3008 && u <= 0x301B)))
        return u;
    for (const MirrorPair& p : kMirrors) {
        if (p.a == u)
            return p.b;
        if (p.b == u)
            return p.a;
    }
    return u;
}

// Works in place. A plain reversal puts marks ahead of their base, so each group of marks is
// turned again together with the base after it: A m1 m2 B becomes B m2 m1 A, then B A m1 m2.
void reReverseWithMirroring(std::uint16_t* units, std::int32_t n) {
    std::reverse(units, units + n);
    for (std::int32_t i = 0; i < n;) {
        if (reCharProperties(units[i]) != charcat::kMn) {
            ++i;
            continue;
        }
        std::int32_t j = i;
        while (j < n && reCharProperties(units[j]) == charcat::kMn)
            ++j;
        // Marks that opened the original text have no base after the reversal; the bound then
        // turns the marks alone.
        const std::int32_t end = std::min(j + 1, n);
        std::reverse(units + i, units + end);
        i = end;
    }
    for (std::int32_t i = 0; i < n; ++i)
        units[i] = reMirror(units[i]);
}

ReShaperChain::~ReShaperChain() {
    // The shapers passed to add belong to the chain and go with it.
    for (std::int32_t i = 0; i < shapers_.count(); ++i)
        delete shapers_.as<ReShaper*>()[i];
    reFree(buffer_);
}

// Without `reverse` only the pointers are kept, so the text must outlive the iteration. With it
// the shapers read the chain's own copy, and a failure status means the run is not ready for
// nextCluster.
ReStatus ReShaperChain::setRun(const std::uint16_t* pos, const ReTextRun& run, bool reverse) {
    pos_ = pos;
    run_ = run;
    return reverse ? reverseRun() : re::ok;
}

ReStatus ReShaperChain::reverseRun() {
    // The units outside pos..limit serve only as context for joining, so at most eight are kept on
    // each side and a long paragraph is not copied for each run.
    if (run_.end - run_.limit > 8)
        run_.end = run_.limit + 8;
    if (pos_ - run_.begin > 8)
        run_.begin = pos_ - 8;
    const std::int64_t n = run_.end - run_.begin;
    if (n > capacity_) {
        // The old content is not needed, so the buffer is freed rather than resized. Capacity
        // drops to 0 on failure, which makes a later call allocate again.
        reFree(buffer_);
        buffer_ = static_cast<std::uint16_t*>(reAllocBytes(std::size_t(n) * 2));
        capacity_ = buffer_ != nullptr ? std::int32_t(n) : 0;
        if (buffer_ == nullptr)
            return re::noMemory;
    }
    std::copy(run_.begin, run_.end, buffer_);
    reReverseWithMirroring(buffer_, std::int32_t(n));
    // The old pointers are saved first because the lines below overwrite the fields they are
    // computed from.
    const std::uint16_t *begin = run_.begin, *end = run_.end, *limit = run_.limit, *pos = pos_;
    run_.begin = buffer_;
    // Distances are now measured from the old end. With begin 0, pos 3, limit 5 and end 6, the new
    // position is 1, the limit 3 and the end 6: the same two units, in reverse order.
    pos_ = buffer_ + (end - limit);
    run_.limit = buffer_ + (end - pos);
    run_.end = buffer_ + (end - begin);
    run_.reversed = std::uint8_t(!run_.reversed);
    return re::ok;
}

bool ReShaperChain::nextCluster(std::int32_t& consumed, ReCluster& cluster, ReCluster& fallback) {
    if (pos_ == nullptr || pos_ >= run_.limit)
        return false;
    cluster.count = 0;
    fallback.count = 0;
    clusterStart_ = pos_;
    // Order is priority: the first shaper that accepts ends the search. Those that decline do so
    // before moving pos_ or filling the cluster, so the next one sees the same start.
    for (std::int32_t i = 0; i < shapers_.count(); ++i) {
        ReShaper* shaper = shapers_.as<ReShaper*>()[i];
        if (shaper->shape(pos_, run_, cluster)) {
            shaper->takeFallback(fallback);
            break;
        }
    }
    consumed = std::int32_t(pos_ - clusterStart_);
    return true;
}

// Builds a chain from the bits of the mask, adding shapers only while the status is ok. The
// default shaper is always added last, since nothing after it would be asked. The caller releases
// the result with reDestroyShaperChain.
ReShaperChain* reCreateShaperChain(ReStatus& status, std::uint32_t mask) {
    auto* chain = new ReShaperChain;
    if (chain == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    status = re::ok;
    if (mask & 0x4000000F)
        status = addShaper<ReLatinComposer>(*chain);
    if (status == re::ok && (mask & 0x20))
        status = addShaper<ReArabicShaper>(*chain);
    if (status == re::ok && (mask & 0x10))
        status = addShaper<ReHebrewShaper>(*chain);
    if (status == re::ok)
        status = addShaper<ReDefaultShaper>(*chain);
    if (status != re::ok) {
        // Also frees the shapers already added.
        delete chain;
        return nullptr;
    }
    return chain;
}

void reDestroyShaperChain(ReShaperChain* chain) { delete chain; }

// Moves `mark` so that its box lands where the type says, then enlarges `base` so that the next
// mark stacks beyond this one. Y grows downwards.
void rePlaceMark(RePoint& mark, ReRect& base, const ReRect& box, const ReCluster::Placement& p, std::int32_t size) {
    // About a tenth of the size, rounded, and at least one pixel: size 16 gives 2, size 4 gives 1.
    const std::int32_t gap = std::max((size + 5) / 10, 1);
    const std::int32_t h = box.bottom - box.top, w = box.right - box.left;
    const std::int32_t xLeft = base.left, xCentre = base.left + ((base.right - base.left) - w) / 2,
                       xRight = base.right - w;
    const std::int32_t yAboveGap = base.top - h - gap, yAbove = base.top - h, yBelowGap = base.bottom + gap,
                       yBelow = base.bottom, yCentre = base.top + ((base.bottom - base.top) - h) / 2;
    std::int32_t x = xCentre, y = yAboveGap;
    switch (p.type) {
    case 1: x = xLeft; break;
    case 3: x = xRight; break;
    case 4: x = xLeft; y = yAbove; break;
    case 5: y = yAbove; break;
    case 6: x = xRight; y = yAbove; break;
    case 7: x = xLeft; y = yBelowGap; break;
    case 8: y = yBelowGap; break;
    case 9: x = xRight; y = yBelowGap; break;
    case 10: x = xLeft; y = yBelow; break;
    case 11: y = yBelow; break;
    case 12: x = xRight; y = yBelow; break;
    case 13: y = yCentre; break;
    default: break;
    }
    if (p.dx != 0 || p.dy != 0) {
        // Offsets are in 2048ths of the size, and adding 1024 rounds positive ones to nearest.
        // Size 16 with dx 200 gives (3200 + 1024) / 2048 = 2.
        x += (size * p.dx + 1024) / 2048;
        y += (size * p.dy + 1024) / 2048;
    }
    // `box` is where the glyph would land at present, so the difference is a shift added to the
    // pen position, not a new position.
    mark.x += x - box.left;
    mark.y += y - box.top;
    // Only the height grows; the base's own left and right are used, so a wide mark does not move
    // the centre for later ones. With top 0, gap 1 and marks 3 high, the first goes to -4 and the
    // second to -8.
    base.unionWith({base.left, y, base.right, y + h});
}

void reLayoutCluster(RePoint pen, std::int32_t size, const ReCluster& cluster, const ReRect* boxes,
                     const std::int32_t* advances, RePoint* positions, std::int32_t& advance, ReRect& box) {
    // `s` is the advance of the groups already closed, `a` that of the open group. A group is a
    // base with its marks; the boxes are expected as measured with each glyph at the starting pen,
    // so they are shifted by `s`.
    std::int32_t s = 0, a = 0;
    ReRect group;
    bool haveBox = false;
    advance = 0;
    box = {};
    // Runs one step past the end so that the last group is closed by the same code as the others.
    // An empty cluster leaves the advance 0 and the box empty.
    for (std::int32_t i = 0; i <= cluster.count; ++i) {
        const bool base = i == cluster.count || cluster.placement[i].type == 0;
        if (base && i > 0) {
            // The first group is taken as it is, since a union with the initial box could pull in
            // the origin.
            if (!haveBox) {
                box = group;
                haveBox = true;
            } else {
                box.unionWith(group);
            }
            s += a;
            // Keeps the furthest point reached, so a negative advance does not shrink the result.
            advance = std::max(advance, s);
            pen.x += a;
        }
        if (i == cluster.count)
            break;
        positions[i] = pen;
        ReRect mine = boxes[i];
        mine.left += s;
        mine.right += s;
        // A mark that opens the cluster has nothing to attach to, so it is treated as a base.
        if (base || i == 0) {
            group = mine;
            a = advances[i];
            continue;
        }
        rePlaceMark(positions[i], group, mine, cluster.placement[i], size);
        // When marks are attached, the advance must cover the base's right edge. With the pen at
        // 100, the edge at 109 and an advance of 8, it becomes 9.
        if (group.right - pen.x > a)
            a = group.right - pen.x;
    }
}

} // namespace tarnel::jvm
