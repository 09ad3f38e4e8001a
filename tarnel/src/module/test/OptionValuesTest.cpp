// Option values: value elements, links, values containers, settings files
// with includes, and the profile files.
#include "ConfigTestSupport.h"

#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/OptionValues.h"
#include "module/PathOption.h"
#include "module/XmlHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnel::testing {
namespace {

// Checks how XML values reach options, from a single value element up to profile files that are
// chosen by the values of other options. Most tests define options in the global set from an
// inline definitions document, read a settings document into it and compare the resulting text by
// full name. The global and profile sets are process-wide objects, so what a test defines is seen
// by the readers without being passed along. The settings-file tests write real files, because
// includes and their order depend on paths. The profile tests load definitions first and then let
// loadProfiles pick the files that match the option values.
class OptionValuesTest : public ConfigFixture {
protected:
    OptionSet& global = OptionSet::getGlobalSet();
    OptionSet& profile = OptionSet::getProfileSet();

    void defineGlobal(const std::string& xml) { DefineOptions(global, *parseDefinitions(xml)); }
    std::string valueOf(const std::string& fullName) { return getOptionByFullName(fullName).getValueText(); }
    // The document is parsed as if it had been read from home/tarnel-a.conf. Tests depend on that
    // path: relative values resolve against its folder and warnings quote it with a line number.
    void readValues(const std::string& xml, bool keepExisting = false, ExtraNodeInfo extra = {}) {
        readOptionValues(global, *parseXml(xml, folder.path() + "home/tarnel-a.conf", extra), keepExisting);
    }
};

TEST_F(OptionValuesTest, ValueElementsSetTextTypedValuesAndReplacements) {
    defineGlobal(R"(<d><option name="n" type="int"/><option name="s" type="string"/><option name="b" type="bool"/></d>)");
    // The type attribute on the element converts the text before the option receives it, so the
    // character A arrives in an int option as its code, 65. The string loses its outer blanks and
    // its inner run shrinks to one. The <use/> element takes its text from the last ExtraNodeInfo
    // field, here "false".
    readValues(R"(<global><n type="char">A</n><s>  a   b </s><b><use/></b></global>)", false,
               ExtraNodeInfo{false, false, "false"});
    EXPECT_EQ(valueOf("global::n"), "65");
    EXPECT_EQ(valueOf("global::s"), "a b");
    EXPECT_EQ(valueOf("global::b"), "false");
}

TEST_F(OptionValuesTest, ARejectedValueWarnsUnlessTheDocumentIsQuiet) {
    defineGlobal(R"(<d><option name="n" type="int"><default>4</default></option><option name="m" type="int"/></d>)");
    // "many" is no int, so n brings up one dialogue, and m must still be read after it. The
    // document is a single line, which is why the warning ends in ":1".
    readValues("<global><n>many</n><m>2</m></global>");
    ASSERT_EQ(shell.dialogues().size(), 1u);
    EXPECT_EQ(shell.dialogues()[0].caption, "Warning");
    EXPECT_NE(shell.dialogues()[0].text.find(" at\n" + folder.path() + "home/tarnel-a.conf:1"), std::string::npos)
        << shell.dialogues()[0].text;
    EXPECT_EQ(valueOf("global::m"), "2") << "reading goes on after a warning";

    // With the second ExtraNodeInfo field true the document is quiet. The bad value is dropped
    // without a dialogue, so the count stays at 1 and m keeps its earlier 2.
    readValues("<global><m>lots</m></global>", false, ExtraNodeInfo{false, true, ""});
    EXPECT_EQ(shell.dialogues().size(), 1u);
    EXPECT_EQ(valueOf("global::m"), "2");
}

TEST_F(OptionValuesTest, RelativePathsResolveBesideTheSettingsFile) {
    defineGlobal(R"(<d><option name="p" type="path"/></d>)");
    // The current path is shared by the whole process. Reading may move it to resolve the value,
    // but has to put it back, or later relative paths would resolve in the wrong folder.
    const std::string before = Path::currentPath().text();
    readValues("<global><p>skins/big.png</p></global>");
    // The value is resolved against the folder of the settings file and need not exist:
    // home/tarnel-a.conf and skins/big.png give home/skins/big.png.
    EXPECT_EQ(valueOf("global::p"), folder.path() + "home/skins/big.png");
    EXPECT_EQ(Path::currentPath().text(), before);
}

TEST_F(OptionValuesTest, LinkFollowsItsTargetForTheSession) {
    defineGlobal(R"(<d><option name="zoom" type="int"><default>2</default></option>
        <option-group name="lcd"><option name="scale" type="int"/></option-group></d>)");
    // Reading a definitions document as values applies its defaults. This gives zoom its 2 before
    // the link below asks for it; scale is left out and stays without a value.
    readOptionValues(global, *parseDefinitions(R"(<d><option name="zoom" type="int"><default>2</default></option></d>)"),
                     false);
    OptionSet& lcd = global.findSet("lcd");
    // The link gives a bare name, which is looked up in the sets above lcd. That finds zoom in the
    // global set.
    readOptionValues(lcd, *parseXml(R"(<lcd><scale><link name="zoom"/></scale></lcd>)"), false);
    EXPECT_EQ(valueOf("global::lcd::scale"), "2");
    global.findOption("zoom").setFromText("3");
    // The change to zoom may reach the linked option through the event queue, so the queue is
    // drained before scale is compared.
    events.drain();
    EXPECT_EQ(valueOf("global::lcd::scale"), "3");
}

TEST_F(OptionValuesTest, LinkFailuresAndCommentBeforeLink) {
    defineGlobal(R"(<d><option name="zoom" type="string"/><option-group name="lcd"><option name="scale" type="string"/>
        </option-group></d>)");
    OptionSet& lcd = global.findSet("lcd");
    for (const auto& [xml, text] : std::vector<std::pair<std::string, std::string>>{
             {"<lcd><scale><link/></scale></lcd>", "<link> tag missing a name"},
             {"<lcd><scale><link name=\"nothing\"/></scale></lcd>",
              "Link option \"nothing\" is not an option in any parent set."}}) {
        try {
            readOptionValues(lcd, *parseXml(xml), false);
            // ADD_FAILURE records the problem without leaving the test, so the second case still
            // runs when the first one does not throw.
            ADD_FAILURE() << xml;
        } catch (const BadXmlDataException& error) {
            EXPECT_EQ(error.getText(), text);
        }
    }
    // A comment ahead of the link must not upset the reader. No value was ever given to zoom here,
    // so "text" can only come from the text that follows the link.
    readOptionValues(lcd, *parseXml(R"(<lcd><scale><!-- c --><link name="zoom"/>text</scale></lcd>)"), false);
    EXPECT_EQ(valueOf("global::lcd::scale"), "text");
}

TEST_F(OptionValuesTest, ContainersMatchByNameAttributeThenElementName) {
    defineGlobal(R"(<d><option name="y" type="string"/><option name="many" type="string" multiple="true"/>
        <option-group name="g"><option name="v" type="string"/></option-group>
        <option-group name="lines" multiple="true"><option name="speed" type="int"><default>9</default></option>
        </option-group></d>)");
    // A name attribute wins over the element name, so <anything name="y"> sets y and <other
    // name="g"> opens group g. For a multiple option or group the element name selects the
    // definition and the attribute names the instance: <many name="first"> is reached as
    // global::first. The second com1 element finds the instance made by the first, so 57600
    // replaces 115200.
    readValues(R"(<global>
        <anything name="y">by attribute</anything>
        <many name="first">one</many><many>two</many>
        <other name="g"><v>in group</v></other>
        <lines name="com1"><speed>115200</speed></lines>
        <lines name="com1"><speed>57600</speed></lines>
      </global>)");
    EXPECT_EQ(valueOf("global::y"), "by attribute");
    EXPECT_EQ(valueOf("global::first"), "one");
    // The test makes no assumption about the name given to the unnamed instance. It searches by
    // value instead, and finding exactly one also shows that "two" was not stored twice.
    std::size_t instances = 0;
    for (const auto& [name, option] : global.getOptions()) {
        instances += option->getValueText() == "two" ? 1 : 0;
    }
    EXPECT_EQ(instances, 1u);
    EXPECT_EQ(valueOf("global::g::v"), "in group");
    EXPECT_EQ(valueOf("global::com1::speed"), "57600") << "an existing instance of that name is used";
}

TEST_F(OptionValuesTest, KeepExistingFillsOnlyOptionsWithoutValue) {
    defineGlobal(R"(<d><option name="a" type="string"/><option name="b" type="string"/></d>)");
    global.findOption("a").setFromText("first");
    // The true argument asks to keep existing values. Option a was set before the read and ignores
    // "second", while b has no value yet and accepts "new".
    readValues("<global><a>second</a><b>new</b></global>", true);
    EXPECT_EQ(valueOf("global::a"), "first");
    EXPECT_EQ(valueOf("global::b"), "new");
}

TEST_F(OptionValuesTest, UnknownNamesFailAgainstTheContainer) {
    defineGlobal(R"(<d><option name="a" type="string"/></d>)");
    try {
        readValues("<global>\n<missing>1</missing></global>");
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), "Option \"missing\" does not match any existing options");
        EXPECT_EQ(error.getLine(), 1);
    }
    try {
        // A group takes a different route from an option and has its own message, even when the
        // group is empty.
        readOptionValues(global, *parseDefinitions(R"(<d><option-group name="none"/></d>)"), false);
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), "Option group \"none\" does not match any existing option groups");
    }
}

