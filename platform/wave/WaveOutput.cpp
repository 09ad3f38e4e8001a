/*
 * Plays buffers produced by a fill function through PortAudio, through a silent thread that keeps
 * real time, or through a test's pump, and picks one of the three at each open. An installed pump
 * goes before the capture folder, and the capture folder before the device; a device that cannot
 * be opened gives way to the silent thread. On each path the fill function's true result ends the
 * stream. The installed pump, the stream counter and the count of PortAudio initialisations are
 * shared by the whole process. The device is reached only after a successful initialisation,
 * because opening it checks that count first.
 */
#include "WaveOutput.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarnel::platform {

namespace {

// Counts opens on every backend, not just captured ones, so numbers in capture file names do not
// repeat within a process but can have gaps.
std::atomic<unsigned> openedStreams{0};
// Successful initialisations of PortAudio not yet ended.
std::atomic<int> libraryUsers{0};

// Every code except paNoError becomes a failure, so a caller that tolerates a particular code has
// to map it to paNoError first, as DeviceStream::stop() does.
WaveStatus paStatus(PaError error) {
    if (error == paNoError) {
        return {};
    }
    return WaveStatus::failure(Pa_GetErrorText(error));
}

// The capture file of one stream: a RIFF/WAVE file of float samples whose
// two size fields are rewritten after every buffer.
class CaptureFile {
public:
    // Empty `error` when the file was created.
    CaptureFile(const std::string& path, std::string& error) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return;
        }
        // Zeroed at the start, so the data size at offset 40 reads 0 until the first append.
        unsigned char header[44] = {};
        std::memcpy(header, "RIFF", 4);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        put32(header + 16, 16);
        put16(header + 20, 3); // IEEE float samples
        put16(header + 22, 1);
        put32(header + 24, kWaveFrameRate);
        put32(header + 28, kWaveFrameRate * sizeof(float));
        put16(header + 32, sizeof(float));
        put16(header + 34, 32);
        std::memcpy(header + 36, "data", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 gives 36 while
        // there are no samples.
        put32(header + 4, 36);
        // The flush puts a complete, empty wave file on disk before any sample exists, and brings
        // out write errors while they can still be reported through `error`.
        if (std::fwrite(header, sizeof header, 1, file_) != 1 || std::fflush(file_) != 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            std::fclose(file_);
            // A null file turns append() into a no-op and keeps the destructor from closing the
            // file twice.
            file_ = nullptr;
        }
    }
    ~CaptureFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    void append(std::span<const float> samples) {
        if (file_ == nullptr) {
            return;
        }
        unsigned char bytes[kWaveFramesPerBuffer * 4];
        std::size_t done = 0;
        while (done < samples.size()) {
            // The byte buffer holds kWaveFramesPerBuffer samples, so longer input goes out in
            // pieces: 600 samples are written as 256, 256 and 88.
            const std::size_t count = std::min(samples.size() - done, kWaveFramesPerBuffer);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t word;
                // Copying the bits into an integer lets put32 write them low byte first whatever
                // the host's byte order; 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
                std::memcpy(&word, &samples[done + i], 4);
                put32(bytes + 4 * i, word);
            }
            std::fwrite(bytes, 4, count, file_);
            done += count;
        }
        dataBytes_ += static_cast<std::uint32_t>(samples.size() * 4);
        unsigned char size[4];
        // Both sizes follow from the running total: after one buffer of 256 samples the data size
        // is 1024 and the RIFF size 1060.
        put32(size, 36 + dataBytes_);
        std::fseek(file_, 4, SEEK_SET);
        std::fwrite(size, 4, 1, file_);
        put32(size, dataBytes_);
        std::fseek(file_, 40, SEEK_SET);
        std::fwrite(size, 4, 1, file_);
        // The size updates left the position inside the header; the next append writes at the
        // current position and would overwrite the samples without this seek.
        std::fseek(file_, 0, SEEK_END);
        // Hands the samples and the new sizes to the system together, so that another process can
        // read them while the stream goes on.
        std::fflush(file_);
    }

