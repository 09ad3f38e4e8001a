// WaveOutput: the host's sound output for synthesised tones.
//
// A WaveStream is one mono stream of 32-bit float samples at 22050 frames
// per second, produced in buffers of 256 frames by a fill function that the
// stream calls on a thread of its own. The fill function writes one buffer
// and answers whether that buffer was the stream's last: then the stream
// completes by itself (isRunning turns false) until it is started again.
//
// A stream plays on one of three backends:
//   Device      PortAudio's default output device;
//   SilentSink  no sound: a thread of the stream calls the fill function at
//               real-time pace (one buffer every 256/22050 s from the start),
//               so whatever is played takes its real time and ends as it
//               would with sound; a stop plays first the buffers that were
//               due by then and that a late thread has not filled yet, as a
//               device has played them;
//   Pump        no thread at all: a test drives the stream buffer by buffer
//               through the WavePump it installed (WavePump below).
// open() takes the device unless a WavePump is installed or the capture
// switch is set. When PortAudio has no default output device, or cannot
// open it, the stream goes to the silent sink and open() tells why.
//
// The capture switch: when the environment variable TARNEL_AUDIO_CAPTURE
// names a folder, every stream plays on the silent sink and writes what it
// played (the buffers it filled while running, in order) to its own file
// "<folder>/stream-<process id>-<n>.wav", n counting the streams the process
// opened from 1. The file is a RIFF/WAVE file of 32-bit float mono samples at
// 22050 frames per second whose sizes are brought up to date after every
// buffer, so it can be read at any time, also after the process has ended
// without closing its streams.
//
// Errors of the output library are returned as WaveStatus with the
// library's text; nothing here logs or throws for them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnel::platform {

inline constexpr unsigned kWaveFrameRate = 22050;
inline constexpr std::size_t kWaveFramesPerBuffer = 256;
inline constexpr const char* kWaveCaptureVariable = "TARNEL_AUDIO_CAPTURE";

enum class WaveBackend { Device, SilentSink, Pump };

// The outcome of a call of the output library: success, or its error text.
class [[nodiscard]] WaveStatus {
public:
    WaveStatus() = default;
    static WaveStatus failure(std::string text) {
        WaveStatus status;
        status.error_ = std::move(text);
        status.failed_ = true;
        return status;
    }
    bool ok() const noexcept { return !failed_; }
    const std::string& error() const noexcept { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

class WaveStream {
public:
    // Writes one buffer of kWaveFramesPerBuffer samples; true when it is the
    // stream's last buffer. Called on the stream's thread (the caller of
    // WavePump::pumpOnce for the pump), never while stop() is returning.
    using Fill = std::function<bool(std::span<float> buffer)>;

    struct Opened {
        std::unique_ptr<WaveStream> stream;
        // Why the stream plays on the silent sink instead of the device,
        // with the output library's text; empty when it does not.
        std::string fallbackReason;
        // An error of the capture file (the stream then captures nothing).
        std::string captureError;
    };

    // Opens a stream on the backend in force (see the file comment); it is
    // open and silent until started. Never fails: where no output can be
    // opened the silent sink serves.
    static Opened open(Fill fill);

    virtual ~WaveStream() = default;
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    // Starts calling the fill function; a stream that completed is started
    // afresh. Starting a running stream changes nothing.
    virtual WaveStatus start() = 0;
    // Stops the stream; returns once the fill function has returned for
    // the last time. Stopping a stream that does not run is no error.
    virtual WaveStatus stop() = 0;
    // True from start() until stop() or the completion of the stream.
    virtual bool isRunning() const = 0;
    // Stops and releases the stream; later calls do nothing. The
    // destructor closes a stream that is still open.
    virtual WaveStatus close() = 0;
    virtual WaveBackend backend() const = 0;

protected:
    WaveStream() = default;
};

// The output library for the process: initialise before the first device
// stream, terminate after the last one is closed; a terminate ends one
// successful initialisation and does nothing when none is left. Initialising
// leaves the library alone while a WavePump is installed or the capture
// switch is set, as no stream then reaches the device.
WaveStatus initialiseWaveOutput();
WaveStatus terminateWaveOutput();

// The capture folder named by TARNEL_AUDIO_CAPTURE, or empty.
std::string waveCaptureFolder();

// A test's hand on the streams: while a WavePump lives, every stream that
// is opened plays on it, and pumpOnce() fills one buffer of each stream that
// runs, on the calling thread. Every buffer a stream fills is kept (by order
// of opening), also after the stream is closed. One pump at a time.
class WavePump {
public:
    WavePump();
    ~WavePump();
    WavePump(const WavePump&) = delete;
    WavePump& operator=(const WavePump&) = delete;

    // Streams opened since the pump was installed.
    std::size_t streamCount() const;
    bool isRunning(std::size_t stream) const;
    // Fills one buffer of every running stream; returns how many ran.
    std::size_t pumpOnce();
    // Pumps until no stream runs or `maxBuffers` rounds have run; returns
    // the number of rounds.
    std::size_t pumpUntilIdle(std::size_t maxBuffers);
    // What the stream has played so far.
    const std::vector<float>& played(std::size_t stream) const;
    // Forgets what the stream has played.
    void clearPlayed(std::size_t stream);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnel::platform