class SettingsFileTest : public OptionValuesTest {};

TEST_F(SettingsFileTest, IncludesFollowTheirFileInDepthFirstOrder) {
    // Each include is resolved beside the file that contains it: c.conf is found in home/sub
    // because b.conf lies there. Back in a.conf, d.conf must again resolve in home.
    folder.write("home/a.conf", "<c><include>sub/b.conf</include><include>d.conf</include></c>");
    folder.write("home/sub/b.conf", "<c><include>c.conf</include></c>");
    folder.write("home/sub/c.conf", "<c/>");
    folder.write("home/d.conf", "<c/>");
    folder.write("home/first.conf", "<c/>");
    // This file is listed beforehand to show what the insert position covers. Passing begin() puts
    // a.conf ahead of first.conf, but the files it includes are appended behind first.conf.
    loadSettingsFile(folder.path() + "home/first.conf", false, settingsDocuments().end());
    std::vector<NodeInfoPtr> loaded =
        loadSettingsFile(folder.path() + "home/a.conf", true, settingsDocuments().begin());
    std::vector<std::string> names;
    for (const NodeInfoPtr& node : loaded) {
        names.push_back(Path(node->path).getFileName());
        EXPECT_TRUE(isQuiet(*node));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.conf", "b.conf", "c.conf", "d.conf"}));
    std::vector<std::string> order;
    for (const NodeInfoPtr& node : settingsDocuments()) {
        order.push_back(Path(node->path).getFileName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a.conf", "first.conf", "b.conf", "c.conf", "d.conf"}));
}

// The files a process holds open, by the paths their descriptors name.
std::vector<std::string> openFiles() {
    std::vector<std::string> paths;
    // /proc/self/fd has one symbolic link per open descriptor, which ties this helper to Linux.
    // The iterator's own descriptor can appear too, so callers should look for particular names
    // rather than count entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload skips a link that cannot be read instead of throwing in the
        // middle of the listing.
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) {
            paths.push_back(target.string());
        }
    }
    return paths;
}

TEST_F(SettingsFileTest, EveryLoadedFileIsClosedOnceRead) {
    // Each loaded settings file once kept its descriptor for the rest of
    // the run, so a few thousand includes stopped the start-up.
    std::string includes;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "kept-open-" + std::to_string(i) + ".conf";
        folder.write("home/" + name, "<c/>");
        includes += "<include>" + name + "</include>";
    }
    folder.write("home/kept-open.conf", "<c>" + includes + "</c>");
    std::vector<NodeInfoPtr> loaded =
        loadSettingsFile(folder.path() + "home/kept-open.conf", false, settingsDocuments().end());
    // Twenty includes plus the including file make 21. They share the prefix "kept-open", so one
    // search per descriptor covers the whole group.
    ASSERT_EQ(loaded.size(), 21u);
    for (const std::string& open : openFiles()) {
        EXPECT_EQ(open.find("kept-open"), std::string::npos) << open << " is still open";
    }
    EXPECT_EQ(xmlName(loaded.back()->element), "c") << "the documents stay whole after their files are closed";
}

