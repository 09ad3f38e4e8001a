// The radio of the real tarnel program: the zephra-colour handheld switches
// its GPRS radio on at start-up, and a recording handheld library that has
// registered with the radio writes every message it receives. The coverage
// dialogue is opened from the Radio menu and worked with keys sent through
// the X server's test extension; a key-down sent by remote control makes
// the library write the start of its available-networks record and switch
// the radio off. The zephra-classic handheld's list comes from its Mobitex
// data transport. The zephra-colour handheld's voice module is played by
// remote control: an application that answers every incoming call and
// calls out on a key-down records the call messages.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: the X headers define macros (None, Bool) that clash with other names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "PrivateDisplay.h"
#include "WaitFor.h"
#include "XWindowSearch.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
// Device, event, sub-message and word 3 of a radio message.
using Words = std::array<std::int64_t, 4>;

constexpr std::int64_t kSignalLevel = 0x604;
constexpr std::int64_t kNetworkStatus = 0x605;
constexpr std::int64_t kRadioOff = 0x607;
constexpr std::int64_t kIncomingCall = 0x611;
constexpr std::int64_t kConnected = 0x613;
constexpr std::int64_t kReleased = 0x615;
constexpr std::int64_t kRinging = 0x626;
// The first test network's MNC and MCC, and the services of a GPRS radio
// with a SIM and a voice module.
constexpr std::int64_t kNetwork = 0x06660666;
constexpr std::int64_t kServices = 2;

using test::waitFor;

// The test's own X server as a user at its keyboard sees it.
class Keyboard {
public:
    Keyboard() : server_("1280x1024x24") {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    bool open() const { return server_.get() != nullptr; }
    const std::string& name() const { return server_.name(); }

    // The window of that title once it is mapped; 0 before.
    Window find(const std::string& title) {
        Display* display = server_.get();
        XSync(display, False);
        const Window window = testing::findWindowByName(display, DefaultRootWindow(display), title);
        XWindowAttributes attributes{};
        return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
                       attributes.map_state == IsViewable
                   ? window
                   : 0;
    }
    // Waits until the window of that title is mapped; 0 when it never is.
    Window waitForWindow(const std::string& title) {
        Window window = 0;
        waitFor([&] { return (window = find(title)) != 0; });
        return window;
    }

    // Keys typed from now on go to `window`.
    void focus(Window window) {
        XSetInputFocus(server_.get(), window, RevertToParent, CurrentTime);
        XSync(server_.get(), False);
    }
    // Presses and releases a key, with a modifier held when given. The
    // program reads the keys in the order they are typed.
    void press(KeySym key, KeySym modifier = NoSymbol) {
        if (modifier != NoSymbol) {
            server_.key(modifier, true);
        }
        server_.tap(key);
        if (modifier != NoSymbol) {
            server_.key(modifier, false);
        }
    }
    // The mapped top-level windows (the main window, open menus).
    int topLevels() { return server_.viewableTopLevels(); }

private:
    test::PrivateDisplay server_;
};

// The first 20 words of an available-networks record built from bytes.
std::vector<std::uint32_t> recordWords(const std::vector<std::pair<std::size_t, std::string>>& fields) {
    std::vector<std::uint8_t> bytes(80, 0);
    for (const auto& [at, text] : fields) {
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<std::uint32_t> words;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        words.push_back(static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                                   static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    }
    return words;
}

std::string le16(std::uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(std::uint32_t value) {
    return le16(static_cast<std::uint16_t>(value)) + le16(static_cast<std::uint16_t>(value >> 16));
}

class RadioEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("zephra-colour")); }
    // Starts the program with `handheld`, the application `app` and the
    // settings file that `settings` names, when not empty.
    void start(const std::string& handheld, const std::string& app = TEST_APP_RADIO,
               const std::string& settings = "") {
        ASSERT_TRUE(keyboard_.open()) << "no private X server";
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        record_ = (folder_ / "messages.txt").string();
        session_ = "radio" + std::to_string(::getpid());
        std::vector<std::string> environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "DISPLAY=" + keyboard_.name(),
             "TARNEL_TEST_RECORD=" + record_});
        ChildProcess::Options options;
        options.environment = environment;
        std::vector<std::string> arguments = {TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                              "/handheld=" + handheld, "/app=" + app};
        if (!settings.empty()) {
            const fs::path file = folder_ / "run.conf";
            std::ofstream(file) << "<?xml version=\"1.0\"?>\n<tarnel-settings>\n" << settings
                                << "</tarnel-settings>\n";
            arguments.push_back("/config=" + file.string());
        }
        child_.emplace(ChildProcess::start(arguments, options));
        server_ = dir_.base() + "/server/" + session_;
        ASSERT_TRUE(waitFor([this] { return fs::exists(server_); })) << "the simulator made no command slot";
        client_.emplace(dir_.base(), "radio");
        ASSERT_TRUE(client_->listen(server_));
        ASSERT_TRUE(waitFor([this] { return fs::exists(record_); })) << "the recording application did not start";
    }
    void TearDown() override {
        if (child_) {
            if (client_) {
                client_->send(server_, "Exit(0)");
            } else {
                ::kill(child_->pid(), SIGTERM);
            }
            test::endWithin(*child_, "the simulator");
        }
    }

    // The radio messages (device 6) recorded so far.
    std::vector<Words> radioMessages() {
        std::vector<Words> messages;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::array<std::uint32_t, 7> all{};
            for (auto& word : all) {
                words >> word;
            }
            if (words && all[0] == 6) {
                messages.push_back({all[0], all[1], static_cast<std::int32_t>(all[2]), all[3]});
            }
        }
        return messages;
    }
    // The words of the first "networks" line, once it is written.
    std::vector<std::uint32_t> networksLine() {
        std::vector<std::uint32_t> words;
        waitFor([&] {
            std::ifstream in(record_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("networks", 0) == 0) {
                    std::istringstream parts(line.substr(8));
                    std::uint32_t word = 0;
                    while (parts >> word) {
                        words.push_back(word);
                    }
                    return true;
                }
            }
            return false;
        });
        return words;
    }
    // Waits (generously) until `count` more radio messages than `seen` are
    // recorded, and gives the new ones.
    std::vector<Words> newMessages(std::size_t& seen, std::size_t count) {
        waitFor([&] { return radioMessages().size() >= seen + count; });
        std::vector<Words> all = radioMessages();
        std::vector<Words> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    platform::test::ScopedRuntimeDir dir_;
    Keyboard keyboard_;
    fs::path folder_;
    std::string record_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<test::RawClient> client_;
};

