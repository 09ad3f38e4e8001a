// The picture commands of the menus on a real display (the tests run under
// Xvfb): the menu items' selections open snapshot dialogues that propose
// numbered names and save pictures that the image libraries' own decoders
// read, and copy the pictures to the clipboard. The run is unattended, so
// questions take their default answers and messages only reach the log.
#include "device/SnapshotDialogue.h"
#include "device/SnapshotGrabber.h"
#include "simulator/test/ImageFileSize.h"
#include "simulator/test/UiTestSupport.h"
#include "util/test/TemporaryFolder.h"

#include "device/Plastics.h"
#include "display/test/NullLcd.h"
#include "module/ApplicationState.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "simulator/HostSettings.h"
#include "simulator/Menu.h"
#include "util/LogPrint.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/html/helpdata.h>
#include <wx/fs_zip.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Every logged message, formatted.
class RecordingLog : public LogBackend {
public:
    // The text is formatted at once because the argument list is valid only during the call. The
    // lock covers just the shared list.
    void print(int, const std::string&, int, const std::string& format, va_list args) override {
        std::string text = formatMessage(format, args);
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    void showMemory(const char*, int, const char*, const void*, unsigned) override {}
    bool failOnAssert() const override { return false; }
    // Compares whole lines, not parts of them, so a test has to give the complete message.
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Started in the folder of the running test; the session is "s".
class SnapshotShell : public test::UiShell {
public:
    // Reads folder at each call, so a test that changes it moves the names proposed from then on.
    Path startDirectory() override { return Path(folder); }
    std::string folder = "/tmp/";
};

// Sets the program up once for all the tests. ready becomes true only at the very end of SetUp, so
// without a display, or if the window library does not start, it stays false and the fixture skips
// its tests.
class SnapshotApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        // The automate switch makes the run unattended, so that questions answer themselves
        // instead of waiting for a click.
        setCommandLine({"snapshot_grabber_test", "/automate"});
        wxApp::SetInstance(new wxApp);
        static char name[] = "snapshot_grabber_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
            return;
        // A failed check of the window library is a test failure, not a
        // message box that nobody answers.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& condition,
                              const wxString& message) {
            ADD_FAILURE() << "window library assertion " << condition << " " << message << " at " << file << ":"
                          << line;
        });
        // The image formats the program registers (the clipboard's bitmaps
        // travel as PNG).
        wxImage::AddHandler(new wxPNGHandler);
        wxImage::AddHandler(new wxJPEGHandler);
        wxXmlResource::Get()->InitAllHandlers();
        // The dialogue layout and the menus come from the data archive, as
        // in the program.
        wxFileSystem::AddHandler(new wxZipFSHandler);
        // The # addresses entries inside the archive, which the window library can open only
        // through the zip handler added above. Both must come before the menu layout is loaded.
        setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
        setLogBackend(&log);
        Services::setShell(&shell);
        Services::setFailureReporter(&failures);
        // The session name is the stem of the proposed file names, which is why the tests expect
        // s.png and s-01.png.
        auto session = std::make_shared<OptionType<std::string>>("session-name");
        session->assign("s");
        OptionSet::getProfileSet().addOption(session);
        main = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(50, 50), wxSize(300, 400));
        wxTheApp->SetTopWindow(main);
        loadMenuLayout(*main);
        main->Show();
        Lcd::InterfaceInfoType::instance().setRequired(true);
        Plastics::InterfaceInfoType::instance().setRequired(true);
        // Made last, when the menu items behind its commands, the shell, the log and the failure
        // reporter are all in place.
        grabber = std::make_unique<SnapshotGrabber>(ModuleInfoTemplate<SnapshotGrabber, 1>::instance().getOptionSet());
        ready = true;
    }
    // The window library is left initialised: its clean-up waits on the
    // display connection under Xvfb, and the process ends here anyway.
    void TearDown() override {
        // These point to static members of this class. They are withdrawn while those objects
        // still exist, so that nothing logs to or asks a destroyed one as the process ends.
        setLogBackend(nullptr);
        Services::setShell(nullptr);
        Services::setFailureReporter(nullptr);
    }

    static inline bool ready = false;
    static inline RecordingLog log;
    static inline SnapshotShell shell;
    static inline test::RecordingFailures failures;
    static inline wxFrame* main = nullptr;
    static inline std::unique_ptr<SnapshotGrabber> grabber;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SnapshotApplication);