TEST_F(SettingsFileTest, AnIncludeCycleIsRefused) {
    folder.write("home/a.conf", "<c><include>b.conf</include></c>");
    folder.write("home/b.conf", "<c>\n<include>a.conf</include></c>");
    const std::string before = Path::currentPath().text();
    try {
        loadSettingsFile(folder.path() + "home/a.conf", false, settingsDocuments().end());
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), "The settings file " + folder.path() + "home/a.conf includes itself.");
        EXPECT_EQ(error.getLine(), 2);
    }
    // By now the reader has entered two files, so the path has to be restored on the way out
    // through the exception as well.
    EXPECT_EQ(Path::currentPath().text(), before);
    folder.write("home/self.conf", "<c><include>self.conf</include></c>");
    EXPECT_THROW(loadSettingsFile(folder.path() + "home/self.conf", false, settingsDocuments().end()),
                 BadXmlDataException);
}

TEST_F(SettingsFileTest, AMissingIncludeFailsAndRestoresTheCurrentPath) {
    folder.write("home/a.conf", "<c><include>gone.conf</include></c>");
    const std::string before = Path::currentPath().text();
    EXPECT_THROW(loadSettingsFile(folder.path() + "home/a.conf", false, settingsDocuments().end()),
                 FileNotFoundException);
    EXPECT_EQ(Path::currentPath().text(), before);
    // The including file is listed before its includes are opened, so the failure leaves one entry
    // behind.
    EXPECT_EQ(settingsDocuments().size(), 1u) << "the including file stays listed";
}

