// Text encodings, pattern search and word scanning through the native table
// (NativeRowTest.h).
#include "jvm/natives/MarkupBufferReader.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

// Each test calls rows of the native table by the names listed here, with arguments passed as
// 32-bit cells, and compares the result cell, the arrays the row filled or the exception it
// raised. The fixture builds the Java objects the rows expect: pattern sets with their tables, and
// text buffers with a gap. The pattern searches depend on "failureTable", because patternSet()
// makes its tables with that row. The last test leaves the table aside and drives the C++ reader
// of gap buffers directly.
const std::vector<test::NativeRowSpec> kEncodingRows = {
    {"failureTable", 89, 2, "void"}, {"findFirst", 90, 3, "word"},  {"findFirstInBuffer", 91, 3, "word"},
    {"bestBytes", 97, 5, "word"},    {"splitWords", 99, 5, "word"}, {"lineEnds", 101, 5, "word"},
    {"cp1252", 449, 6, "word"},      {"scanWords", 932, 5, "word"},
};

// Minus one as a cell. It serves both as a negative index to be refused and as the "not found"
// answer of the searches.
constexpr std::uint32_t kEncodingMinus1 = 0xFFFFFFFF;

class TextEncodingNatives : public test::NativeRowTest {
protected:
    TextEncodingNatives() : NativeRowTest(kEncodingRows) {}
    // The window's last argument is false for arrays of 32-bit cells, as here, and true for byte
    // arrays.
    std::vector<std::int32_t> ints(ObjectRef a) {
        ArrayWindow w(t, a, false);
        std::vector<std::int32_t> out;
        for (std::uint32_t i = 0; i < w.length(); ++i) out.push_back(w.get(i));
        return out;
    }
    // Reads just the first n bytes, since the output arrays are often longer than what a row
    // writes.
    std::vector<std::uint8_t> byteValues(ObjectRef a, std::uint32_t n) {
        ArrayWindow w(t, a, true);
        std::vector<std::uint8_t> out;
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(w.get(i)));
        return out;
    }
    ObjectRef refArray(const std::vector<ObjectRef>& refs) {
        const ObjectRef a = vmNewRefArray(t, static_cast<std::int32_t>(refs.size()));
        ArrayWindow w(t, a, false);
        for (std::size_t i = 0; i < refs.size(); ++i) w.set(static_cast<std::uint32_t>(i), static_cast<std::int32_t>(refs[i]));
        return a;
    }
    // Word 4 starts as 99, which no set built here can answer, so a search that leaves it
    // unwritten is noticed. The object's raw address is taken after both arrays exist, so nothing
    // is allocated between taking it and the writes.
    ObjectRef patternSet(const std::vector<std::string>& patterns, std::uint32_t caseFlag, std::uint32_t requireAll) {
        std::vector<ObjectRef> strings, tables;
        for (const std::string& text : patterns) {
            strings.push_back(bytes(text));
            tables.push_back(array(jtype::kInt, static_cast<std::int32_t>(text.size())));
            word("failureTable", {strings.back(), tables.back()});
        }
        const ObjectRef set = vmNewInstance(t, cls("PatternSet"));
        const ObjectRef a = refArray(strings), b = refArray(tables);
        auto* w = reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, set));
        w[0] = a, w[1] = b, w[2] = caseFlag, w[3] = requireAll, w[4] = 99;
        return set;
    }
    std::uint32_t matched(ObjectRef set) { return reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, set))[4]; }
    // A markup text buffer holding `text` with a gap of `gap` elements at `at`.
    ObjectRef markup(const std::string& text, std::uint32_t at, std::uint32_t gap) {
        // The '#' filler shows up in a result if the gap is read as text. "It's 2 go!" with a gap
        // of 7 at 2 becomes "It#######'s 2 go!": 17 elements, while word 3 keeps the text length
        // 10.
        std::u16string elements(text.begin(), text.begin() + at);
        elements += std::u16string(gap, u'#');
        elements += std::u16string(text.begin() + at, text.end());
        const ObjectRef a = charArray(elements);
        const ObjectRef m = vmNewInstance(t, cls("MarkupText"));
        auto* w = reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, m));
        w[0] = a, w[1] = at, w[2] = gap, w[3] = static_cast<std::uint32_t>(text.size());
        return m;
    }
};