// A device picture source for the commands: the screen picture inside a
// plain frame of fixed margins.
class FramedPlastics : public Implementation<FramedPlastics, Plastics> {
public:
    static constexpr int sideMargin = 24;
    static constexpr int screenTop = 48;
    static constexpr int bottomMargin = 120;

    explicit FramedPlastics(OptionSet&) {}
    std::uint8_t getFormFactor() override { return 0; }
    wxImage& getDeviceImage(wxImage& image) override {
        wxImage screen;
        // Without a screen source this lookup throws and the exception leaves getDeviceImage, so a
        // device picture needs both sources.
        Lcd::instance().snapshot(screen);
        image.Create(screen.GetWidth() + 2 * sideMargin, screenTop + screen.GetHeight() + bottomMargin);
        image.Paste(screen, sideMargin, screenTop);
        return image;
    }
};

const wxSize kScreenSize(NullLcd::width, NullLcd::height);
// Repeats the sum in getDeviceImage: the side margin twice in width, and the top and bottom
// margins in height. The two must change together.
const wxSize kDeviceSize(NullLcd::width + 2 * FramedPlastics::sideMargin,
                         FramedPlastics::screenTop + NullLcd::height + FramedPlastics::bottomMargin);

// Gives the size in the form the PNG and JPEG size readers return, so that the two can be compared
// directly.
std::pair<unsigned, unsigned> sizePair(const wxSize& size) {
    return {static_cast<unsigned>(size.x), static_cast<unsigned>(size.y)};
}

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SnapshotApplication::ready)
            GTEST_SKIP() << "no display";
        // The folder and the names already handed out are both kept outside the fixture. Setting
        // the one and forgetting the others lets each test begin at s.png in its own folder.
        SnapshotApplication::shell.folder = folder_.path();
        resetSnapshotNames();
        setSources(true);
    }
    void TearDown() override {
        // dialogues() returns its own list, so destroying windows does not disturb the loop.
        // Destroy() only marks a top-level window for deletion; the idle processing in flush()
        // carries it out, before the picture sources go.
        for (SnapshotDialogue* dialogue : dialogues())
            dialogue->Destroy();
        flush();
        setSources(false);
    }

    // Releases the old sources before making new ones, so that two instances of one interface
    // never exist side by side.
    void setSources(bool present) {
        plastics_.reset();
        lcd_.reset();
        if (present) {
            lcd_ = std::make_unique<NullLcd>(ImplementationInfoTemplate<NullLcd>::instance().getOptionSet());
            plastics_ =
                std::make_unique<FramedPlastics>(ImplementationInfoTemplate<FramedPlastics>::instance().getOptionSet());
        }
    }
    // Chooses the menu item as the menus do: its selection event.
    static void select(const char* item) {
        MenuItemSelectedEvent event(&MenuItem::find(item));
        event.fire();
        flush();
    }
    static void flush() {
        // Handling one event may queue another, so several rounds are made. The idle step matters
        // too, since that is where the window library deletes destroyed windows. Yield(true)
        // returns quietly if a yield is already running.
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            wxTheApp->ProcessIdle();
        }
    }
    // The open snapshot dialogues, oldest first.
    static std::vector<SnapshotDialogue*> dialogues() {
        std::vector<SnapshotDialogue*> open;
        for (wxWindow* window : wxTopLevelWindows) {
            // New windows are added at the end of the library's list, which gives the order from
            // oldest to newest. A dialogue that is hidden but still in the list is left out.
            if (auto* dialogue = dynamic_cast<SnapshotDialogue*>(window); dialogue != nullptr && dialogue->IsShown())
                open.push_back(dialogue);
        }
        return open;
    }
    static wxTextCtrl& pathField(SnapshotDialogue& dialogue) {
        return *dynamic_cast<wxTextCtrl*>(dialogue.FindWindow(XRCID("ID_PATH")));
    }
    static std::string pathOf(SnapshotDialogue& dialogue) { return pathField(dialogue).GetValue().utf8_string(); }
    // Measures the bitmap on show and not the picture the dialogue holds, as the two differ for
    // large pictures.
    static wxSize previewSize(SnapshotDialogue& dialogue) {
        return dynamic_cast<wxStaticBitmap*>(dialogue.FindWindow(XRCID("ID_PREVIEW")))->GetBitmap().GetSize();
    }
    static void save(SnapshotDialogue& dialogue) {
        wxWindow* button = dialogue.FindWindow(XRCID("ID_SAVE"));
        ASSERT_NE(button, nullptr);
        // A made-up click handled synchronously: as a command event it travels from the button up
        // to the dialogue. A successful save closes the dialogue and flush() may then delete it,
        // so callers must not use the reference afterwards.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        flush();
    }
    // Joins without a separator, so the folder's path has to end in one.
    std::string file(const std::string& name) const { return folder_.path() + name; }
    // The only open dialogue's path after choosing `item`.
    std::string proposal(const char* item) {
        select(item);
        std::vector<SnapshotDialogue*> open = dialogues();
        // With more or fewer than one dialogue the count is returned in place of a path, so the
        // caller's comparison fails with a message that says why.
        if (open.size() != 1)
            return "dialogues open: " + std::to_string(open.size());
        std::string path = pathOf(*open.front());
        // Closing without saving gives the proposed name back, so asking does not use up a number.
        open.front()->Destroy();
        flush();
        return path;
    }

    testing::TemporaryFolder folder_{"tarnel-snapshots-"};
    std::unique_ptr<NullLcd> lcd_;
    std::unique_ptr<FramedPlastics> plastics_;
};

