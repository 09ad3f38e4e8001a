/*
 * Plays lists of tones through the platform's wave output, which PortAudio initialises when built
 * and terminates when destroyed. Each PAStream owns the playing state and an output that calls
 * fill for its samples. When streamCallback has no more to give, fill fires SongFinishedEvent and
 * tells the output to end. Because fill reads the state while the output runs, tones are replaced
 * only after a stop, whereas the volume is atomic and may change during play.
 */
#include "PortAudio.h"

#include "SongFinishedEvent.h"

#include "util/LogPrint.h"

#include <algorithm>
#include <atomic>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::PortAudio);

namespace tarnel {

namespace {

const char* const kSource = "src/audio/PortAudio";

// Failures are logged, not thrown, and the caller carries on. It passes its own __LINE__ so that
// the log points to the failed call.
void check(const platform::WaveStatus& status, int line) {
    if (!status.ok()) {
        LogPrint(2, kSource, line, "PortAudio error: %s\n", status.error().c_str());
    }
}

// Whether the warning about playing without sound was given.
std::atomic<bool> silenceWarned{false};

} // namespace

PortAudio::PortAudio(OptionSet& /*options*/) {
    check(platform::initialiseWaveOutput(), __LINE__);
}

PortAudio::~PortAudio() {
    (void)platform::terminateWaveOutput();
}

std::unique_ptr<WaveAudio::Stream> PortAudio::createStream(const ToneDescriptor* tones, std::uint32_t count,
                                                           std::uint8_t volume) {
    return std::make_unique<PAStream>(tones, count, volume);
}

PortAudio::PAStream::PAStream(const ToneDescriptor* tones, std::uint32_t count, std::uint8_t volume) {
    if (tones != nullptr) {
        state_.tones.assign(tones, tones + count);
    }
    state_.volume.store(volume);
    // The state must be complete before open, which receives a callback that reads it through
    // this.
    state_.rewind();
    auto opened = platform::WaveStream::open([this](std::span<float> buffer) { return fill(buffer); });
    output_ = std::move(opened.stream);
    // The exchange runs only when there is a reason to report, and lets just the first silent
    // stream of the process log it.
    if (!opened.fallbackReason.empty() && !silenceWarned.exchange(true)) {
        LogPrint(1, kSource, __LINE__, "No sound output (%s): tones play silently", opened.fallbackReason.c_str());
    }
    if (!opened.captureError.empty()) {
        LogPrint(1, kSource, __LINE__, "Sound capture: %s", opened.captureError.c_str());
    }
}

PortAudio::PAStream::~PAStream() {
    // Closed in the destructor's body, while state_, which fill reads, still exists.
    check(output_->close(), __LINE__);
}

bool PortAudio::PAStream::fill(std::span<float> buffer) {
    if (streamCallback(state_, buffer) == kFillGoOn) {
        return false;
    }
    LogPrint(0, kSource, __LINE__, "Stream done.");
    // The event carries this stream's address and fires on whichever thread the output calls fill.
    SongFinishedEvent(this).fire();
    return true;
}

// Compares the outputs, not the tones or volume; a stream of another class is never equal.
bool PortAudio::PAStream::equals(const Stream& other) const {
    const auto* stream = dynamic_cast<const PAStream*>(&other);
    return stream != nullptr && stream->output_ == output_;
}

void PortAudio::PAStream::setTones(const ToneDescriptor* tones, std::uint32_t count) {
    // Assigning may move the tone list in memory, so the output has to stop before the list
    // changes.
    stop();
    if (tones != nullptr) {
        state_.tones.assign(tones, tones + count);
    } else {
        state_.tones.clear();
    }
    state_.rewind();
}

std::uint8_t PortAudio::PAStream::getVolume() const {
    return state_.volume.load();
}

void PortAudio::PAStream::setVolume(std::uint8_t volume) {
    // Levels above 100 are capped, so 130 is stored as 100.
    state_.volume.store(std::min<std::uint8_t>(volume, 100));
}

void PortAudio::PAStream::startDualTone(const ToneDescriptor* low, const ToneDescriptor* high) {
    state_.dualLow = low;
    state_.dualHigh = high;
    // Set before the start, because fill may be called as soon as the output runs.
    state_.dualToneMode = true;
    check(output_->start(), __LINE__);
}

void PortAudio::PAStream::start() {
    check(output_->start(), __LINE__);
}

void PortAudio::PAStream::stop() {
    // The fill function reads the state until the output has stopped.
    stopOutput();
    // Leaving dual-tone mode lets the next plain start() play the tone list from its beginning.
    state_.dualToneMode = false;
    state_.rewind();
}

void PortAudio::PAStream::stopOutput() {
    check(output_->stop(), __LINE__);
}

bool PortAudio::PAStream::isActive() const {
    return output_->isRunning();
}

} // namespace tarnel
