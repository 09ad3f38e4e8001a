// The main window on a real display (the tests run under Xvfb): placing a
// frame inside the work area, sizing around the device view, the
// start-hidden rule, the settings module and the status line.
#include "simulator/MainWindow.h"
#include "simulator/MainWindowSettings.h"

#include "UiTestSupport.h"

#include "kernel/ShuttingDownEvent.h"
#include "module/ApplicationState.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

namespace tarnel {
namespace {

// --- Placing a frame inside the work area (no display needed) ---

struct PlacementCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // The frame has to end up inside this rectangle, whose origin need not be 0,0.
    wxRect workArea;
    wxRect frame;
    // The frame's maximum on entry; −1 in a dimension means no limit there. A frame counts as
    // being at its maximum when its size equals this value, and only then may it grow.
    wxSize maxSize;
    // What the frame's maximum becomes once it has been shrunk and fitted.
    wxSize maxAfterShrink;
    // The final rectangle after shrinking, growing and moving.
    wxRect expected;
    // The size the frame is shrunk to first; none when it fits.
    std::optional<wxSize> shrunkTo;
};

// Its origin is 0,0, so a 400x300 frame past the bottom right corner ends at 1280 - 400 = 880 and
// 1024 - 300 = 724.
const wxRect kScreen(0, 0, 1280, 1024);
// A work area that leaves out a panel at the top and a strip on the left.
const wxRect kWork(10, 30, 1000, 700);

// kWork spans x from 10 to 1010 and y from 30 to 730. A frame 300 wide that sticks out on the
// right therefore goes to 1010 - 300 = 710, and one 200 high that sticks out below goes to 730 -
// 200 = 530. In the growing case a 400x900 frame is cut to 400x700; its width was at the old
// maximum of 400, so it takes the new maximum of 600, and with the full height of 700 it can only
// start at y 30.
const PlacementCase kPlacements[] = {
    {"InsideStaysPut", kWork, {100, 100, 300, 200}, {300, 200}, {}, {100, 100, 300, 200}, {}},
    {"LargerThanTheWorkAreaIsShrunkAndMovedInside", kWork, {200, 100, 1500, 1200}, {1500, 1200}, {1500, 1200},
     {10, 30, 1000, 700}, wxSize(1000, 700)},
    {"PartlyOffTheRightTouchesTheRightEdge", kWork, {900, 100, 300, 200}, {300, 200}, {}, {710, 100, 300, 200}, {}},
    {"ExactlyAsWideAsTheWorkAreaGoesToItsLeftEdge", kWork, {50, 100, 1000, 200}, {1000, 200}, {},
     {10, 100, 1000, 200}, {}},
    {"OffTheLeftMovesRight", kWork, {-50, 100, 300, 200}, {300, 200}, {}, {10, 100, 300, 200}, {}},
    {"PartlyOffTheBottomTouchesTheBottomEdge", kWork, {100, 600, 300, 200}, {300, 200}, {}, {100, 530, 300, 200},
     {}},
    {"OffTheTopMovesDown", kWork, {100, 0, 300, 200}, {300, 200}, {}, {100, 30, 300, 200}, {}},
    {"ExactlyAsHighAsTheWorkAreaGoesToItsTop", kWork, {100, 50, 300, 700}, {300, 700}, {}, {100, 30, 300, 700}, {}},
    {"OffTheBottomRightCornerOfTheScreen", kScreen, {1200, 1000, 400, 300}, {400, 300}, {}, {880, 724, 400, 300},
     {}},
    // Only the height was cut; the frame was at its maximum width, which
    // the shorter child now lets grow.
    {"AFrameAtItsMaximumWidthGrowsToTheNewMaximum", kWork, {100, 100, 400, 900}, {400, 900}, {600, 900},
     {100, 30, 600, 700}, wxSize(400, 700)},
    {"GrowingStopsAtTheWorkArea", kWork, {100, 100, 400, 900}, {400, 900}, {1400, 900}, {10, 30, 1000, 700},
     wxSize(400, 700)},
    {"AFrameBelowItsMaximumDoesNotGrow", kWork, {100, 100, 300, 900}, {400, 900}, {600, 900}, {100, 30, 300, 700},
     wxSize(300, 700)},
    {"NoMaximumNoGrowth", kWork, {0, 0, 1200, 800}, {-1, -1}, {-1, -1}, {10, 30, 1000, 700}, wxSize(1000, 700)},
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PlacesTheFrameInsideTheWorkArea) {
    const PlacementCase& c = GetParam();
    std::optional<wxSize> shrunkTo;
    // The callback plays the part of the real frame: it is told the size to shrink to and answers
    // with the maximum that holds afterwards. A case that fits must not reach it, so the empty
    // maxAfterShrink of those rows is never used.
    wxRect placed = fitRectToWorkArea(c.workArea, c.frame, c.maxSize, [&](const wxSize& size) {
        // Width and height have to be cut in a single call; a second call finds shrunkTo already
        // filled and fails here.
        EXPECT_FALSE(shrunkTo) << "shrunk twice";
        shrunkTo = size;
        return c.maxAfterShrink;
    });
    EXPECT_EQ(placed, c.expected);
    // Two empty optionals compare equal, so for a frame that fits this also checks that no
    // shrinking was asked for.
    EXPECT_EQ(shrunkTo, c.shrunkTo);
    // Holds for every row whatever its expected value says, so a mistaken row in the table shows
    // up too.
    EXPECT_TRUE(c.workArea.Contains(placed)) << "left outside the work area";
}

// The generator turns the row's name into the test name, as in
// Cases/PlacementTest.PlacesTheFrameInsideTheWorkArea/InsideStaysPut, instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The frame on a display ---

class PictureApplication : public test::WindowApplication {
public:
    PictureApplication() : WindowApplication("main_window_test") {}
    void SetUp() override {
        WindowApplication::SetUp();
        // Image handlers are added only once the library has started; wxImage takes ownership of
        // the handler.
        if (ready)
            wxImage::AddHandler(new wxPNGHandler);
    }
};

// Registered during static initialisation, so that SetUp runs before the first test. GoogleTest
// owns the object and deletes it, hence no delete here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PictureApplication);

class ShutdownRecordingShell : public test::UiShell {
public:
    // The base shell ignores the request; keeping the codes lets a test check both how often the
    // end was asked for and with which code.
    void requestShutdown(int code) override { shutdownCodes.push_back(code); }
    std::vector<int> shutdownCodes;
};

// The options of the settings module as the data archive defines them.
struct SettingsOptions {
    // All four options are added in every case, but x and y get a value only when one is passed,
    // which leaves them present and unset.
    SettingsOptions(bool startHidden, std::optional<int> x, std::optional<int> y) {
        add<std::string>("title", std::string("Test handheld"));
        add<bool>("start-hidden", startHidden);
        add<int>("x", x);
        add<int>("y", y);
    }
    // Callers name T themselves because it cannot be deduced when a plain bool or string is passed
    // for the optional.
    template <typename T>
    void add(const std::string& name, std::optional<T> value) {
        auto option = std::make_shared<OptionType<T>>(name);
        set.addOption(option);
        if (value)
            option->assign(*value);
    }
    // Reads the option back from the set, so a test sees what the settings module stored there.
    int value(const std::string& name) { return optionCast<int>(set.findOption(name)).getValue(); }

