/*
 * Checks how text such as Event(42, true) is split into a name and raw arguments, how values are
 * written as arguments, and how they are read back. Parsing leaves the arguments as one string
 * that each read consumes from the front, so reads must follow the order of the writes.
 */
#include "util/SerializedForm.h"

#include "RecordingServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

struct ParseCase {
    const char* text;
    const char* className;
    const char* arguments;
};

class SerializedFormParses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SerializedFormParses, SplitsNameAndArguments) {
    SerializedForm form(GetParam().text);
    EXPECT_EQ(form.className, GetParam().className);
    EXPECT_EQ(form.arguments, GetParam().arguments);
}

// Blanks outside the parentheses go, while those inside stay for the argument reader. The last
// parenthesis closes the list, so Exit(a)) has the arguments a).
INSTANTIATE_TEST_SUITE_P(Table, SerializedFormParses,
                         ::testing::Values(ParseCase{"  Exit  ", "Exit", ""}, ParseCase{"Exit()", "Exit", ""},
                                           ParseCase{"Exit(a))", "Exit", "a)"},
                                           ParseCase{"\tKey_2 ( 1, \"x\" ) \n", "Key_2", " 1, \"x\" "},
                                           ParseCase{"Exit(0)", "Exit", "0"}));

class SerializedFormRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(SerializedFormRejects, SyntaxError) {
    try {
        SerializedForm form(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const BadSerializationException& e) {
        EXPECT_EQ(e.getMessage(), std::string("Bad serialization: Syntax error (") + GetParam() + ")");
        EXPECT_EQ(e.text, GetParam());
        EXPECT_EQ(e.reason, "Syntax error");
    }
}

// Among the refused are a blank or hyphen inside the name, an unclosed list, a list without a name
// and text after the closing parenthesis.
INSTANTIATE_TEST_SUITE_P(Table, SerializedFormRejects,
                         ::testing::Values("Foo bar", "Foo(1", "(1)", "Foo(1)x", "", "Fo-o"));

// A backslash or an inner newline is escaped without quotes, but a double quote puts the whole
// value in quotes and is escaped there.
TEST(SerializedFormWriter, EscapesAndQuotes) {
    SerializedForm form;
    form.writeArgument(1);
    form.addArgument("a\\b");
    form.addArgument("x\ny");
    EXPECT_EQ(form.arguments, "1, a\\\\b, x\\ny");

    SerializedForm quoted;
    quoted.addArgument("say \"hi\"");
    EXPECT_EQ(quoted.arguments, "\"say \\\"hi\\\"\"");

    SerializedForm flags;
    flags.writeArgument(true);
    flags.writeArgument(false);
    EXPECT_EQ(flags.arguments, "true, false");
}

// Unquoted, a comma would split the value and edge blanks would be lost on reading. Inside the
// quotes a tab stays raw, while a newline is still written as an escape.
TEST(SerializedFormWriter, QuotesCommasAndEdgeBlanks) {
    struct {
        const char* value;
        const char* written;
    } const cases[] = {
        {"a, b", "\"a, b\""}, {" lead", "\" lead\""}, {"trail\t", "\"trail\t\""},
        {"end\n", "\"end\\n\""}, {"inner blank", "inner blank"},
    };
    for (const auto& c : cases) {
        SerializedForm form;
        form.addArgument(c.value);
        EXPECT_EQ(form.arguments, c.written) << c.value;
    }
}

TEST(SerializedFormRoundTrip, EveryValueReadsBackAsItself) {
    const std::vector<std::string> values = {
        "1", "a\\b", "x\ny", "say \"hi\"", "a, b", "  both  ", "\"", "\\", "\n\nx", ",", "tab\tinside",
        "trailing\\", "\"quoted, with comma\"", "after",
    };
    // All values share one list, so a value read too far or too short would also spoil those after
    // it.
    SerializedForm written;
    written.className = "Probe";
    for (const auto& value : values) {
        written.addArgument(value);
    }
    SerializedForm read("Probe(" + written.arguments + ")");
    EXPECT_EQ(read.className, "Probe");
    for (const auto& value : values) {
        std::string got;
        read.readArgument(got);
        EXPECT_EQ(got, value);
    }
    EXPECT_EQ(read.nextArgument(), "");
}

TEST(SerializedFormReader, DocumentedEdgeCases) {
    struct {
        const char* arguments;
        std::vector<std::string> read;
    } const cases[] = {
        {"a, , b", {"a", "", "b"}},
        {"\\n\\nx", {"\n\nx"}},
        // Hand-written unquoted text loses its edges, and a comma splits it.
        {"  x y \\n , p,q", {"x y", "p", "q"}},
        {"\"open, ended", {"open, ended", ""}},
    };
    // A leading escaped newline is kept, but a trailing one goes with the blanks around it. A
    // quote left open runs to the end, commas included.
    for (const auto& c : cases) {
        SerializedForm form;
        form.arguments = c.arguments;
        for (const auto& expected : c.read) {
            EXPECT_EQ(form.nextArgument(), expected) << c.arguments;
        }
    }
}

TEST(SerializedFormReader, TypedArguments) {
    SerializedForm form("Event(42, true, -7, hello world)");
    int number = 0;
    bool flag = false;
    long negative = 0;
    std::string text;
    form.readArgument(number);
    form.readArgument(flag);
    form.readArgument(negative);
    form.readArgument(text);
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(flag);
    EXPECT_EQ(negative, -7);
    EXPECT_EQ(text, "hello world");
}

TEST(SerializedFormReader, FailuresAreExceptions) {
    SerializedForm empty("Exit");
    int value = 5;
    try {
        empty.readArgument(value);
        FAIL();
    } catch (const BadSerializationException& e) {
        EXPECT_EQ(e.getMessage(), "Bad serialization (Insufficient arguments)");
    }
    // The whole argument must be a number: 12x is refused, not read as 12, and the target keeps
    // its 5.
    for (const char* bad : {"12x", "abc", "1.5", "maybe"}) {
        SerializedForm form(std::string("Exit(") + bad + ")");
        int number = 5;
        EXPECT_THROW(form.readArgument(number), BadSerializationException) << bad;
        EXPECT_EQ(number, 5);
    }
}

} // namespace
} // namespace tarnel
