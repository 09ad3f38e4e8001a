/*
 * Runs sample arguments through quoteListenerArgument: backslashes are doubled, a newline becomes
 * a backslash and n, and only the inputs holding a double quote come back wrapped in quotes; the
 * empty one stays empty.
 */
#include "controller/ListenerQuote.h"

#include <gtest/gtest.h>

namespace tarnel::controller {
namespace {

TEST(ListenerQuote, EscapesAndQuotesAsTheServerExpects) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"/run/user/1000/tarnel/client/42", "/run/user/1000/tarnel/client/42"},
        {R"(\\.\mailslot\tarnel\client\42)", R"(\\\\.\\mailslot\\tarnel\\client\\42)"},
        {"a\"b", R"("a\"b")"},
        {"line\nbreak", R"(line\nbreak)"},
        {"", ""},
        {"\\\"\n", R"("\\\"\n")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteListenerArgument(c.in), c.out) << c.in;
}

} // namespace
} // namespace tarnel::controller
