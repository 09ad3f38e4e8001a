/*
 * Checks command building without starting a VM: FakeHost answers variable, path and link lookups
 * from maps, and the tests compare the resulting argument vector. The cases cover tool words,
 * compiler options, debugging, the fallbacks for the install folder and the choice of a response
 * file. Unless a test sets executablePath itself, the install folder comes from the first
 * argument.
 */
#include "launchers/toolrun/ToolLauncher.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarnel::launchers {
namespace {

// A host with a fixed environment and PATH contents.
struct FakeHost {
    std::map<std::string, std::string> variables;
    // By default javac is found through a link, so a class path under /opt/jdk shows that realPath
    // was applied.
    std::map<std::string, std::string> onPath = {{"javac", "/usr/bin/javac"}};
    std::map<std::string, std::string> links = {{"/usr/bin/javac", "/opt/jdk/bin/javac"}};
    std::ostringstream messages;

    // The callbacks capture this and messages is passed by address, so the FakeHost must outlive
    // the Host. executablePath stays empty, which makes buildToolCommand fall back on args[0].
    ToolLauncher::Host host() {
        ToolLauncher::Host h;
        h.getVariable = [this](std::string_view n) -> std::optional<std::string> {
            auto it = variables.find(std::string(n));
            return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        h.findOnPath = [this](std::string_view n) {
            auto it = onPath.find(std::string(n));
            return it == onPath.end() ? std::string() : it->second;
        };
        h.realPath = [this](const std::string& p) {
            auto it = links.find(p);
            return it == links.end() ? p : it->second;
        };
        h.messages = &messages;
        return h;
    }
};

using Args = std::vector<std::string>;
// The first part comes from the folder of "/opt/kov/toolrun", the second from "/usr/bin/javac"
// resolved to "/opt/jdk/bin/javac" and taken up two levels.
const std::string kClassPath = "/opt/kov/quib.jar:/opt/jdk/lib/tools.jar";

TEST(ToolLauncher, BuildsTheVmCommandLine) {
    struct Case {
        const char* what;
        Args args;
        std::map<std::string, std::string> variables;
        Args expected;
        // Arguments expected from firstToolArgument on; options such as -exepath do not count.
        std::size_t toolArgs;
    };
    const std::string compiler(ToolLauncher::kCompilerClass);
    // Double blanks in QUIB_VM and QUIB_OPTIONS check that no empty words arise, and the blank in
    // KOV_VASK_DIR that the jar path stays one argument.
    const Case cases[] = {
        {"no arguments", {"/opt/kov/toolrun"}, {},
         {"java", "-Xmx256m", "-classpath", kClassPath, compiler, "-exepath=/opt/kov"}, 0},
        {"arguments go verbatim to the compiler", {"/opt/kov/toolrun", "a b", "\"q\"", "c\\d"}, {},
         {"java", "-Xmx256m", "-classpath", kClassPath, compiler, "-exepath=/opt/kov", "a b", "\"q\"", "c\\d"}, 3},
        {"a tool word is not passed on", {"/opt/kov/toolrun", "moddump", "sample-input"}, {},
         {"java", "-Xmx256m", "-classpath", kClassPath, "net.kov.quib.tools.ModDump", "sample-input"}, 1},
        {"leading dash and letter case", {"/opt/kov/toolrun", "-ModDump", "sample-input"}, {},
         {"java", "-Xmx256m", "-classpath", kClassPath, "net.kov.quib.tools.ModDump", "sample-input"}, 1},
        {"two dashes are no tool word", {"/opt/kov/toolrun", "--moddump"}, {},
         {"java", "-Xmx256m", "-classpath", kClassPath, compiler, "-exepath=/opt/kov", "--moddump"}, 1},
        {"QUIB_VM and QUIB_OPTIONS", {"/opt/kov/toolrun", "app-source"},
         {{"QUIB_VM", "/opt/vm/bin/jvm  -Xmx1g"}, {"QUIB_OPTIONS", "-quiet  -warn"}},
         {"/opt/vm/bin/jvm", "-Xmx1g", "-classpath", kClassPath, compiler, "-quiet", "-warn",
          "-exepath=/opt/kov", "-noloadtool", "app-source"}, 1},
        {"QUIB_OPTIONS only for the compiler", {"/opt/kov/toolrun", "lister"}, {{"QUIB_OPTIONS", "-quiet"}},
         {"java", "-Xmx256m", "-classpath", kClassPath, "net.kov.quib.tools.Lister"}, 0},
        {"debugging mode", {"/opt/kov/toolrun", "-JSWAT"}, {{"JAVA_HOME", "/opt/jdk"}, {"KOV_VASK_DIR", "/opt/my vask"}},
         {"java", "-Xmx256m", "-Djava.ext.dirs=/opt/jdk/lib", "-jar", "/opt/my vask/tools/jswat/jswat.jar", "load",
          "-Xmx256m", "-classpath", kClassPath, compiler, "-exepath=/opt/kov", "-noloadtool"}, 0},
    };
    for (const Case& c : cases) {
        FakeHost fake;
        fake.variables = c.variables;
        auto command = ToolLauncher::buildToolCommand(c.args, fake.host());
        ASSERT_TRUE(command.has_value()) << c.what;
        EXPECT_EQ(command->argv, c.expected) << c.what;
        // Guards the split point as well: a wrong index would leave argv correct but move options
        // into the response file.
        EXPECT_EQ(command->argv.size() - command->firstToolArgument, c.toolArgs) << c.what;
        EXPECT_EQ(fake.messages.str(), "") << c.what;
    }
}

TEST(ToolLauncher, ArchivesAndFoldersFromThePathWhenToolrunHasNoFolder) {
    FakeHost fake;
    fake.onPath = {{"quib", "/opt/quib/bin/quib"}, {"preverify", "/opt/pre/preverify"}, {"javac", "/jdk/bin/javac"}};
    // With no links, realPath returns the path unchanged.
    fake.links.clear();
    auto command = ToolLauncher::buildToolCommand({"toolrun"}, fake.host());
    ASSERT_TRUE(command);
    // Two VM words and -classpath come first, so index 3 is the class path; index 4 is the main
    // class and 5 the -exepath option.
    EXPECT_EQ(command->argv[3], "/opt/quib/bin/quib.jar:/jdk/lib/tools.jar");
    EXPECT_EQ(command->argv[5], "-exepath=/opt/pre");

    // With nothing found, both archives fall back to bare names and -exepath is left out
    // altogether.
    fake.onPath.clear();
    command = ToolLauncher::buildToolCommand({"toolrun"}, fake.host());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->argv, (Args{"java", "-Xmx256m", "-classpath", "quib.jar:tools.jar",
                                   std::string(ToolLauncher::kCompilerClass)}));
}

TEST(ToolLauncher, TheRunningExecutableTellsTheInstallFolder) {
    // Started by name along PATH, the first argument has no folder; the
    // executable's path has one.
    FakeHost fake;
    // A decoy: its folder would appear in the class path if the path lookup came before the
    // executable's own folder.
    fake.onPath["quib"] = "/elsewhere/quib";
    ToolLauncher::Host host = fake.host();
    host.executablePath = [] { return std::string("/opt/kov/toolrun"); };
    // The second form has a folder of its own, which must lose to that of the executable.
    for (const Args& args : {Args{"toolrun"}, Args{"/usr/local/bin/toolrun"}}) {
        auto command = ToolLauncher::buildToolCommand(args, host);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->argv, (Args{"java", "-Xmx256m", "-classpath", kClassPath,
                                       std::string(ToolLauncher::kCompilerClass), "-exepath=/opt/kov"}))
            << args.front();
    }
}

