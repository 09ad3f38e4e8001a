// The break rules of the three kinds, typed in once as data: the class
// membership of every code unit, the pair tables and the word tokenizer.
// The range tables used by the engine are built from the class lists at
// compile time (sorted, gaps filled with the kind's remaining class, and
// adjacent spans of one class merged); an overlap fails the build.
#include "ReBreakIterator.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tarnel::jvm {
namespace {

// Both ends of a span are inclusive. Lists may stand in any order, since they are sorted later,
// but the digits must be upper case: hexValue stops at any other character. A class must also be a
// valid row of its kind's pair table, because it is used as an index without a check.
struct ClassList {
    std::int16_t cls;
    const char* ranges; // "XXXX-YYYY, ZZZZ, ..." in hexadecimal
};

// Line kind: the classes of the line-breaking rules; 17 is every other unit
// up to U+FFFB.
constexpr ClassList kLineLists[] = {
    {2, "0DF5-0E30, 0E32-0E33, 0E40-0E46, 0E5C-0EB0, 0EB2-0EB3, 0EBD-0EC6, 0EDA-0EDD, 0FD0-102A, 1050-1055, 1774-17B3"},
    {3, "0000-0008, 000B, 000E-001F, 007F-009F, 02EF-036F, 0483-0489, 058B-05BD, 05BF, 05C1-05C2, 05C4, 064B-0655, 0670, 06D6-06E4, 06E7-06E8, 06EA-06ED, 070E-070F, 0711, 072D-074A, 07A6-07B0, 07B2-0903, 093A-093C, 093E-094D, 0951-0954, 0962-0963, 0971-0983, 09BA-09D7, 09E2-09E3, 09FB-0A02, 0A3A-0A4D, 0A70-0A71, 0A75-0A83, 0ABA-0ABC, 0ABE-0ACD, 0AF0-0B03, 0B3A-0B3C, 0B3E-0B57, 0B71-0B82, 0BBA-0BD7, 0BF3-0C03, 0C3A-0C56, 0C70-0C83, 0CBA-0CD6, 0CF0-0D03, 0D3A-0D57, 0D70-0D83, 0DC7-0DF3, 0E31, 0E34-0E3A, 0E47-0E4E, 0EB1, 0EB4-0EBC, 0EC7-0ECD, 0F18-0F19, 0F35, 0F37, 0F39, 0F3E-0F3F, 0F6B-0F84, 0F86-0F87, 0F8C-0FBC, 0FC6, 102B-1039, 1056-1059, 1160-11F9, 1712-1714, 1732-1734, 1752-1753, 1771-1773, 17B4-17D3, 180B-180E, 18A9, 200C-200F, 202A-202E, 2064-206F, 20B2-20EA, 302A-302F, 3097-309A, FB1E, FDFD-FE23, FFEF-FFFB"},
    {4, "10FC-115F, 2B00-3000, 3003-3004, 3006-3007, 3012-3013, 3020-3029, 3030-303A, 303D-303F, 3042, 3044, 3046, 3048, 304A-3062, 3064-3082, 3084, 3086, 3088-308D, 308F-3094, 309F, 30A2, 30A4, 30A6, 30A8, 30AA-30C2, 30C4-30E2, 30E4, 30E6, 30E8-30ED, 30EF-30F4, 30F7-30FA, 30FC, 30FE-31B7, 3200-AC00, E001-FA6A, FE24-FE34, FE45-FE4F, FE51, FE58, FE5F-FE68, FE6B, FF02-FF03, FF06-FF07, FF0A-FF0B, FF0D, FF0F-FF19, FF1C-FF1E, FF20-FF3A, FF3C, FF3E-FF5A, FF5C, FF5E, FFE2-FFE4"},
    {5, "0020"},
    {6, "0028, 005B, 007B, 0F3A, 0F3C, 169B, 201A, 201E, 2045, 207D, 208D, 2329, 23B4, 2768, 276A, 276C, 276E, 2770, 2772, 2774, 27E6, 27E8, 27EA, 2983, 2985, 2987, 2989, 298B, 298D, 298F, 2991, 2993, 2995, 2997, 29D8, 29DA, 29FC, 3008, 300A, 300C, 300E, 3010, 3014, 3016, 3018, 301A, 301D, FD3E, FE35, FE37, FE39, FE3B, FE3D, FE3F, FE41, FE43, FE59, FE5B, FE5D, FF08, FF3B, FF5B, FF5F, FF62"},
    {7, "0029, 005D, 007D, 0F3B, 0F3D, 169C, 2046, 207E, 208E, 232A, 23B5, 2769, 276B, 276D, 276F, 2771, 2773, 2775, 27E7, 27E9, 27EB, 2984, 2986, 2988, 298A, 298C, 298E, 2990, 2992, 2994, 2996, 2998, 29D9, 29DB, 29FD, 3001-3002, 3009, 300B, 300D, 300F, 3011, 3015, 3017, 3019, 301B, 301E-301F, FD3F, FE36, FE38, FE3A, FE3C, FE3E, FE40, FE42, FE44, FE50, FE52, FE5A, FE5C, FE5E, FF09, FF0C, FF0E, FF3D, FF5D, FF60-FF61, FF63-FF64"},
    {8, "0022, 0027, 00AB, 00BB, 2018-2019, 201B-201D, 201F, 2039-203A, 23B6, 275B-275E"},
    {9, "00A0, 0F0C, 2007, 2011, 202F, 2060, FEFD-FEFF"},
    {10, "0E5A-0E5B, 17D4, 17D6-17DA, 203C, 2044, 3005, 301C, 303B-303C, 3040-3041, 3043, 3045, 3047, 3049, 3063, 3083, 3085, 3087, 308E, 3095-3096, 309B-309E, 30A0-30A1, 30A3, 30A5, 30A7, 30A9, 30C3, 30E3, 30E5, 30E7, 30EE, 30F5-30F6, 30FB, 30FD, 31B8-31FF, FE53-FE55, FF1A-FF1B, FF65, FF67-FF70, FF9E-FF9F"},
    {11, "0021, 003F, 2762-2763, FE56-FE57, FF00-FF01, FF1F"},
    {12, "002F"},
    {13, "002C, 002E, 003A-003B, 0588-0589"},
    {14, "0024, 002B, 005C, 00A3-00A5, 00B1, 09F2-09F3, 0E3B-0E3F, 17DB, 208F-20A6, 20A8-20B1, 2116, 2212-2213, FE69, FF04, FFE1, FFE5-FFE6"},
    {15, "0025, 00A2, 00B0, 2030-2037, 20A7, 2103, 2109, 2126, FDFC, FE6A, FF05, FFDD-FFE0"},
    {16, "0030-0039, 0656-0669, 06EE-06F9, 0966-096F, 09E4-09EF, 0A5F-0A6F, 0AE1-0AEF, 0B62-0B6F, 0BD8-0BEF, 0C62-0C6F, 0CE2-0CEF, 0D62-0D6F, 0E50-0E59, 0ECE-0ED9, 0F20-0F29, 103A-1049, 1369-1371, 17DD-17E9, 180F-1819"},
    {18, "2024-2026"},
    {19, "002D"},
    {20, "0009, 007C, 00AD, 058A, 0F0B, 135B-1361, 1677-1680, 17D5, 1FFF-2006, 2008-200A, 2010, 2012-2013, 2027, 2058-205F"},
    {21, "00B4, 02C8, 02CC, 1806"},
    {22, "2014"},
    {23, "200B"},
    {24, "000A"},
    {25, "000C, 2028-2029"},
    {26, "000D"},
    {27, "AC01-DC00"},
    {28, "FFFC"},
    {29, "DC01-E000, FFFD-FFFF"},
};

// Word kind; 20 is every other unit.
constexpr ClassList kWordLists[] = {
    {2, "0DF5-0E30, 0E32-0E33, 0E40-0E45, 0E5C-0EB0, 0EB2-0EB3, 0EBD-0EC4, 0EDA-0EDD"},
    {3, "02EF-036F, 0483-0486, 058B-05BD, 05BF, 05C1-05C2, 05C4, 064B-0655, 0670, 06D6-06DC, 06DF-06E4, 06E7-06E8, 06EA-06ED, 0711, 072D-074A, 07A6-07B0, 07B2-0902, 093A-093C, 0941-0948, 094D, 0951-0954, 0962-0963, 0971-0981, 09BA-09BC, 09C1-09C4, 09CD, 09E2-09E3, 09FB-0A02, 0A3A-0A3C, 0A41-0A4D, 0A70-0A71, 0A75-0A82, 0ABA-0ABC, 0AC1-0AC8, 0ACD, 0AF0-0B01, 0B3A-0B3C, 0B3F, 0B41-0B43, 0B4D-0B56, 0B71-0B82, 0BC0, 0BCD, 0C3A-0C40, 0C45-0C56, 0CBF, 0CC5-0CC6, 0CCC-0CCD, 0D41-0D43, 0D4D, 0DC7-0DCA, 0DD2-0DD6, 0E31, 0E34-0E3A, 0E47-0E4E, 0EB1, 0EB4-0EBC, 0EC7-0ECD, 0F18-0F19, 0F35, 0F37, 0F39, 0F6B-0F7E, 0F80-0F84, 0F86-0F87, 0F8C-0FBC, 0FC6, 102D-1030, 1032-1037, 1039, 1058-1059, 1712-1714, 1732-1734, 1752-1753, 1771-1773, 17B7-17BD, 17C6, 17C9-17D3, 180B-180D, 18A9, 20B2-20DC, 20E1, 20E5-20EA, 302A-302F, 3097-309A, FB1E, FDFD-FE23"},
    {4, "3005, 4DB6-9FA5, F900-FA2D"},
    {5, "0487-0489, 06DD-06DE, 070E-070F, 180E, 200C-200F, 202A-202E, 2060-206F, 20DD-20E0, 20E2-20E4, FEFD-FEFF, FFEF-FFFB"},
    {6, "0964-0965"},
    {7, "309B-309C, 30A1-30FE"},
    {8, "3040-3096, 309D-309E"},
    {9, "0041-005A, 0061-007A, 00AA, 00B5, 00BA, 00C0-00D6, 00D8-00F6, 00F8-02B8, 02BB-02C1, 02D0-02D1, 02E0-02E4, 02EE, 0376-037A, 0386, 0388-03F5, 03F7-0481, 048A-0559, 0560-0587, 05C5-05F2, 0620-064A, 066E-066F, 0671-06D3, 06D5, 06E5-06E6, 06FA-06FC, 0710, 0712-072C, 074B-07A5, 07B1, 0903-0939, 093D-0940, 0949-094C, 094E-0950, 0955-0961, 0982-09B9, 09BD-09C0, 09C5-09CC, 09CE-09E1, 09F0-09F1, 0A03-0A39, 0A3D-0A40, 0A4E-0A5E, 0A72-0A74, 0A83-0AB9, 0ABD-0AC0, 0AC9-0ACC, 0ACE-0AE0, 0B02-0B39, 0B3D-0B3E, 0B40, 0B44-0B4C, 0B57-0B61, 0B83-0BBF, 0BC1-0BCC, 0BCE-0BD7, 0BF3-0C39, 0C41-0C44, 0C57-0C61, 0C70-0CBE, 0CC0-0CC4, 0CC7-0CCB, 0CCE-0CE1, 0CF0-0D40, 0D44-0D4C, 0D4E-0D61, 0D70-0DC6, 0DCB-0DD1, 0DD7-0DF3, 0E46, 0EC5-0EC6, 0EDE-0F00, 0F3E-0F6A, 0F7F, 0F88-0F8B, 0FD0-102C, 1031, 1038, 1050-1057, 105A-10F8, 10FC-135A, 137D-166C, 166F-1676, 1681-169A, 169D-16EA, 16F1-1711, 1715-1731, 1737-1751, 1754-1770, 1774-17B6, 17BE-17C5, 17C7-17C8, 17D7, 17DC, 181A-18A8, 18AA-1FBC, 1FBE, 1FC2-1FCC, 1FD0-1FDB, 1FE0-1FEC, 1FF0-1FFC, 2071, 207F, 2102, 2107, 210A-2113, 2115, 2119-211D, 2124, 2126, 2128, 212A-212D, 212F-2131, 2133-2139, 213B-213F, 2145-2149, 3006, 3031-3035, 303B-303C, 309F, 30FF-318E, 31A0-31FF, 33FF-4DB5, 9FA6-A48C, A4C7-D7A3, FA2E-FB1D, FB1F-FB28, FB2A-FD3D, FD40-FDFB, FE6C-FEFC, FF21-FF3A, FF41-FF5A, FF66-FFDC"},
    {10, "0030-0039, 00B2-00B3, 00B9, 00BC-00BE, 0656-0669, 06EE-06F9, 0966-096F, 09E4-09EF, 09F4-09F9, 0A5F-0A6F, 0AE1-0AEF, 0B62-0B6F, 0BD8-0BF2, 0C62-0C6F, 0CE2-0CEF, 0D62-0D6F, 0E50-0E59, 0ECE-0ED9, 0F20-0F33, 103A-1049, 1369-137C, 16EE-16F0, 17DD-17E9, 180F-1819, 2070, 2072-2079, 2080-2089, 214C-2183, 244B-249B, 24EA-24FE, 2776-2793, 3007, 3021-3029, 3038-303A, 3192-3195, 321D-3229, 3244-325F, 3280-3289, 32B1-32BF, FF10-FF19"},
    {11, "002D, 00AD, 058A, 1806, 2010-2015, 2027, 301C, 3030, 30A0, FE31-FE32, FE58, FE63, FF0D"},
    {12, "002C, 066B"},
    {13, "0023-0024, 00A3-00A5, 09F2-09F3, 0E3B-0E3F, 17DB, 208F-20B1, FDFC, FE69, FF04, FFDD-FFE1, FFE5-FFE6"},
    {14, "0025-0026, 00A2, 066A, 2030-2031"},
    {15, "000A, 000C, 2028-2029"},
    {16, "0009, 0020, 00A0, 1677-1680, 1FFF-200B, 202F, 2058-205F, 2FFC-3000"},
    {17, "0022, 0027"},
    {18, "000D"},
    {19, "002E"},
};

// Character kind; 15 is every other unit.
constexpr ClassList kCharLists[] = {
    {8, "0000-001F, 007F-009F, 070E-070F, 180B-180E, 200C-200F, 202A-202E, 204E-206F, FEFD-FEFF, FFEF-FFFB"},
    {9, "094D, 09CD, 0A4D, 0ACD, 0B4D, 0BCD, 0C4D, 0C56, 0CCD, 0D4D, 0DC7-0DCA, 0E3A, 0F84, 1039, 17D2"},
    {10, "02EF-0362, 0483-0489, 058B-05BD, 05BF, 05C1-05C2, 05C4, 064B-0655, 066E-0670, 06D6-06E4, 06E7-06E8, 06EA-06ED, 0711, 072D-074A, 07A6-0903, 093A-093C, 093E-094C, 0951-0954, 0962-0963, 0971-0983, 09BA-09CC, 09CE-09D7, 09E2-09E3, 09FB-0A02, 0A3A-0A4C, 0A70-0A71, 0A75-0A83, 0ABA-0ABC, 0ABE-0ACC, 0AF0-0B03, 0B3A-0B3C, 0B3E-0B4C, 0B4E-0B57, 0B71-0B83, 0BBA-0BCC, 0BCE-0BD7, 0BF3-0C03, 0C3A-0C4C, 0C4E-0C55, 0C70-0C83, 0CBA-0CCC, 0CCE-0CD6, 0CF0-0D03, 0D3A-0D4C, 0D4E-0D57, 0D70-0D83, 0DCB-0DF3, 0E31, 0E34-0E39, 0E47-0E4E, 0EB1, 0EB4-0EBC, 0EC7-0ECD, 0F18-0F19, 0F35, 0F37, 0F39, 0F3E-0F3F, 0F6B-0F83, 0F86-0F87, 0F8C-0FBC, 0FC6, 102B-1038, 1056-1059, 17B4-17D1, 17D3, 18A9, 20B0-20E3, 302A-302F, 3095-309A, FB1E, FDFC-FE23"},
    {11, "10FC-115F"},
    {12, "1160-11A2"},
    {13, "11A3-11F9"},
    {14, "0904-0939, 093D, 094E-0950, 0955-0961, 0984-09B9, 09D8-09E1, 09F0-09F1, 0A03-0A39, 0A4E-0A5E, 0A72-0A74, 0A84-0AB9, 0ABD, 0ACE-0AE0, 0B04-0B39, 0B3D, 0B58-0B61, 0B84-0BB9, 0C04-0C39, 0C57-0C61, 0C84-0CB9, 0CD7-0CE1, 0D04-0D39, 0D58-0D61, 0D84-0DC6, 0DF5-0E30, 0E32-0E33, 0E40-0E46, 0E5C-0EB0, 0EB2-0EB3, 0EBD-0EC6, 0EDA-0F00, 0F40-0F6A, 0F88-0F8B, 0FD0-102A, 1050-1055"},
};

// Pair tables: a row per class before, a mark per class after. _ direct
// break, % break only across a skipped run, ^ prohibited, X both bits (acts
// as prohibited).
constexpr const char* kLinePairs[] = {
    "^X^^^^^^^^^^^^^^^^^^^^^^^^^^^^",  // 0
    "______________________________",  // 1
    "%_%%_%_^%%%^^^__%_%%%__^%%%%%%",  // 2
    "%_%%_%_^%%%^^^__%%%%%__^%%%%%%",  // 3
    "%__%_%_^%%%^^^_%__%%%__^%%%%%_",  // 4
    "%_%%%%%%%%%%%%%%%%%%%%%%%%%%%%",  // 5
    "^X^%^^^^^^^^^^^^^^^^^^^^^^^^^^",  // 6
    "%__%_%_^%%^^^^_%___%%__^%%%%%_",  // 7
    "%_%%%%^^%%%^^^%%%%%%%%%^%%%%%%",  // 8
    "%_%%%%%^%%%^^^%%%%%%%%%^%%%%%%",  // 9
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 10
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 11
    "%__%_%_^%%%^^^__%__%%__^%%%%%_",  // 12
    "%__%_%_^%%%^^^__%__%%__^%%%%%_",  // 13
    "%__%%%%^%%%^^^__%%_%%__^%%%%%%",  // 14
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 15
    "%__%_%_^%%%^^^_%%%%%%__^%%%%%%",  // 16
    "%__%_%_^%%%^^^__%%%%%__^%%%%%%",  // 17
    "%__%_%_^%%%^^^____%%%__^%%%%%_",  // 18
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 19
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 20
    "%_%%%%%^%%%^^^%%%%%%%%%^%%%%%%",  // 21
    "%__%_%_^%%%^^^_____%%_X^%%%%%_",  // 22
    "_______________________^______",  // 23
    "______________________________",  // 24
    "______________________________",  // 25
    "%_%%%%%%%%%%%%%%%%%%%%%%%%%%%%",  // 26
    "%_%%%%%%%%%%%%%%%%%%%%%%%%%%%%",  // 27
    "%_%%%%%%%%%%%%%%%%%%%%%%%%%%%%",  // 28
    "%__%_%_^%%%^^^_____%%__^%%%%%_",  // 29
};

// This kind has a tokenizer, so the table is only searched backwards, to find where scanning
// starts. A direct break must not fall inside a token. For "3.5" searched from 3, the pairs of
// classes 19 before 10 and 10 before 19 are both indirect, so scanning starts at 0 and sees the
// whole number; a break before the 5 would start it in the middle.
constexpr const char* kWordPairs[] = {
    "%%%%%%%%%%%%%%%%%%%%%",  // 0
    "_____________________",  // 1
    "_%_%__%___%%_____%_%_",  // 2
    "___%%_%%%%%%_____%_%_",  // 3
    "___%%________________",  // 4
    "%%%%%%%%%%%%%%%%%%%%%",  // 5
    "_____________________",  // 6
    "___%___%_____________",  // 7
    "___%____%____________",  // 8
    "___%__%__%%%_____%_%_",  // 9
    "_________%%_%_%__%_%_",  // 10
    "_________%___________",  // 11
    "__________%__________",  // 12
    "__________%__________",  // 13
    "_____________________",  // 14
    "_____________________",  // 15
    "_______________%%_%__",  // 16
    "_________%%__________",  // 17
    "_______________%_____",  // 18
    "_________%%__________",  // 19
    "_____________________",  // 20
};

// The bounds are wider than a code unit, so that hi + 1 cannot wrap at FFFF and a value with too
// many digits can still be detected.
struct Span {
    std::uint32_t lo;
    std::uint32_t hi;
    std::int16_t cls;
};

// Advances the caller's pointer past the digits and stops at the first other character. "0E5A-"
// gives 0xE5A and leaves the pointer on the hyphen. Without any digit it answers 0 and does not
// move.
constexpr std::uint32_t hexValue(const char*& p) {
    std::uint32_t v = 0;
    for (;;) {
        char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + std::uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + std::uint32_t(c - 'A' + 10);
        else
            return v;
        ++p;
    }
}

// Calls f(lo, hi) for every span of one list.
template <class F>
constexpr void forEachSpan(const char* p, F f) {
    // A number without a hyphen is a span of one unit. "000B, 000E-001F" calls f(0xB, 0xB) and
    // then f(0xE, 0x1F).
    while (*p) {
        std::uint32_t lo = hexValue(p);
        std::uint32_t hi = lo;
        if (*p == '-') {
            ++p;
            hi = hexValue(p);
        }
        f(lo, hi);
        while (*p == ',' || *p == ' ')
            ++p;
    }
}

// Counts first, because the length of the sorted array is a template argument and must be known
// before the array can be filled.
template <std::size_t N>
constexpr std::size_t spanCount(const ClassList (&lists)[N]) {
    std::size_t n = 0;
    for (const ClassList& list : lists)
        forEachSpan(list.ranges, [&](std::uint32_t, std::uint32_t) { ++n; });
    return n;
}

// M has to be the result of spanCount for the same lists. A smaller value would write past the
// array, which constant evaluation rejects, and a larger one would leave empty spans that sort to
// the front as U+0000.
template <std::size_t M, std::size_t N>
constexpr std::array<Span, M> sortedSpans(const ClassList (&lists)[N]) {
    std::array<Span, M> spans{};
    std::size_t n = 0;
    for (const ClassList& list : lists)
        forEachSpan(list.ranges, [&](std::uint32_t lo, std::uint32_t hi) { spans[n++] = Span{lo, hi, list.cls}; });
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    // Looking at direct neighbours is enough: once sorted by lower bound, with each span ending
    // before the next begins, no two spans further apart can meet.
    for (std::size_t i = 0; i < M; ++i) {
        // A throw reached during constant evaluation is not a constant expression, so these checks
        // stop the build and cost nothing at run time.
        if (spans[i].hi < spans[i].lo || spans[i].hi > 0xFFFF)
            throw "malformed class range";
        if (i > 0 && spans[i].lo <= spans[i - 1].hi)
            throw "overlapping class ranges";
    }
    return spans;
}

// The range entries covering U+0000..U+FFFE (U+FFFF and above take the
// default class); answers their count, writing them when `out` is given.
template <std::size_t M>
constexpr std::size_t buildRanges(const std::array<Span, M>& spans, std::int16_t remaining, ReBreakRange* out) {
    // A bound is exclusive and stored in 16 bits, so FFFF is the largest that fits. A span
    // reaching U+FFFF would need 10000 and is clamped.
    constexpr std::uint32_t top = 0xFFFF;
    std::size_t count = 0;
    // The exclusive end of what has been emitted so far. It only grows, which makes the bounds
    // strictly increasing, as the binary search in reBreakClass requires.
    std::uint32_t covered = 0;
    std::int16_t lastClass = -1;
    // Extends the table up to bound with one class. An entry stores no lower end, since it begins
    // where the previous one stopped; every gap therefore has to be emitted as well.
    auto emit = [&](std::int16_t cls, std::uint32_t bound) {
        bound = std::min(bound, top);
        // Drops empty pieces: the gap before a span that starts at 0, the gap between touching
        // spans, and anything after the clamp has been reached.
        if (bound <= covered)
            return;
        // A repeat of the last class opens no new entry; the write below then just moves the bound
        // of the existing one. Touching spans 0041-0043 and 0044-0050 of one class would end as a
        // single entry with bound 0051.
        if (count == 0 || lastClass != cls)
            ++count;
        // The counting pass has no output, yet it takes the same decisions as the writing pass.
        // Any condition added here must not depend on out, or the array size would no longer
        // match.
        if (out)
            out[count - 1] = ReBreakRange{std::uint16_t(bound), cls};
        lastClass = cls;
        covered = bound;
    };
    // The character kind starts with spans 0000-001F and 007F-009F of class 8. The gap before the
    // first is empty, so the entries begin {0020, 8}, {007F, 15}, {00A0, 8}.
    for (const Span& span : spans) {
        emit(remaining, span.lo);
        emit(span.cls, span.hi + 1);
    }
    // Fills the tail after the last span. In the line kind the spans already reach FFFF, so this
    // adds nothing there.
    emit(remaining, top);
    return count;
}

// Runs the steps in order, each feeding the next: count the spans, sort them, count the entries,
// write the entries. Everything is static, so the pointers that the rules take into entries stay
// valid for the whole program.
template <const auto& Lists, std::int16_t Remaining>
struct RangeTable {
    static constexpr std::size_t spans = spanCount(Lists);
    static constexpr std::array<Span, spans> sorted = sortedSpans<spans>(Lists);
    // The same function is called twice, without output to learn the size here and with output in
    // build().
    static constexpr std::size_t size = buildRanges(sorted, Remaining, nullptr);
    static constexpr std::array<ReBreakRange, size> build() {
        std::array<ReBreakRange, size> entries{};
        buildRanges(sorted, Remaining, entries.data());
        return entries;
    }
    static constexpr std::array<ReBreakRange, size> entries = build();
};

using LineRanges = RangeTable<kLineLists, 17>;
using WordRanges = RangeTable<kWordLists, 20>;
using CharRanges = RangeTable<kCharLists, 15>;

// Row i holds one bit per class that may follow class i, so a kind can have at most 32 classes.
template <std::size_t N>
struct Masks {
    std::array<std::uint32_t, N> direct{};
    std::array<std::uint32_t, N> prohibited{};
};

// Turns the drawn rows into bits and insists on a square table, since one class numbering serves
// both rows and columns. The percent mark sets neither bit, which is what makes a pair break only
// across a skipped run. The X of row 22, column 22 sets both, and because the search tests the
// prohibited bit first, two U+2014 in a row stay together.
template <std::size_t N>
constexpr Masks<N> parsePairs(const char* const (&rows)[N]) {
    Masks<N> masks;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            char mark = rows[i][j];
            if (mark == '_' || mark == 'X')
                masks.direct[i] |= 1u << j;
            if (mark == '^' || mark == 'X')
                masks.prohibited[i] |= 1u << j;
            // Catches rows that are too short as well: their terminating zero is then read as a
            // mark.
            if (mark != '_' && mark != 'X' && mark != '^' && mark != '%')
                throw "unknown pair mark";
        }
        // The character after the last column must be the terminator, so a row that is too long
        // fails here.
        if (rows[i][N] != '\0')
            throw "pair row of the wrong length";
    }
    return masks;
}

