// MelodyPlayer: the device's two melody channels, as the MIDI, ADPCM and
// melody-volume interfaces drive them.
//
// Channel 1 plays Standard MIDI Files, channel 0 RIFF wave sounds; a
// channel number is 1 for any non-zero value. Loading a song on either
// channel leaves both without a song first, so at most one channel plays.
// The end of a song, and a stop by user input, reach the application task
// as DEVICE_ALERT messages (0xA14 for channel 1, 0xA13 for channel 0, with
// the reason in word 2: 1 user input, 2 ended by itself). The melody volume
// (1..100, 60 at first) sets channel 1's level; channel 0 plays at the
// level of the melody and ADPCM volumes (1..100, 100 at first) together.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class MelodyPlayer : public GlobalInterface<MelodyPlayer> {
public:
    using GlobalInterface::GlobalInterface;

    // Makes the song in `data` (`size` bytes, not kept) the channel's song,
    // to be played `repeats` times (0: endlessly).
    virtual bool loadSong(const void* data, std::uint32_t size, std::uint16_t repeats, int interruptible,
                          int channel) = 0;
    virtual bool play(std::uint8_t channel) = 0;
    virtual bool stop(std::uint8_t channel) = 0;
    virtual bool isPlaying(std::uint8_t channel) = 0;
    virtual bool isInterruptible(std::uint8_t channel) = 0;
    virtual std::uint8_t lastChannel() = 0;
    virtual std::uint8_t getMelodyVolume() = 0;
    virtual bool setMelodyVolume(std::uint8_t level) = 0;
    virtual bool setAdpcmVolume(std::uint8_t level) = 0;
    virtual std::uint8_t getAdpcmVolume() = 0;
};

// DEVICE_ALERT events of the melody channels (the reasons are those of
// every alert, AudioMessages.h).
namespace melody_alert {
inline constexpr std::uint32_t kWaveStopped = 0xA13;
inline constexpr std::uint32_t kMidiStopped = 0xA14;

// Posts the stopped event of `channel` (non-zero: MIDI, else wave) with
// `reason` to the virtual machine's task.
void postStopped(std::uint8_t channel, std::uint32_t reason);
} // namespace melody_alert

} // namespace tarnel