    OptionSet set{"MainWindowSettings"};
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the frame is constructed, and the test body does not
        // run.
        if (!test::WindowApplication::ready)
            GTEST_SKIP() << "no display";
        // The reporter, shell, resource root and scheduler are all in place before the frame is
        // constructed, so code that runs during its construction already meets them.
        Services::setFailureReporter(&failures_);
        Services::setShell(&shell_);
        setResourceRoot(Path(std::string(TARNEL_DATA_DIR) + "/"));
        // No test waits for real time: each restore step is queued here and runs when the test
        // calls runOutOldestTemporaryText. The function captures the fixture, so TearDown has to
        // replace it.
        setStatusRestoreScheduler([this](std::uint32_t delayMs, std::function<void()> step) {
            EXPECT_EQ(delayMs, 2000u);
            restoreSteps_.push_back(std::move(step));
        });
        frame_ = new MainWindow;
    }
    void TearDown() override {
        // The settings were built from the set inside options_, so they go first.
        settings_.reset();
        options_.reset();
        // wxWidgets deletes a destroyed top-level window later, while events are processed. The
        // flush therefore comes before the shell and the reporter are taken away.
        if (frame_ != nullptr)
            frame_->Destroy();
        flush();
        // This state is shared by the whole process; left set, it would let a start-hidden frame
        // of a later test show itself at once.
        setApplicationStarted(false);
        setStatusRestoreScheduler({});
        Services::setFailureReporter(nullptr);
        Services::setShell(nullptr);
    }
    // Handling one event can post others, so the queue is worked through several times. Yield is
    // passed true so that a nested call returns quietly instead of raising an assertion.
    static void flush() {
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
        }
    }
    // The defaults stand for a frame that may be shown and has no stored position. The options are
    // filled first because the settings are constructed from them.
    void makeSettings(bool startHidden = false, std::optional<int> x = {}, std::optional<int> y = {}) {
        options_.emplace(startHidden, x, y);
        settings_.emplace(options_->set);
    }
    // A device view of `size` that may grow to `maximum`.
    wxPanel* addChild(wxSize size, wxSize maximum) {
        // The frame is the parent and deletes the panel with itself; the returned pointer is only
        // for use while the frame lives.
        auto* child = new wxPanel(frame_, wxID_ANY, wxDefaultPosition, size);
        child->SetMaxSize(maximum);
        return child;
    }
    // The 2000 ms of the oldest waiting temporary text run out.
    void runOutOldestTemporaryText() {
        // A failed assertion leaves only this helper, before front() is called on an empty queue.
        ASSERT_FALSE(restoreSteps_.empty());
        // The step is taken out of the queue before it runs, so a step that schedules another one
        // finds the queue in order.
        std::function<void()> step = std::move(restoreSteps_.front());
        restoreSteps_.pop_front();
        step();
    }
    std::string statusLine() const { return frame_->GetStatusBar()->GetStatusText(0).utf8_string(); }
    // A window that lies on no display gives wxNOT_FOUND; the first display is used then, as the
    // index must be valid.
    wxRect workArea() const {
        int index = wxDisplay::GetFromWindow(frame_);
        return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    }

    test::RecordingFailures failures_;
    ShutdownRecordingShell shell_;
    MainWindow* frame_ = nullptr;
    // Declared before settings_, so that members destroyed in reverse order also drop the settings
    // before their options.
    std::optional<SettingsOptions> options_;
    std::optional<MainWindowSettings> settings_;
    std::deque<std::function<void()>> restoreSteps_;
};

