// Tool dialogues on a real display (the tests run under Xvfb): loading,
// docking beside the main window on the first show, and closing.
#include "simulator/DockableDialogue.h"

#include "simulator/DockPlacement.h"
#include "simulator/IpcController.h"
#include "UiTestSupport.h"
#include "util/Exception.h"
#include "util/test/TemporaryFolder.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace tarnel {
namespace {

const char* kLayout = R"(<?xml version="1.0"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="tool_dialogue">
    <title>Tool</title>
    <size>200,150</size>
    <object class="wxButton" name="wxID_HELP"><label>Help</label></object>
  </object>
</resource>
)";

class ToolApplication : public test::WindowApplication {
public:
    ToolApplication() : WindowApplication("dockable_dialogue_test") {}
    void SetUp() override {
        WindowApplication::SetUp();
        if (!ready)
            return;
        wxXmlResource::Get()->InitAllHandlers();
        folder_.emplace("tarnel-tool-");
        wxXmlResource::Get()->Load(wxString::FromUTF8(folder_->write("tool.xrc", kLayout)));
    }
    void TearDown() override { folder_.reset(); }

private:
    std::optional<testing::TemporaryFolder> folder_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ToolApplication);

class ToolDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::WindowApplication::ready)
            GTEST_SKIP() << "no display";
        main_ = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(100, 100), wxSize(300, 400));
        wxTheApp->SetTopWindow(main_);
        main_->Show();
        setToolDialogueHelp({[] { return true; }, [this](int topic) { helpTopics_.push_back(topic); }});
    }
    void TearDown() override {
        if (main_ != nullptr)
            main_->Destroy();
        setToolDialogueHelp({});
        flush();
    }
    static void flush() {
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
        }
    }
    // Handles the display's events until `condition` holds: a resize reaches
    // the window (and its size event the docked dialogues) only when the
    // server has answered, later on a loaded machine. False after 60 s.
    static bool settleUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    DockableDialogue* open() {
        auto* dialogue = new DockableDialogue;
        dialogue->init("tool_dialogue", 1000);
        dialogue->SetSize(200, 150);
        return dialogue;
    }

    wxFrame* main_ = nullptr;
    std::vector<int> helpTopics_;
};

TEST_F(ToolDialogue, AnUnknownLayoutCannotBeLoaded) {
    DockableDialogue dialogue;
    try {
        dialogue.init("no_such_dialogue", 1);
        FAIL() << "loaded a missing layout";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), "Error loading no_such_dialogue");
    }
}

TEST_F(ToolDialogue, DocksAgainstTheRightEdgeOnceAndStaysThere) {
    DockableDialogue* first = open();
    DockableDialogue* second = open();
    first->Show();
    second->Show();
    wxRect m = main_->GetRect();
    EXPECT_EQ(first->GetPosition(), wxPoint(m.x + m.width, m.y));
    EXPECT_EQ(second->GetPosition(), wxPoint(m.x + m.width, m.y + first->GetSize().y));
    EXPECT_TRUE(first->isDocked());
    main_->Move(m.x + 20, m.y + 20);
    first->Hide();
    first->Show();
    EXPECT_EQ(first->GetPosition(), wxPoint(m.x + m.width, m.y));
    EXPECT_EQ(toolDialogueDocks().list(DockSide::Right).size(), 2u);
    first->Destroy();
    second->Destroy();
    flush();
    EXPECT_TRUE(toolDialogueDocks().list(DockSide::Right).empty());
}

