// toolrun as a program: a Java tool stand-in started through it, and the
// probe program as a VM that records what it was given.
#include "launchers/toolrun/ToolLauncher.h"

#include "LaunchTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnel::launchers {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::readLines;
using test::runWithEnvironment;
using Lines = std::vector<std::string>;

// Path of the installed toolrun, supplied as a macro; its folder is what the launcher should
// report as -exepath and put before quib.jar.
const std::string kInstalled = TOOLRUN_INSTALLED;
const std::string kToolDir = fs::path(kInstalled).parent_path().string();

class Toolrun : public ::testing::Test {
protected:
    std::string out() const { return scratch_.file("out.txt"); }
    // Holds the output file and, where a test needs them, the links and response files of that
    // test.
    test::ScratchFolder scratch_;
};

TEST_F(Toolrun, StartsTheJavaCompilerWithItsArgumentsVerbatim) {
    // The last list names variables that must be absent, so that settings of the surrounding shell
    // cannot change the command.
    int code = runWithEnvironment({kInstalled, "hello world", "x\"y", "-flag", "a\\b"},
                                  {"TOOL_OUT=" + out(), "TOOL_EXIT=3", "CLASSPATH=/nowhere"}, {"QUIB_VM", "QUIB_OPTIONS"});
    // The code set through TOOL_EXIT must come back unchanged through the launcher.
    EXPECT_EQ(code, 3);
    Lines lines = readLines(out());
    ASSERT_GE(lines.size(), 2u) << readFile(out());
    EXPECT_EQ(lines[0], "tool=compiler");
    EXPECT_EQ(lines[1].rfind("classpath=" + kToolDir + "/quib.jar:", 0), 0u) << lines[1];
    // The JDK's folder differs between machines, so only the end of the class path is compared.
    EXPECT_TRUE(lines[1].ends_with("/lib/tools.jar")) << lines[1];
    // -exepath stands before the user's arguments because compiler options are added first.
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
              (Lines{"arg=-exepath=" + kToolDir, "arg=hello world", "arg=x\"y", "arg=-flag", "arg=a\\b"}));
}

TEST_F(Toolrun, ToolWordSelectsTheTool) {
    int code = runWithEnvironment({kInstalled, "-MODDUMP", "sample-module"}, {"TOOL_OUT=" + out()}, {"QUIB_VM"});
    EXPECT_EQ(code, 0);
    Lines lines = readLines(out());
    // Tool, class path and one argument: -exepath is given to the compiler only.
    ASSERT_EQ(lines.size(), 3u) << readFile(out());
    EXPECT_EQ(lines[0], "tool=moddump");
    EXPECT_EQ(lines[2], "arg=sample-module");
}

TEST_F(Toolrun, StartedByNameAlongThePathItFindsTheArchiveBesideItself) {
    // Once by its install folder on PATH, once by a link in another folder
    // on PATH: either way the shell starts it by name alone. "java" is the
    // probe, found in the scratch folder.
    const std::string links = scratch_.file("links");
    fs::create_directories(links);
    // /proc/self/exe names the file the link leads to, so this start must also give kToolDir and
    // not the links folder.
    fs::create_symlink(kInstalled, links + "/toolrun");
    fs::create_symlink(PROBE_BINARY, scratch_.file("java"));
    for (const std::string& folder : {kToolDir, links}) {
        // exec replaces the shell, so the exit code is that of toolrun. The scratch folder comes
        // before the system folders, which makes the probe win over a java installed there.
        int code = runWithEnvironment({"/bin/sh", "-c", "exec toolrun sample-input"},
                                      {"PATH=" + folder + ":" + scratch_.path().string() + ":/usr/bin:/bin",
                                       "PROBE_OUT=" + out()},
                                      {"QUIB_VM", "QUIB_OPTIONS"});
        EXPECT_EQ(code, 0) << folder;
        Lines lines = readLines(out());
        // -Xmx256m, -classpath, its value, the main class, -exepath and the argument; the word
        // java itself is not recorded.
        ASSERT_EQ(lines.size(), 6u) << readFile(out());
        EXPECT_EQ(lines[2].rfind("arg=" + kToolDir + "/quib.jar:", 0), 0u) << folder << ": " << lines[2];
        EXPECT_EQ(lines[4], "arg=-exepath=" + kToolDir) << folder;
        EXPECT_EQ(lines[5], "arg=sample-input") << folder;
    }
}

TEST_F(Toolrun, ManyArgumentsForAnotherVmTravelInAResponseFile) {
    std::vector<std::string> argv = {kInstalled};
    // Eleven here and one with a blank make 12, above the threshold of 10.
    for (int i = 0; i < 11; ++i)
        argv.push_back("arg" + std::to_string(i));
    argv.push_back("with blank");
    int code = runWithEnvironment(argv,
                                  {"QUIB_VM=" + std::string(PROBE_BINARY) + " -Xfoo", "PROBE_OUT=" + out(),
                                   "TMPDIR=" + scratch_.path().string(), "PROBE_EXIT=5"});
    EXPECT_EQ(code, 5);
    Lines lines = readLines(out());
    ASSERT_GE(lines.size(), 7u) << readFile(out());
    // lines[2], the class path, is compared with itself because it depends on the machine's JDK.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
              (Lines{"arg=-Xfoo", "arg=-classpath", lines[2], "arg=" + std::string(ToolLauncher::kCompilerClass),
                     "arg=-exepath=" + kToolDir, "arg=-noloadtool"}));
    const std::string prefix = "arg=@" + scratch_.path().string() + "/quib_";
    EXPECT_EQ(lines[6].rfind(prefix, 0), 0u) << lines[6];
    // The probe lists the file's contents after its arguments; file=present shows that the file
    // still existed while the VM ran.
    Lines expected = {"file=present"};
    for (int i = 0; i < 11; ++i)
        expected.push_back("line=arg" + std::to_string(i));
    expected.push_back("line=\"with blank\"");
    EXPECT_EQ(Lines(lines.begin() + 7, lines.end()), expected);
    // substr(5) cuts off "arg=@" and leaves the file name.
    EXPECT_FALSE(fs::exists(lines[6].substr(5))) << "the response file stays behind";
}

