// MelodyPerformance: one channel of the melody engine on a sound output.
//
// A performance owns one output (a mono float stream whose fill function
// it supplies) and plays one segment at a time on it: `play` starts the
// segment from its start for a number of plays (0: endlessly), replacing
// whatever played; `stop` silences it; `isPlaying` is true from `play`
// until the last play has ended or `stop`. Every buffer is scaled by the
// master volume, given in hundredths of a decibel and applied as the gain
// 10^(v/2000).
//
// When a segment has played all its plays, the performance queues one end
// notice; `waitForNotice` waits for one (at most the given time) and
// `takeNotice` takes one. A `play` discards the notices of what played
// before, so a late notice never ends the new song.
//
// Outputs are opened through the opener in force: by default the host's
// sound output (or nothing, where the program has none), or the one a test
// installs with ScopedMelodyOutputOpener. The fill function runs on the
// output's thread; all calls here may come from any thread.
#pragma once

#include "platform/melody/MelodySegment.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace tarnel::platform {

// One sound output as the engine needs it.
class MelodyOutput {
public:
    // Writes one buffer; true when it is the last (the output then stops
    // by itself until started again).
    using Fill = std::function<bool(std::span<float> buffer)>;

    virtual ~MelodyOutput() = default;
    // Starts calling the fill function; false when the output failed.
    virtual bool start() = 0;
    // Stops; returns once the fill function has returned for the last time.
    virtual bool stop() = 0;
};

// Opens an output for a fill function; nullptr when none can be opened.
using MelodyOutputOpener = std::function<std::unique_ptr<MelodyOutput>(MelodyOutput::Fill fill)>;

// Installs `opener` for the performances created during its scope.
class ScopedMelodyOutputOpener {
public:
    explicit ScopedMelodyOutputOpener(MelodyOutputOpener opener);
    ~ScopedMelodyOutputOpener();
    ScopedMelodyOutputOpener(const ScopedMelodyOutputOpener&) = delete;
    ScopedMelodyOutputOpener& operator=(const ScopedMelodyOutputOpener&) = delete;

private:
    MelodyOutputOpener previous_;
};

// The gain of a master volume in hundredths of a decibel.
double melodyGain(std::int32_t hundredthsOfDb);

class MelodyPerformance {
public:
    // Opens the performance's output; nullptr when it cannot be opened.
    static std::unique_ptr<MelodyPerformance> create();
    ~MelodyPerformance();
    MelodyPerformance(const MelodyPerformance&) = delete;
    MelodyPerformance& operator=(const MelodyPerformance&) = delete;

    // Plays `segment` from its start `plays` times (0: endlessly); false
    // when the output failed to start.
    bool play(std::shared_ptr<const MelodySegment> segment, std::uint32_t plays);
    // Silences what plays; false when the output failed to stop.
    bool stop();
    bool isPlaying() const;

    void setMasterVolume(std::int32_t hundredthsOfDb);

    // Waits at most `timeout` for an end notice; true when one is queued.
    bool waitForNotice(std::chrono::milliseconds timeout);
    // Takes one queued end notice; false when none is queued.
    bool takeNotice();

private:
    MelodyPerformance() = default;
    bool fill(std::span<float> buffer);

    std::unique_ptr<MelodyOutput> output_;
    mutable std::mutex mutex_;
    std::condition_variable noticed_;
    std::unique_ptr<SegmentPlayback> playback_;
    float gain_ = 1.0f;
    unsigned notices_ = 0;
};

} // namespace tarnel::platform