constexpr Masks<30> kLineMasks = parsePairs(kLinePairs);
constexpr Masks<21> kWordMasks = parsePairs(kWordPairs);

// Character kind: every pair breaks directly except the ones that keep a
// cluster together, and every pair after a skipped unit is indirect.
constexpr Masks<16> charMasks() {
    // The prohibited masks stay zero in this kind; whatever does not break is merely indirect. As
    // the character lists give no unit the skipped class, there is never a run between two units,
    // and an indirect pair always holds together.
    Masks<16> masks;
    auto indirect = [&](int before, int after) { masks.direct[before] &= ~(1u << after); };
    for (int i = 0; i < 16; ++i)
        masks.direct[i] = 0xFFFFu;
    // Classes 9 and 10 attach to whatever stands before them, except to start, end and controls.
    // The letter e is class 15 and U+0301 class 10, so the two units have no boundary between
    // them, whereas a mark after a line feed stands alone.
    for (int before = 9; before <= 15; ++before) {
        indirect(before, 9);
        indirect(before, 10);
    }
    // Joins a class 14 unit to a preceding class 9 one. U+0915, U+094D, U+0937 have classes 14, 9,
    // 14 and form one cluster of three units.
    indirect(9, 14);
    // Classes 11, 12 and 13 are the Hangul jamo, which join only in this order or with their own
    // kind. U+1100, U+1161, U+11A8 make one cluster, while a class 11 unit after a class 13 one
    // starts a new cluster.
    for (int after : {11, 12, 13})
        indirect(11, after);
    indirect(12, 12);
    indirect(12, 13);
    indirect(13, 13);
    indirect(6, 7);
    for (int after = 0; after < 16; ++after)
        indirect(5, after);
    // Start, end and controls break directly before everything.
    masks.direct[0] = masks.direct[1] = masks.direct[8] = 0xFFFFu;
    return masks;
}