TEST_F(TextEncodingNatives, BestBytes) {
    // The row picks the shortest encoding that can be told apart. U+00FE U+00FF as Latin-1 would
    // be the bytes FE FF, which is the UTF-16 mark, so UTF-16 (6 bytes) is taken over UTF-8 with
    // its mark (7). The euro sign takes 4 bytes in UTF-16 against 6. An unpaired surrogate becomes
    // U+FFFD, that is EF BF BD.
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"ASCII as Latin-1", u"abc", {'a', 'b', 'c'}},
        {"a UTF-16 mark is not Latin-1", u"\u00fe\u00ff", {0xFE, 0xFF, 0x00, 0xFE, 0x00, 0xFF}},
        {"UTF-16 when smaller", u"\u20ac", {0xFE, 0xFF, 0x20, 0xAC}},
        {"a surrogate pair in UTF-8", u"\U0001F600ab", {0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80, 'a', 'b'}},
        {"an unpaired high surrogate", u"\xd800xabcd", {0xEF, 0xBB, 0xBF, 0xEF, 0xBF, 0xBD, 'x', 'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        // Room for the worst case, UTF-16 with its mark (2n + 2), plus one because the output
        // starts at index 1.
        const ObjectRef out = array(jtype::kByte, static_cast<std::int32_t>(2 * c.text.size() + 3));
        EXPECT_EQ(word("bestBytes", {wide(c.text), 0, static_cast<std::uint32_t>(c.text.size()), out, 1}), c.bytes.size())
            << c.what;
        const std::vector<std::uint8_t> got = byteValues(out, static_cast<std::uint32_t>(c.bytes.size()) + 1);
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 1, got.end()), c.bytes) << c.what;
    }
    const ObjectRef s = bytes("abcd"), small = array(jtype::kByte, 9);
    // The third cell is the end of the range, not a count: 3 to 1 reports index -2. The room check
    // uses the worst case, so "abcd" is refused in 9 bytes although it would encode to 4.
    struct Bad {
        std::vector<std::uint32_t> args;
        const char* exception;
        std::int32_t index;
    } bad[] = {
        {{s, kEncodingMinus1, 2, small, 0}, "StringIndexOutOfBoundsException", -1},
        {{s, 3, 1, small, 0}, "StringIndexOutOfBoundsException", -2},
        {{s, 0, 2, small, kEncodingMinus1}, "ArrayIndexOutOfBoundsException", -1},
        {{s, 0, 4, small, 0}, "ArrayIndexOutOfBoundsException", 4},  // 4 chars need 10 bytes
        {{s, 1, 5, array(jtype::kByte, 20), 0}, "StringIndexOutOfBoundsException", 5},
    };
    for (const Bad& c : bad) {
        EXPECT_EQ(raised("bestBytes", c.args), c.exception);
        EXPECT_EQ(exceptionIndex("bestBytes", c.args), c.index);
    }
    EXPECT_EQ(word("bestBytes", {0, 2, 2, small, 0}), 0u);  // an empty range reads no string
}

TEST_F(TextEncodingNatives, Windows1252) {
    // Flag 1 writes a line feed as 13. Flag 2 stops at the first character without a code, after
    // its '?' is stored; the 0 behind it is the fresh array's own value. The answer is 1 when the
    // whole range could be represented.
    struct Case {
        std::u16string text;
        std::uint32_t flags;
        bool all;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {u"a\u20ac\u0178", 0, true, {'a', 0x80, 0x9F}},
        {u"\u4e00b", 0, false, {'?', 'b'}},
        {u"\u4e00b", 2, false, {'?', 0}},  // the first unrepresentable character ends the scan
        {u"x\ny", 1, true, {'x', 13, 'y'}},
        {u"x\ny", 0, true, {'x', 10, 'y'}},
    };
    for (const Case& c : cases) {
        const ObjectRef out = array(jtype::kByte, 3);
        EXPECT_EQ(word("cp1252", {wide(c.text), 0, static_cast<std::uint32_t>(c.text.size()), out, 0, c.flags}), c.all ? 1u : 0u);
        EXPECT_EQ(byteValues(out, static_cast<std::uint32_t>(c.bytes.size())), c.bytes);
    }
    EXPECT_EQ(word("cp1252", {wide(u"\u4e00"), 0, 1, 0, 0, 2}), 0u);  // only a test of the range
    EXPECT_EQ(word("cp1252", {wide(u"\u20ac"), 0, 1, 0, 0, 2}), 1u);
    // Without flag 2 the bytes are really wanted, so a null output array is an error here.
    EXPECT_EQ(raised("cp1252", {wide(u"\u20ac"), 0, 1, 0, 0, 0}), "NullPointerException");
    EXPECT_EQ(raised("cp1252", {bytes("abc"), 0, 3, array(jtype::kByte, 2), 0, 0}), "ArrayIndexOutOfBoundsException");
}