TEST_F(Snapshots, TheFourItemsAreShown) {
    for (const char* item : {"snapshot-lcd", "snapshot-device", "copy-lcd", "copy-device"})
        EXPECT_TRUE(MenuItem::find(item).isShown()) << item;
}

TEST_F(Snapshots, OpenDialoguesProposeNumberedNamesAndSaveValidPictures) {
    select("snapshot-lcd");
    select("snapshot-lcd");
    select("snapshot-device");
    std::vector<SnapshotDialogue*> open = dialogues();
    ASSERT_EQ(open.size(), 3u);
    std::vector<std::string> paths;
    for (SnapshotDialogue* dialogue : open)
        paths.push_back(pathOf(*dialogue));
    // No file exists yet, so the first dialogue's name counts as taken merely because the dialogue
    // is open, and the second gets s-01.png. The jpg names are numbered on their own and start
    // without a number.
    EXPECT_EQ(paths, (std::vector<std::string>{file("s.png"), file("s-01.png"), file("s.jpg")}));
    EXPECT_TRUE(open[0]->isLcdOnly());
    EXPECT_FALSE(open[2]->isLcdOnly());
    // Small pictures are previewed as they are.
    EXPECT_EQ(previewSize(*open[0]), kScreenSize);
    EXPECT_EQ(previewSize(*open[2]), kDeviceSize);

    for (SnapshotDialogue* dialogue : open)
        save(*dialogue);
    EXPECT_TRUE(dialogues().empty());
    EXPECT_EQ(test::pngSize(file("s.png")), sizePair(kScreenSize));
    EXPECT_EQ(test::pngSize(file("s-01.png")), sizePair(kScreenSize));
    EXPECT_EQ(test::jpegSize(file("s.jpg")), sizePair(kDeviceSize));
    // Saved files are not proposed again.
    EXPECT_EQ(proposal("snapshot-lcd"), file("s-02.png"));
    EXPECT_EQ(proposal("snapshot-device"), file("s-01.jpg"));
}

TEST_F(Snapshots, SavingOverAnExistingFileUnattendedKeepsTheFileAndTheDialogue) {
    select("snapshot-lcd");
    ASSERT_EQ(dialogues().size(), 1u);
    SnapshotDialogue& dialogue = *dialogues().front();
    const std::string path = pathOf(dialogue);
    // The file is created after the dialogue proposed its name. Created before, it would have made
    // the dialogue choose another number, and the question would not come up.
    std::ofstream(path) << "old";
    save(dialogue);
    EXPECT_TRUE(SnapshotApplication::log.contains("Overwrite " + path + "?"));
    // The default answer declines the overwrite, which leaves the dialogue open so that another
    // name can be chosen.
    ASSERT_EQ(dialogues().size(), 1u);
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "old");
    // A close request ends the dialogue.
    dialogue.Close();
    flush();
    EXPECT_TRUE(dialogues().empty());
}