TEST_F(MainWindowFixture, IsAHiddenFrameWithoutMaximiseBoxWithAStatusLineAndTheIcon) {
    EXPECT_EQ(getMainWindow(), frame_);
    EXPECT_FALSE(frame_->IsShown());
    EXPECT_EQ(frame_->GetName(), "frame");
    EXPECT_FALSE(frame_->HasFlag(wxMAXIMIZE_BOX));
    for (long style : {wxCAPTION, wxSYSTEM_MENU, wxMINIMIZE_BOX, wxCLOSE_BOX, wxRESIZE_BORDER, wxCLIP_CHILDREN})
        EXPECT_TRUE(frame_->HasFlag(style)) << style;
    wxStatusBar* status = frame_->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_EQ(status->GetId(), 0);
    EXPECT_EQ(status->GetName(), "status_line");
    EXPECT_TRUE(status->HasFlag(wxSTB_SIZEGRIP));
    // The status bar is a child window of the frame too, so getChild must tell it apart from a
    // device view.
    EXPECT_EQ(frame_->getChild(), nullptr) << "the status bar is not the device view";
    ASSERT_TRUE(frame_->GetIcon().IsOk());
    EXPECT_EQ(frame_->GetIcon().GetWidth(), 32);
}

TEST_F(MainWindowFixture, FitSizesTheFrameAroundItsChildAndLimitsItToTheChildsMaximum) {
    makeSettings();
    wxPanel* child = addChild({300, 200}, {500, 260});
    frame_->Fit();
    EXPECT_EQ(frame_->GetClientSize(), wxSize(300, 200));
    wxSize frame = frame_->GetSize();
    // The child may grow by 500 - 300 = 200 and 260 - 200 = 60. The borders and the status line
    // stay the same, so the frame's maximum exceeds its size by just these amounts.
    EXPECT_EQ(frame_->GetMaxSize(), wxSize(frame.x + 200, frame.y + 60));
    EXPECT_EQ(frame_->getChild(), child);

    // A maximum of −1 is the one the child allows; a given one holds, and
    // the frame is cut to it at once.
    frame_->SetSizeHints(-1, -1, -1, -1);
    EXPECT_EQ(frame_->GetMaxSize(), wxSize(frame.x + 200, frame.y + 60));
    frame_->SetSizeHints(-1, -1, frame.x - 40, -1);
    EXPECT_EQ(frame_->GetSize().x, frame.x - 40);
    EXPECT_EQ(frame_->GetMaxSize().x, frame.x - 40);
}

TEST_F(MainWindowFixture, AChildWithoutMaximumLeavesTheFrameWithoutOne) {
    // wxDefaultSize is −1 in both dimensions, which means no limit and must not be added to the
    // frame's borders as if it were a size.
    addChild({300, 200}, wxDefaultSize);
    frame_->Fit();
    EXPECT_EQ(frame_->GetClientSize(), wxSize(300, 200));
    EXPECT_EQ(frame_->GetMaxSize(), wxDefaultSize);
}