TEST_F(RadioEndToEndTest, StartUpCoverageDialogueAndSwitchingOff) {
    std::size_t seen = 0;
    // Start-up: the level, then the network once the data channel opens
    // (registration tells the level once more when it comes later).
    std::vector<Words> start = newMessages(seen, 2);
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start.front(), (Words{6, kSignalLevel, -40, 0}));
    EXPECT_NE(std::find(start.begin(), start.end(), Words{6, kNetworkStatus, kNetwork, kServices}), start.end());
    for (const Words& message : start) {
        EXPECT_TRUE(message == (Words{6, kSignalLevel, -40, 0}) || message == (Words{6, kNetworkStatus, kNetwork, kServices}))
            << message[1];
    }

    // The coverage dialogue from the Radio menu: Alt+R, and C once the menu
    // shows.
    const Window main = keyboard_.waitForWindow("Zephra Handheld Simulator");
    ASSERT_NE(main, 0u) << "no main window";
    const int windows = keyboard_.topLevels();
    keyboard_.focus(main);
    keyboard_.press(XK_r, XK_Alt_L);
    ASSERT_TRUE(waitFor([&] { return keyboard_.topLevels() > windows; })) << "the Radio menu did not open";
    keyboard_.press(XK_c);
    const Window coverage = keyboard_.waitForWindow("Network Coverage");
    ASSERT_NE(coverage, 0u) << "the coverage dialogue did not open";
    keyboard_.focus(coverage);

    // Out of coverage: no signal, and the data channel closes silently.
    // Registration may tell the start level once more, late, on a busy
    // machine; that repeat is not this step's.
    keyboard_.press(XK_space);
    std::vector<Words> outOfCoverage = newMessages(seen, 1);
    while (!outOfCoverage.empty() && outOfCoverage.front() == Words{6, kSignalLevel, -40, 0}) {
        outOfCoverage.erase(outOfCoverage.begin());
        if (outOfCoverage.empty()) {
            outOfCoverage = newMessages(seen, 1);
        }
    }
    EXPECT_EQ(outOfCoverage, (std::vector<Words>{{6, kSignalLevel, -256, 0}}));
    // Back in coverage: the level, and the channel opens again.
    keyboard_.press(XK_space);
    EXPECT_EQ(newMessages(seen, 2),
              (std::vector<Words>{{6, kSignalLevel, -40, 0}, {6, kNetworkStatus, kNetwork, kServices}}));
    // One step of the slider.
    keyboard_.press(XK_Tab);
    keyboard_.press(XK_Left);
    EXPECT_EQ(newMessages(seen, 1), (std::vector<Words>{{6, kSignalLevel, -41, 0}}));

    // A key-down makes the application read the networks, the three test
    // networks of the profile, and switch the radio off.
    ASSERT_TRUE(client_->send(server_, "CharEvent(o)"));
    EXPECT_EQ(newMessages(seen, 1), (std::vector<Words>{{6, kRadioOff, 0, 0}}));
    const std::string first = "Zephra Test One";
    const std::string second = "Zephra Test Two";
    EXPECT_EQ(networksLine(),
              recordWords({{0, le32(0) + le32(3) + le16(0x666)},
                           {12, le16(0x666) + le16(0x666)},
                           {20, "ZTO"},
                           {24, first},
                           {52, le32(5)},
                           {56, le16(0x667) + le16(0x666)},
                           {64, "ZTT"},
                           {68, second.substr(0, 12)}}));
}

