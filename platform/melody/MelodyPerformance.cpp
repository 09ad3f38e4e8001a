/*
 * Plays one song at a time through an output that pulls its samples by calling fill. play and stop
 * halt the output before they change the song, and a mutex shared with fill guards song, gain and
 * notice count. When a song gives its last buffer, fill adds a notice, which waitForNotice waits
 * for and takeNotice uses up. What opens the output is a process-wide setting with a mutex of its
 * own.
 */
#include "platform/melody/MelodyPerformance.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnel::platform {

namespace {

std::mutex& openerMutex() {
    static std::mutex mutex;
    return mutex;
}

MelodyOutputOpener& installedOpener() {
    static MelodyOutputOpener opener;
    return opener;
}

} // namespace

// The host's sound output, where the program has one (MelodyWaveOutput.cpp).
std::unique_ptr<MelodyOutput> openDefaultMelodyOutput(MelodyOutput::Fill fill);

// Each scope restores what it found, so nested scopes must end in reverse order.
ScopedMelodyOutputOpener::ScopedMelodyOutputOpener(MelodyOutputOpener opener) {
    std::lock_guard lock(openerMutex());
    previous_ = std::exchange(installedOpener(), std::move(opener));
}

ScopedMelodyOutputOpener::~ScopedMelodyOutputOpener() {
    std::lock_guard lock(openerMutex());
    installedOpener() = std::move(previous_);
}

// Amplitude grows tenfold per 20 dB, which is 2000 hundredths: 0 gives 1.0, -600 about 0.5 and
// -2000 gives 0.1.
double melodyGain(std::int32_t hundredthsOfDb) {
    return std::pow(10.0, double(hundredthsOfDb) / 2000.0);
}

std::unique_ptr<MelodyPerformance> MelodyPerformance::create() {
    std::unique_ptr<MelodyPerformance> performance(new MelodyPerformance);
    MelodyPerformance* self = performance.get();
    // The callback holds a raw pointer. It stays valid because the object lives on the heap, and
    // the destructor stops the output before the members go.
    MelodyOutput::Fill fill = [self](std::span<float> buffer) { return self->fill(buffer); };
    MelodyOutputOpener opener;
    {
        // The opener is copied under the lock but called outside it, so a slow one doesn't block
        // others and one that installs an opener can't deadlock.
        std::lock_guard lock(openerMutex());
        opener = installedOpener();
    }
    performance->output_ = opener ? opener(std::move(fill)) : openDefaultMelodyOutput(std::move(fill));
    if (!performance->output_)
        return nullptr;
    return performance;
}

MelodyPerformance::~MelodyPerformance() {
    if (output_)
        output_->stop();
}

bool MelodyPerformance::play(std::shared_ptr<const MelodySegment> segment, std::uint32_t plays) {
    // The output stops first, so that a stream completing with the old song
    // cannot swallow the start of the new one.
    const bool stopped = output_->stop();
    {
        std::lock_guard lock(mutex_);
        playback_ = std::make_unique<SegmentPlayback>(std::move(segment), plays);
        // Drops unread notices of the old song, which would otherwise pass for the end of the new
        // one.
        notices_ = 0;
    }
    // start() runs even if stopping failed; the result is true only if both worked.
    return output_->start() && stopped;
}

bool MelodyPerformance::stop() {
    const bool stopped = output_->stop(); // not under the lock: the fill takes it
    std::lock_guard lock(mutex_);
    // Notices already counted stay and can still be taken after a stop.
    playback_.reset();
    return stopped;
}

bool MelodyPerformance::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playback_ && !playback_->finished();
}

void MelodyPerformance::setMasterVolume(std::int32_t hundredthsOfDb) {
    std::lock_guard lock(mutex_);
    gain_ = float(melodyGain(hundredthsOfDb));
}

bool MelodyPerformance::waitForNotice(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Leaves the notice in place, so further waits return at once until takeNotice removes it.
    return noticed_.wait_for(lock, timeout, [this] { return notices_ > 0; });
}

bool MelodyPerformance::takeNotice() {
    std::lock_guard lock(mutex_);
    if (notices_ == 0)
        return false;
    --notices_;
    return true;
}

bool MelodyPerformance::fill(std::span<float> buffer) {
    std::lock_guard lock(mutex_);
    // With nothing to play the buffer must still be written, so it gets silence, and true tells
    // the output that the stream is over.
    if (!playback_ || playback_->finished()) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return true;
    }
    const bool last = playback_->fill(buffer);
    // A gain above 1 can push samples out of range, so they are clipped after scaling.
    for (float& sample : buffer)
        sample = std::clamp(sample * gain_, -1.0f, 1.0f);
    if (last) {
        ++notices_;
        noticed_.notify_all();
    }
    return last;
}

} // namespace tarnel::platform
