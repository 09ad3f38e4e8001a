// The application shell's units: product identity, text helpers, label
// codes, the unattended switches, menus (on a real frame of the window
// library) and the failure reporter (with a recording host).
#include "device/DeviceFailureReporter.h"
#include "simulator/CUserApplication.h"
#include "simulator/Dialogue.h"
#include "simulator/HostSettings.h"
#include "simulator/HtmlWindow.h"
#include "simulator/Menu.h"
#include "device/NoAppLoadedStub.h"
#include "simulator/ProductInfo.h"
#include "module/XmlHelpers.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tarnel {
namespace {

TEST(ProductInfo, VersionForms) {
    // The version string keeps its leading space, while the dotted form made from the number has
    // none. The number packs one part per byte, highest first: 0x02, 0x01, 0x00 and 0x4C read back
    // as 2, 1, 0 and 76.
    EXPECT_EQ(getProductTitle(), "Zephra Handheld Simulator");
    EXPECT_EQ(getVersionString(), " 2.1.0.76");
    EXPECT_EQ(getVersionNumber(), 0x0201004Cu);
    EXPECT_EQ(formatOsVersion(getVersionNumber()), "2.1.0.76");
    EXPECT_EQ(formatOsVersion(0), "0.0.0.0");
}

struct TextCase {
    std::string input;
    std::string expected;
};

// Ampersands and quotes must pass through untouched, so text that already holds an entity such as
// &amp; is not escaped a second time. Each newline becomes a <br>.
TEST(HtmlText, TextToHtmlEscapesOnlyAngleBracketsAndBreaks) {
    for (const TextCase& c : std::vector<TextCase>{{"a<b>c\n", "a&lt;b&gt;c<br>"},
                                                   {"x &amp; \"y\"", "x &amp; \"y\""},
                                                   {"", ""}}) {
        EXPECT_EQ(textToHtml(c.input), c.expected) << c.input;
    }
}

// Tags turn into layout: an opening <p> starts a line, neighbouring cells are joined by " | " and
// the table ends with a newline. Entities stay encoded. Tag names are matched by case, so <BR>
// vanishes without a break and y and z run together, and a tag may itself contain a newline.
TEST(HtmlText, HtmlToTextKeepsLinesAndCells) {
    for (const TextCase& c :
         std::vector<TextCase>{{"<p>One<table><tr><td>A</td> <td align=\"left\">B</td></tr></table>", "\nOneA | B\n"},
                               {"a&lt;b", "a&lt;b"},
                               {"x<br>y<BR>z<hr/>", "x\nyz\n"},
                               {"<p\nclass=\"c\">t", "\nt"}}) {
        EXPECT_EQ(htmlToText(c.input), c.expected) << c.input;
    }
}

// A switch counts with a slash, one dash or two dashes in front. The whole argument must match, so
// a value after "=", a "no-" prefix or a third dash leaves the run attended.
TEST(Unattended, OnlyPrefixedSwitchesCount) {
    struct Case {
        const char* argument;
        bool unattended;
    };
    for (const Case& c : std::vector<Case>{{"/automate", true},
                                           {"-automate", true},
                                           {"--shutdown-after-startup", true},
                                           {"automate", false},
                                           {"/automate=true", false},
                                           {"/no-automate", false},
                                           {"---automate", false}}) {
        EXPECT_EQ(argumentMakesUnattended(c.argument), c.unattended) << c.argument;
    }
}

// The two directions use different codes: a dialogue code picks a set of labels joined by "|",
// such as 5 for Yes and No, while each label has its own code, such as 4 for "&No". An unknown
// dialogue code falls back to the single OK button, and an empty label maps to 0 just as OK does.
TEST(DialogueLabels, CodesMapBothWays) {
    EXPECT_EQ(labelsForCode(5), "&Yes|&No");
    EXPECT_EQ(labelsForCode(8), "E&xit|&Continue");
    EXPECT_EQ(labelsForCode(9), "&OK");
    EXPECT_EQ(labelsForCode(-1), "&OK");
    EXPECT_EQ(codeForLabel("&No"), 4);
    EXPECT_EQ(codeForLabel("&Yes"), 3);
    EXPECT_EQ(codeForLabel("&OK"), 0);
    EXPECT_EQ(codeForLabel(""), 0);
    // Splitting never drops empty pieces: an empty string gives one empty label, not an empty
    // list, and "a||b" keeps its middle gap.
    EXPECT_EQ(splitLabels(""), std::vector<std::string>{""});
    EXPECT_EQ(splitLabels("a||b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(DialogueLinks, OnlyPlainWebLinksGoToTheBrowser) {
    EXPECT_FALSE(openInBrowser("https://example.org/"));
    EXPECT_FALSE(openInBrowser("file:///etc/passwd"));
    EXPECT_FALSE(openInBrowser("help:index"));
}

// A file name that starts with "jvm" in either case is described as "JVM", after the article if
// one is given. Another library is described by its bare file name, and the article is then left
// out.
TEST(UserApplication, DescriptionOfTheLibrary) {
    struct Case {
        const char* path;
        const char* article;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"/x/jvmfoo.so", "the", "the JVM"},
                                           {"/x/JVMx.so", "", "JVM"},
                                           {"/x/MyApp.so", "the", "MyApp.so"}}) {
        EXPECT_EQ(CUserApplication::describePath(Path(c.path), c.article), c.expected) << c.path;
    }
}

// ---- Menus ----

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        // Menu items are looked up through a static function, so they outlive a single test.
        // Clearing them both here and in TearDown keeps one test's items from being found by the
        // next.
        resetMenus();
        frame_ = new wxFrame(nullptr, wxID_ANY, "menus");
    }
    void TearDown() override {
        // The items go before the frame whose menus they appear in. Destroy() on a top-level
        // window only queues the deletion, so the frame pointer must not be used after it.
        resetMenus();
        frame_->Destroy();
    }
    void load(const std::string& xml) { loadMenuLayoutFrom(*frame_, folder_.write("menu.conf", xml)); }
    // Folds the outcome of a load into one comparable string, the error text followed by "@" and
    // the line number. A layout that loads gives "no error", which matches none of the expected
    // texts and so fails the case.
    std::string loadError(const std::string& xml) {
        try {
            load(xml);
        } catch (const BadXmlDataException& error) {
            return error.getText() + "@" + std::to_string(error.getLine());
        }
        return "no error";
    }
    // The index is the position in the menu bar as it stands now, not in the layout file, because
    // menus without shown items are absent from the bar. Label texts come back without their "&"
    // marks and shortcuts, and a separator is written as "-".
    std::vector<std::string> entries(int menuIndex) {
        std::vector<std::string> texts;
        wxMenu* menu = frame_->GetMenuBar()->GetMenu(static_cast<std::size_t>(menuIndex));
        for (wxMenuItem* item : menu->GetMenuItems()) {
            texts.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
        }
        return texts;
    }

    wxFrame* frame_ = nullptr;
    testing::TemporaryFolder folder_{"tarnel-menu-"};
};