private:
    static void put16(unsigned char* at, std::uint32_t value) {
        at[0] = static_cast<unsigned char>(value);
        at[1] = static_cast<unsigned char>(value >> 8);
    }
    static void put32(unsigned char* at, std::uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    }

    std::FILE* file_ = nullptr;
    std::uint32_t dataBytes_ = 0;
};

// The silent sink: a thread that fills one buffer per buffer period, paced
// by absolute deadlines so that it keeps real time over long plays.
class SilentSinkStream final : public WaveStream {
public:
    SilentSinkStream(Fill fill, std::unique_ptr<CaptureFile> capture)
        : fill_(std::move(fill)), capture_(std::move(capture)) {}
    ~SilentSinkStream() override { (void)close(); }

    WaveStatus start() override {
        std::lock_guard control(controlMutex_);
        // A closed stream stays closed, and a running one keeps its original time base.
        if (closed_ || running_.load()) {
            return {};
        }
        // A stream that completed by itself has a finished thread that is still joinable. It must
        // be joined first, since assigning to a joinable std::thread terminates the process.
        joinThread();
        {
            std::lock_guard lock(mutex_);
            // Joining sets the request even for a thread that had already finished, so it is
            // cleared here, or the new run would stop after its first wait.
            stopRequested_ = false;
        }
        // Set before the thread exists: a fill function that answers true at once sets it to
        // false, and a later store here would undo that.
        running_.store(true);
        const auto begin = std::chrono::steady_clock::now();
        thread_ = std::thread([this, begin] { run(begin); });
        return {};
    }

    WaveStatus stop() override {
        std::lock_guard control(controlMutex_);
        joinThread();
        return {};
    }

    bool isRunning() const override { return running_.load(); }

    WaveStatus close() override {
        std::lock_guard control(controlMutex_);
        joinThread();
        closed_ = true;
        return {};
    }

