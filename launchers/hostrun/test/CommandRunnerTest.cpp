/*
 * Checks how hostrun's arguments become a request, and how a request becomes an argument vector or
 * an ATTRIB file name. These steps only compute values, so no program is started and no file or
 * environment variable is touched. Most tests feed a table of argument lists through parse first,
 * so they also cover the step from parse to the function under test.
 */
#include "launchers/hostrun/CommandRunner.h"

#include <gtest/gtest.h>

namespace tarnel::launchers {
namespace {

using Args = std::vector<std::string>;
using Tone = CommandRunner::Tone;

TEST(CommandRunner, ToneFormsByTheirFirstTenCharacters) {
    struct Case { Args args; Tone tone; };
    // The words are joined into one line before the comparison. "-tone hand" is exactly ten
    // characters, so "handsome" still matches, while "-tone que" has nine and falls short of
    // "-tone ques".
    const Case cases[] = {
        {{"-tone", "beep"}, Tone::Beep},
        {{"-tone", "asterisk"}, Tone::Asterisk},
        {{"-tone", "exclamation"}, Tone::Exclamation},
        {{"-tone", "hand"}, Tone::Hand},
        {{"-TONE", "HAND"}, Tone::Hand},
        {{"-tone", "handsome", "more"}, Tone::Hand},
        {{"-tone", "question"}, Tone::Question},
        {{"-tone", "ques"}, Tone::Question},
        {{"-tone", "que"}, Tone::None},
        {{"-tone"}, Tone::None},
        {{"-tone", "bell"}, Tone::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandRunner::parse(c.args).tone, c.tone) << c.args.back();
}

TEST(CommandRunner, OptionsBeforeTheCommand) {
    // Options end at "prog", so the second "-c" is an argument of the command. The values show
    // both quote forms: "A=1" ends at its closing quote, and "B=2 3" runs to the end of its word.
    auto r = CommandRunner::parse({"-C", "-s", "-e\"A=1\"", "-E\"B=2 3", "-J\"/opt/jdk", "prog", "-c", "x y"});
    EXPECT_TRUE(r.debugRun);
    EXPECT_TRUE(r.shellStart);
    EXPECT_EQ(r.environment, (Args{"A=1", "B=2 3"}));
    EXPECT_EQ(r.javaHome, "/opt/jdk");
    EXPECT_EQ(r.command, (Args{"prog", "-c", "x y"}));

    auto plain = CommandRunner::parse({"prog"});
    EXPECT_FALSE(plain.debugRun || plain.shellStart || plain.javaHome);
    EXPECT_EQ(plain.command, Args{"prog"});

    // A missing closing quote takes the rest as the value; nothing is left to run.
    auto open = CommandRunner::parse({"-e\"A=1 prog"});
    // The quote opened inside the word takes "prog" with it, because the value ends only at a
    // quote or the end of the word.
    EXPECT_EQ(open.environment, Args{"A=1 prog"});
    EXPECT_TRUE(open.command.empty());
}

// Words that merely begin like an option are the command: no option takes
// its value from the rest of another word.
TEST(CommandRunner, WordsThatOnlyBeginLikeAnOptionStartTheCommand) {
    struct Case { Args args; Args command; };
    // An option needs the exact word, or its letters followed directly by a double quote. So "-e"
    // alone is no option even when the next word starts with a quote, and "-s" is taken before
    // "-silent" ends the options.
    const Case cases[] = {
        {{"-exec", "x"}, {"-exec", "x"}},
        {{"-eA=1", "prog"}, {"-eA=1", "prog"}},
        {{"-jvm", "prog"}, {"-jvm", "prog"}},
        {{"-j/opt/jdk", "prog"}, {"-j/opt/jdk", "prog"}},
        {{"-cs", "prog"}, {"-cs", "prog"}},
        {{"-s", "-silent"}, {"-silent"}},
        {{"-e", "\"A=1\"", "prog"}, {"-e", "\"A=1\"", "prog"}},
    };
    for (const Case& c : cases) {
        CommandRunner::Request r = CommandRunner::parse(c.args);
        EXPECT_EQ(r.command, c.command) << c.args.front();
        // Reading must leave no trace of a rejected word, or the command would run with a changed
        // environment.
        EXPECT_TRUE(r.environment.empty()) << c.args.front();
        EXPECT_FALSE(r.javaHome) << c.args.front();
        EXPECT_FALSE(r.debugRun) << c.args.front();
    }
}

TEST(CommandRunner, CommandVectors) {
    struct Case { Args args; Args argv; };
    // The "--" keeps cp from reading a file name such as "-x" as an option. COPY must be the whole
    // word, so "copyfiles" stays an ordinary program.
    const Case cases[] = {
        {{"ls", "-l", "a b"}, {"ls", "-l", "a b"}},
        {{"copy", "a b", "c"}, {"cp", "--", "a b", "c"}},
        {{"-s", "COPY", "-x", "c"}, {"cp", "--", "-x", "c"}},
        {{"copyfiles", "a"}, {"copyfiles", "a"}},
        // A shell start keeps every argument as it is.
        {{"-s", "echo", "hi", ">", "f"}, {"echo", "hi", ">", "f"}},
        {{"-s", "prog", "a b", "$(x); y"}, {"prog", "a b", "$(x); y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandRunner::commandVector(CommandRunner::parse(c.args)), c.argv) << c.args.front();
}

TEST(CommandRunner, AttribForms) {
    struct Case { Args args; std::optional<std::string> file; };
    // An empty text and nullopt mean different things. "attrib -r" is still the runner's own
    // command with no file to change, so hostrun ends with 0; nullopt lets the words run as an
    // ordinary command, as "+r" and "-rf" do.
    const Case cases[] = {
        {{"ATTRIB", "-r", "my file"}, "my file"},
        {{"attrib", "-R", "", "", "f"}, "f"},
        {{"attrib", "-r"}, ""},
        {{"attrib", "+r", "f"}, std::nullopt},
        {{"ATTRIB", "-rf"}, std::nullopt},
        {{"ATTRIBUTES", "-r", "f"}, std::nullopt},
        {{"attrib"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandRunner::attribFile(CommandRunner::parse(c.args)), c.file);
}

} // namespace
} // namespace tarnel::launchers