// File has two groups parted by a separator, so that hiding either group can be tested. In View,
// zoom becomes an enumeration through its values, while "only" is a plain item that tests may turn
// into a boolean one.
const char* const kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<menu-layout>
  <!-- a comment between menus -->
  <menu label="File" key="f">
    <menu-item name="a" label="A"/>
    <menu-item name="b" label="B"/>
    <menu-separator/>
    <menu-item name="c" label="C"/>
  </menu>
  <menu label="View" key="v">
    <menu-item name="zoom" label="Zoom" key="o">
      <menu-value name="1" label="1x"/>
      <menu-value name="2" label="2x"/>
    </menu-item>
    <menu-item name="only" label="Only"/>
  </menu>
</menu-layout>
)";

TEST_F(Menus, CommandIdsCountOverTheWholeFile) {
    load(kLayout);
    // Item ids start at 6000 and step by ten, running on from one menu to the next: a, b and c get
    // 6000, 6010 and 6020, and zoom in the second menu gets 6030. The separator uses up no id. The
    // gap leaves room for the ids of an item's values.
    EXPECT_EQ(MenuItem::find("a").getCommandId(), 6000);
    EXPECT_EQ(MenuItem::find("c").getCommandId(), 6020);
    EXPECT_EQ(MenuItem::find("zoom").getCommandId(), 6030);
    EXPECT_EQ(MenuItem::find("zoom").getText(), "Z&oom");
    EXPECT_EQ(MenuItem::find("zoom").getType(), MenuItem::ENUMERATION);
    EXPECT_THROW(MenuItem::find("missing"), MenuItemNotFoundException);
    // Loading installs a menu bar but leaves it empty, since items start hidden and a menu joins
    // the bar only once one of its items is shown.
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuCount(), 0u);
}