    WaveBackend backend() const override { return WaveBackend::SilentSink; }

private:
    // Asks the thread to end and waits for it. The caller holds controlMutex_, which the thread
    // itself does not take, so the wait cannot block on that lock. The fill function must not stop
    // or close its own stream, as the thread would then be joining itself.
    void joinThread() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
            // Recorded under the same lock as the request, so that the thread reads a stop time
            // belonging to the request it saw.
            stoppedAt_ = std::chrono::steady_clock::now();
        }
        wake_.notify_all();
        thread_.join();
        // Cleared only after the join, so the stream counts as running while the thread still
        // fills buffers that were due.
        running_.store(false);
    }

    // Buffer k plays from `begin` + k buffers' time on. A thread that falls
    // behind (a loaded host) catches up without waiting; stopped, it fills
    // the buffers whose time had begun by the stop before it ends, so that
    // what the stream played depends on the time it ran, not on how much
    // processor time its thread got.
    void run(std::chrono::steady_clock::time_point begin) {
        const auto startOf = [begin](std::uint64_t buffer) {
            // Multiplying before dividing computes each start from the buffer number, so rounding
            // does not add up: buffer 1 starts 11,609,977 ns after `begin`, and buffer 22050
            // exactly 256 s after it.
            return begin + std::chrono::nanoseconds(buffer * kWaveFramesPerBuffer * 1'000'000'000ull / kWaveFrameRate);
        };
        float buffer[kWaveFramesPerBuffer];
        bool stopping = false;
        std::chrono::steady_clock::time_point stoppedAt;
        // `played` counts the buffers filled including the current one, so startOf(played) is the
        // start of the next buffer. The first buffer is filled without waiting.
        for (std::uint64_t played = 1;; ++played) {
            const bool last = fill_(std::span<float>(buffer, kWaveFramesPerBuffer));
            if (capture_) {
                capture_->append(std::span<const float>(buffer, kWaveFramesPerBuffer));
            }
            if (last) {
                // The thread ends here but stays joinable until the next start, stop or close
                // collects it.
                running_.store(false);
                return;
            }
            if (stopping) {
                // With a stop 25 ms after `begin`, buffers 0, 1 and 2 had begun (0, 11.6 and 23.2
                // ms). Once three are filled, startOf(3) is 34.8 ms, past the stop, and the thread
                // ends.
                if (startOf(played) >= stoppedAt) {
                    return;
                }
                continue;
            }
            std::unique_lock lock(mutex_);
            // A deadline already past returns at once with the predicate's value, which lets a
            // late thread catch up and still notice a stop. The predicate also guards against
            // spurious wake-ups and against a notification sent before the wait began.
            if (wake_.wait_until(lock, startOf(played), [this] { return stopRequested_; })) {
                stopping = true;
                // Copied while the lock is held; the draining rounds that follow use the copy and
                // no longer lock.
                stoppedAt = stoppedAt_;
                if (startOf(played) >= stoppedAt) {
                    return;
                }
            }
        }
    }

    Fill fill_;
    std::unique_ptr<CaptureFile> capture_;
    std::mutex controlMutex_; // one control call at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point stoppedAt_;
    bool closed_ = false;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// PortAudio's default output device.
class DeviceStream final : public WaveStream {
public:
    explicit DeviceStream(Fill fill) : fill_(std::move(fill)) {}
    ~DeviceStream() override { (void)close(); }

    // paNoError when the default device is open.
    PaError openDevice() {
        // Covers a process that has not initialised the output, or skipped it because of a pump or
        // the capture folder; open() then reports this code's text as the fallback reason.
        if (libraryUsers.load() == 0) {
            return paNotInitialized;
        }
        if (Pa_GetDefaultOutputDevice() == paNoDevice) {
            return paDeviceUnavailable;
        }
        // PortAudio keeps `this` for its callback, so the object must stay at one address while
        // the stream is open. Moving the unique_ptr that owns it does not move the object.
        return Pa_OpenDefaultStream(&stream_, 0, 1, paFloat32, kWaveFrameRate, kWaveFramesPerBuffer, &callback,
                                    this);
    }

    WaveStatus start() override {
        if (stream_ == nullptr) {
            return paStatus(paBadStreamPtr);
        }
        // A stream whose callback returned paComplete is inactive but not yet stopped, and
        // Pa_StartStream refuses it in that state.
        if (Pa_IsStreamStopped(stream_) == 0) {
            if (Pa_IsStreamActive(stream_) == 1) {
                return {};
            }
            // Completed by its fill function: stopped before it starts again.
            (void)Pa_StopStream(stream_);
        }
        return paStatus(Pa_StartStream(stream_));
    }

    WaveStatus stop() override {
        if (stream_ == nullptr) {
            return paStatus(paBadStreamPtr);
        }
        const PaError error = Pa_StopStream(stream_);
        // Stopping a stream that is already stopped counts as success.
        return paStatus(error == paStreamIsStopped ? paNoError : error);
    }

    bool isRunning() const override { return stream_ != nullptr && Pa_IsStreamActive(stream_) == 1; }

    WaveStatus close() override {
        if (stream_ == nullptr) {
            return {};
        }
        PaStream* stream = stream_;
        // Cleared before the library call, so a second close, such as the destructor's after an
        // explicit one, finds nothing to release.
        stream_ = nullptr;
        return paStatus(Pa_CloseStream(stream));
    }

    WaveBackend backend() const override { return WaveBackend::Device; }

private:
    static int callback(const void* /*input*/, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*flags*/, void* self) {
        auto& stream = *static_cast<DeviceStream*>(self);
        // The span takes its length from the frame count PortAudio passes in.
        const bool last = stream.fill_(std::span<float>(static_cast<float*>(output), frames));
        // paComplete lets the buffers already handed over play out before the stream turns
        // inactive.
        return last ? paComplete : paContinue;
    }

    Fill fill_;
    PaStream* stream_ = nullptr;
};

} // namespace