TEST_F(TextEncodingNatives, LineEnds) {
    const auto make = [&](std::vector<std::uint8_t> b) {
        const ObjectRef a = array(jtype::kByte, static_cast<std::int32_t>(b.size()));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < b.size(); ++i) w.set(static_cast<std::uint32_t>(i), b[i]);
        return a;
    };
    const ObjectRef crOnly = make({'a', 13, 'b'});
    // A text with CR alone is changed in place and answers 0; one that also holds LF stays as it
    // is and answers 1.
    EXPECT_EQ(word("lineEnds", {crOnly, 0, 3, 0, 0}), 0u);
    EXPECT_EQ(byteValues(crOnly, 3), (std::vector<std::uint8_t>{'a', 10, 'b'}));
    const ObjectRef mixed = make({13, 'a', 10});
    EXPECT_EQ(word("lineEnds", {mixed, 0, 3, 0, 0}), 1u);
    EXPECT_EQ(byteValues(mixed, 3), (std::vector<std::uint8_t>{13, 'a', 10}));
    EXPECT_EQ(word("lineEnds", {make({'a', 0x81}), 0, 2, 0x80, 0x100}), 2u);
    EXPECT_EQ(raised("lineEnds", {crOnly, 0, 4, 0, 0}), "ArrayIndexOutOfBoundsException");
    // An end before the start. Read as a count, 2 and 1 would have fitted the three bytes.
    EXPECT_EQ(raised("lineEnds", {crOnly, 2, 1, 0, 0}), "IllegalArgumentException");
}