// With a and c shown, each side of the separator has an entry and it appears. Once a and b are
// both hidden, c is the first entry left and the separator must go too, or the menu would open
// with a line.
TEST_F(Menus, SeparatorsStandOnlyBetweenShownGroups) {
    load(kLayout);
    MenuItem::find("a").setShown(true);
    MenuItem::find("c").setShown(true);
    EXPECT_EQ(entries(0), (std::vector<std::string>{"A", "-", "C"}));
    MenuItem::find("b").setShown(true);
    EXPECT_EQ(entries(0), (std::vector<std::string>{"A", "B", "-", "C"}));
    MenuItem::find("a").setShown(false);
    MenuItem::find("b").setShown(false);
    EXPECT_EQ(entries(0), (std::vector<std::string>{"C"}));
}

TEST_F(Menus, MenusKeepFileOrderWhateverOrderTheyAppear) {
    load(kLayout);
    // The item of the later menu is shown first on purpose: File must still be inserted ahead of
    // View, not appended after it. Hiding File's last shown item then takes the whole menu off the
    // bar, and View moves to position 0.
    MenuItem::find("only").setShown(true);
    MenuItem::find("a").setShown(true);
    ASSERT_EQ(frame_->GetMenuBar()->GetMenuCount(), 2u);
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(0), "File");
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(1), "View");
    MenuItem::find("a").setShown(false);
    ASSERT_EQ(frame_->GetMenuBar()->GetMenuCount(), 1u);
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(0), "View");
}

TEST_F(Menus, CommandsOfTheWindowLibraryFireTheItemsEvents) {
    load(kLayout);
    MenuItem& only = MenuItem::find("only");
    MenuItem& zoom = MenuItem::find("zoom");
    only.setShown(true);
    // The starting value is set before any handler is connected, so this change is not among the
    // events heard below.
    zoom.setValue("1");
    zoom.setShown(true);
    std::vector<std::string> heard;
    // Handlers are connected by the item's own id, whereas the window library's commands carry the
    // command id. The item has to translate between the two.
    auto onlyConnection = MenuItemSelectedEvent::connect(
        only.getId(), [&heard](const MenuItemSelectedEvent& event) { heard.push_back(event.getItem()->getName()); },
        50);
    auto zoomConnection = MenuItemSelectedEvent::connect(
        zoom.getId(),
        [&heard](const MenuItemSelectedEvent& event) { heard.push_back("zoom=" + event.getItem()->getValue()); }, 50);

    wxCommandEvent command(wxEVT_MENU, only.getCommandId());
    frame_->ProcessWindowEvent(command);
    // A value's command is the item's id plus its position counted from one, so 6030 + 2 = 6032
    // picks the second value, "2". Sending it again leaves the value as it is and must fire
    // nothing, which is why "zoom=2" is heard once.
    wxCommandEvent choose(wxEVT_MENU, zoom.getCommandId() + 2);
    frame_->ProcessWindowEvent(choose);
    wxCommandEvent again(wxEVT_MENU, zoom.getCommandId() + 2);
    frame_->ProcessWindowEvent(again);
    // Events are delivered on this (UI) thread while no event thread runs.
    EXPECT_EQ(heard, (std::vector<std::string>{"only", "zoom=2"}));
    // The handlers hold a reference to the local list, so they are disconnected before it goes out
    // of scope.
    onlyConnection.disconnect();
    zoomConnection.disconnect();
}