// As row 0 is direct here, preceding(1) answers 0. The line kind prohibits nearly every pair in
// that row, so there the same call answers the end marker. Controls break on both sides, which
// makes a carriage return and a line feed two clusters.
constexpr Masks<16> kCharMasks = charMasks();

// The word tokenizer: each token is the longest run it accepts.
constexpr ReBreakTransition kWordTransitions[] = {
    {1, 4, 2}, {1, 7, 3}, {1, 8, 4}, {1, 9, 5}, {1, 10, 6}, {1, 13, 7}, {1, 16, 8}, {1, 19, 7}, {1, 18, 9},
    {2, 4, 2}, {2, 3, 2},
    {3, 7, 3}, {3, 3, 3},
    {4, 8, 4}, {4, 3, 4},
    {5, 6, 10}, {5, 9, 5}, {5, 3, 5}, {5, 10, 6}, {5, 11, 11}, {5, 17, 11}, {5, 19, 11},
    {6, 9, 5}, {6, 10, 6}, {6, 12, 12}, {6, 14, 13}, {6, 17, 12}, {6, 19, 12},
    {7, 10, 6},
    {8, 16, 8}, {8, 18, 9}, {8, 15, 13},
    {9, 15, 13},
    {10, 10, 6},
    {11, 9, 5},
    {12, 10, 6},
};
// These states are reached by a joining character that needs something after it. In "can't" the
// apostrophe leads to 11 and the t back to 5, so the word is one token; with a space after the
// apostrophe, the token ends before it.
constexpr std::uint8_t kWordNonAccepting[] = {11, 12};
// Scanning starts in state 1, and a unit that opens no listed token goes to state 13. That state
// accepts and has no transitions, so such a unit is a token by itself. A run of spaces followed by
// a carriage return and line feed passes 8, 8, 9, 13 for two spaces and is one token.
constexpr ReBreakDfa kWordDfa = {1, 13, kWordTransitions, std::int32_t(std::size(kWordTransitions)),
                                 kWordNonAccepting, std::int32_t(std::size(kWordNonAccepting))};

