/*
 * Passes the volume calls of both melody channels on to the MelodyPlayer instance, fetched anew
 * each time, and keeps no state of its own.
 */
#include "DefaultCommonMelodyApi.h"

#include "MelodyPlayer.h"

#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultCommonMelodyApi);

namespace tarnel {

namespace {
const char* const kSource = "src/audio/DefaultCommonMelodyApi";
}

DefaultCommonMelodyApi::DefaultCommonMelodyApi(OptionSet& /*options*/) {}

std::uint8_t DefaultCommonMelodyApi::melodyGetVolume() {
    return MelodyPlayer::instance().getMelodyVolume();
}

void DefaultCommonMelodyApi::melodyForceAmpOn(std::uint32_t on) {
    LogPrint(0, kSource, __LINE__, on ? "Forcing AMP to speaker on " : "Forcing AMP to speaker off ");
}

// Answers 0 for success and 1 for refusal, the reverse of the player's bool: with
// DefaultMelodyPlayer, level 101 gives 1.
std::uint32_t DefaultCommonMelodyApi::melodySetVolume(std::uint8_t level) {
    return MelodyPlayer::instance().setMelodyVolume(level) ? 0 : 1;
}

std::uint32_t DefaultCommonMelodyApi::melodyPwmSync(std::uint32_t /*value*/) {
    return 1;
}

} // namespace tarnel
