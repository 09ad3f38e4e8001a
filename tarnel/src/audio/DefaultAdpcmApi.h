// DefaultAdpcmApi: the device's ADPCM sounds, played on channel 0 of the
// melody player, which it reaches anew at every call.
//
// The simulator does not decode the device's sounds: every play request
// plays the program's built-in wave sound (the resource "WAVE"/"ADPCM",
// found once at construction), whatever address and size it names. Without
// that resource every play request is refused. Play and stop follow
// DefaultMidiApi; the ADPCM volume is the player's.
#pragma once

#include "api/AudioInterfaces.h"

#include <cstdint>

namespace tarnel {

class DefaultAdpcmApi : public Implementation<DefaultAdpcmApi, AdpcmApi> {
public:
    explicit DefaultAdpcmApi(OptionSet& options);

    std::uint32_t melodyPlayAdpcm(void* sound, std::uint32_t size, std::uint16_t repeats,
                                  std::uint32_t interruptible) override;
    std::uint32_t melodyStopAdpcm() override;
    std::uint32_t melodySetAdpcmVolume(std::uint8_t level) override;
    std::uint8_t melodyGetAdpcmVolume() override;

private:
    const std::uint8_t* sound_ = nullptr;
    std::uint32_t size_ = 0;
};

} // namespace tarnel
