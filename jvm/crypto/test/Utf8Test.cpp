// UTF-8 to UTF-16: every length of sequence, surrogate pairs, and the
// malformed forms that become U+FFFD without reading past the end.
#include "jvm/crypto/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm {
namespace {

std::u16string conv(const std::string& s) {
    return utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(Utf8, ConvertsEachSequenceLength) {
    EXPECT_EQ(conv("a;bc"), u"a;bc");
    EXPECT_EQ(conv("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(conv("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(conv("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(Utf8, MalformedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80", u"\uFFFD"},                 // a lone continuation byte
        {"\xC3", u"\uFFFD"},                 // cut at the end
        {"\xC3x", u"\uFFFDx"},               // cut by a plain character
        {"\xC0\xAF", u"\uFFFD"},             // overlong
        {"\xED\xA0\x80", u"\uFFFD"},         // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},     // past U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(conv(c.in), c.out);
}

} // namespace
} // namespace tarnel::jvm
