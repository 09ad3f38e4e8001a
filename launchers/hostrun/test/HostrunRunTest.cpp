// hostrun as a program, with the probe as the command it runs.
#include "LaunchTestSupport.h"

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tarnel::launchers {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::readLines;
using Lines = std::vector<std::string>;

// The build defines both macros as the paths of the programs under test.
const std::string kHostrun = HOSTRUN_BINARY;
const std::string kProbe = PROBE_BINARY;

// Runs the real hostrun binary in a private home folder and lets the probe record what reached it.
// GoogleTest makes a new fixture object for each test, so neither the record nor the registry
// carries over between tests.
class Hostrun : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(scratch_.path() / "home"); }
    std::string out() const { return scratch_.file("out.txt"); }
    // Runs hostrun with HOME in the scratch folder (its own registry).
    int run(std::vector<std::string> args, std::vector<std::string> set = {}) {
        args.insert(args.begin(), kHostrun);
        // Added after the caller's entries, these replace an entry of the same name, because the
        // last one in `set` wins.
        set.push_back("HOME=" + scratch_.file("home"));
        set.push_back("PROBE_OUT=" + out());
        return test::runWithEnvironment(args, set);
    }
    void writeRegistryJavaHome(const std::string& folder) {
        // This path lies below the HOME that run() sets, which is where hostrun finds its
        // registry. Key and value name must match kJavaHomeKey and kJavaHomeValue.
        platform::Registry registry(scratch_.path() / "home/net/kov/tarnel/registry.conf");
        registry.writeText("HKEY_LOCAL_MACHINE/SOFTWARE/JavaSoft/Java Development Kit/1.4", "JavaHome", folder);
    }
    test::ScratchFolder scratch_;
};

TEST_F(Hostrun, RunsTheCommandWithItsArgumentsAndReturnsItsExitCode) {
    // A shell would strip the quotes, expand $HOME and split at the semicolon; the record must
    // show the words untouched.
    EXPECT_EQ(run({kProbe, "a b", "\"q\"", "$HOME;x"}, {"PROBE_EXIT=7"}), 7);
    EXPECT_EQ(readLines(out()), (Lines{"arg=a b", "arg=\"q\"", "arg=$HOME;x"}));
    EXPECT_EQ(run({"-c", kProbe}, {"PROBE_EXIT=4"}), 4) << "debug-run waits for the exit code";
}

TEST_F(Hostrun, MissingCommandReportsTheLineAndEndsWithMinusOne) {
    std::string err = scratch_.file("err.txt");
    // The shell is here only to send standard error to a file: "$0" is hostrun and "$1" the file.
    // With exec, hostrun replaces the shell, so the status is its own.
    int code = test::runWithEnvironment(
        {"/bin/sh", "-c", "exec \"$0\" tarnel-no-such-cmd arg 2>\"$1\"", kHostrun, err}, {});
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(code, 255);
    EXPECT_EQ(readFile(err), "tarnel-no-such-cmd arg: No such file or directory\n");
    EXPECT_EQ(run({}), 255) << "an empty command line";
}

TEST_F(Hostrun, EnvironmentOptionsReachTheCommand) {
    // The second option has no closing quote, so its value runs to the end of the word, blank
    // included.
    EXPECT_EQ(run({"-e\"FIRST=one\"", "-e\"SECOND=two words", kProbe}, {"PROBE_ENV=FIRST,SECOND"}), 0);
    EXPECT_EQ(readLines(out()), (Lines{"env FIRST=one", "env SECOND=two words"}));
}

