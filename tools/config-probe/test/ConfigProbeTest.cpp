// The configuration end to end: tarnel-config runs the whole load as the
// simulator does, with a temporary home folder, and prints every option.
// Covers the precedence of the sources, the command line's forms and
// errors, settings files with includes, and saving at shutdown.
#include "platform/ChildProcess.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// searches the result fails on its expectation and not here. Binary mode keeps the bytes exactly
// as written.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the parent folders first, so a name with a subfolder such as "extra/more.conf" needs no
// preparation. The stream is a temporary that closes at the end of the statement, so the content
// is on disk before a child process starts.
void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Starts the child with this process's environment plus the extra entries, waits for it to end and
// returns what wait() reports, which the tests compare with exit codes.
int runQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
    tarnel::platform::ChildProcess::Options options;
    options.environment = tarnel::platform::ChildProcess::currentEnvironment();
    options.environment->insert(options.environment->end(), extraEnvironment.begin(), extraEnvironment.end());
    return tarnel::platform::ChildProcess::start(argv, options).wait();
}

// What one run of the probe left behind: its exit code, both output streams as text, and the
// option lines of the standard output parsed into a map by run().
struct ProbeRun {
    int code = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> values;

    // The value printed for an option; "(unset)" or "(missing)" otherwise.
    std::string operator[](const std::string& name) const {
        // Looks the name up without inserting it, so a mistyped option shows as "(missing)" in a
        // failed expectation, while "(unset)" means that the probe did print the option, without a
        // value.
        auto found = values.find(name);
        return found == values.end() ? "(missing)" : found->second;
    }
};