TEST_F(Menus, BooleanValuesAndTheirRecords) {
    load(kLayout);
    MenuItem& only = MenuItem::find("only");
    only.setType(MenuItem::BOOLEAN);
    int events = 0;
    auto connection =
        MenuItemSelectedEvent::connect(only.getId(), [&events](const MenuItemSelectedEvent&) { ++events; }, 50);
    // A boolean item stores "1" as "true". The two calls after it leave the value at "true", so
    // only this first one counts as a change and the event count stays at one.
    only.setValue("1");
    EXPECT_EQ(only.getValue(), "true");
    only.setValue("true");
    only.setValue("yes");
    EXPECT_EQ(only.getValue(), "true");
    EXPECT_EQ(events, 1);
    // The item is shown only after its value was set, so the new menu entry must pick up its check
    // mark from the stored value.
    only.setShown(true);
    wxMenuItem* entry = frame_->GetMenuBar()->FindItem(only.getCommandId());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->IsChecked());
    connection.disconnect();
}

// The window library toggles a check entry's mark before it sends the
// command: the item still sees the change and fires its event.
TEST_F(Menus, PickingACheckEntryFiresOnceWithTheNewValue) {
    load(kLayout);
    MenuItem& only = MenuItem::find("only");
    only.setType(MenuItem::BOOLEAN);
    only.setShown(true);
    std::vector<std::string> heard;
    auto connection = MenuItemSelectedEvent::connect(
        only.getId(), [&heard](const MenuItemSelectedEvent& event) { heard.push_back(event.getItem()->getValue()); },
        50);
    wxMenuItem* entry = frame_->GetMenuBar()->FindItem(only.getCommandId());
    ASSERT_NE(entry, nullptr);
    for (bool checked : {true, false}) {
        // Check() followed by the command imitates the library's order. The item has to compare
        // against its own stored value: if it took the entry's mark as the old value, it would see
        // no difference and stay silent.
        entry->Check(checked);
        wxCommandEvent command(wxEVT_MENU, only.getCommandId());
        command.SetInt(checked ? 1 : 0);
        frame_->ProcessWindowEvent(command);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"true", "false"}));
    connection.disconnect();
}

TEST_F(Menus, StructuralErrorsNameTheProblem) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"<other/>", " is not a valid menu layout file.@0"},
             {"not xml", " is not a valid menu layout file.@0"},
             {"<menu-layout>\n<item/>\n</menu-layout>", "Illegal <item> tag within <menu-layout>@2"},
             {"<menu-layout><menu/></menu-layout>", "<menu> tag missing a label property.@1"},
             {"<menu-layout><menu label='m'><menu-item/></menu></menu-layout>",
              "<menu-item> tag missing a name property.@1"},
             {"<menu-layout><menu label='m'><menu-item name='x' label='X'><!-- c --></menu-item></menu></menu-layout>",
              "<menu-value> tag missing a name property.@1"},
         }) {
        // The cases share one frame and one file name, so the items of the case before are cleared
        // first.
        resetMenus();
        std::string error = loadError(c.xml);
        // A substring is enough because the text for a rejected file has something in front of the
        // expected part, which begins with a space.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.xml << " gave " << error;
    }
}

// The simulator's own layout holds every item its owners look up, with
// the values they set.
TEST_F(Menus, TheDataArchiveLayoutHasEveryItem) {
    loadMenuLayoutFrom(*frame_, TARNEL_MENU_LAYOUT);
    for (const char* name : {"exit", "help", "command-line-help", "about", "snapshot-lcd", "snapshot-device",
                             "copy-lcd", "copy-device", "lcd-only", "lcd-zoom", "paste", "map-escape",
                             "headset-connected", "usb-connected", "battery-properties", "in-holster", "peripheral",
                             "supplementary-services", "new-call", "network-coverage"}) {
        // find() throws for an unknown name, so a missing item is reported by name and the loop
        // goes on to the rest.
        EXPECT_NO_THROW(MenuItem::find(name)) << name;
    }
    std::vector<std::string> escape;
    // Values are pairs with the name first, kept in the order of the layout file, so the
    // comparison below also fixes which choice is listed first.
    for (const auto& value : MenuItem::find("map-escape").getValues()) {
        escape.push_back(value.first);
    }
    EXPECT_EQ(escape, (std::vector<std::string>{"right", "left"}));
    EXPECT_EQ(MenuItem::find("peripheral").getValues().front().first, "none");
    EXPECT_EQ(MenuItem::find("lcd-zoom").getType(), MenuItem::ENUMERATION);
    EXPECT_EQ(MenuItem::find("exit").getType(), MenuItem::SIMPLE);
}

