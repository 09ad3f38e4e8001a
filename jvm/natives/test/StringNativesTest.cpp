// The character and string natives through the native table (NativeRowTest.h).
#include "jvm/natives/StringNatives.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

// Runs the natives that classify, compare, search, hash, convert, copy and append characters, by
// calling rows of the native table rather than C++ functions. Each entry gives the name the tests
// use, the row number, the count of argument cells and the kind of result. The fixture hands this
// list to its base class; a test then builds strings, arrays or buffers and calls by name through
// word() for the result cell, raised() for the exception's name or exceptionIndex() for the value
// it reports. Text is stored in one-byte or two-byte elements, so several tests check the storage
// size too.
const std::vector<test::NativeRowSpec> kStringRows = {
    {"charAt", 32, 2, "word"},        {"getChars", 33, 5, "void"},       {"equals", 34, 2, "word"},
    {"compareTo", 35, 2, "word"},     {"regionMatches", 36, 6, "word"},  {"startsWith", 37, 3, "word"},
    {"hash", 38, 1, "word"},          {"lastIndexOf", 39, 3, "word"},    {"indexOf", 40, 3, "word"},
    {"toLower", 41, 1, "word"},       {"toUpper", 42, 1, "word"},        {"compactChars", 45, 3, "word"},
    {"toLatin1", 47, 3, "void"},      {"reverse", 51, 1, "word"},        {"widen", 54, 1, "void"},
    {"append", 55, 2, "void"},        {"charBase", 76, 1, "word"},       {"isLower", 77, 1, "word"},
    {"isUpper", 78, 1, "word"},       {"isLetter", 81, 1, "word"},       {"toUpperChar", 86, 1, "word"},
    {"isPunctuation", 80, 1, "word"}, {"compareIgnoreCase", 92, 2, "word"}, {"keyCrc", 95, 1, "word"},
    {"charsKeyCrc", 96, 3, "word"},   {"indexOfChar", 100, 4, "word"},   {"appendBytes", 102, 4, "void"},
    {"appendChars", 103, 4, "void"},  {"appendBuffer", 104, 4, "void"},  {"collate", 112, 4, "word"},
    {"adoptStorage", 43, 2, "void"},
};

// Argument cells are unsigned words, so the int -1 is passed as its bit pattern. A plain -1 in a
// braced list of cells would be a narrowing conversion and not compile.
constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;

class StringNatives : public test::NativeRowTest {
protected:
    StringNatives() : NativeRowTest(kStringRows) {}
};

// U+01C5 is a titlecase letter: it counts as a letter, yet as neither lower nor upper case.
// Upper-casing U+00FF gives U+0178, which no longer fits in a byte. charBase drops the accent of
// U+00E9 and takes the Hangul syllable U+AC01 to its leading consonant U+1100.
TEST_F(StringNatives, CharacterClasses) {
    struct Case {
        const char* fn;
        std::uint32_t c, expected;
    } cases[] = {
        {"isLower", 0x1C5, 0}, {"isLetter", 0x1C5, 1}, {"isLower", 'a', 1}, {"isUpper", 'A', 1},
        {"isUpper", 0x1C5, 0}, {"isPunctuation", '_', 1}, {"isLetter", '1', 0}, {"toUpperChar", 0xFF, 0x178},
        {"toUpperChar", 0x1C6, 0x1C4}, {"charBase", 0xE9, 'e'}, {"charBase", 'x', 'x'}, {"charBase", 0xAC01, 0x1100},
    };
    for (const Case& c : cases) EXPECT_EQ(word(c.fn, {c.c}), c.expected) << c.fn << " " << std::hex << c.c;
}

