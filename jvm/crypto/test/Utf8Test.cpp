// UTF-8 to UTF-16 and back: every length of sequence, surrogate pairs, the
// malformed forms that become U+003F, input cut inside a sequence, and the
// capacity and fits rules of the piecewise forms.
#include "jvm/crypto/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::u16string conv(const std::string& s) { return utf8ToUtf16(bytes(s), s.size()); }

TEST(Utf8, ConvertsEachSequenceLength) {
    EXPECT_EQ(conv("a;bc"), u"a;bc");
    EXPECT_EQ(conv("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(conv("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(conv("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(conv("\xF0\xA0\x80\x80"), u"\U00020000");
}

TEST(Utf8, MalformedSequencesBecomeQuestionMarks) {
    struct Case {
        std::string in;
        std::u16string out;
        std::int32_t consumed;
    } cases[] = {
        {"\x80\x41", u"?A", 2},               // a lone continuation byte leads a sequence that 41 breaks
        {"\xC3x", u"?x", 2},                  // cut by a plain character, which is not swallowed
        {"\xC0\x80", u"?", 2},                // overlong
        {"\xC0\xAF", u"?", 2},                // overlong
        {"\xF4\x90\x80\x80", u"?", 4},        // past U+10FFFF
        {"\xFF\x80\x80x", u"?x", 4},          // no sequence: its continuation bytes go with it
        {"\xED\xA0\x80", u"\xD800", 3},       // an encoded surrogate is taken as it stands
        {"\xC3", u"", 0},                     // cut by the end: left for the next piece
        {"a\xE2\x82", u"a", 1},
        {"\xF0\x9F\x98", u"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conv(c.in), c.out) << c.in;
        std::int32_t consumed = -1;
        utf8ToUtf16(bytes(c.in), static_cast<std::int32_t>(c.in.size()), {}, 0, &consumed, kSkipNothing, nullptr);
        EXPECT_EQ(consumed, c.consumed) << c.in;
    }
}

TEST(Utf8, CountingFitsAndByteMode) {
    const std::string cafe = "caf\xC3\xA9";
    bool fits = false;
    std::int32_t consumed = 0;
    EXPECT_EQ(utf8ToUtf16(bytes(cafe), 5, {}, 0, &consumed, kSkipNothing, &fits), 4);
    EXPECT_TRUE(fits);
    EXPECT_EQ(consumed, 5);

    std::uint8_t narrow[4] = {};
    CharTarget byteMode;
    byteMode.bytes = narrow;
    EXPECT_EQ(utf8ToUtf16(bytes(cafe), 5, byteMode, 4, nullptr, kSkipNothing, &fits), 4);
    EXPECT_TRUE(fits);
    EXPECT_EQ(std::vector<std::uint8_t>(narrow, narrow + 4), (std::vector<std::uint8_t>{0x63, 0x61, 0x66, 0xE9}));

    std::uint16_t wide[4] = {};
    CharTarget charMode;
    charMode.units = wide;
    EXPECT_EQ(utf8ToUtf16(bytes(cafe), 5, charMode, 4, nullptr, kSkipNothing, &fits), 4);
    EXPECT_FALSE(fits);

    const std::string euro = "a\xE2\x82\xAC";
    EXPECT_EQ(utf8ToUtf16(bytes(euro), 4, {}, 0, nullptr, kSkipNothing, &fits), 2);
    EXPECT_FALSE(fits);
}

TEST(Utf8, StopsBeforeACodePointThatDoesNotFit) {
    const std::string text = "a\xF0\x9F\x98\x80" "b";
    std::uint16_t out[4] = {};
    CharTarget target;
    target.units = out;
    std::int32_t consumed = 0;
    EXPECT_EQ(utf8ToUtf16(bytes(text), 6, target, 2, &consumed, kSkipNothing, nullptr), 1);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(utf8ToUtf16(bytes(text), 6, target, 3, &consumed, kSkipNothing, nullptr), 3);
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(out[1], 0xD83D);
    EXPECT_EQ(out[2], 0xDE00);
}

TEST(Utf8, SkippedCodePointsAreConsumedButNotProduced) {
    const std::string text = "A\r\nB";
    std::uint16_t out[4] = {};
    CharTarget target;
    target.units = out;
    std::int32_t consumed = 0;
    EXPECT_EQ(utf8ToUtf16(bytes(text), 4, target, 4, &consumed, 13, nullptr), 3);
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 3), u"A\nB");
}

TEST(Utf8, EncodesUnitsAndPairs) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\xD800", "\xED\xA0\x80"},          // a lone high surrogate by itself
        {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"}, // low before high: two units
    };
    for (const Case& c : cases) {
        const auto* units = reinterpret_cast<const std::uint16_t*>(c.in.data());
        const auto n = static_cast<std::int32_t>(c.in.size());
        std::string out(16, '\0');
        const std::int32_t size = utf16ToUtf8(units, n, reinterpret_cast<std::uint8_t*>(out.data()), 16, nullptr);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(size)), c.out);
        EXPECT_EQ(utf16ToUtf8(units, n, nullptr, 0, nullptr), size);
    }
    const std::uint16_t two[] = {0x61, 0xE9};
    std::uint8_t out[3] = {};
    std::int32_t consumed = 0;
    EXPECT_EQ(utf16ToUtf8(two, 2, out, 2, &consumed), 1);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(utf16ToUtf8(two, 2, out, 3, &consumed), 3);
    EXPECT_EQ(consumed, 2);
}

} // namespace
} // namespace tarnel::jvm