TEST_F(TextEncodingNatives, FailureTablesAndTheEarliestPattern) {
    const ObjectRef table = array(jtype::kInt, 5);
    word("failureTable", {bytes("abaab"), table});
    // Each entry is the length of the longest proper prefix that also ends there: after "abaab" it
    // is 2, for "ab".
    EXPECT_EQ(ints(table), (std::vector<std::int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(raised("failureTable", {bytes("abaab"), array(jtype::kInt, 4)}), "IllegalArgumentException");

    const ObjectRef set = patternSet({"CD", "BC"}, 1, 0);
    EXPECT_EQ(word("findFirst", {set, bytes("ABCD"), 0}), 1u);
    EXPECT_EQ(matched(set), 1u);
    // "AAB" has the table 0, 1, 0. In "AAAAB" the third A fails against B with two matched, falls
    // back to one matched and goes on, so the match is found at 2. Positions count from the start
    // of the text even when the search starts later, and with case flag 0 the pattern itself has
    // to be in upper case.
    struct Case {
        std::vector<std::string> patterns;
        std::uint32_t caseFlag, requireAll;
        std::string text;
        std::uint32_t from;
        std::int32_t at, winner;
    } cases[] = {
        {{"BC", "BC"}, 1, 0, "ABCD", 0, 1, 0},             // equal positions: the earlier pattern
        {{"CD", "XY"}, 1, 1, "ABCD", 0, -1, 1},            // all required, one missing
        {{"XY", "ZZ"}, 1, 0, "ABCD", 0, -1, 1},            // none: the last pattern examined
        {{"AAB"}, 1, 0, "AAAAB", 0, 2, 0},                 // the scan falls back through the table
        {{"BCD"}, 0, 0, "abcd", 0, 1, 0},                  // case flag 0: the text is upper-cased
        {{"BCD"}, 1, 0, "abcd", 0, -1, 0},
        {{"AB"}, 1, 0, "ABAB", 1, 2, 0},
    };
    for (const Case& c : cases) {
        const ObjectRef s = patternSet(c.patterns, c.caseFlag, c.requireAll);
        EXPECT_EQ(static_cast<std::int32_t>(word("findFirst", {s, bytes(c.text), c.from})), c.at) << c.text;
        EXPECT_EQ(static_cast<std::int32_t>(matched(s)), c.winner) << c.text;
    }
    const ObjectRef b = buffer(bytes("ABCDxxxx"), 4);  // only the buffer's count is searched
    EXPECT_EQ(word("findFirstInBuffer", {patternSet({"Dx"}, 1, 0), b, 0}), kEncodingMinus1);
    EXPECT_EQ(word("findFirstInBuffer", {patternSet({"CD"}, 1, 0), b, 0}), 2u);
    // Start 0 is accepted in an empty text, while a start equal to the length of "AB" is refused
    // below.
    EXPECT_EQ(word("findFirst", {set, bytes(""), 0}), kEncodingMinus1);
    EXPECT_EQ(raised("findFirst", {set, bytes("AB"), 2}), "IllegalArgumentException");
    EXPECT_EQ(raised("findFirst", {set, bytes("AB"), kEncodingMinus1}), "IllegalArgumentException");
}

TEST_F(TextEncodingNatives, SplitWords) {
    const ObjectRef starts = array(jtype::kInt, 4), ends = array(jtype::kInt, 4);
    EXPECT_EQ(word("splitWords", {bytes("It's 2 go!"), starts, ends, 0, 0}), 3u);
    EXPECT_EQ(ints(starts), (std::vector<std::int32_t>{0, 5, 7, 0}));
    EXPECT_EQ(ints(ends), (std::vector<std::int32_t>{4, 6, 9, 0}));
    // The words are stored from element 1 on, and the ends may be null. Element 0 keeps the 0 of
    // the call before.
    EXPECT_EQ(word("splitWords", {wide(u"\u00e9t\u00e9, \u4e00\u3002x"), starts, 0, 1, 0}), 3u);
    EXPECT_EQ(ints(starts), (std::vector<std::int32_t>{0, 0, 5, 7}));  // U+3002 is punctuation
    EXPECT_EQ(word("splitWords", {wide(std::u16string(u"a\u0001b", 3)), starts, 0, 0, 1}), 1u);  // mode: U+0001 joins
    // Five words need five elements, but from element 2 the arrays have two left.
    EXPECT_EQ(raised("splitWords", {bytes("a b c d e"), starts, ends, 2, 0}), "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(exceptionIndex("splitWords", {bytes("a b c d e"), starts, ends, 2, 0}), -4);
    EXPECT_EQ(exceptionIndex("splitWords", {bytes("a"), starts, ends, 4, 0}), -1);
    EXPECT_EQ(raised("splitWords", {bytes("a"), starts, array(jtype::kInt, 3), 0, 0}), "IllegalArgumentException");
}

TEST_F(TextEncodingNatives, ScanWordsAcrossTheGapOfAMarkupBuffer) {
    const std::string text = "It's 2 go!";
    // The gap stands before the text, inside "It's", right before and right after the "2", and at
    // the end. The starts are positions in the text, so the gap must not shift them.
    for (std::uint32_t at : {0u, 2u, 5u, 6u, 10u}) {
        const ObjectRef starts = array(jtype::kInt, 3), lengths = array(jtype::kInt, 3);
        EXPECT_EQ(word("scanWords", {markup(text, at, 7), 0, 10, starts, lengths}), 3u) << at;
        EXPECT_EQ(ints(starts), (std::vector<std::int32_t>{0, 5, 7})) << at;
        EXPECT_EQ(ints(lengths), (std::vector<std::int32_t>{4, 1, 2})) << at;
    }
    const ObjectRef starts = array(jtype::kInt, 3), lengths = array(jtype::kInt, 3);
    EXPECT_EQ(word("scanWords", {markup(text, 3, 4), 5, 4, starts, lengths}), 2u);  // "2 go"
    EXPECT_EQ(ints(starts), (std::vector<std::int32_t>{5, 7, 0}));
    EXPECT_EQ(word("scanWords", {0, 0, 4, starts, lengths}), 0u);
    // Four words for three elements; the next call's range would end at 12 in a text of 10.
    EXPECT_EQ(raised("scanWords", {markup("a b c d", 1, 2), 0, 7, starts, lengths}), "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(raised("scanWords", {markup(text, 3, 4), 8, 4, starts, lengths}), "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(raised("scanWords", {markup(text, 3, 4), 0, 4, starts, array(jtype::kInt, 2)}), "IllegalArgumentException");
}

TEST_F(TextEncodingNatives, MarkupReaderSkipsTheGapBothWays) {
    const ObjectRef m = markup("abcdefghijklmnopqrstuvwxyz0123456789", 20, 5);
    MarkupBufferReader r(t, m, 0);
    ASSERT_TRUE(r.valid());
    std::string forward;
    for (std::uint32_t i = 0; i < r.length(); ++i) forward.push_back(static_cast<char>(r.next()));
    EXPECT_EQ(forward, "abcdefghijklmnopqrstuvwxyz0123456789");
    // At the end next() answers 0 and stays put, otherwise the backward walk would not start with
    // the last character.
    EXPECT_EQ(r.next(), 0);
    std::string backward;
    for (std::uint32_t i = 0; i < r.length(); ++i) backward.insert(backward.begin(), static_cast<char>(r.previous()));
    EXPECT_EQ(backward, forward);
    auto* w = reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, m));
    // The array holds 36 + 5 = 41 elements, but 40 + 5 are now claimed.
    w[3] = 40;  // a text length that disagrees with the array
    EXPECT_FALSE(MarkupBufferReader(t, m, 0).valid());
}

} // namespace
} // namespace tarnel::jvm