// Sets up profile options whose values select files. A "dir:handheld" value names a file in
// etc/profile/handheld, so alpha leads to alpha.conf, and a bool that is true leads to the file
// named after the option, here radio.conf. Definitions must be loaded before loadProfiles runs.
class ProfileTest : public OptionValuesTest {
protected:
    void SetUp() override {
        // The order counts: handheld is defined ahead of radio, so a handheld file can still
        // change radio before the file for radio is chosen.
        dataFile("etc/profile-options.conf", R"(<profile-option-definitions>
            <option name="session-name" type="string"><default>tarnel</default></option>
            <option name="handheld" type="dir:handheld"><default>alpha</default></option>
            <option name="radio" type="bool"><default>false</default></option>
            <option-group name="device"><option name="name" type="string"><default>none</default></option>
              <option name="band" type="string"/></option-group>
          </profile-option-definitions>)");
        dataFile("etc/profile/handheld/alpha.conf", "<c><profile><device><name>Alpha</name></device></profile></c>");
        dataFile("etc/profile/handheld/beta.conf",
                 "<c><profile><device><name>Beta</name></device><radio>true</radio></profile></c>");
        dataFile("etc/profile/handheld/_hidden.conf", "<c/>");
        dataFile("etc/profile/radio.conf", "<c><profile::device::band>gsm</profile::device::band></c>");
        loadProfileOptionDefinitions();
    }
};

TEST_F(ProfileTest, DefaultsSelectTheProfileFiles) {
    loadProfiles();
    EXPECT_EQ(valueOf("profile::handheld"), "alpha");
    EXPECT_EQ(valueOf("profile::device::name"), "Alpha");
    EXPECT_EQ(valueOf("profile::radio"), "false");
    EXPECT_FALSE(profile.findSet("device").findOption("band").isSet()) << "no file for a false bool";
    EXPECT_FALSE(profileOptionDefinitions()) << "the definitions are released";
    // One document: alpha.conf for the default handheld. The false radio adds none.
    EXPECT_EQ(settingsDocuments().size(), 1u);
}

TEST_F(ProfileTest, AProfileFileSetsALaterProfileOptionAndItsFile) {
    // A value set beforehand outranks the default alpha. From there the files chain: beta.conf
    // turns radio on, radio.conf is then loaded and sets band to "gsm", which makes two documents.
    profile.findOption("handheld").setFromText("beta");
    loadProfiles();
    EXPECT_EQ(valueOf("profile::device::name"), "Beta");
    EXPECT_EQ(valueOf("profile::radio"), "true");
    EXPECT_EQ(valueOf("profile::device::band"), "gsm");
    EXPECT_EQ(settingsDocuments().size(), 2u);
}

TEST_F(ProfileTest, ProfileGroupsKeepEarlierValuesWhileFullNamesReplace) {
    profile.findOption("handheld").setFromText("alpha");
    // Values nested in <profile> fill gaps and do not override, so alpha stays. The full-name form
    // below does replace it, and the <global> element beside it has to be passed over.
    applyProfileSettings(*parseXml("<c><profile><handheld>beta</handheld></profile></c>"));
    EXPECT_EQ(valueOf("profile::handheld"), "alpha");
    applyProfileSettings(*parseXml("<c><profile::handheld>beta</profile::handheld><global>x</global></c>"));
    EXPECT_EQ(valueOf("profile::handheld"), "beta");
    // The two forms fail differently: a full name ends in a failed option lookup, while a nested
    // name is reported as bad XML data with the container's message.
    EXPECT_THROW(applyProfileSettings(*parseXml("<c><profile::nothing>1</profile::nothing></c>")),
                 OptionNotFoundException);
    try {
        applyProfileSettings(*parseXml("<c><profile><nothing>1</nothing></profile></c>"));
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), "Option \"nothing\" does not match any existing options");
    }
}

TEST_F(ProfileTest, ABadValueInAProfileFileWarns) {
    // Rewriting the file after SetUp still takes effect, because SetUp loads only the definitions
    // and profile files are read by loadProfiles. "maybe" is no bool, and it leads to a warning,
    // not an exception.
    dataFile("etc/profile/handheld/alpha.conf", "<c><profile><radio>maybe</radio></profile></c>");
    loadProfiles();
    ASSERT_EQ(shell.dialogues().size(), 1u);
    EXPECT_EQ(shell.dialogues()[0].caption, "Warning");
}

} // namespace
} // namespace tarnel::testing