// The user guide is a help book inside the data archive, opened through
// the window library's file system.
TEST(HelpBook, OpensFromTheDataArchive) {
    // The handler list of wxFileSystem is global and takes ownership of what is added. The static
    // initializer runs once per process, so repeating the test does not add a second zip handler.
    static bool registered = [] {
        wxFileSystem::AddHandler(new wxZipFSHandler);
        return true;
    }();
    ASSERT_TRUE(registered);
    // The part after "#" names an entry inside the archive. Path treats such an entry as a file,
    // and toUrl() turns the same text into the form the window library's file system opens.
    Path book = Path(TARNEL_DATA_ARCHIVE "#tarnel-user.htb");
    ASSERT_TRUE(book.isFile()) << book.text();
    wxHtmlHelpController help(wxHF_DEFAULT_STYLE);
    EXPECT_TRUE(help.AddBook(wxString::FromUTF8(Path::toUrl(book.text()))));
}

// The key marks the first matching letter whatever its case, so "z" marks the capital Z, and a key
// that is not in the label marks nothing. A shortcut follows a tab, which is how wxWidgets
// separates accelerators, but without a key the shortcut is dropped as well.
TEST(MenuLabels, KeysAndShortcuts) {
    EXPECT_EQ(menuLabelText("Zoom", "z", ""), "&Zoom");
    EXPECT_EQ(menuLabelText("Zoom", "o", ""), "Z&oom");
    EXPECT_EQ(menuLabelText("Zoom", "x", ""), "Zoom");
    EXPECT_EQ(menuLabelText("Zoom", "z", "Ctrl+Z"), "&Zoom\tCtrl+Z");
    EXPECT_EQ(menuLabelText("Zoom", "", "Ctrl+Z"), "Zoom");
}

// ---- Failure reporter ----

// Records what the reporter asks of the shell; the dialogue answers with
// a chosen label.
class FailureReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceFailureReporter::Host host;
        // The callbacks read the fixture's members when they are called, so a test can change
        // interactive, answer or nested after SetUp has run.
        host.isInteractive = [this] { return interactive; };
        host.isUiThread = [] { return true; };
        host.isShuttingDown = [] { return false; };
        // Running the function at once makes reporting synchronous: whatever the reporter asked
        // for is already recorded when reportFailure() returns.
        host.runOnUiThread = [](std::function<void()> function) { function(); };
        host.showDialogue = [this](const std::string& message, const std::string& caption,
                                   const std::string& buttons) {
            dialogues.push_back(caption + "|" + message + "|" + buttons);
            // Raises a second failure while the first dialogue is still open. The member is
            // cleared before the call, so a dialogue opened by that second failure would not raise
            // it again without end. A test that needs it twice must set it again.
            if (nested) {
                auto raise = nested;
                nested = nullptr;
                raise();
            }
            return answer;
        };
        host.appendFailureLine = [this](const std::string& line) { failureLines.push_back(line); };
        host.requestShutdown = [this](int code) { shutdowns.push_back(code); };
        host.freeze = [] {};
        host.thaw = [] {};
        reporter.setHost(host);
        reporter.resetIgnored();
        // The reporter's own fatal log record comes back to it as an
        // assertion failure, which it drops while handling the failure.
        Services::setFailureReporter(&reporter);
    }
    // The services hold a plain pointer to the reporter, which is a member of this fixture and
    // dies with it, so the pointer is cleared first.
    void TearDown() override { Services::setFailureReporter(nullptr); }

    DeviceFailureReporter reporter;
    bool interactive = true;
    // Left empty, it stands for a dialogue that gave back no label. An ignorable failure then ends
    // without a shutdown request and without its code being ignored from then on.
    std::string answer;
    std::function<void()> nested;
    std::vector<std::string> dialogues;
    std::vector<std::string> failureLines;
    std::vector<int> shutdowns;
};

