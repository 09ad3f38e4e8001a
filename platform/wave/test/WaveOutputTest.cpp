#include "platform/wave/WaveOutput.h"

#include "WavReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

// Fills buffer k with the values k*256 .. k*256+255 (scaled), so that a
// capture shows which buffers it holds in which order; the buffer numbered
// `lastBuffer` is the last.
struct CountingFill {
    std::shared_ptr<std::atomic<unsigned>> calls = std::make_shared<std::atomic<unsigned>>(0);
    std::shared_ptr<std::atomic<bool>> inside = std::make_shared<std::atomic<bool>>(false);
    unsigned lastBuffer = ~0u;

    bool operator()(std::span<float> buffer) const {
        inside->store(true);
        const unsigned k = calls->fetch_add(1);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<float>(k * buffer.size() + i) / 65536.0f;
        }
        inside->store(false);
        return k == lastBuffer;
    }
};

// Waits (without a time limit of its own; ctest's applies) until `done`.
template <typename Predicate>
void waitFor(Predicate done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class CaptureFolder {
public:
    CaptureFolder() {
        char pattern[] = "/tmp/tarnel-wave-XXXXXX";
        path_ = ::mkdtemp(pattern);
        ::setenv(kWaveCaptureVariable, path_.c_str(), 1);
    }
    ~CaptureFolder() {
        ::unsetenv(kWaveCaptureVariable);
        fs::remove_all(path_);
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(path_)) {
            found.push_back(entry.path());
        }
        return found;
    }

private:
    std::string path_;
};

TEST(WavePumpTest, PlaysBufferByBufferWhileStartedAndKeepsWhatWasPlayed) {
    WavePump pump;
    CountingFill fill;
    fill.lastBuffer = 2;
    auto opened = WaveStream::open(fill);
    ASSERT_EQ(opened.stream->backend(), WaveBackend::Pump);
    EXPECT_TRUE(opened.fallbackReason.empty());
    ASSERT_EQ(pump.streamCount(), 1u);

    EXPECT_EQ(pump.pumpOnce(), 0u) << "an open stream plays nothing before it is started";
    EXPECT_FALSE(opened.stream->isRunning());
    ASSERT_TRUE(opened.stream->start().ok());
    EXPECT_TRUE(opened.stream->isRunning());
    EXPECT_EQ(pump.pumpUntilIdle(100), 3u);
    EXPECT_FALSE(opened.stream->isRunning()) << "the last buffer completes the stream";
    ASSERT_EQ(pump.played(0).size(), 3 * kWaveFramesPerBuffer);
    EXPECT_FLOAT_EQ(pump.played(0)[767], 767 / 65536.0f);

    ASSERT_TRUE(opened.stream->start().ok());
    ASSERT_TRUE(opened.stream->stop().ok());
    EXPECT_EQ(pump.pumpOnce(), 0u);
    ASSERT_TRUE(opened.stream->close().ok());
    opened.stream.reset();
    EXPECT_EQ(pump.played(0).size(), 3 * kWaveFramesPerBuffer);
}