// ---- the pump ----

struct WavePump::State {
    struct Record {
        WaveStream::Fill fill;
        std::vector<float> played;
        bool running = false;
        bool open = true;
    };
    mutable std::mutex mutex;
    // Records are held by pointer so that the references kept by PumpStream survive growth of the
    // vector. They are not removed on close, which keeps stream indexes stable.
    std::vector<std::unique_ptr<Record>> records;
};

namespace {

std::mutex pumpMutex;
std::shared_ptr<WavePump::State> installedPump;

// Returns a shared copy, so the state stays alive for the caller even if the pump is destroyed
// right after the lock is released.
std::shared_ptr<WavePump::State> currentPump() {
    std::lock_guard lock(pumpMutex);
    return installedPump;
}

class PumpStream final : public WaveStream {
public:
    PumpStream(std::shared_ptr<WavePump::State> state, WavePump::State::Record& record)
        : state_(std::move(state)), record_(record) {}
    ~PumpStream() override { (void)close(); }

    WaveStatus start() override {
        std::lock_guard lock(state_->mutex);
        // A closed record stays stopped, since `open` does not become true again.
        record_.running = record_.open;
        return {};
    }
    WaveStatus stop() override {
        std::lock_guard lock(state_->mutex);
        record_.running = false;
        return {};
    }
    bool isRunning() const override {
        std::lock_guard lock(state_->mutex);
        return record_.running;
    }
    WaveStatus close() override {
        std::lock_guard lock(state_->mutex);
        record_.running = false;
        record_.open = false;
        return {};
    }
    WaveBackend backend() const override { return WaveBackend::Pump; }

private:
    // Shared ownership keeps the record valid for a stream that outlives its pump.
    std::shared_ptr<WavePump::State> state_;
    WavePump::State::Record& record_;
};

} // namespace

WavePump::WavePump() : state_(std::make_shared<State>()) {
    std::lock_guard lock(pumpMutex);
    installedPump = state_;
}

WavePump::~WavePump() {
    std::lock_guard lock(pumpMutex);
    // A pump created later may have taken the place; only the pump still installed removes itself.
    if (installedPump == state_) {
        installedPump.reset();
    }
}

std::size_t WavePump::streamCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->records.size();
}

bool WavePump::isRunning(std::size_t stream) const {
    std::lock_guard lock(state_->mutex);
    // An index beyond the opened streams throws std::out_of_range, here and in played() and
    // clearPlayed().
    return state_->records.at(stream)->running;
}

std::size_t WavePump::pumpOnce() {
    // The running streams are collected first, because a fill function may open or start streams
    // and so change the records. A stream started during the round gets its first buffer in the
    // next one.
    std::vector<State::Record*> running;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& record : state_->records) {
            if (record->running) {
                running.push_back(record.get());
            }
        }
    }
    for (State::Record* record : running) {
        float buffer[kWaveFramesPerBuffer];
        // The fill function runs unlocked, as on a real output thread.
        const bool last = record->fill(std::span<float>(buffer, kWaveFramesPerBuffer));
        std::lock_guard lock(state_->mutex);
        record->played.insert(record->played.end(), buffer, buffer + kWaveFramesPerBuffer);
        if (last) {
            record->running = false;
        }
    }
    // Streams that completed in this round are counted too, so 0 means that none was running when
    // the round began.
    return running.size();
}

std::size_t WavePump::pumpUntilIdle(std::size_t maxBuffers) {
    std::size_t rounds = 0;
    // A stream whose third buffer is its last gives 3: three rounds find it running, and the
    // fourth finds nothing and is not counted. The limit ends the loop for streams that never
    // complete.
    while (rounds < maxBuffers && pumpOnce() != 0) {
        ++rounds;
    }
    return rounds;
}