// "Ignore All" is offered only where the caption shows a code, so 302, captioned without one, gets
// just Exit and Ignore. A failure that is not ignorable offers Exit alone.
TEST_F(FailureReporterTest, CaptionsAndButtonsByCode) {
    struct Case {
        int code;
        bool ignorable;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {340, true, "Device Error (DE340)|Heap Corrupted|E&xit|&Ignore|Ignore &All DE340s"},
             {302, true, "Device Error|Heap Corrupted|E&xit|&Ignore"},
             {343, false, "Memory Corruption (DE343)|Heap Corrupted|E&xit"},
             {421, true, "Watchdog Timeout (DE421)|Heap Corrupted|E&xit|&Ignore|Ignore &All DE421s"},
             {372, true, "Unsupported API (DE372)|Heap Corrupted|E&xit|&Ignore|Ignore &All DE372s"}}) {
        dialogues.clear();
        reporter.reportFailure("Heap Corrupted", c.code, c.ignorable);
        ASSERT_EQ(dialogues.size(), 1u);
        EXPECT_EQ(dialogues[0], c.expected);
    }
}

TEST_F(FailureReporterTest, EmptyTextAndAssertionTexts) {
    reporter.reportFailure("", 302, true);
    // With no text, the source position becomes the message; with a text, the position follows it
    // in brackets. Both use code 346. The buttons are cut off before comparing, so this test does
    // not depend on them.
    reporter.catastrophicAssertionFailure("src/x", 12, "");
    reporter.catastrophicAssertionFailure("src/x", 12, "bad");
    ASSERT_EQ(dialogues.size(), 3u);
    EXPECT_EQ(dialogues[0], "Device Error|A catastrophic device error has occurred.|E&xit|&Ignore");
    EXPECT_EQ(dialogues[1].substr(0, dialogues[1].find("|E&xit")),
              "Assertion Failure (DE346)|Assertion failure at\nsrc/x:12");
    EXPECT_EQ(dialogues[2].substr(0, dialogues[2].find("|E&xit")), "Assertion Failure (DE346)|bad\n(src/x:12)");
}

// The kernel's failures reach the reporter through the services with their
// codes, so "Ignore All" and the exit code apply to them.
TEST_F(FailureReporterTest, FailuresThroughTheServicesKeepTheirCodes) {
    answer = "Ignore &All DE340s";
    // The first report goes through the services and the second straight to the reporter. Ignoring
    // must hold across both routes, so the second 340 is silent and only 341 opens another
    // dialogue, giving two in all.
    services().failures().reportFailure("Heap Corrupted", 340, true);
    reporter.reportFailure("again", 340, true);
    reporter.reportFailure("other", 341, true);
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_EQ(dialogues[1].substr(0, 20), "Device Error (DE341)");
    EXPECT_TRUE(shutdowns.empty());
}

// A title of the raiser's is the general code whatever it reads: no code is
// read back out of a title.
TEST_F(FailureReporterTest, AGivenTitleIsTheGeneralCode) {
    // An unattended run makes the chosen code visible as the exit code. Had 340 been read from the
    // title, the exit code would be its low byte, 340 - 256 = 84, and not that of the general
    // code.
    interactive = false;
    reporter.reportFailureWithTitle("text", "Device Error (DE340)", true);
    ASSERT_EQ(failureLines.size(), 1u);
    EXPECT_EQ(failureLines[0], "Device Error (DE340)\ntext");
    ASSERT_FALSE(shutdowns.empty());
    EXPECT_EQ(shutdowns.front(), failureCode(failure_code::kGeneral).exitCode);
}

TEST_F(FailureReporterTest, ExitEndsTheSessionWithOne) {
    answer = "E&xit";
    reporter.reportFailure("x", 340, true);
    // Leaving through the dialogue requests code 1 whatever the failure was; the low byte of the
    // failure code is used in unattended runs only.
    EXPECT_EQ(shutdowns, std::vector<int>{1});
}

