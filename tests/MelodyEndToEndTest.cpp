// The running tarnel program plays melodies: a handheld library plays a MIDI
// song from its own memory and then the ADPCM sound, each to its end. Every
// stream plays on the silent sink and writes what it played to the capture
// folder (TARNEL_AUDIO_CAPTURE); the library writes down the alert messages
// it receives.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "util/test/SessionLogSearch.h"

#include "MelodyMeasures.h"
#include "WavReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(MelodyEndToEnd, PlaysAMidiSongFromDeviceMemoryAndThenTheAdpcmSound) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    platform::test::ScopedRuntimeDir runtime;
    const fs::path folder = fs::path(runtime.root()) / "work";
    const fs::path capture = folder / "capture";
    const fs::path record = folder / "alerts.txt";
    fs::create_directories(folder / "home");
    fs::create_directories(capture);
    fs::current_path(folder);

    std::vector<std::string> environment;
    for (const std::string& entry : ChildProcess::currentEnvironment())
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TARNEL_", 0) != 0)
            environment.push_back(entry);
    environment.push_back("HOME=" + (folder / "home").string());
    environment.push_back("TARNEL_AUDIO_CAPTURE=" + capture.string());
    environment.push_back("TARNEL_TEST_RECORD=" + record.string());
    ChildProcess::Options options;
    options.environment = environment;
    const std::string session = "melody" + std::to_string(::getpid());
    const int code = ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session,
                                          std::string("/app=") + MELODY_APP},
                                         options)
                         .wait();
    ASSERT_EQ(code, 0) << "the application's first wrong answer";

    // The song ended by itself, then the sound did.
    EXPECT_EQ(lines(record), (std::vector<std::string>{"10 2580 2 0 0 0 0", "10 2579 2 0 0 0 0"}));

    // The streams that played, in the order they were opened ("stream-<process
    // id>-<n>.wav"): the MIDI channel's, then the wave channel's. The tone
    // streams that the program opens at start-up stay silent.
    std::vector<std::pair<int, wave_test::WavData>> played;
    for (const auto& entry : fs::directory_iterator(capture)) {
        const std::string name = entry.path().stem().string();
        wave_test::WavData data = wave_test::readWavFile(entry.path());
        if (!data.samples.empty())
            played.emplace_back(std::stoi(name.substr(name.rfind('-') + 1)), std::move(data));
    }
    std::sort(played.begin(), played.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(played.size(), 2u);
    const wave_test::WavData& midi = played[0].second;
    const wave_test::WavData& wave = played[1].second;
    ASSERT_EQ(midi.rate, 22050u);
    ASSERT_EQ(midi.channels, 1u);

    // A4 for half a second, then C5 for a second.
    EXPECT_GE(midi.samples.size(), 33075u);
    EXPECT_LT(midi.samples.size(), 33075u + 256);
    EXPECT_NEAR(melody_test::strongestFrequency(melody_test::between(midi.samples, 0.05, 0.45), 300, 700), 440.0, 4.4);
    EXPECT_NEAR(melody_test::strongestFrequency(melody_test::between(midi.samples, 0.6, 1.4), 300, 700), 523.25, 5.23);
    const auto onsets = melody_test::onsets(midi.samples, 0.001f, 20000);
    ASSERT_FALSE(onsets.empty());
    EXPECT_LT(onsets[0], 110u);

    // The built-in chime: 20,191 frames, E5 first.
    EXPECT_GE(wave.samples.size(), 20191u);
    EXPECT_LT(wave.samples.size(), 20191u + 256);
    EXPECT_NEAR(melody_test::strongestFrequency(melody_test::between(wave.samples, 0.02, 0.3), 400, 800), 659.26, 6.6);

    const testing::SessionLogSearch search(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx", TARNEL_SOURCE_DIR);
    EXPECT_TRUE(search.hasMessage(folder / (session + ".log"), "tarnel/src/audio/DefaultMidiApi.cpp",
                                  "src/audio/DefaultMidiApi",
                                  "Playing a song at address 0x%08X%08X of size %d repeating %d times "));
}

} // namespace
} // namespace tarnel