TEST_F(Snapshots, EscapeClosesTheDialogueWithoutSaving) {
    select("snapshot-lcd");
    ASSERT_EQ(dialogues().size(), 1u);
    SnapshotDialogue& dialogue = *dialogues().front();
    const std::string path = pathOf(dialogue);
    // What the window library sends the dialogue first for a key pressed in it.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    // The event names the path field as its source, as if the focus were there, but it is handed
    // to the dialogue, which has to act on it.
    escape.SetEventObject(&pathField(dialogue));
    dialogue.GetEventHandler()->ProcessEvent(escape);
    flush();
    EXPECT_TRUE(dialogues().empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(proposal("snapshot-lcd"), path) << "the name is free again";
}

TEST_F(Snapshots, APathWithoutExtensionFailsAndTheNextProposalHasNone) {
    select("snapshot-lcd");
    ASSERT_EQ(dialogues().size(), 1u);
    SnapshotDialogue& dialogue = *dialogues().front();
    // The picture format follows from the extension, so without one the save fails. Unlike a
    // declined overwrite, this failure closes the dialogue.
    pathField(dialogue).SetValue(wxString::FromUTF8(file("plain")));
    save(dialogue);
    EXPECT_TRUE(SnapshotApplication::log.contains("Could not save image to " + file("plain")));
    EXPECT_TRUE(dialogues().empty());
    EXPECT_FALSE(fs::exists(file("plain")));
    // The next proposals follow the path last entered, even though its save failed. The screen
    // picture takes plain as it stands, while the device picture adds .jpg. No number is added, as
    // no such file was written.
    EXPECT_EQ(proposal("snapshot-lcd"), file("plain"));
    EXPECT_EQ(proposal("snapshot-device"), file("plain.jpg"));
}

TEST_F(Snapshots, WithoutPictureSourcesNoDialogueOpens) {
    for (const char* item : {"snapshot-lcd", "snapshot-device"}) {
        // Each command is tried with only its own source missing: the screen command has a device
        // picture but no screen, and the device command has a screen but no device picture.
        setSources(false);
        if (std::string(item) == "snapshot-lcd")
            plastics_ = std::make_unique<FramedPlastics>(
                ImplementationInfoTemplate<FramedPlastics>::instance().getOptionSet());
        else
            lcd_ = std::make_unique<NullLcd>(ImplementationInfoTemplate<NullLcd>::instance().getOptionSet());
        // The reporter is shared by all the tests, so the count is compared with its value just
        // before the command. The check on it is an ASSERT because the next line reads the last
        // report.
        std::size_t reports = SnapshotApplication::failures.reports().size();
        select(item);
        EXPECT_TRUE(dialogues().empty()) << item;
        ASSERT_EQ(SnapshotApplication::failures.reports().size(), reports + 1) << item;
        EXPECT_NE(SnapshotApplication::failures.reports().back().find("No instance set"), std::string::npos)
            << SnapshotApplication::failures.reports().back();
    }
    // No name was taken by the dialogues that did not open.
    setSources(true);
    EXPECT_EQ(proposal("snapshot-lcd"), file("s.png"));
}

// A test picture source: a device picture larger than half of any work
// area of the test display.
class LargePlastics : public Implementation<LargePlastics, Plastics> {
public:
    explicit LargePlastics(OptionSet&) {}
    std::uint8_t getFormFactor() override { return 0; }
    wxImage& getDeviceImage(wxImage& image) override {
        // Filled without asking for the screen. The odd height makes the reduced size depend on
        // rounding down.
        image.Create(1500, 1201);
        return image;
    }
};

TEST_F(Snapshots, ALargeDevicePictureIsPreviewedReducedAndSavedFullSize) {
    // The fixture's source has to go first, as the large one takes its place for the same
    // interface.
    plastics_.reset();
    LargePlastics large(ImplementationInfoTemplate<LargePlastics>::instance().getOptionSet());
    select("snapshot-device");
    ASSERT_EQ(dialogues().size(), 1u);
    SnapshotDialogue& dialogue = *dialogues().front();
    wxRect work = wxGetClientDisplayRect();
    // The expected scale is worked out from the real work area, so the test fits displays of
    // different sizes. The check for at least 2 makes sure a reduction really happens; at 2 the
    // preview is 750 by 600, as 1201 / 2 rounds down.
    int scale = snapshotPreviewScale(1500, 1201, work.width, work.height);
    ASSERT_GE(scale, 2);
    EXPECT_EQ(previewSize(dialogue), wxSize(1500 / scale, 1201 / scale));
    // Only the preview is reduced. The dialogue keeps the full picture, and that is what the save
    // writes.
    EXPECT_EQ(dialogue.getImage().GetSize(), wxSize(1500, 1201));
    save(dialogue);
    EXPECT_EQ(test::jpegSize(file("s.jpg")), std::make_pair(1500u, 1201u));
}

// Gives 0 by 0 both when the clipboard cannot be opened and when it holds no bitmap. The lock is
// released on return, so the next command can open the clipboard itself.
wxSize clipboardBitmapSize() {
    wxClipboardLocker lock;
    wxBitmapDataObject data;
    if (!lock || !wxTheClipboard->IsSupported(wxDF_BITMAP) || !wxTheClipboard->GetData(data))
        return wxSize(0, 0);
    return data.GetBitmap().GetSize();
}

std::string clipboardText() {
    wxClipboardLocker lock;
    wxTextDataObject data;
    if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || !wxTheClipboard->GetData(data))
        return "";
    return data.GetText().utf8_string();
}