TEST_F(MainWindowFixture, WithoutAChildFitKeepsTheFramesSize) {
    frame_->SetSize(420, 310);
    frame_->Fit();
    EXPECT_EQ(frame_->GetSize(), wxSize(420, 310));
}

TEST_F(MainWindowFixture, AShownFrameWhoseChildOutgrowsTheScreenStaysOnIt) {
    makeSettings();
    wxPanel* child = addChild({300, 200}, {300, 200});
    frame_->Fit();
    ASSERT_TRUE(frame_->Show());
    wxRect work = workArea();
    // Larger than the work area in both directions, so fitting the shown frame has to cut its
    // width and its height.
    wxSize huge(work.width + 500, work.height + 400);
    child->SetMaxSize(huge);
    child->SetSize(huge);
    frame_->Fit();
    EXPECT_TRUE(work.Contains(frame_->GetRect()));
    EXPECT_LT(child->GetSize().x, huge.x) << "the device view follows the shrunk frame";
}

TEST_F(MainWindowFixture, ShowKeepsAFrameLargerThanTheWorkAreaOnTheScreen) {
    makeSettings();
    wxRect work = workArea();
    addChild({work.width + 300, work.height + 200}, {work.width + 300, work.height + 200});
    frame_->Fit();
    // Only the frame's top left corner is left in the work area, 50 pixels from its far corner, so
    // Show has to both shrink and move the frame.
    frame_->Move(work.x + work.width - 50, work.y + work.height - 50);
    EXPECT_TRUE(frame_->Show());
    EXPECT_TRUE(frame_->IsShown());
    EXPECT_TRUE(work.Contains(frame_->GetRect())) << "frame " << frame_->GetRect().x << "," << frame_->GetRect().y
                                                  << " " << frame_->GetRect().width << "x"
                                                  << frame_->GetRect().height;
}

TEST_F(MainWindowFixture, ShowMovesAFramePartlyOffTheRightEdgeLeftUntilItTouches) {
    makeSettings();
    addChild({300, 200}, {300, 200});
    frame_->Fit();
    wxRect work = workArea();
    // Only 100 pixels of the width are on the work area. Show may change x alone: the 40 pixels
    // from the top have to stay.
    frame_->Move(work.x + work.width - 100, work.y + 40);
    EXPECT_TRUE(frame_->Show());
    EXPECT_EQ(frame_->GetPosition(), wxPoint(work.x + work.width - frame_->GetSize().x, work.y + 40));
}

// A device view that counts the times it is given the focus.
class FocusCountingView : public wxPanel {
public:
    explicit FocusCountingView(wxWindow* parent) : wxPanel(parent) {}
    // Does not pass the call on to wxPanel, so the count depends neither on the window being shown
    // nor on a window manager granting the focus.
    void SetFocus() override { ++focused; }
    int focused = 0;
};

TEST_F(MainWindowFixture, TheFocusGoesToTheDeviceView) {
    auto* view = new FocusCountingView(frame_);
    frame_->SetFocus();
    EXPECT_EQ(view->focused, 1);
    // The second route: the event is handed straight to the frame's handler, as when the system
    // gives the frame the focus, and must be passed to the view as well.
    wxFocusEvent event(wxEVT_SET_FOCUS, frame_->GetId());
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(view->focused, 2);
}

TEST_F(MainWindowFixture, ShowRefusesWithoutSettings) {
    EXPECT_FALSE(frame_->Show());
    EXPECT_FALSE(frame_->IsShown());
}

TEST_F(MainWindowFixture, StartHiddenKeepsTheFrameHiddenUntilTheSessionHasStarted) {
    // The first Show is refused although settings exist; only the started flag changes between the
    // two calls.
    makeSettings(true);
    EXPECT_FALSE(frame_->Show());
    EXPECT_FALSE(frame_->IsShown());
    setApplicationStarted(true);
    EXPECT_TRUE(frame_->Show());
    EXPECT_TRUE(frame_->IsShown());
}

struct PositionCase {
    const char* name;
    std::optional<int> x;
    std::optional<int> y;
    bool moved;
};

class MainWindowPosition : public MainWindowFixture, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(MainWindowPosition, IsAppliedOnlyWhenBothCoordinatesAreSet) {
    const PositionCase& c = GetParam();
    // Read before makeSettings, because constructing the settings is what moves the frame.
    wxPoint before = frame_->GetPosition();
    makeSettings(false, c.x, c.y);
    EXPECT_EQ(frame_->GetTitle(), "Test handheld");
    // 123 and 145 are the values in the rows of kPositions; change them together.
    EXPECT_EQ(frame_->GetPosition(), c.moved ? wxPoint(123, 145) : before);
}