// A home folder, a start folder and (unless the real archive is used) a
// test archive packed from the fixture data.
class ConfigProbeTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so root_ is already valid for the path
    // helpers. The home folder comes into being as a parent of the settings folder.
    ConfigProbeTest() {
        fs::create_directories(start());
        fs::create_directories(settings());
        fs::create_directories(root_ / "archive");
    }

    fs::path start() const { return root_ / "start"; }
    fs::path home() const { return root_ / "home"; }
    // The probe gets home() as HOME and reads its user files from here; the saving tests also find
    // tarnel-saved.conf in this folder after a shutdown.
    fs::path settings() const { return home() / "net/kov/tarnel"; }
    fs::path archiveFolder() const { return root_ / "archive"; }
    // Expected values are compared as text, and the probe prints folders with a closing slash, as
    // in "global::output-dir"; file names can be appended to this directly.
    std::string startText() const { return start().string() + "/"; }

    // Has to run before run() in a test that relies on the fixture, since it sets archive_. The
    // shell changes into the source folder first so that the entry names in the zip are relative
    // to it. The word "sh" after the script fills $0, which makes the source $1 and the archive
    // $2.
    void packFixture(const std::string& source = TARNEL_PROBE_FIXTURE) {
        archive_ = (archiveFolder() / "tarnel.dat").string();
        ASSERT_EQ(runQuietly({"sh", "-c", "cd \"$1\" && zip -q -r -X -D \"$2\" .", "sh", source, archive_}), 0);
    }
    // With archive_ empty, run() does not add TARNEL_DATA_ARCHIVE to the environment, so the probe
    // is left to its own choice of archive.
    void useRealArchive() { archive_.clear(); }

    // Runs the probe once in a new process and parses its output. Home and start folder stay the
    // same between the calls of one test, so what an earlier run saved is there for the next; only
    // the two output files are overwritten.
    ProbeRun run(const std::vector<std::string>& arguments) {
        // The script's $0 is the path prefix of the output files and $1 the start folder. After
        // the shift, "$@" is the probe and its arguments, passed on word by word, so spaces, '<'
        // and '&' in them are not interpreted by the shell. Because of exec the exit code is the
        // probe's own.
        std::vector<std::string> argv{"sh", "-c", "cd \"$1\" && shift && exec \"$@\" >\"$0.out\" 2>\"$0.err\"",
                                      (root_ / "run").string(), start().string(), TARNEL_CONFIG_PROBE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment{"HOME=" + home().string()};
        if (!archive_.empty()) {
            environment.push_back("TARNEL_DATA_ARCHIVE=" + archive_);
        }
        ProbeRun result;
        result.code = runQuietly(argv, environment);
        result.out = readFile(root_ / "run.out");
        result.err = readFile(root_ / "run.err");
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            std::size_t equals = line.find('=');
            // The suffix " (unset)" is 8 characters long, and the size must exceed 8 so that a
            // name remains in front of it: "profile::device::band (unset)" gives the key
            // "profile::device::band".
            if (line.size() > 8 && line.compare(line.size() - 8, 8, " (unset)") == 0) {
                result.values[line.substr(0, line.size() - 8)] = "(unset)";
            } else if (equals != std::string::npos) {
                // Splits at the first '=', so a value may itself contain that character. Lines
                // that match neither form are skipped here but stay available in out.
                result.values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return result;
    }

    void userFile(const std::string& name, const std::string& content) { writeFile(settings() / name, content); }
    // Returns the bare name, which can go straight onto the command line because run() starts the
    // probe in the folder this file is written to.
    std::string commandLineFile(const std::string& name, const std::string& content) {
        writeFile(start() / name, content);
        return name;
    }

    // Must stay declared before root_: members are initialised in the order of their declaration,
    // and root_ takes its path from this one.
    tarnel::testing::TemporaryFolder folder_{"tarnel-probe-"};
    fs::path root_ = folder_.path();
    // Empty until packFixture() sets it; run() then passes no archive to the probe.
    std::string archive_;
};

// The baseline of the fixture archive. Other tests choose values that differ from these, so that a
// setting which was not applied shows up as the default.
TEST_F(ConfigProbeTest, WithoutSettingsTheDefinitionsHold) {
    packFixture();
    ProbeRun r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r["global::debug"], "false");
    EXPECT_EQ(r["global::gui"], "true");
    EXPECT_EQ(r["global::output-dir"], startText());
    EXPECT_EQ(r["global::title"], "default title");
    EXPECT_EQ(r["profile::session-name"], "tarnel");
    EXPECT_EQ(r["profile::handheld"], "alpha");
    EXPECT_EQ(r["profile::device::name"], "Alpha");
    EXPECT_EQ(r["global::note"], "from alpha") << "a profile file's global part";
    EXPECT_EQ(r["profile::radio"], "false");
    EXPECT_EQ(r["profile::device::band"], "(unset)");
    EXPECT_EQ(r["Log::show"], "false");
}