TEST_F(StringNatives, EqualityAndOrder) {
    const ObjectRef abcBytes = bytes("abc"), abcWide = wide(u"abc");
    EXPECT_EQ(word("equals", {abcBytes, abcWide}), 1u);  // element sizes do not matter
    EXPECT_EQ(word("equals", {abcBytes, 0}), 0u);
    EXPECT_EQ(word("equals", {abcBytes, charArray(u"abc")}), 0u);  // an array is no string
    EXPECT_EQ(word("equals", {abcBytes, bytes("abd")}), 0u);
    // The nonzero results are differences of one: "ab" is one char shorter than "abc", 'b' comes
    // one after 'a', and D one after C once case is ignored.
    struct Case {
        const char* fn;
        ObjectRef a, b;
        std::int32_t expected;
    } cases[] = {
        {"compareTo", bytes("ab"), abcWide, -1},
        {"compareTo", bytes("b"), bytes("a"), 1},
        {"compareTo", abcWide, abcBytes, 0},
        {"compareIgnoreCase", bytes("ABC"), abcWide, 0},
        {"compareIgnoreCase", bytes("ABD"), abcWide, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<std::int32_t>(word(c.fn, {c.a, c.b})), c.expected) << c.fn;
    // A null argument is an error for compareTo, whereas equals above just answers 0 for it.
    EXPECT_EQ(raised("compareTo", {abcBytes, 0}), "NullPointerException");
}

// The limit is the number of characters compared. With 100 the extra S of "ECOLES" makes the
// shorter word come first; with 5 the comparison stops before it and the words are equal; with 0
// nothing is compared.
TEST_F(StringNatives, CollationFoldsCaseAndAccents) {
    const ObjectRef ecole = wide(u"\u00e9cole"), capitals = bytes("ECOLE");
    struct Case {
        ObjectRef a, b;
        std::uint32_t limit;
        std::int32_t expected;
    } cases[] = {
        {ecole, capitals, 100, 0},
        {ecole, capitals, 0, 0},
        {ecole, bytes("ECOLES"), 100, -1},
        {ecole, bytes("ECOLES"), 5, 0},
        {bytes("abc"), bytes("abd"), 100, 'C' - 'D'},
    };
    // The row takes four cells, and the left string fills both the first and the second of them.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<std::int32_t>(word("collate", {c.a, c.a, c.b, c.limit})), c.expected) << c.limit;
}

// Start positions outside the text are clamped for an empty pattern: 7 in "hello" becomes 5 and -3
// becomes 0. lastIndexOf accepts 100 as a start too, but finds nothing from -1. "lo" begins at 3,
// so a search from 4 misses it.
TEST_F(StringNatives, Searching) {
    const ObjectRef five = bytes("hello"), aXa = bytes("aXa");
    // regionMatches takes the string, an ignore-case flag, an offset, the other string, its offset
    // and a length. Offset 3 with length 3 runs past the five chars and fails, but a length of 0
    // matches even at offset -1. startsWith differs: a negative offset fails even for an empty
    // prefix.
    struct Case {
        const char* fn;
        // For indexOfChar the last two cells are a start and an exclusive end: the 'l' at 3 is not
        // found in the range 3 to 3, nor the 'o' at 4 with end 4.
        std::vector<std::uint32_t> args;
        std::int32_t expected;
    } cases[] = {
        {"indexOf", {five, bytes(""), 7}, 5},
        {"indexOf", {five, bytes(""), static_cast<std::uint32_t>(-3)}, 0},
        {"indexOf", {five, wide(u"llo"), 0}, 2},
        {"indexOf", {five, bytes("lo"), 4}, 5 - 5 - 1},
        {"lastIndexOf", {aXa, 'a', 100}, 2},
        {"lastIndexOf", {aXa, 'a', 1}, 0},
        {"lastIndexOf", {aXa, 'a', kMinus1}, -1},
        {"indexOfChar", {five, 'l', 0, 100}, 2},
        {"indexOfChar", {five, 'l', 3, 3}, -1},
        {"indexOfChar", {five, 'o', kMinus1, 4}, -1},
        {"startsWith", {five, bytes("llo"), 2}, 1},
        {"startsWith", {five, bytes("llo"), 3}, 0},
        {"startsWith", {five, bytes(""), kMinus1}, 0},
        {"regionMatches", {five, 1, 1, bytes("XELL"), 1, 3}, 1},
        {"regionMatches", {five, 0, 1, bytes("XELL"), 1, 3}, 0},
        {"regionMatches", {five, 0, 3, bytes("lo"), 0, 3}, 0},
        {"regionMatches", {five, 0, kMinus1, bytes("lo"), 0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<std::int32_t>(word(c.fn, c.args)), c.expected) << c.fn;
}

TEST_F(StringNatives, CharAtAndGetCharsRaiseWithTheOffendingValue) {
    const ObjectRef s = bytes("abc");
    EXPECT_EQ(word("charAt", {s, 2}), static_cast<std::uint32_t>('c'));
    EXPECT_EQ(raised("charAt", {s, 3}), "StringIndexOutOfBoundsException");
    EXPECT_EQ(exceptionIndex("charAt", {s, kMinus1}), -1);
    const ObjectRef out = array(jtype::kChar, 4);
    // Copies from 1 up to but not including 3, so 'b' and 'c' land in elements 2 and 3 of the
    // target.
    word("getChars", {s, 1, 3, out, 2});
    // The explicit length is needed because the expected text begins with zero chars.
    EXPECT_EQ(chars16(out), std::u16string(u"\0\0bc", 4));
    // The index reported depends on which check fails: a bad begin or end gives that value, an end
    // before the begin gives the negative length (1 - 2 = -1), and an overfull target gives the
    // end it would need (2 + 3 = 5).
    struct Case {
        std::vector<std::uint32_t> args;
        const char* exception;
        std::int32_t index;
    } cases[] = {
        {{s, kMinus1, 2, out, 0}, "StringIndexOutOfBoundsException", -1},
        {{s, 2, 1, out, 0}, "StringIndexOutOfBoundsException", -1},
        {{s, 0, 4, out, 0}, "StringIndexOutOfBoundsException", 4},
        {{s, 0, 2, out, kMinus1}, "ArrayIndexOutOfBoundsException", -1},
        {{s, 0, 3, out, 2}, "ArrayIndexOutOfBoundsException", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised("getChars", c.args), c.exception);
        EXPECT_EQ(exceptionIndex("getChars", c.args), c.index);
    }
}

TEST_F(StringNatives, Hashes) {
    EXPECT_EQ(word("hash", {bytes("ab")}), 31u * 'a' + 'b');
    EXPECT_EQ(word("hash", {wide(u"ab")}), 31u * 'a' + 'b');
    EXPECT_EQ(word("keyCrc", {bytes("")}), 0u);
    // Characters that are left out still make a difference from the empty text here: "--" gives
    // all ones, while charsKeyCrc below answers 0 for the same two chars.
    EXPECT_EQ(word("keyCrc", {bytes("--")}), 0xFFFFFFFFu);
    EXPECT_EQ(word("charsKeyCrc", {charArray(u"--"), 0, 2}), 0u);
    // Lower-casing first: "A-b" counts a and b, as "ab" does.
    EXPECT_EQ(word("keyCrc", {bytes("A-b")}), word("keyCrc", {bytes("ab")}));
    EXPECT_EQ(word("charsKeyCrc", {charArray(u"xab"), 1, 2}), word("keyCrc", {bytes("ab")}));
    // Start 1 plus count 2 reaches 3, past the array's two elements.
    EXPECT_EQ(raised("charsKeyCrc", {charArray(u"ab"), 1, 2}), "ArrayIndexOutOfBoundsException");
}

TEST_F(StringNatives, CaseConversion) {
    const ObjectRef y = bytes("\xff");
    // The capital of U+00FF needs two bytes, so the result must be a string of wider elements than
    // its source.
    const ObjectRef upper = word("toUpper", {y});
    EXPECT_EQ(elementSize(upper), 2u);
    EXPECT_EQ(chars16(upper), u"\u0178");
    const ObjectRef capitals = bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(word("toUpper", {capitals}), capitals);  // nothing changes: the same object
    EXPECT_EQ(word("toLower", {capitals}) == capitals, false);
    const ObjectRef long1 = bytes(std::string(2000, 'x'));
    const ObjectRef lowered = word("toLower", {long1});
    EXPECT_NE(lowered, long1);  // long strings are not scanned first
    EXPECT_EQ(elementSize(lowered), 1u);
    // The micro sign, one byte as a source, becomes the Greek capital U+039C, so this result is
    // widened as well.
    EXPECT_EQ(chars16(word("toUpper", {bytes("a\xb5")})), u"A\u039C");
}

TEST_F(StringNatives, BufferAppendsGrowAndWiden) {
    // 3 chars to an empty byte buffer: widened, then grown to max(2 * 0 + 2, 3).
    const ObjectRef b = buffer(array(jtype::kByte, 0), 0);
    word("appendChars", {b, charArray(u"xyz"), 0, 3});
    EXPECT_EQ(elementSize(bufferValue(b)), 2u);
    EXPECT_EQ(vmArrayLength(t, bufferValue(b)), 3u);
    EXPECT_EQ(bufferCount(b), 3u);
    word("appendBytes", {b, bytes("0123"), 1, kMinus1});  // -1: to the end
    EXPECT_EQ(bufferCount(b), 6u);
    EXPECT_EQ(vmArrayLength(t, bufferValue(b)), 8u);  // 2 * 3 + 2
    // Only the first count elements are text; the two beyond them are spare room.
    EXPECT_EQ(chars16(bufferValue(b)).substr(0, 6), u"xyz123");
    word("append", {b, charArray(u"!")});
    const ObjectRef other = buffer(bytes("pq"), 2);
    // Start 1 and count 1 take just the 'q', which brings the count to 8, as many as the storage
    // holds.
    word("appendBuffer", {b, other, 1, 1});
    EXPECT_EQ(chars16(bufferValue(b)).substr(0, bufferCount(b)), u"xyz123!q");
    word("appendBuffer", {b, buffer(0, 0), 0, 5});  // a source without a value appends nothing
    EXPECT_EQ(bufferCount(b), 8u);
    word("reverse", {b});
    EXPECT_EQ(chars16(bufferValue(b)).substr(0, bufferCount(b)), u"q!321zyx");
}

// With three source elements, 2 + 2 and 1 + 3 both reach 4. Start 4 with count -1 is refused as
// well, since "to the end" from beyond the end would be a negative count.
TEST_F(StringNatives, BufferAppendRangesOutsideTheSourceAreRefused) {
    const ObjectRef b = buffer(array(jtype::kByte, 4), 0);
    const ObjectRef source = bytes("abc");
    struct Case {
        const char* fn;
        std::vector<std::uint32_t> args;
    } cases[] = {
        {"appendBytes", {b, source, 2, 2}},
        {"appendBytes", {b, source, kMinus1, 1}},
        {"appendBytes", {b, source, 4, kMinus1}},
        {"appendBytes", {b, source, 0, 0x7FFFFFFF}},
        {"appendBuffer", {b, buffer(source, 3), 1, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(c.fn, c.args), "ArrayIndexOutOfBoundsException") << c.args[2];
    // A refused append must leave the count as it was.
    EXPECT_EQ(bufferCount(b), 0u);
    EXPECT_EQ(raised("appendBytes", {b, 0, 0, 1}), "NullPointerException");
}

TEST_F(StringNatives, CopiesOutOfStrings) {
    const ObjectRef latin = array(jtype::kByte, 4);
    // U+4E00 has no one-byte form and becomes '?'. Writing starts at element 1, so element 0 stays
    // 0.
    word("toLatin1", {wide(u"a\u4e00b"), latin, 1});
    EXPECT_EQ(chars16(latin), std::u16string(u"\0a?b", 4));
    EXPECT_EQ(raised("toLatin1", {bytes("abc"), latin, 2}), "ArrayIndexOutOfBoundsException");
    const ObjectRef wider = array(jtype::kChar, 3);  // bytes go one to an element
    word("toLatin1", {bytes("xyz"), wider, 0});
    EXPECT_EQ(chars16(wider), u"xyz");
    const ObjectRef narrow = word("compactChars", {charArray(u"xabc"), 1, 2});
    EXPECT_EQ(elementSize(narrow), 1u);
    EXPECT_EQ(chars16(narrow), u"ab");
    // U+0100 is the first value that does not fit in a byte; one such char keeps the whole result
    // at two bytes an element.
    EXPECT_EQ(elementSize(word("compactChars", {charArray(u"a\u0100"), 0, 2})), 2u);
    EXPECT_EQ(raised("compactChars", {charArray(u"ab"), 1, 2}), "ArrayIndexOutOfBoundsException");
    const ObjectRef b = buffer(bytes("ab"), 2);
    word("widen", {b});
    EXPECT_EQ(elementSize(bufferValue(b)), 2u);
    EXPECT_EQ(chars16(bufferValue(b)), u"ab");
}

TEST_F(StringNatives, AStringAdoptsTheStorageOfAnArray) {
    // The old and new texts differ in length or element size, so length and element size have to
    // travel with the characters. Equality and hash are then compared with a freshly made string
    // of the adopted text.
    struct Case {
        const char* what;
        ObjectRef string, array;
        std::u16string adopted, left;
    } cases[] = {
        {"a byte string takes chars", bytes("ab"), charArray(u"x\u0100yz"), u"x\u0100yz", u"ab"},
        {"a char string takes bytes", wide(u"\u0101"), chars("plain"), u"plain", u"\u0101"},
        {"an empty array", bytes("abc"), charArray(u""), u"", u"abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised("adoptStorage", {c.string, c.array}), "") << c.what;
        EXPECT_EQ(chars16(c.string), c.adopted) << c.what;
        EXPECT_EQ(word("equals", {c.string, wide(c.adopted)}), 1u) << c.what;
        EXPECT_EQ(word("hash", {c.string}), word("hash", {wide(c.adopted)})) << c.what;
        EXPECT_EQ(chars16(c.array), c.left) << c.what;  // the exchange: the array's reference holds the old text
        // Each block's header names the handle that now holds it.
        EXPECT_TRUE(vmHandleTableIsIntact(p.vm)) << c.what;
    }
}

TEST_F(StringNatives, OnlyAByteOrCharArrayBecomesAStringsText) {
    const ObjectRef s = bytes("keep");
    struct Case {
        const char* what;
        ObjectRef string, array;
        const char* raised;
    } cases[] = {
        {"a null string", 0, chars("ab"), "NullPointerException"},
        {"a null array", s, 0, "NullPointerException"},
        {"an int array", s, array(jtype::kInt, 2), "IllegalArgumentException"},
        {"a string for the array", s, bytes("other"), "IllegalArgumentException"},
        {"an array for the string", chars("ab"), chars("cd"), "IllegalArgumentException"},
        {"a plain object", s, vmNewInstance(t, cls("Bare")), "IllegalArgumentException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised("adoptStorage", {c.string, c.array}), c.raised) << c.what;
    // Four of the refused calls were given this string, so its text shows that none of them
    // exchanged storage before the check failed.
    EXPECT_EQ(chars16(s), u"keep");
}

} // namespace
} // namespace tarnel::jvm