TEST_F(FailureReporterTest, UnattendedFailuresWriteTheFileAndEndWithTheLowByte) {
    interactive = false;
    struct Case {
        int code;
        int exitCode;
    };
    // The exit code is the failure code modulo 256: 302 gives 46 and 421 gives 165. Both 256 and 0
    // would give 0, which a calling process reads as success, so they are raised to 1.
    for (const Case& c : std::vector<Case>{{302, 46}, {421, 165}, {256, 1}, {0, 1}}) {
        failureLines.clear();
        shutdowns.clear();
        reporter.reportFailure("text", c.code, true);
        ASSERT_EQ(failureLines.size(), 1u);
        EXPECT_EQ(failureLines[0], failureCaption(c.code) + "\ntext");
        ASSERT_FALSE(shutdowns.empty());
        EXPECT_EQ(shutdowns.front(), c.exitCode) << c.code;
    }
}

TEST_F(FailureReporterTest, SecondFailureDuringTheDialogueShowsNothing) {
    // The second failure is not ignorable, and with a dialogue already open it cannot ask the
    // user. It therefore requests the shutdown itself, with code 1, even though the first dialogue
    // gave no answer.
    nested = [this] { reporter.reportFailure("second", 341, false); };
    reporter.reportFailure("first", 340, true);
    EXPECT_EQ(dialogues.size(), 1u);
    EXPECT_EQ(shutdowns, std::vector<int>{1});
    // An assertion failure during a failure is dropped.
    nested = [this] { reporter.catastrophicAssertionFailure("f", 1, "t"); };
    dialogues.clear();
    shutdowns.clear();
    reporter.reportFailure("first", 340, true);
    EXPECT_EQ(dialogues.size(), 1u);
    EXPECT_TRUE(shutdowns.empty());
    // The in-progress mark must be cleared once the outer report returns, or later failures would
    // be handled as nested ones.
    EXPECT_FALSE(reporter.isFailureInProgress());
}

TEST_F(FailureReporterTest, ExceptionTexts) {
    reporter.reportException(std::runtime_error(""), "in an event handler", true);
    reporter.reportException(std::runtime_error("boom"), "", false);
    // An exception already marked as reported is skipped, so three reports open only two
    // dialogues. The other two show the message forms: a context with no exception text, and an
    // exception text with no context.
    Exception reported("seen");
    reported.setReported();
    reporter.reportException(reported, "ctx", true);
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_EQ(dialogues[0], "Internal Error|An exception occurred in an event handler.|E&xit|&Ignore");
    EXPECT_EQ(dialogues[1], "Internal Error|An exception occurred:\nboom|E&xit");
}

TEST(HeadInSand, FlagThroughTheExports) {
    // The test relies on the flag being 1 at the start. The setter returns the new state, not the
    // old one, and reduces any nonzero value such as 5 to 1, which also puts the flag back to its
    // starting value.
    EXPECT_EQ(KovIsHeadInSand(), 1);
    EXPECT_EQ(KovSetHIS(0), 0);
    EXPECT_EQ(KovIsHeadInSand(), 0);
    EXPECT_EQ(KovSetHIS(5), 1);
}

} // namespace
} // namespace tarnel

// Allocations the desktop libraries keep for the life of the process (the
// window library's GTK start-up); not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its C name and reads one pattern per line. A leak is
    // dropped when a pattern matches a module or function in its allocation stack, so a leak of
    // our own with one of these libraries in its stack is hidden too.
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo\n";
}

// The window library runs as in the program (a display is needed: the
// tests run under Xvfb when there is none).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The application object must be set before wxEntryStart(). Google Test has already removed
    // its own options from the arguments by now, which matters because the default wxApp start-up
    // parses the command line and fails on options it does not know.
    wxApp::SetInstance(new wxApp);
    // CallOnInit() runs only if the library itself started. Either failure ends the run before any
    // test.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "The window library could not start (no display?)\n");
        return 1;
    }
    // No main event loop is started, so window events reach their handlers only when a test sends
    // them directly. The result is kept in a variable because the window library must be shut down
    // after the tests and before returning.
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