TEST_F(Toolrun, PlainJavaVmGetsManyArgumentsDirectly) {
    // "java" as the VM word: found along a PATH whose "java" is the probe.
    fs::create_symlink(PROBE_BINARY, scratch_.file("java"));
    std::vector<std::string> argv = {kInstalled};
    for (int i = 0; i < 12; ++i)
        argv.push_back("a" + std::to_string(i));
    int code = runWithEnvironment(argv, {"PATH=" + scratch_.path().string(), "PROBE_OUT=" + out()}, {"QUIB_VM"});
    EXPECT_EQ(code, 0);
    Lines lines = readLines(out());
    // Five words precede the arguments: -Xmx256m, -classpath, its value, the main class and
    // -exepath. No -noloadtool is added for plain java.
    ASSERT_EQ(lines.size(), 5u + 12u) << readFile(out());
    EXPECT_EQ(lines.back(), "arg=a11");
}

TEST_F(Toolrun, ClasspathIsRemovedFromTheVmsEnvironment) {
    int code = runWithEnvironment({kInstalled, "x"},
                                  {"QUIB_VM=" + std::string(PROBE_BINARY), "PROBE_OUT=" + out(),
                                   "PROBE_ENV=CLASSPATH,HOME", "CLASSPATH=/somewhere", "HOME=/home/probe"});
    EXPECT_EQ(code, 0);
    Lines lines = readLines(out());
    ASSERT_GE(lines.size(), 2u);
    // HOME shows that the removal leaves other variables in place.
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"env CLASSPATH unset", "env HOME=/home/probe"}));
}

TEST_F(Toolrun, ExitCodes) {
    struct Case { const char* what; std::vector<std::string> set; int code; };
    const std::string probe = PROBE_BINARY;
    // An exit status holds 8 bits, so -1 arrives as 255 and is turned into 1, the same code as for
    // a VM that cannot start.
    const Case cases[] = {
        {"VM's own code", {"QUIB_VM=" + probe, "PROBE_EXIT=7"}, 7},
        {"VM ending with -1", {"QUIB_VM=" + probe, "PROBE_EXIT=-1"}, 1},
        {"VM not found", {"QUIB_VM=tarnel-no-such-vm -X"}, 1},
        {"empty VM", {"QUIB_VM="}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runWithEnvironment({kInstalled, "x"}, c.set), c.code) << c.what;
}

TEST_F(Toolrun, DebuggingRunsJswatWithTheArgumentsInAResponseFile) {
    // "java" along PATH is the probe, standing in for the JSwat session.
    fs::create_symlink(PROBE_BINARY, scratch_.file("java"));
    int code = runWithEnvironment({kInstalled, "-jswat", "lister", "one", "two words"},
                                  {"PATH=" + scratch_.path().string(), "PROBE_OUT=" + out(), "JAVA_HOME=/opt/jdk",
                                   "KOV_VASK_DIR=/opt/vask", "TMPDIR=" + scratch_.path().string()});
    EXPECT_EQ(code, 0);
    Lines lines = readLines(out());
    // Six VM words after java, then -classpath, its value, the main class and the @ argument make
    // ten; the probe adds file=present and two file lines.
    ASSERT_EQ(lines.size(), 13u) << readFile(out());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
              (Lines{"arg=-Xmx256m", "arg=-Djava.ext.dirs=/opt/jdk/lib", "arg=-jar",
                     "arg=/opt/vask/tools/jswat/jswat.jar", "arg=load", "arg=-Xmx256m"}));
    EXPECT_EQ(lines[6], "arg=-classpath");
    EXPECT_EQ(lines[8], "arg=net.kov.quib.tools.Lister");
    EXPECT_EQ(lines[9].rfind("arg=@" + scratch_.path().string() + "/quib_", 0), 0u) << lines[9];
    EXPECT_EQ(Lines(lines.begin() + 10, lines.end()), (Lines{"file=present", "line=one", "line=\"two words\""}));
    EXPECT_FALSE(fs::exists(lines[9].substr(5))) << "the response file stays behind";
}

TEST_F(Toolrun, DebuggingWithoutJavaHomeSaysSoAndFails) {
    // The shell receives toolrun as $0 and the output file as $1, so neither path is pasted into
    // the script text.
    int code = runWithEnvironment({"/bin/sh", "-c", "exec \"$0\" -jswat > \"$1\"", kInstalled, out()}, {},
                                  {"JAVA_HOME", "KOV_VASK_DIR"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(readFile(out()), "JAVA_HOME environment variable not defined\n");
}

} // namespace
} // namespace tarnel::launchers