TEST(WaveCaptureTest, SilentSinkWritesEveryPlayedBufferToItsFileInOrder) {
    CaptureFolder folder;
    CountingFill fill;
    fill.lastBuffer = 4;
    auto opened = WaveStream::open(fill);
    ASSERT_EQ(opened.stream->backend(), WaveBackend::SilentSink);
    EXPECT_EQ(opened.captureError, "");
    ASSERT_TRUE(opened.stream->start().ok());
    waitFor([&] { return !opened.stream->isRunning(); });
    EXPECT_EQ(fill.calls->load(), 5u);

    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename();
    EXPECT_EQ(name.rfind("stream-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(files[0].extension(), ".wav");

    // Read while the stream is still open: the sizes are already right.
    const auto wav = wave_test::readWavFile(files[0]);
    EXPECT_EQ(wav.rate, kWaveFrameRate);
    EXPECT_EQ(wav.channels, 1u);
    ASSERT_EQ(wav.samples.size(), 5 * kWaveFramesPerBuffer);
    for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        ASSERT_EQ(wav.samples[i], static_cast<float>(i) / 65536.0f) << i;
    }

    // Started again after its completion, it plays on into the same file.
    ASSERT_TRUE(opened.stream->start().ok());
    waitFor([&] { return fill.calls->load() >= 7; });
    ASSERT_TRUE(opened.stream->stop().ok());
    const unsigned played = fill.calls->load();
    EXPECT_EQ(wave_test::readWavFile(files[0]).samples.size(), played * kWaveFramesPerBuffer);
}

TEST(WaveSilentSinkTest, StopReturnsOnlyOnceTheFillFunctionHasReturned) {
    CaptureFolder folder;
    CountingFill fill;
    auto opened = WaveStream::open(fill);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(opened.stream->start().ok());
        const unsigned before = fill.calls->load();
        waitFor([&] { return fill.calls->load() > before; });
        ASSERT_TRUE(opened.stream->stop().ok());
        EXPECT_FALSE(fill.inside->load());
        EXPECT_FALSE(opened.stream->isRunning());
        const unsigned stopped = fill.calls->load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fill.calls->load(), stopped) << "nothing is filled after stop";
    }
    EXPECT_TRUE(opened.stream->stop().ok()) << "stopping a stopped stream is no error";
    EXPECT_TRUE(opened.stream->close().ok());
    EXPECT_TRUE(opened.stream->close().ok());
    EXPECT_TRUE(opened.stream->start().ok());
    EXPECT_FALSE(opened.stream->isRunning()) << "a closed stream stays silent";
}

// A sink thread that got no processor time for a while (a loaded host)
// used to be stopped before it had caught up: the capture then held less
// than the stream's running time (a tone cut short), by an amount that
// depended on the host's load. Stopped, it fills first every buffer whose
// time had begun; here its first fill is held back until 20 buffers' time
// has passed.
TEST(WaveSilentSinkTest, ALateSinkStoppedPlaysEveryBufferDueByTheStop) {
    CaptureFolder folder;
    std::binary_semaphore entered{0};
    std::binary_semaphore release{0};
    std::atomic<unsigned> calls{0};
    auto opened = WaveStream::open([&](std::span<float> buffer) {
        if (calls.fetch_add(1) == 0) {
            entered.release();
            release.acquire();
        }
        std::fill(buffer.begin(), buffer.end(), 0.5f);
        return false;
    });
    const auto bufferTime = std::chrono::nanoseconds(kWaveFramesPerBuffer * 1'000'000'000ull / kWaveFrameRate);
    ASSERT_TRUE(opened.stream->start().ok());
    const auto started = std::chrono::steady_clock::now();
    entered.acquire();
    waitFor([&] { return std::chrono::steady_clock::now() - started >= 20 * bufferTime; });
    const auto stopping = std::chrono::steady_clock::now();
    release.release();
    ASSERT_TRUE(opened.stream->stop().ok());
    // Every buffer that began between the start's return and the stop's
    // call, and the first.
    const auto due = static_cast<unsigned>((stopping - started) / bufferTime) + 1;
    EXPECT_GE(calls.load(), due);
    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(wave_test::readWavFile(files[0]).samples.size(), calls.load() * kWaveFramesPerBuffer);
}

TEST(WaveCaptureTest, UnwritableFolderIsReportedAndTheStreamStillPlays) {
    ::setenv(kWaveCaptureVariable, "/nonexistent/tarnel-capture", 1);
    CountingFill fill;
    fill.lastBuffer = 0;
    auto opened = WaveStream::open(fill);
    ::unsetenv(kWaveCaptureVariable);
    EXPECT_NE(opened.captureError.find("cannot create /nonexistent/tarnel-capture/stream-"), std::string::npos)
        << opened.captureError;
    ASSERT_TRUE(opened.stream->start().ok());
    waitFor([&] { return !opened.stream->isRunning(); });
    EXPECT_EQ(fill.calls->load(), 1u);
}

TEST(WaveOutputTest, LibraryIsLeftAloneWhileThePumpServes) {
    WavePump pump;
    EXPECT_TRUE(initialiseWaveOutput().ok());
    EXPECT_TRUE(terminateWaveOutput().ok());
    EXPECT_TRUE(terminateWaveOutput().ok()) << "an unpaired end does nothing";
}

} // namespace
} // namespace tarnel::platform