// The only test that uses the display's clipboard, which every test
// process on the display shares.
TEST_F(Snapshots, CopiesPutThePictureOnTheClipboard) {
    {
        wxClipboardLocker lock;
        // The locker offers only operator!, hence the double negation to get a bool.
        ASSERT_TRUE(!!lock);
        // The clipboard takes ownership of the data object. The surrounding block closes the
        // clipboard before the menu commands need it.
        wxTheClipboard->SetData(new wxTextDataObject("before"));
    }
    setSources(false);
    for (const char* item : {"copy-lcd", "copy-device"}) {
        std::size_t reports = SnapshotApplication::failures.reports().size();
        select(item);
        EXPECT_EQ(SnapshotApplication::failures.reports().size(), reports + 1) << item;
    }
    // A copy that fails must not have emptied the clipboard: the text is still there and no bitmap
    // has joined it.
    EXPECT_EQ(clipboardText(), "before");
    EXPECT_EQ(clipboardBitmapSize(), wxSize(0, 0));

    setSources(true);
    struct Case {
        const char* item;
        wxSize size;
    } cases[] = {{"copy-lcd", kScreenSize}, {"copy-device", kDeviceSize}};
    for (const Case& c : cases) {
        select(c.item);
        // The device picture differs in size from the screen, so the second round also shows that
        // a new copy replaces the one before.
        EXPECT_EQ(clipboardBitmapSize(), c.size) << c.item;
    }
}

// The dialogue's help button opens topic 1000 of the user guide.
TEST_F(Snapshots, TheUserGuideHasTheSnapshotTopic) {
    wxHtmlHelpData guide;
    // The guide is itself an archive inside the data archive. It can be opened only with the zip
    // handler the environment registers, which is why this test uses the fixture.
    ASSERT_TRUE(guide.AddBook(wxString::FromUTF8(Path::toUrl(TARNEL_DATA_ARCHIVE "#tarnel-user.htb"))));
    EXPECT_TRUE(guide.FindPageById(1000).EndsWith("tarnel-user.htb#zip:snapshots.html"))
        << guide.FindPageById(1000).utf8_string();
}

TEST(SnapshotBrowse, StartsWithTheFilterAndNameOfThePathField) {
    struct Case {
        const char* path;
        int filter;
        const char* name;
    } cases[] = {
        {"/d/s.png", 0, "/d/s.png"}, {"/d/s-01.jpg", 1, "/d/s-01.jpg"}, {"/d/s.JPG", 0, "/d/s.JPG"},
        {"/d/s.jpeg", 0, "/d/s"},     {"s.tiff", 0, "s"},               {".jpg", 1, ".jpg"},
        {"abcd", 0, "abcd"},          {"", 0, ""},
    };
    for (const Case& c : cases) {
        SnapshotBrowseStart start = snapshotBrowseStart(c.path);
        EXPECT_EQ(start.filterIndex, c.filter) << c.path;
        EXPECT_EQ(start.fileName, c.name) << c.path;
    }
}

} // namespace
} // namespace tarnel

// Allocations the desktop libraries keep for the life of the process (the
// window library's GTK start-up); not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its exact C name, so it must stay outside the
    // namespaces. Each line of the text is one rule, and a leak is ignored when a frame of its
    // stack matches a pattern.
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo\n";
}
