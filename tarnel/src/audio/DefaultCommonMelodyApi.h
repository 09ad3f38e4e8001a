// DefaultCommonMelodyApi: the melody calls that concern both channels. Only
// the melody volume has an effect (it is the melody player's); forcing the
// amplifier onto the loud speaker is logged, and the tone generator's
// synchronisation answers 1.
#pragma once

#include "api/AudioInterfaces.h"

namespace tarnel {

class DefaultCommonMelodyApi : public Implementation<DefaultCommonMelodyApi, CommonMelodyApi> {
public:
    explicit DefaultCommonMelodyApi(OptionSet& options);

    std::uint8_t melodyGetVolume() override;
    void melodyForceAmpOn(std::uint32_t on) override;
    std::uint32_t melodySetVolume(std::uint8_t level) override;
    std::uint32_t melodyPwmSync(std::uint32_t value) override;
};

} // namespace tarnel