// The position in this array is the kind number, so the order is part of the interface. Only the
// word kind has a tokenizer. The default class of the line kind is 29 and not the 17 that fills
// its gaps, because it stands for U+FFFF, which the lists put in 29. The last entry is empty and
// makes every search answer the end marker.
constexpr ReBreakRules kRules[] = {
    {CharRanges::entries.data(), std::int32_t(CharRanges::size), 15, kCharMasks.direct.data(),
     kCharMasks.prohibited.data(), 16, nullptr},
    {WordRanges::entries.data(), std::int32_t(WordRanges::size), 20, kWordMasks.direct.data(),
     kWordMasks.prohibited.data(), 21, &kWordDfa},
    {LineRanges::entries.data(), std::int32_t(LineRanges::size), 29, kLineMasks.direct.data(),
     kLineMasks.prohibited.data(), 30, nullptr},
    {nullptr, 0, 0, nullptr, nullptr, 0, nullptr},
};

} // namespace

// The result points into static data and is not to be freed. Callers have to expect null.
const ReBreakRules* reBreakRules(int kind) {
    if (kind < 0 || kind >= int(std::size(kRules)))
        return nullptr;
    return &kRules[kind];
}

std::int16_t reBreakClass(const ReBreakRules& rules, std::int32_t c) {
    if (c < 0 || c > 0xFFFF)
        return rules.defaultClass;
    const ReBreakRange* first = rules.ranges;
    const ReBreakRange* last = rules.ranges + rules.rangeCount;
    // Finds the first entry whose bound is greater than c, which is the one holding it because
    // bounds are exclusive. In the character kind 001F stops at bound 0020 and gets class 8, while
    // 0020 itself moves on to bound 007F and gets 15.
    const ReBreakRange* hit =
        std::upper_bound(first, last, std::uint32_t(c), [](std::uint32_t v, const ReBreakRange& r) { return v < r.bound; });
    // With a built table only U+FFFF runs off the end, as the last bound is FFFF; with no ranges
    // every unit does.
    return hit == last ? rules.defaultClass : hit->cls;
}

} // namespace tarnel::jvm
