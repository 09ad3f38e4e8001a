// DefaultMelodyPlayer: the melody player on the melody engine of platform/.
//
// Each channel has its own performance of the engine (a sound output), the
// segment loaded on it, its play count and two flags: interruptible (user
// input may stop the song; set again by every stop) and playing (set by
// play, cleared by stop and the user-input stop). The engine is opened
// lazily, once, by the first loadSong or volume change; when it cannot be
// opened the player stays unusable for the run and reports every song as
// ended at once. The one `ready` flag of both channels says that the last
// loadSong succeeded and no play or stop has failed since.
//
// A host thread per channel, made parked with the player and let go once
// the engine has opened, waits at most 100 ms for the engine's end notice, then, with simulated interrupts disabled, posts the channel's
// stopped event with reason 2 (while it is flagged playing) and stops it.
// A key press, a trackwheel press or roll, or taking the device out of its
// holster stops the interruptible song that plays (channel 1 first, at most
// one per event) and posts its stopped event with reason 1.
//
// play, stop, isPlaying, the volume update and each drain of end notices
// run with simulated interrupts disabled; reading a song runs outside.
#pragma once

#include "MelodyPlayer.h"

#include "input/KeypadEvent.h"
#include "input/ThumbwheelEvent.h"
#include "peripheral/HolsterEvent.h"

#include "platform/HostThread.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tarnel {

namespace platform {
class MelodyPerformance;
class MelodySegment;
} // namespace platform

class DefaultMelodyPlayer : public Implementation<DefaultMelodyPlayer, MelodyPlayer>,
                            public KeyDownEvent::Handler,
                            public ThumbwheelDownEvent::Handler,
                            public ThumbwheelRolledEvent::Handler,
                            public HolsterEvent::Handler {
public:
    explicit DefaultMelodyPlayer(OptionSet& options);
    ~DefaultMelodyPlayer() override;

    bool loadSong(const void* data, std::uint32_t size, std::uint16_t repeats, int interruptible, int channel) override;
    bool play(std::uint8_t channel) override;
    bool stop(std::uint8_t channel) override;
    bool isPlaying(std::uint8_t channel) override;
    bool isInterruptible(std::uint8_t channel) override;
    std::uint8_t lastChannel() override { return lastChannel_; }
    std::uint8_t getMelodyVolume() override { return melodyVolume_; }
    bool setMelodyVolume(std::uint8_t level) override;
    bool setAdpcmVolume(std::uint8_t level) override;
    std::uint8_t getAdpcmVolume() override { return adpcmVolume_; }

    void handle(const KeyDownEvent& event) override;
    void handle(const ThumbwheelDownEvent& event) override;
    void handle(const ThumbwheelRolledEvent& event) override;
    void handle(const HolsterEvent& event) override;

    // The master volumes in hundredths of a decibel for the two levels:
    // 4345 * log10(melody / 100) and 4345 * log10((melody + adpcm) / 200),
    // truncated toward zero.
    static std::int32_t midiMasterVolume(std::uint8_t melody);
    static std::int32_t waveMasterVolume(std::uint8_t melody, std::uint8_t adpcm);

private:
    struct Channel {
        std::shared_ptr<const platform::MelodySegment> segment;
        std::unique_ptr<platform::MelodyPerformance> performance;
        std::uint32_t plays = 1;
        std::atomic<bool> interruptible{true};
        std::atomic<bool> playing{false};
        platform::HostThread notifier; // parked until the engine opens
    };

    Channel& channel(std::uint8_t number) { return number ? midi_ : wave_; }
    bool initialise();
    void applyVolumes();
    void setPerformanceVolumes();
    void drainNotices(std::uint8_t number);
    void stopByUserInput();

    Channel midi_;
    Channel wave_;
    std::mutex initialising_;
    std::atomic<bool> initialisationAttempted_{false};
    std::atomic<bool> initialisationFailed_{false};
    std::atomic<bool> ending_{false};
    std::atomic<std::uint8_t> melodyVolume_{60};
    std::atomic<std::uint8_t> adpcmVolume_{100};
    std::atomic<std::uint8_t> lastChannel_{1};
    std::atomic<bool> ready_{false};
};

} // namespace tarnel
