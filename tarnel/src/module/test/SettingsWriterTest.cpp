// Saving settings: which options go into which file, how existing files are
// kept, and that a file is never written in place.
#include "ConfigTestSupport.h"

#include "module/ApplicationState.h"
#include "module/OptionSet.h"
#include "module/OptionValues.h"
#include "module/SessionName.h"
#include "module/SettingsWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tarnel::testing {
namespace {

// Saves options through saveSessionSettings and inspects the files left in the home folder. The
// fixture defines one option for each kind of save attribute, gives some values while the
// application still counts as starting, and then marks it as started. Values changed after that
// point are the ones a save writes. The tests then vary the session name or the file already on
// disk, and use hard links to tell a replaced file from an untouched one.
class SettingsWriterTest : public ConfigFixture {
protected:
    SettingsWriterTest() {
        DefineOptions(OptionSet::getGlobalSet(), *parseDefinitions(R"(<d>
            <option name="user-only" type="string" save="user"/>
            <option name="session-only" type="string" save="session"/>
            <option name="both" type="string" save="both"/>
            <option name="unchanged" type="string" save="user"/>
            <option name="not-saved" type="string"/></d>)"));
        DefineOptions(OptionSet::getProfileSet(),
                      *parseDefinitions(R"(<d><option name="session-name" type="string"/></d>)"));
        OptionSet::getProfileSet().findOption("session-name").setFromText("tarnel");
        global().findOption("unchanged").setFromText("from start-up");
        // This must come after the values above. What is set before the switch belongs to start-up
        // and is not written, which is what the "unchanged" option checks.
        setApplicationStarted(true);
    }

    OptionSet& global() { return OptionSet::getGlobalSet(); }
    void change(const std::string& name, const std::string& value) { global().findOption(name).setFromText(value); }
    std::string settings(const std::string& file) { return folder.read("home/" + file); }
    bool exists(const std::string& file) { return std::filesystem::exists(folder.path() + "home/" + file); }
};

TEST_F(SettingsWriterTest, TheDefaultSessionWritesBothScopesIntoOneFile) {
    change("user-only", "u");
    change("session-only", "s");
    change("not-saved", "n");
    saveSessionSettings();
    const std::string text = settings("tarnel-saved.conf");
    // With no earlier file the writer supplies this root element itself. An existing file keeps
    // its own root.
    EXPECT_NE(text.find("<tarnel-configuration>"), std::string::npos) << text;
    EXPECT_NE(text.find("<global::user-only>u</global::user-only>"), std::string::npos) << text;
    EXPECT_NE(text.find("<global::session-only>s</global::session-only>"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-saved"), std::string::npos);
    EXPECT_EQ(text.find("unchanged"), std::string::npos) << "not set after start-up";
}

TEST_F(SettingsWriterTest, ANamedSessionSplitsTheScopes) {
    // The session is renamed while the application counts as not started, so the new name is a
    // start-up value like the one set in the constructor.
    setApplicationStarted(false);
    OptionSet::getProfileSet().findOption("session-name").setFromText("demo");
    setApplicationStarted(true);
    change("user-only", "u");
    change("session-only", "s");
    change("both", "b");
    saveSessionSettings();
    // User options go to the tarnel file and session options to the file named after the session.
    // An option with save="both" has to appear in the two of them.
    const std::string user = settings("tarnel-saved.conf");
    const std::string session = settings("demo-saved.conf");
    EXPECT_NE(user.find("global::user-only"), std::string::npos);
    EXPECT_EQ(user.find("global::session-only"), std::string::npos);
    EXPECT_NE(user.find("global::both"), std::string::npos);
    EXPECT_EQ(session.find("global::user-only"), std::string::npos);
    EXPECT_NE(session.find("global::session-only"), std::string::npos);
    EXPECT_NE(session.find("global::both"), std::string::npos);
}

// A name that cannot be part of a file name saves the user's settings only,
// and the log says why in the words of the session-name rule.
TEST_F(SettingsWriterTest, AnInvalidSessionNameSavesOnlyTheUserFile) {
    setApplicationStarted(false);
    // Used as part of a file name, this would lead out of the home folder, to
    // home/../up-saved.conf. The check below looks at exactly that place.
    OptionSet::getProfileSet().findOption("session-name").setFromText("../up");
    setApplicationStarted(true);
    change("user-only", "u");
    change("session-only", "s");
    saveSessionSettings();
    EXPECT_NE(settings("tarnel-saved.conf").find("global::user-only"), std::string::npos);
    EXPECT_FALSE(exists("../up-saved.conf"));
    EXPECT_EQ(log.count("The session settings were not saved. " + invalidSessionNameMessage("../up")), 1u);
}

TEST_F(SettingsWriterTest, ExistingFilesAreUpdatedInPlaceAndKeepTheirOtherNodes) {
    // The file gives user-only twice, by full name and inside a <global> group. Just the full-name
    // element is updated; the group, the comment, the include and the differently named root stay
    // as they are.
    folder.write("home/tarnel-saved.conf", R"(<?xml version="1.0" encoding="UTF-8"?>
<mine>
  <!-- kept -->
  <include>other.conf</include>
  <global::user-only>old</global::user-only>
  <global><user-only>grouped</user-only></global>
  <global::unchanged>earlier session</global::unchanged>
</mine>
)");
    // These characters must be escaped in the file, or the saved document could not be parsed
    // again.
    change("user-only", "a < b & c");
    saveSessionSettings();
    const std::string text = settings("tarnel-saved.conf");
    EXPECT_NE(text.find("<mine>"), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- kept -->"), std::string::npos);
    EXPECT_NE(text.find("<include>other.conf</include>"), std::string::npos);
    EXPECT_NE(text.find("<global::user-only>a &lt; b &amp; c</global::user-only>"), std::string::npos) << text;
    EXPECT_EQ(text.find("old"), std::string::npos);
    EXPECT_NE(text.find("<user-only>grouped</user-only>"), std::string::npos);
    // The option was set during start-up alone, so the value an earlier session saved for it stays
    // in the file.
    EXPECT_NE(text.find("earlier session"), std::string::npos);

    // The value reads back unchanged.
    folder.write("home/other.conf", "<c/>");
    // A different value is put in first, so the final comparison cannot succeed on what was left
    // from before the save.
    global().findOption("user-only").setFromText("other");
    // The loader returns the requested file first and its includes after it, hence index 0.
    NodeInfoPtr root = loadSettingsFile(folder.path() + "home/tarnel-saved.conf", false, settingsDocuments().end())[0];
    setOptionFromElement(global().findOption("user-only"), childNamed(*root, "global::user-only"));
    EXPECT_EQ(global().findOption("user-only").getValueText(), "a < b & c");
}

TEST_F(SettingsWriterTest, AnUnreadableFileIsKeptAsABackupBeforeItIsReplaced) {
    folder.write("home/tarnel-saved.conf", "<broken");
    change("user-only", "u");
    saveSessionSettings();
    // The old content cannot be merged, so it is kept under another name before a fresh file takes
    // its place.
    EXPECT_EQ(settings("tarnel-saved.conf.bak"), "<broken");
    const std::string text = settings("tarnel-saved.conf");
    EXPECT_NE(text.find("<tarnel-configuration>"), std::string::npos) << text;
    EXPECT_NE(text.find("<global::user-only>u</global::user-only>"), std::string::npos);
    // The backup's name must fall outside this pattern, or a search with it would pick up the
    // broken file as settings.
    EXPECT_FALSE(matchesWildcard("tarnel-saved.conf.bak", "tarnel-*.conf"));
}

TEST_F(SettingsWriterTest, TheFileIsReplacedByRenameNeverWrittenInPlace) {
    folder.write("home/tarnel-saved.conf", "<tarnel-configuration><global::both>old</global::both></tarnel-configuration>");
    // A second name for the old file: were the file rewritten in place, the
    // old content would change under this name too.
    ASSERT_EQ(::link((folder.path() + "home/tarnel-saved.conf").c_str(), (folder.path() + "home/old-link").c_str()), 0);
    change("both", "new");
    saveSessionSettings();
    // A rename points the name at a new file and leaves the old one alone, so the second link
    // still shows the old content.
    EXPECT_EQ(settings("old-link"), "<tarnel-configuration><global::both>old</global::both></tarnel-configuration>");
    EXPECT_NE(settings("tarnel-saved.conf").find(">new<"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "home")) {
        // A temporary name would carry something after ".conf", which the trailing dot in the
        // search detects. The finished tarnel-saved.conf does not match.
        EXPECT_EQ(entry.path().filename().string().find(".conf."), std::string::npos)
            << "temporary file left: " << entry.path();
    }
}

// Each save used to rewrite the file and wait for the disk, also when no
// setting had changed.
TEST_F(SettingsWriterTest, AFileThatWouldNotChangeIsNotRewritten) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* set;     // an option changed to "u" first, or nullptr
    };
    // The case that sets an option has to stay last. The options are not reset between cases, so a
    // value changed earlier would give the "nothing set" cases something to write.
    const Case cases[] = {
        {"no file and nothing set", nullptr, nullptr},
        {"a file and nothing set", "<tarnel-configuration><global::both>x</global::both></tarnel-configuration>",
         nullptr},
        {"an unreadable file and nothing set", "<broken", nullptr},
        {"a file that already holds the value", nullptr, "user-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the file from the previous case is removed first.
        std::filesystem::remove(folder.path() + "home/tarnel-saved.conf");
        if (c.set != nullptr) {
            change(c.set, "u");
            // This first save creates the file with "u". The save under test further down then
            // finds the same value already there.
            ASSERT_TRUE(saveSessionSettings());
        } else if (c.before != nullptr) {
            folder.write("home/tarnel-saved.conf", c.before);
        }
        // A second name for the file: a replacement would leave it behind.
        const std::string path = folder.path() + "home/tarnel-saved.conf";
        // link() fails if the new name exists, so the link of the previous case has to go.
        std::filesystem::remove(folder.path() + "home/same");
        const bool existed = std::filesystem::exists(path);
        if (existed) {
            ASSERT_EQ(::link(path.c_str(), (folder.path() + "home/same").c_str()), 0);
        }
        EXPECT_TRUE(saveSessionSettings());
        EXPECT_EQ(std::filesystem::exists(path), existed);
        if (existed) {
            // equivalent compares the identity of the files, not their content. Even a replacement
            // with the same bytes would be noticed.
            EXPECT_TRUE(std::filesystem::equivalent(path, folder.path() + "home/same")) << "the file was rewritten";
        }
        // This matters for the unreadable file: with nothing to write it is not replaced, so no
        // backup is made either.
        EXPECT_FALSE(exists("tarnel-saved.conf.bak"));
    }
}

TEST_F(SettingsWriterTest, AFailedWriteIsAWarningAndLeavesNothingBehind) {
    change("user-only", "u");
    // The parent folder does not exist. The writer has to report failure through its result and
    // must not create the folder.
    EXPECT_FALSE(writeSettingsFile(Path(folder.path() + "missing-folder/tarnel-saved.conf"), true, true));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "missing-folder"));
    bool warned = false;
    for (const auto& entry : log.entries()) {
        // The message must be logged at level 1 and begin with this text; find returning 0 means a
        // match at the start.
        warned = warned || (entry.level == 1 && entry.text.find("Could not write the settings file") == 0);
    }
    EXPECT_TRUE(warned);
}

} // namespace
} // namespace tarnel::testing
