/*
 * Plays one song at a time on two engine outputs and turns its end into a stopped event. A song
 * passes through loadSong, which empties both channels and parses the data, and then play, which
 * hands the segment to the channel's performance. Two notifier threads wait for the engine's end
 * notices while input events arrive through the handle methods, and both paths finish in stop. The
 * playing flag tells them whether the stopped event is still owed. A segment is set only after the
 * engine has opened, so a channel with a segment also has a performance.
 */
#include "DefaultMelodyPlayer.h"

#include "AudioMessages.h"

#include "platform/melody/MelodyPerformance.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <chrono>
#include <cmath>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultMelodyPlayer);

namespace tarnel {

namespace {

const char* const kSource = "src/audio/DefaultMelodyPlayer";
constexpr auto kNoticeWait = std::chrono::milliseconds(100);
constexpr int kHandlerPriority = 50;

std::uint8_t channelOf(int number) {
    return number ? 1 : 0;
}

// 4345 * log10(ratio), truncated toward zero; a product that lies within
// rounding of a whole number (the table's -8690 at level 1) counts as it.
std::int32_t hundredthsOfDb(double ratio) {
    const double value = 4345.0 * std::log10(ratio);
    const double nearest = std::round(value);
    // The ratio must be above zero, since log10(0) is minus infinity and has no int32 value; the
    // setters' lower limit of 1 keeps it so. A melody level of 60 gives 4345 * log10(0.6) =
    // -963.93, cut to -963.
    return std::int32_t(std::fabs(value - nearest) < 1e-6 ? nearest : std::trunc(value));
}

} // namespace

DefaultMelodyPlayer::DefaultMelodyPlayer(OptionSet& /*options*/) {
    midi_.notifier = platform::HostThread::create([this] {
        platform::HostThread::setCurrentName("Melody MIDI");
        drainNotices(1);
    });
    wave_.notifier = platform::HostThread::create([this] {
        platform::HostThread::setCurrentName("Melody wave");
        drainNotices(0);
    });
    KeyDownEvent::Handler::connect(*this, kHandlerPriority);
    ThumbwheelDownEvent::Handler::connect(*this, kHandlerPriority);
    ThumbwheelRolledEvent::Handler::connect(*this, kHandlerPriority);
    HolsterEvent::Handler::connect(*this, kHandlerPriority);
}

DefaultMelodyPlayer::~DefaultMelodyPlayer() {
    // The notifiers leave their interrupts-disabled section before they
    // look at the flag again, so waiting for them leaves the lock free. A
    // notifier still parked (the engine never opened) is let go to end.
    ending_ = true;
    // With ending_ set, a notifier resumed here leaves drainNotices before it touches its
    // performance, which may be null.
    for (Channel* c : {&midi_, &wave_}) {
        if (c->notifier.suspendCount() > 0)
            c->notifier.resume();
        c->notifier.waitUntilFinished();
    }
    // Both threads have ended by now, so the performances they used can go.
    for (Channel* c : {&midi_, &wave_}) {
        if (c->segment && c->performance)
            c->performance->stop();
        c->segment.reset();
        c->performance.reset();
    }
}

std::int32_t DefaultMelodyPlayer::midiMasterVolume(std::uint8_t melody) {
    return hundredthsOfDb(melody / 100.0);
}

// At the starting levels 60 and 100 the ratio is 160 / 200 = 0.8, which gives -421; both levels at
// 100 give 0.
std::int32_t DefaultMelodyPlayer::waveMasterVolume(std::uint8_t melody, std::uint8_t adpcm) {
    return hundredthsOfDb((melody + adpcm) / 200.0);
}

bool DefaultMelodyPlayer::initialise() {
    // One caller opens the engine while others wait here for its result; later calls return the
    // first outcome without another attempt.
    std::lock_guard lock(initialising_);
    if (initialisationAttempted_)
        return !initialisationFailed_;
    initialisationAttempted_ = true;
    // Failure is assumed until both performances exist, so each early return leaves the player
    // marked unusable.
    initialisationFailed_ = true;
    midi_.performance = platform::MelodyPerformance::create();
    if (!midi_.performance) {
        LogPrint(1, kSource, __LINE__, "Failed to create Performance paramenter.");
        return false;
    }
    wave_.performance = platform::MelodyPerformance::create();
    if (!wave_.performance) {
        LogPrint(1, kSource, __LINE__, "Failed to create performance paramenter for ADPCM.");
        return false;
    }
    initialisationFailed_ = false;
    // The notifiers use their performances without a null check, so they may start only now that
    // both exist.
    midi_.notifier.resume();
    wave_.notifier.resume();
    // Calling applyVolumes here would enter initialise again and lock the mutex this thread
    // already holds.
    setPerformanceVolumes();
    return true;
}

bool DefaultMelodyPlayer::loadSong(const void* data, std::uint32_t size, std::uint16_t repeats, int interruptible,
                                   int number) {
    const std::uint8_t n = channelOf(number);
    if (!initialise()) {
        ready_ = false;
        lastChannel_ = n;
        melody_alert::postStopped(n, audio_message::kByEnd);
        return true;
    }
    // Both channels are stopped directly, because stop() does nothing while ready_ is false.
    // Clearing playing keeps a late end notice of the old song from posting an event.
    for (Channel* c : {&midi_, &wave_}) {
        InterruptsDisabled lock;
        if (c->segment) {
            c->performance->stop();
            c->playing = false;
            c->interruptible = true;
        }
    }
    ready_ = false;
    {
        // Play, stop and isPlaying test the segment and then use it within one such section, so it
        // must not vanish in between.
        InterruptsDisabled lock;
        midi_.segment.reset();
        wave_.segment.reset();
    }
    // Null data has still unloaded both channels, and ready_ stays false.
    if (!data)
        return false;

    // The song is read into the engine's own form: nothing of the caller's
    // memory is kept.
    std::shared_ptr<const platform::MelodySegment> segment;
    const auto kind = n ? platform::SegmentKind::Midi : platform::SegmentKind::Wave;
    const auto error =
        platform::MelodySegment::load(kind, std::span(static_cast<const std::uint8_t*>(data), size), segment);
    if (error != platform::MelodyError::None) {
        LogPrint(1, kSource, __LINE__,
                 n ? "Failed to load MIDI object from memory" : "Failed to load ADPCM object from memory");
        return false;
    }
    Channel& c = channel(n);
    {
        InterruptsDisabled lock;
        c.segment = std::move(segment);
        c.plays = repeats;
    }
    c.interruptible = interruptible != 0;
    lastChannel_ = n;
    // Set last, once the segment, its play count and its interruptible flag are in place, because
    // play and isPlaying go by it.
    ready_ = true;
    return true;
}

bool DefaultMelodyPlayer::play(std::uint8_t number) {
    const std::uint8_t n = channelOf(number);
    if (!ready_) {
        melody_alert::postStopped(n, audio_message::kByEnd);
        return false;
    }
    Channel& c = channel(n);
    bool played;
    {
        InterruptsDisabled lock;
        // A song loaded on channel 0 makes the player ready, yet play(1) finds no segment and
        // returns false without an event.
        if (!c.segment)
            return false;
        played = c.performance->play(c.segment, c.plays);
        c.playing = true;
    }
    if (!played) {
        ready_ = false;
        LogPrint(1, kSource, __LINE__, "Faild playing buffer");
        return false;
    }
    return true;
}

// The segment stays loaded, so a later play needs no new loadSong.
bool DefaultMelodyPlayer::stop(std::uint8_t number) {
    Channel& c = channel(channelOf(number));
    bool stopped;
    {
        InterruptsDisabled lock;
        if (!ready_ || !c.segment)
            return false;
        stopped = c.performance->stop();
        c.playing = false;
        c.interruptible = true;
    }
    if (!stopped) {
        ready_ = false;
        LogPrint(1, kSource, __LINE__, "Failed to stop playing buffer");
        return false;
    }
    return true;
}

bool DefaultMelodyPlayer::isPlaying(std::uint8_t number) {
    if (!ready_)
        return false;
    Channel& c = channel(channelOf(number));
    InterruptsDisabled lock;
    return c.segment && c.performance->isPlaying();
}

bool DefaultMelodyPlayer::isInterruptible(std::uint8_t number) {
    return channel(channelOf(number)).interruptible;
}

bool DefaultMelodyPlayer::setMelodyVolume(std::uint8_t level) {
    // Levels outside 1..100 are refused, not clamped. An accepted level is stored and answered
    // with true even if the engine cannot be opened.
    if (level == 0 || level > 100)
        return false;
    melodyVolume_ = level;
    applyVolumes();
    return true;
}

bool DefaultMelodyPlayer::setAdpcmVolume(std::uint8_t level) {
    if (level == 0 || level > 100)
        return false;
    adpcmVolume_ = level;
    applyVolumes();
    return true;
}

void DefaultMelodyPlayer::applyVolumes() {
    if (initialise())
        setPerformanceVolumes();
}

// Needs both performances, so it may run only after initialise has created them. The melody level
// enters both results, the ADPCM level only the wave one.
void DefaultMelodyPlayer::setPerformanceVolumes() {
    const std::int32_t midi = midiMasterVolume(melodyVolume_);
    const std::int32_t wave = waveMasterVolume(melodyVolume_, adpcmVolume_);
    InterruptsDisabled lock;
    midi_.performance->setMasterVolume(midi);
    wave_.performance->setMasterVolume(wave);
}

void DefaultMelodyPlayer::drainNotices(std::uint8_t number) {
    Channel& c = channel(number);
    while (!ending_) {
        // The wait comes before the lock, as holding the lock for up to 100 ms would hold up play
        // and stop.
        c.performance->waitForNotice(kNoticeWait);
        InterruptsDisabled lock;
        // The flag must be tested before stop(), which clears it: a song already stopped by a key
        // or a call gets no second event with reason 2. As stop() enters InterruptsDisabled again,
        // the section has to nest on one thread.
        while (c.performance->takeNotice()) {
            if (c.playing)
                melody_alert::postStopped(number, audio_message::kByEnd);
            stop(number);
        }
    }
}

void DefaultMelodyPlayer::stopByUserInput() {
    // Flag and engine must both say that the song plays. One that the engine has finished is left
    // to the notifier, which posts reason 2 instead of 1.
    if (midi_.playing && isPlaying(1) && midi_.interruptible) {
        stop(1);
        melody_alert::postStopped(1, audio_message::kByKey);
        midi_.playing = false;
        return;
    }
    if (wave_.playing && isPlaying(0) && wave_.interruptible) {
        stop(0);
        melody_alert::postStopped(0, audio_message::kByKey);
        wave_.playing = false;
    }
}

void DefaultMelodyPlayer::handle(const KeyDownEvent& /*event*/) {
    stopByUserInput();
}

void DefaultMelodyPlayer::handle(const ThumbwheelDownEvent& /*event*/) {
    stopByUserInput();
}

void DefaultMelodyPlayer::handle(const ThumbwheelRolledEvent& /*event*/) {
    stopByUserInput();
}

void DefaultMelodyPlayer::handle(const HolsterEvent& event) {
    if (!event.inHolster)
        stopByUserInput();
}

} // namespace tarnel