TEST_F(Hostrun, JavaHomeComesFirstOnThePath) {
    struct Case { const char* what; std::vector<std::string> options; const char* registry; std::string path; };
    // The first case sets both sources with different folders, so the result shows that -j wins
    // over the registry.
    const Case cases[] = {
        {"-j option, registry not read", {"-j\"/opt/jdk-j\""}, "/opt/jdk-reg", "/opt/jdk-j/bin:/usr/bin:/bin"},
        {"registry value", {}, "/opt/jdk-reg", "/opt/jdk-reg/bin:/usr/bin:/bin"},
        {"neither", {}, nullptr, "/usr/bin:/bin"},
    };
    for (const Case& c : cases) {
        // Clears the registry of the case before; otherwise "neither" would still find a Java
        // home.
        fs::remove_all(scratch_.path() / "home/net");
        if (c.registry)
            writeRegistryJavaHome(c.registry);
        std::vector<std::string> args = c.options;
        args.push_back(kProbe);
        // The probe is started by its full path, so this PATH can be short and fixed without
        // affecting whether it is found.
        EXPECT_EQ(run(args, {"PROBE_ENV=PATH", "PATH=/usr/bin:/bin"}), 0) << c.what;
        EXPECT_EQ(readLines(out()), Lines{"env PATH=" + c.path}) << c.what;
    }
}

TEST_F(Hostrun, JavaHomeWithoutAnOldPathAddsNoEmptyEntry) {
    // hostrun is started by full path; PATH is unset, so only the JDK folder is searched.
    fs::create_directories(scratch_.path() / "jdk/bin");
    // The link gives the probe a bare name that exists only in the JDK folder, so starting it
    // proves that the new PATH is used for the search.
    fs::create_symlink(kProbe, scratch_.file("jdk/bin/probe"));
    std::vector<std::string> env = {"PROBE_OUT=" + out(), "PROBE_ENV=PATH", "HOME=" + scratch_.file("home")};
    int code = test::runWithEnvironment({kHostrun, "-j\"" + scratch_.file("jdk") + "\"", "probe"}, env, {"PATH"});
    EXPECT_EQ(code, 0);
    // A trailing ':' here would be an empty entry, which the system's search takes as the current
    // folder.
    EXPECT_EQ(readLines(out()), Lines{"env PATH=" + scratch_.file("jdk") + "/bin"});
}

TEST_F(Hostrun, AttribClearsReadOnlyAndStartsNothing) {
    std::string file = scratch_.file("read only.txt");
    std::ofstream(file) << "x";
    // The mode starts as 0440, and adding the owner's write bit must give 0640 with the group's
    // bits kept.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    // The empty word is skipped, so the file name is the path alone, with no leading blank.
    EXPECT_EQ(run({"attrib", "-R", "", file}), 0);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(run({"ATTRIB", "-r", scratch_.file("absent")}), 0) << "exit code 0 whatever the outcome";
}

TEST_F(Hostrun, CopyCopiesWithoutAShell) {
    // If a shell read this name, it would run "touch injected" and leave a file in the current
    // folder.
    std::string from = scratch_.file("from; touch injected");
    std::ofstream(from) << "content";
    EXPECT_EQ(run({"COPY", from, scratch_.file("to")}), 0);
    EXPECT_EQ(readFile(scratch_.file("to")), "content");
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_NE(run({"copy", scratch_.file("absent"), scratch_.file("to2")}), 0);
    // COPY is waited for even with "-s", but cp's failure is then replaced by 0.
    EXPECT_EQ(run({"-s", "copy", scratch_.file("absent"), scratch_.file("to2")}), 0) << "shell start reports 0";
}

TEST_F(Hostrun, ShellStartRunsTheCommandDetachedWithItsArgumentsAsGiven) {
    // The command's own exit code is not reported.
    EXPECT_EQ(run({"-s", kProbe, "two words", "x; y", "$HOME"}, {"PROBE_EXIT=9"}), 0);
    const Lines expected = {"arg=two words", "arg=x; y", "arg=$HOME"};
    bool written = false;
    // hostrun returns without waiting, so the record may be absent or half written at first. The
    // loop compares the whole record and gives up after 1000 waits of 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !written; ++i) {
        written = readLines(out()) == expected;
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reads once more, so that a timeout reports the lines that did arrive.
    EXPECT_EQ(readLines(out()), expected);
}

TEST_F(Hostrun, TonesEndWithZero) {
    // A tone ends the run before any command is looked at. "handsome" passes as "hand", since only
    // the first ten characters of the line count.
    for (const char* form : {"beep", "asterisk", "exclamation", "HAND", "handsome", "question"})
        EXPECT_EQ(run({"-tone", form}), 0) << form;
}

} // namespace
} // namespace tarnel::launchers
