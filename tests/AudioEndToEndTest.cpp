// The running tarnel program makes sound and shakes: a handheld library
// waits for the headset that remote control plugs in, plays two DTMF rows
// and an alert tune and vibrates. Every stream plays on the silent sink and
// writes what it played to the capture folder (TARNEL_AUDIO_CAPTURE), whose
// files are measured; a listener hears the alert and vibrator notices; the
// main window is watched through the X server.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "util/test/SessionLogSearch.h"

#include "SignalMeasures.h"
#include "WaitFor.h"
#include "WavReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "XWindowSearch.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

using test::waitFor;

// The place of the top-level window with a given title, as another program
// on the display sees it.
class WindowFinder {
public:
    WindowFinder() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~WindowFinder() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    WindowFinder(const WindowFinder&) = delete;
    WindowFinder& operator=(const WindowFinder&) = delete;

    bool open() const { return display_ != nullptr; }

    std::optional<std::pair<int, int>> position(const std::string& title) {
        XSync(display_, False);
        const Window window = testing::findWindowByName(display_, DefaultRootWindow(display_), title);
        if (window == 0) {
            return std::nullopt;
        }
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return std::make_pair(x, y);
    }

private:
    Display* display_;
};

class AudioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display";
        }
        ASSERT_TRUE(windows_.open());
        folder_ = fs::path(runtime_.root()) / "work";
        capture_ = folder_ / "capture";
        fs::create_directories(folder_ / "home");
        fs::create_directories(capture_);
        fs::current_path(folder_);
        session_ = "audio" + std::to_string(::getpid());
        title_ = "Sound test " + std::to_string(::getpid());
        server_ = runtime_.base() + "/server/" + session_;
        client_.emplace(runtime_.base(), "listener");

        const fs::path config = folder_ / "run.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<tarnel-settings>\n  <MainWindowSettings>\n    <title>"
                              << title_ << "</title>\n    <x>120</x>\n    <y>90</y>\n  </MainWindowSettings>\n"
                              << "</tarnel-settings>\n";
        std::vector<std::string> environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "TARNEL_AUDIO_CAPTURE=" + capture_.string()});
        ChildProcess::Options options;
        options.environment = environment;
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/config=" + config.string(), std::string("/app=") + TEST_APP_SOUND},
                                           options));
        ASSERT_TRUE(waitFor([this] { return fs::exists(server_); })) << "the simulator made no command slot";
        ASSERT_TRUE(client_->listen(server_));
    }
    void TearDown() override {
        if (child_) {
            client_->send(server_, "Exit(9)");
            child_->wait();
        }
    }

    // Notices until `last` arrives (or nothing comes for a long while).
    std::vector<std::string> noticesUntil(const std::string& last) {
        std::vector<std::string> notices;
        while (notices.empty() || notices.back() != last) {
            std::optional<std::string> notice = client_->receive(std::chrono::seconds(90));
            if (!notice) {
                break;
            }
            notices.push_back(*notice);
        }
        return notices;
    }

    // The captured streams' samples, by the frequency that starts them.
    std::vector<std::vector<float>> capturedStreams() {
        std::vector<std::vector<float>> streams;
        for (const auto& entry : fs::directory_iterator(capture_)) {
            wave_test::WavData wav = wave_test::readWavFile(entry.path());
            EXPECT_EQ(wav.rate, 22050u) << entry.path();
            EXPECT_EQ(wav.channels, 1u) << entry.path();
            streams.push_back(std::move(wav.samples));
        }
        return streams;
    }

    platform::test::ScopedRuntimeDir runtime_;
    WindowFinder windows_;
    fs::path folder_;
    fs::path capture_;
    std::string session_;
    std::string title_;
    std::string server_;
    std::optional<test::RawClient> client_;
    std::optional<ChildProcess> child_;
};

TEST_F(AudioEndToEnd, PlaysDtmfAndATuneAndShakesTheWindowBackToItsPlace) {
    // The window's place once it has settled: the window library may still
    // widen a new window to its menu bar, and the frame then moves back
    // inside the screen.
    std::optional<std::pair<int, int>> before;
    int unchanged = 0;
    ASSERT_TRUE(waitFor([&] {
        const std::optional<std::pair<int, int>> now = windows_.position(title_);
        unchanged = now.has_value() && now == before ? unchanged + 1 : 0;
        before = now;
        return unchanged >= 20;
    })) << "no main window that keeps its place";

    // The application goes on once the headset is in; plugging it in twice
    // changes nothing more.
    ASSERT_TRUE(client_->send(server_, "HeadsetEvent(true)"));
    ASSERT_TRUE(client_->send(server_, "HeadsetEvent(true)"));
    const std::vector<std::string> notices = noticesUntil("Vibrator: off");
    const std::vector<std::string> expected = {"Audio: alert started", "Audio: alert stopped", "Vibrator: on",
                                               "Vibrator: off"};
    EXPECT_EQ(notices, expected);

    std::optional<std::pair<int, int>> after;
    EXPECT_TRUE(waitFor([&] {
        after = windows_.position(title_);
        return after == before;
    })) << "the window ends where it started";

    const auto streams = capturedStreams();
    ASSERT_EQ(streams.size(), 3u) << "the DTMF stream and the audio and buzzer alert streams";
    const auto holds = [](const std::vector<float>& samples, double frequency) {
        return samples.size() > 4096 &&
               wave_test::toneAmplitude(std::span<const float>(samples).first(4096), frequency) > 0.2;
    };
    const auto dtmf = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return holds(s, 697); });
    const auto tune = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return holds(s, 440); });
    ASSERT_NE(dtmf, streams.end()) << "no stream starts with DTMF row 0";
    ASSERT_NE(tune, streams.end()) << "no stream starts with the tune";

    // DTMF: row 0 (697 and 1209 Hz) first, row 9 (852 and 1336 Hz) last.
    const std::span<const float> tones(*dtmf);
    for (int frequency : {697, 1209}) {
        EXPECT_NEAR(wave_test::toneAmplitude(tones.first(4096), frequency), 0.425, 0.02) << frequency;
    }
    for (int frequency : {852, 1336}) {
        EXPECT_NEAR(wave_test::toneAmplitude(tones.last(4096), frequency), 0.425, 0.02) << frequency;
    }

    // The tune: 440 Hz for 4410 frames, a rest of 2205, 880 Hz for 4410.
    const auto runs = wave_test::soundRuns(*tune);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(static_cast<double>(runs[0].length), 4410, 5);
    EXPECT_NEAR(static_cast<double>(runs[1].start - runs[0].start), 6615, 5);
    EXPECT_NEAR(static_cast<double>(runs[1].length), 4410, 5);
    const std::span<const float> played(*tune);
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(played.subspan(runs[0].start, 3000)), 440, 2);
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(played.subspan(runs[1].start, 3000)), 880, 2);

    const testing::SessionLogSearch search(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx", TARNEL_SOURCE_DIR);
    EXPECT_TRUE(search.hasMessage(folder_ / (session_ + ".log"), "tarnel/src/audio/DefaultAudioApi.cpp",
                                  "src/audio/DefaultAudioApi", "Headset connected"));
}

} // namespace
} // namespace tarnel