// A zoom widens the main window: the dialogues docked on its right edge
// stayed where they docked, over the device. Docked dialogues follow the
// window's right and bottom edges when its size changes (and stay put when
// it only moves).
TEST_F(ToolDialogue, DockedDialoguesFollowTheMainWindowWhenAZoomWidensIt) {
    main_->SetSize(300, 150);  // room on the right for one dialogue, the next docks below
    flush();
    DockableDialogue* right = open();
    DockableDialogue* below = open();
    right->Show();
    below->Show();
    flush();
    ASSERT_EQ(toolDialogueDocks().list(DockSide::Right).size(), 1u);
    ASSERT_EQ(toolDialogueDocks().list(DockSide::Bottom).size(), 1u);
    const wxRect before = main_->GetRect();

    // Each step waits for the docked dialogues' places, which the window's
    // size event sets, and then checks the window's own rectangle.
    const auto followed = [&](wxSize size) {
        return settleUntil([&] {
            const wxRect m = main_->GetRect();
            return m.GetSize() == size && right->GetPosition() == wxPoint(m.x + m.width, m.y) &&
                   below->GetPosition() == wxPoint(m.x, m.y + m.height);
        });
    };
    main_->SetSize(500, 420);
    EXPECT_TRUE(followed(wxSize(500, 420))) << "a wider window";
    const wxRect wide = main_->GetRect();
    ASSERT_EQ(wide.GetSize(), wxSize(500, 420));
    EXPECT_EQ(right->GetPosition(), wxPoint(wide.x + wide.width, wide.y));
    EXPECT_EQ(below->GetPosition(), wxPoint(wide.x, wide.y + wide.height));
    EXPECT_FALSE(right->GetRect().Intersects(wide));
    EXPECT_FALSE(below->GetRect().Intersects(wide));

    main_->SetSize(before.GetSize());
    EXPECT_TRUE(followed(before.GetSize())) << "a narrower window";
    EXPECT_EQ(right->GetPosition(), wxPoint(before.x + before.width, before.y)) << "a narrower window";
    EXPECT_EQ(below->GetPosition(), wxPoint(before.x, before.y + before.height));
    right->Destroy();
    below->Destroy();
    flush();
    main_->SetSize(600, 400);  // no dialogue is left to follow it
    flush();
}

// A dialogue that no side of the main window had room for opened where the
// window library leaves an unplaced window, the display's corner, over the
// device. It opens in the middle of the display.
TEST_F(ToolDialogue, ADialogueNoSideHasRoomForOpensInTheMiddleOfTheDisplayNotOverTheDevice) {
    std::vector<DockableDialogue*> dialogues;
    for (int i = 0; i < 5; ++i) {
        dialogues.push_back(open());
        dialogues.back()->Show();
    }
    ASSERT_EQ(toolDialogueDocks().list(DockSide::None).size(), 1u);
    DockableDialogue* unplaced = dialogues.back();
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize size = unplaced->GetSize();
    EXPECT_EQ(unplaced->GetPosition(),
              wxPoint(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2));
    EXPECT_FALSE(unplaced->GetRect().Intersects(main_->GetRect()));
    for (DockableDialogue* dialogue : dialogues)
        dialogue->Destroy();
    flush();
}

TEST_F(ToolDialogue, CloseWithOkIsRefusedWhenTheCloseRequestIsVetoed) {
    DockableDialogue* dialogue = open();
    bool veto = true;
    dialogue->Bind(wxEVT_CLOSE_WINDOW, [&veto](wxCloseEvent& e) {
        if (veto)
            e.Veto();
        else
            e.Skip();
    });
    dialogue->Show();
    EXPECT_FALSE(dialogue->closeWithOk());
    EXPECT_TRUE(dialogue->IsShown());
    veto = false;
    EXPECT_TRUE(dialogue->closeWithOk());
    EXPECT_FALSE(dialogue->IsShown());
    flush();
    EXPECT_TRUE(toolDialogueDocks().list(DockSide::Right).empty());
}

TEST_F(ToolDialogue, HelpButtonIsEnabledWithHelpAndOpensTheToolsTopic) {
    DockableDialogue* dialogue = open();
    wxWindow* button = dialogue->FindWindow(XRCID("wxID_HELP"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, XRCID("wxID_HELP"));
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(helpTopics_, std::vector<int>{1000});
    dialogue->Destroy();
}

// The remote window commands act on the application's main window (here
// the shell's UI-thread calls run at once, as before start-up).
TEST_F(ToolDialogue, RemoteWindowCommandsShowAndHideTheMainWindow) {
    RemoteWindowCommands& commands = mainWindowCommands();
    commands.show(false);
    EXPECT_FALSE(main_->IsShown());
    commands.show(true);
    EXPECT_TRUE(main_->IsShown());
    commands.show(false);
    commands.raise();
    EXPECT_TRUE(main_->IsShown());
    commands.show(false);
    commands.lower();
    EXPECT_TRUE(main_->IsShown());
}

} // namespace
} // namespace tarnel