class ClassicRadioEndToEndTest : public RadioEndToEndTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("zephra-classic")); }
};

TEST_F(ClassicRadioEndToEndTest, TheNetworkListIsTheMobitexTransports) {
    ASSERT_TRUE(client_->send(server_, "CharEvent(o)"));
    // One network of the transport's own: words 0, 0 and 1, its code and
    // its name.
    EXPECT_EQ(networksLine(),
              recordWords({{8, le32(1)}, {12, le16(0x2A31)}, {14, "Packet Test Network"}}));
    EXPECT_TRUE(waitFor([this] {
        const std::vector<Words> messages = radioMessages();
        return std::find(messages.begin(), messages.end(), Words{6, kRadioOff, 0, 0}) != messages.end();
    })) << "the radio did not go off";
}

class PhoneEndToEndTest : public RadioEndToEndTest {
protected:
    void SetUp() override {}
    // Starts the answering application and waits until the radio is up:
    // its level and the network.
    void startPhone(const std::string& settings = "") {
        ASSERT_NO_FATAL_FAILURE(start("zephra-colour", TEST_APP_PHONE, settings));
        ASSERT_TRUE(waitFor([this] {
            const std::vector<Words> messages = radioMessages();
            return std::find(messages.begin(), messages.end(), Words{6, kNetworkStatus, kNetwork, kServices}) !=
                   messages.end();
        })) << "the data channel did not open";
        seen_ = radioMessages().size();
    }

    std::size_t seen_ = 0;
};

TEST_F(PhoneEndToEndTest, ACallerIsAnsweredAndHangsUpWhileTheDataChannelWaits) {
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_TRUE(client_->send(server_, "IncomingCallEvent(5551234)"));
    // It rings; the application answers; the data channel stays closed.
    EXPECT_EQ(newMessages(seen_, 3),
              (std::vector<Words>{{6, kIncomingCall, 1, 0}, {6, kRinging, 1, 0}, {6, kConnected, 1, 0}}));
    ASSERT_TRUE(client_->send(server_, "ExternalCallDisconnectedEvent(5551234)"));
    // Released twice on GPRS, and then the data channel opens again.
    EXPECT_EQ(newMessages(seen_, 3), (std::vector<Words>{{6, kReleased, 1, 0},
                                                         {6, kReleased, 1, 0},
                                                         {6, kNetworkStatus, kNetwork, kServices}}));
}

TEST_F(PhoneEndToEndTest, TheApplicationsCallIsAnsweredAtOnceWhenTheSettingSaysSo) {
    ASSERT_NO_FATAL_FAILURE(
        startPhone("  <DefaultVoiceApi>\n    <answer-calls>true</answer-calls>\n  </DefaultVoiceApi>\n"));
    ASSERT_TRUE(client_->send(server_, "CharEvent(o)"));
    // Connected by the far end: word 3 is 3.
    EXPECT_EQ(newMessages(seen_, 1), (std::vector<Words>{{6, kConnected, 1, 3}}));
}

} // namespace
} // namespace tarnel
