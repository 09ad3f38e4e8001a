// DefaultMidiApi: the device's MIDI songs, played on channel 1 of the
// melody player, which it reaches anew at every call.
//
// A play request refuses a null song and, while a non-interruptible song is
// loaded, any song; otherwise it stops what plays on the channel silently,
// logs the request and hands the song to the player. A stop request stops
// a song that plays and posts its stopped event with reason 3.
#pragma once

#include "api/AudioInterfaces.h"

namespace tarnel {

class DefaultMidiApi : public Implementation<DefaultMidiApi, MidiApi> {
public:
    explicit DefaultMidiApi(OptionSet& options);

    std::uint32_t melodyPlayMidi(void* song, std::uint32_t size, std::uint16_t repeats,
                                 std::uint32_t interruptible) override;
    std::uint32_t melodyStopMidi() override;
};

// What DefaultMidiApi and DefaultAdpcmApi share: play `song` on `channel`
// (0 when refused, else 1), and stop the channel with reason 3.
std::uint32_t playMelodyChannel(std::uint8_t channel, const void* song, std::uint32_t size, std::uint16_t repeats,
                                std::uint32_t interruptible);
std::uint32_t stopMelodyChannel(std::uint8_t channel);

} // namespace tarnel