const std::vector<float>& WavePump::played(std::size_t stream) const {
    std::lock_guard lock(state_->mutex);
    // The lock covers only the lookup. Further pumping can reallocate the vector, so iterators and
    // pointers into it must be taken anew afterwards.
    return state_->records.at(stream)->played;
}

void WavePump::clearPlayed(std::size_t stream) {
    std::lock_guard lock(state_->mutex);
    state_->records.at(stream)->played.clear();
}

// ---- opening ----

std::string waveCaptureFolder() {
    const char* folder = std::getenv(kWaveCaptureVariable);
    // An unset variable and an empty one both mean no capture.
    return folder != nullptr ? folder : "";
}

WaveStream::Opened WaveStream::open(Fill fill) {
    Opened opened;
    const unsigned number = ++openedStreams;
    if (auto pump = currentPump()) {
        std::lock_guard lock(pump->mutex);
        pump->records.push_back(std::make_unique<WavePump::State::Record>());
        pump->records.back()->fill = std::move(fill);
        opened.stream = std::make_unique<PumpStream>(pump, *pump->records.back());
        return opened;
    }
    const std::string folder = waveCaptureFolder();
    if (!folder.empty()) {
        const std::string path =
            folder + "/stream-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".wav";
        auto capture = std::make_unique<CaptureFile>(path, opened.captureError);
        if (!opened.captureError.empty()) {
            // A capture file that could not be created does not fail the open: the stream plays
            // silently, and captureError carries the reason.
            capture.reset();
        }
        opened.stream = std::make_unique<SilentSinkStream>(std::move(fill), std::move(capture));
        return opened;
    }
    // The fill function is copied here, not moved, because the silent sink below needs it if the
    // device does not open.
    auto device = std::make_unique<DeviceStream>(fill);
    const PaError error = device->openDevice();
    if (error == paNoError) {
        opened.stream = std::move(device);
        return opened;
    }
    opened.fallbackReason = Pa_GetErrorText(error);
    opened.stream = std::make_unique<SilentSinkStream>(std::move(fill), nullptr);
    return opened;
}

namespace {
bool deviceUnused() {
    return currentPump() != nullptr || !waveCaptureFolder().empty();
}
} // namespace

namespace {

// The sound libraries under PortAudio print their own diagnostics on
// standard error while PortAudio probes for devices (every missing card and
// sound server, many lines on a machine without sound); PortAudio reports
// what matters through its error codes, so their own printing is turned off.
void silenceAlsa(const char*, int, const char*, int, const char*, ...) {}
void silenceJack(const char*) {}

void quietenSoundLibraries() {
    // A static initialiser runs once even when several threads arrive together, so the handlers
    // are installed a single time.
    static const bool done = [] {
        snd_lib_error_set_handler(&silenceAlsa);
        jack_set_error_function(&silenceJack);
        jack_set_info_function(&silenceJack);
        // Never start a sound server just to probe for it.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        return true;
    }();
    (void)done;
}

} // namespace

WaveStatus initialiseWaveOutput() {
    if (deviceUnused()) {
        return {};
    }
    // Has to come before Pa_Initialize, which is where the devices are probed.
    quietenSoundLibraries();
    const PaError error = Pa_Initialize();
    if (error == paNoError) {
        // Only successes are counted, so each one can be paired with exactly one Pa_Terminate.
        ++libraryUsers;
    }
    return paStatus(error);
}

WaveStatus terminateWaveOutput() {
    int users = libraryUsers.load();
    // Claims one initialisation before ending it. If two threads find a count of 1, one swaps it
    // to 0 and terminates the library; the other's failed exchange reloads 0 and it returns
    // success without a library call.
    while (users > 0 && !libraryUsers.compare_exchange_weak(users, users - 1)) {
    }
    return users > 0 ? paStatus(Pa_Terminate()) : WaveStatus{};
}

} // namespace tarnel::platform