TEST(ToolLauncher, DebuggingNeedsBothFolders) {
    struct Case { std::map<std::string, std::string> variables; std::string message; };
    // JAVA_HOME is checked first, so with both missing only its message appears.
    const Case cases[] = {
        {{}, "JAVA_HOME environment variable not defined\n"},
        {{{"KOV_VASK_DIR", "/v"}}, "JAVA_HOME environment variable not defined\n"},
        {{{"JAVA_HOME", "/j"}}, "KOV_VASK_DIR environment variable not defined\n"},
    };
    for (const Case& c : cases) {
        FakeHost fake;
        fake.variables = c.variables;
        EXPECT_FALSE(ToolLauncher::buildToolCommand({"/t/toolrun", "-jswat", "moddump"}, fake.host()));
        EXPECT_EQ(fake.messages.str(), c.message);
    }
}

TEST(ToolLauncher, ResponseFileOnlyForOtherVmsWithManyArgumentsOrWhenDebugging) {
    struct Case { Args argv; std::size_t first; bool debugging; bool expected; };
    Args java = {"java", "-classpath", "cp", "Main"};
    Args other = {"jvm", "-classpath", "cp", "Main"};
    // Adds n tool arguments "x" behind the four leading words, hence first is 4.
    auto with = [](Args a, std::size_t n) { a.resize(a.size() + n, "x"); return a; };
    // 9 and 10 sit on either side of the threshold; plain java stays direct even with 12, and
    // debugging uses the file with none at all.
    const Case cases[] = {
        {with(java, 12), 4, false, false},
        {with(other, 9), 4, false, false},
        {with(other, 10), 4, false, true},
        {with(other, 12), 4, false, true},
        {with(java, 0), 4, true, true},
    };
    for (const Case& c : cases) {
        ToolLauncher::Command command {c.argv, c.first, c.debugging};
        EXPECT_EQ(ToolLauncher::usesResponseFile(command), c.expected) << c.argv.size() << " " << c.debugging;
    }
}

} // namespace
} // namespace tarnel::launchers