const PositionCase kPositions[] = {
    {"Both", 123, 145, true},
    {"OnlyX", 123, {}, false},
    {"OnlyY", {}, 145, false},
    {"Neither", {}, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Options, MainWindowPosition, ::testing::ValuesIn(kPositions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowFixture, TitleWithoutAValueFailsTheConstruction) {
    SettingsOptions options(false, {}, {});
    // The option stays in the set and merely loses its value, so this is the missing value and not
    // a missing option.
    options.set.findOption("title").clearValue();
    EXPECT_THROW(MainWindowSettings settings(options.set), Exception);
}

TEST_F(MainWindowFixture, TheShutdownStoresThePosition) {
    makeSettings(false, 10, 20);
    frame_->Move(222, 111);
    // No events are processed after dispatch, so the position has to be stored by the time it
    // returns.
    ShuttingDownEvent().dispatch();
    EXPECT_EQ(options_->value("x"), 222);
    EXPECT_EQ(options_->value("y"), 111);
}

TEST_F(MainWindowFixture, ClosingAsksForTheEndOfTheSessionAndKeepsTheFrame) {
    makeSettings();
    setApplicationStarted(true);
    frame_->Show();
    frame_->Close();
    // Gives a destruction that was merely put off the chance to happen, so the checks below would
    // notice it.
    flush();
    // The braces make a list with the single element 0: exactly one request, with exit code 0.
    EXPECT_EQ(shell_.shutdownCodes, std::vector<int>{0});
    EXPECT_EQ(getMainWindow(), frame_);
    EXPECT_TRUE(frame_->IsShown());
}

TEST_F(MainWindowFixture, ThePermanentTextReturnsAfterTheLastOfOverlappingTemporaryTexts) {
    setStatusText("permanent", false);
    EXPECT_EQ(statusLine(), "permanent");
    setStatusText("first", true);
    setStatusText("second", true);
    EXPECT_EQ(statusLine(), "second");
    // A new permanent text waits while temporary ones are shown.
    setStatusText("new permanent", false);
    EXPECT_EQ(statusLine(), "second");
    // This is the step of "first". "second" is still waiting for its own step, so the permanent
    // text must not return yet.
    runOutOldestTemporaryText();
    setStatusText("third", true);
    EXPECT_EQ(statusLine(), "third");
    runOutOldestTemporaryText();
    EXPECT_EQ(statusLine(), "third") << "the third holds the line for its own 2000 ms";
    // The last step comes from another thread, as the callback queue runs
    // on the event thread: it reaches the line through the UI thread.
    std::thread([this] { runOutOldestTemporaryText(); }).join();
    // The thread has already been joined, yet the text changes only once this thread handles its
    // queued calls.
    EXPECT_TRUE(test::pumpUntil([this] { return statusLine() == "new permanent"; }));
    EXPECT_TRUE(restoreSteps_.empty());
}

TEST_F(MainWindowFixture, ClearingSomebodyElsesTextChangesNothingAndAnEmptyTextClears) {
    setStatusText("mine", false);
    clearStatusText("yours");
    EXPECT_EQ(statusLine(), "mine");
    setStatusText("temporary", true);
    // "mine" is the permanent text but is hidden by the temporary one. Clearing it now changes
    // neither, as the return of "mine" below shows.
    clearStatusText("mine");
    EXPECT_EQ(statusLine(), "temporary");
    runOutOldestTemporaryText();
    EXPECT_EQ(statusLine(), "mine") << "the permanent text was kept";
    // An empty text matches whatever is shown, unlike the named texts above.
    clearStatusText("");
    EXPECT_EQ(statusLine(), "");
    setStatusText("again", false);
    clearStatusText("again");
    EXPECT_EQ(statusLine(), "");
}

TEST_F(MainWindowFixture, WithoutAMainWindowTheStatusLineDoesNothing) {
    frame_->Destroy();
    // Keeps TearDown from destroying the frame a second time.
    frame_ = nullptr;
    // Must hold as soon as Destroy returns, before any events are processed.
    EXPECT_EQ(getMainWindow(), nullptr);
    setStatusText("late", true);
    clearStatusText("");
    // A temporary text that could not be shown must not leave a restore step behind.
    EXPECT_TRUE(restoreSteps_.empty());
}

} // namespace
} // namespace tarnel