TEST_F(ConfigProbeTest, ArgumentFormsAndSettingBlocks) {
    packFixture();
    // Four forms in one command line: a value after '=', a value as the next word, the "no-"
    // prefix that turns a switch off, and a name that stands for a whole block of settings, here
    // the choice of the beta handheld.
    ProbeRun r = run({"/title=one", "-zoom", "4", "--no-flag", "/beta"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["global::title"], "one");
    EXPECT_EQ(r["global::zoom"], "4");
    EXPECT_EQ(r["global::flag"], "false");
    EXPECT_EQ(r["profile::handheld"], "beta");
    EXPECT_EQ(r["profile::device::name"], "Beta");
    EXPECT_EQ(r["profile::radio"], "true") << "set by the beta profile, selecting radio.conf";
    EXPECT_EQ(r["profile::device::band"], "gsm");

    // A separate process, so nothing of the first command line carries over. Both /big and /t set
    // an option under another name: global::zoom and global::title.
    r = run({"/big=7", "/t", "short", "/flag"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["global::zoom"], "7") << "the switch's value replaces its empty use element";
    EXPECT_EQ(r["global::title"], "short");
    EXPECT_EQ(r["global::flag"], "true");
}

TEST_F(ConfigProbeTest, CommandLineErrorsAreReportedTogether) {
    packFixture();
    ProbeRun r = run({"/bogus", "/zoom=many", "-x", "word", "/title=kept"});
    EXPECT_EQ(r.code, 2);
    // The whole text is compared, which fixes the order too: both unknown options come before the
    // bad value, although /zoom=many stands ahead of -x in the arguments. The "word" after -x gets
    // no message of its own.
    EXPECT_EQ(r.err,
              "Command Line Error:\nUnknown option: /bogus\nUnknown option: -x\nBad value \"many\" for option /zoom\n"
              "Try \"tarnel /help\" for command line help.\n");
    // One bad argument is enough to keep the probe from printing options, even though /title=kept
    // is valid.
    EXPECT_EQ(r.out, "");
}

TEST_F(ConfigProbeTest, CommandLineFileBeatsTheUserFolderInTheGlobalPass) {
    packFixture();
    // Both files set the same two options to different values, so each result tells which file
    // won. The handheld is written as an element nested in <profile>, unlike in the next test,
    // where the full name leads to another outcome.
    userFile("tarnel-saved.conf", "<c><global::title>user</global::title><profile><handheld>alpha</handheld>"
                                  "</profile></c>");
    std::string file = commandLineFile("mine.conf", "<c><global::title>command line file</global::title>"
                                                    "<profile><handheld>beta</handheld></profile></c>");
    ProbeRun r = run({"/config", file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["global::title"], "command line file");
    EXPECT_EQ(r["profile::handheld"], "beta");
    EXPECT_EQ(r["profile::device::name"], "Beta");
    EXPECT_EQ(r["global::config-files::{anon1}"], startText() + "mine.conf") << "relative to the working folder";
}

TEST_F(ConfigProbeTest, FullProfileNamesChooseProfilesByTheStateOfTheProfilePass) {
    packFixture();
    // The two files disagree on purpose. The profile files are picked while the handheld is beta,
    // and alpha is applied only afterwards, so the run ends with the handheld alpha and the device
    // name "Beta".
    userFile("tarnel-saved.conf", "<c><profile::handheld>beta</profile::handheld></c>");
    std::string file = commandLineFile("mine.conf", "<c><profile::handheld>alpha</profile::handheld></c>");
    ProbeRun r = run({"/c=" + file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["profile::handheld"], "alpha") << "the module pass applies it again, first document last";
    EXPECT_EQ(r["profile::device::name"], "Beta") << "the profile files were chosen with the user file's value";
}

TEST_F(ConfigProbeTest, CommandLineNamesAndFullNamesInFilesAgainstTheCommandLine) {
    packFixture();
    // Four runs compare spellings against the command line. The short <title> and the nested
    // <profile><handheld> lose to an argument, while the full names global::title and
    // profile::handheld override it.
    std::string byName = commandLineFile("name.conf", "<c><title>file</title></c>");
    ProbeRun r = run({"/c=" + byName, "/title=command line"});
    EXPECT_EQ(r["global::title"], "command line");

    std::string byFullName = commandLineFile("full.conf", "<c><global::title>file</global::title></c>");
    r = run({"/c=" + byFullName, "/title=command line"});
    EXPECT_EQ(r["global::title"], "file");

    std::string group = commandLineFile("group.conf", "<c><profile><handheld>beta</handheld></profile></c>");
    r = run({"/c=" + group, "/handheld=alpha"});
    EXPECT_EQ(r["profile::handheld"], "alpha");
    std::string full = commandLineFile("profile.conf", "<c><profile::handheld>beta</profile::handheld></c>");
    r = run({"/c=" + full, "/handheld=alpha"});
    EXPECT_EQ(r["profile::handheld"], "beta");
}

TEST_F(ConfigProbeTest, SessionFilesRankBetweenTheCommandLineAndTheUserFiles) {
    packFixture();
    userFile("tarnel-a.conf", "<c><global::title>user</global::title><global::note>user note</global::note></c>");
    userFile("s1-a.conf", "<c><global::title>session</global::title></c>");
    // The session file already exists at this point, so the value "user" shows that it was left
    // alone, not that it was absent.
    EXPECT_EQ(run({})["global::title"], "user") << "the default session reads no session files";
    ProbeRun r = run({"/session=s1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["global::title"], "session");
    // The session file says nothing about the note, so the user file's value shows through; it
    // replaces "from alpha", the value without settings.
    EXPECT_EQ(r["global::note"], "user note");
    std::string file = commandLineFile("mine.conf", "<c><global::title>command line file</global::title></c>");
    EXPECT_EQ(run({"/session=s1", "/c=" + file})["global::title"], "command line file");
}

TEST_F(ConfigProbeTest, FilesBesideTheArchiveAndIncludesInTheUserFolder) {
    packFixture();
    writeFile(archiveFolder() / "tarnel-site.conf", "<c><global::note>beside the archive</global::note>"
                                                    "<global::title>site</global::title></c>");
    // The zoom is set both here and in the included file, the title only in the included file and
    // in the one beside the archive. Each pair of values therefore settles one question of rank.
    userFile("tarnel-a.conf", "<c><include>extra/more.conf</include><global::zoom>2</global::zoom></c>");
    userFile("extra/more.conf", "<c><global::title>included</global::title><global::zoom>9</global::zoom></c>");
    ProbeRun r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["global::note"], "beside the archive") << "ranks before the profile files";
    EXPECT_EQ(r["global::title"], "included") << "the include was loaded before the archive folder's files";
    EXPECT_EQ(r["global::zoom"], "2") << "an include ranks after the file that includes it";
}

TEST_F(ConfigProbeTest, ProblemsInFilesAreWarningsOrSilence) {
    packFixture();
    userFile("tarnel-broken.conf", "<c><unclosed></c>");
    userFile("tarnel-quiet.conf", "<c><global::nothing>1</global::nothing><global::zoom>lots</global::zoom></c>");
    ProbeRun r = run({"/c=missing.conf"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing all of the error output also proves that the malformed user file and the unknown
    // option and bad number in the other one raise no message.
    EXPECT_EQ(r.err, "Warning:\nCould not find the specified settings file, " + startText() + "missing.conf\n");

    std::string file = commandLineFile("mine.conf", "<c>\n<global::nothing>1</global::nothing>\n"
                                                    "<global::title>after</global::title></c>");
    r = run({"/c=" + file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Warning:\nCould not find option \"global::nothing\". at\n" + startText() + "mine.conf:1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r["global::title"], "after") << "the following nodes are still applied";
    // The user file with the value "lots" is still in place; the text is no number, so the zoom
    // keeps its default of 1.
    EXPECT_EQ(r["global::zoom"], "1");
}

TEST_F(ConfigProbeTest, ASettingsFileNestedTooDeeplyIsRefusedByName) {
    packFixture();
    // 200,000 nested elements in the settings folder once ended every start
    // with a crash.
    std::string deep = "<c>";
    // Opening and closing tags are balanced, so depth is the only thing wrong with the file. It
    // comes to about 1.4 million characters: 200,000 times 3 for the opening tags and 200,000
    // times 4 for the closing ones.
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 200000; ++i) {
        deep += "</a>";
    }
    userFile("tarnel-nested-too-deeply.conf", deep + "</c>");
    // A second, sound file in the same folder shows that the refusal costs only the nested file
    // and not the rest of the load.
    userFile("tarnel-fine.conf", "<c><global::title>still read</global::title></c>");
    ProbeRun r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Warning:\nXML parsing error: 'elements nested too deeply' at\n" +
                         (settings() / "tarnel-nested-too-deeply.conf").string() + ":1\n");
    EXPECT_EQ(r["global::title"], "still read");
}

TEST_F(ConfigProbeTest, AnUnknownProfileNameEndsTheStartUp) {
    packFixture();
    // An unknown global:: name in a user file is passed over in silence, but an unknown profile::
    // name stops the load with code 1. Command line errors give code 2.
    userFile("tarnel-a.conf", "<c><profile::nothing>1</profile::nothing></c>");
    ProbeRun r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Startup Error:\nError loading configuration:\nCould not find option \"profile::nothing\".\n");
}

TEST_F(ConfigProbeTest, SessionNamesThatCannotNameFilesAreRefused) {
    packFixture();
    // The session name becomes the start of file names such as "lab-saved.conf", so path
    // separators, a leading dot and a wildcard are refused. A dot inside the name is fine, as the
    // last run shows.
    for (const std::string name : {"../up", "a/b", ".hidden", "a*"}) {
        ProbeRun r = run({"/session=" + name});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_NE(r.err.find("The session name \"" + name + "\" is not valid"), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"/session=lab-2.x_y"}).code, 0);
}

TEST_F(ConfigProbeTest, ChangedSavedOptionsLoadBackOnTheNextRun) {
    packFixture();
    // The words after @shutdown are full option names with values, changed before the probe saves.
    // The title holds spaces and XML characters to exercise the escaping on the way out and back
    // in.
    ProbeRun r = run({"@shutdown", "global::title=a <new> & title", "global::zoom=3", "global::flag=true",
                 "Log::show=true", "global::note=not saved"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string saved = readFile(settings() / "tarnel-saved.conf");
    EXPECT_NE(saved.find("<tarnel-configuration>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<global::title>a &lt;new&gt; &amp; title</global::title>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("note"), std::string::npos);
    // A backup is expected only when the earlier file could not be parsed, which
    // ABrokenSavedFileIsKeptAsABackup covers.
    EXPECT_FALSE(fs::exists(settings() / "tarnel-saved.conf.bak"));

    r = run({});
    EXPECT_EQ(r["global::title"], "a <new> & title");
    EXPECT_EQ(r["global::zoom"], "3");
    EXPECT_EQ(r["global::flag"], "true");
    EXPECT_EQ(r["Log::show"], "true");
    EXPECT_EQ(r["global::note"], "from alpha");
}

TEST_F(ConfigProbeTest, ANamedSessionKeepsItsOwnScope) {
    packFixture();
    // The three options differ in where they are saved: title and flag go to the user's file even
    // in a named session, the zoom to the session's own file.
    ASSERT_EQ(run({"/session=lab", "@shutdown", "global::title=user scope", "global::zoom=5", "global::flag=true"})
                  .code,
              0);
    const std::string user = readFile(settings() / "tarnel-saved.conf");
    const std::string session = readFile(settings() / "lab-saved.conf");
    EXPECT_NE(user.find("global::title"), std::string::npos);
    EXPECT_EQ(user.find("global::zoom"), std::string::npos);
    EXPECT_NE(user.find("global::flag"), std::string::npos);
    EXPECT_NE(session.find("global::zoom"), std::string::npos);
    EXPECT_EQ(session.find("global::title"), std::string::npos);
    // Without the session the zoom is back at its default, since only lab-saved.conf holds the 5.
    EXPECT_EQ(run({})["global::zoom"], "1");
    EXPECT_EQ(run({"/session=lab"})["global::zoom"], "5");
}

TEST_F(ConfigProbeTest, ABrokenSavedFileIsKeptAsABackup) {
    packFixture();
    userFile("tarnel-saved.conf", "<tarnel-configuration><global::title>x</oops>");
    ProbeRun r = run({"@shutdown", "global::title=fresh"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The printed values are those of the load: "fresh" is assigned for the shutdown and appears
    // only in the next run.
    EXPECT_EQ(r["global::title"], "default title") << "the broken file was skipped silently";
    EXPECT_EQ(readFile(settings() / "tarnel-saved.conf.bak"), "<tarnel-configuration><global::title>x</oops>");
    EXPECT_EQ(run({})["global::title"], "fresh");
}

TEST_F(ConfigProbeTest, HelpPagesOfTheSimulatorsArchiveNameEveryDefinedName) {
    useRealArchive();
    ProbeRun index = run({"/help"});
    ASSERT_EQ(index.code, 0) << index.err;
    const std::string definitions = readFile(fs::path(TARNEL_REAL_DATA) / "etc/command-line.conf");
    // [\s\S] is used because '.' does not match a line break in this regex grammar, and the lazy
    // *? ends each match at the nearest closing tag.
    std::regex category("<category name=\"([^\"]+)\">([\\s\\S]*?)</category>");
    std::regex option("<option name=\"([^\"]+)\"");
    std::size_t names = 0;
    // The default-constructed iterator serves as the end of both loops. Regex iterators refer into
    // the string they search, so definitions and body have to be named variables that outlive
    // them.
    for (std::sregex_iterator c(definitions.begin(), definitions.end(), category), end; c != end; ++c) {
        const std::string topic = (*c)[1];
        EXPECT_NE(index.out.find("<a href=\"help:" + topic + "\">"), std::string::npos) << topic;
        ProbeRun page = run({"/help=" + topic});
        ASSERT_EQ(page.code, 0) << page.err;
        const std::string body = (*c)[2];
        for (std::sregex_iterator o(body.begin(), body.end(), option); o != end; ++o) {
            EXPECT_NE(page.out.find("<td>/" + (*o)[1].str()), std::string::npos) << topic << ": " << (*o)[1];
            ++names;
        }
    }
    // Without this the test would pass with nothing checked if the definitions file could not be
    // read or the patterns stopped matching.
    EXPECT_GT(names, 0u);
}

TEST_F(ConfigProbeTest, TheSimulatorsArchiveLoads) {
    useRealArchive();
    ProbeRun r = run({"/colour"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Warnings go to the error output even when the exit code is 0, so an empty text is a separate
    // requirement.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r["profile::handheld"], "zephra-colour");
    EXPECT_EQ(r["profile::device::display-name"], "Zephra Colour");
    EXPECT_EQ(r["Log::fail-on-assert"], "true");
}

// The classic handheld's LCD is see-through (its white pixels show the
// device picture beneath), the colour handheld's is not.
TEST_F(ConfigProbeTest, TheClassicHandheldsLcdIsSeeThroughByDefault) {
    useRealArchive();
    // The first element spells out the pair type, from which the type of the whole list is
    // deduced; the second can then be plain braces.
    for (const auto& [handheld, transparent] :
         {std::pair<const char*, const char*>{"zephra-classic", "true"}, {"zephra-colour", "false"}}) {
        ProbeRun r = run({std::string("/handheld=") + handheld});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r["FilteredLcd::transparent-background"], transparent) << handheld;
    }
}

TEST_F(ConfigProbeTest, TheProgramsOwnModulesAndOptionsAreKnown) {
    useRealArchive();
    ProbeRun r = run({"/app=/opt/handheld/app.so", "@shutdown", "MainWindowSettings::x=40"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r["CUserApplication::path"], "/opt/handheld/app.so");
    EXPECT_EQ(r["MainWindowSettings::title"], "Zephra Handheld Simulator");
    EXPECT_NE(readFile(settings() / "tarnel-saved.conf").find("<MainWindowSettings::x>40</MainWindowSettings::x>"),
              std::string::npos);

    // Runs without arguments, so the 40 can come only from the file saved by the run before.
    r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r["MainWindowSettings::x"], "40");
}

TEST_F(ConfigProbeTest, ASettingsFileListsFailuresToIgnore) {
    useRealArchive();
    userFile("tarnel-ignore.conf", "<tarnel-configuration><global><failures-to-ignore>"
                                   "<code>340</code><code>421</code>"
                                   "</failures-to-ignore></global></tarnel-configuration>");
    ProbeRun r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> codes;
    for (const auto& [name, value] : r.values) {
        // Entries of a list are printed under the list's name plus a name of their own, so they
        // are collected by prefix; rfind with position 0 tests only the start. The map yields them
        // in the order of their names.
        if (name.rfind("global::failures-to-ignore::", 0) == 0) {
            codes.push_back(value);
        }
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"340", "421"}));
}

} // namespace
