/*
 * Forwards the ADPCM calls to the shared melody player, handing it the one built-in sound whose
 * address and size the constructor looked up.
 */
#include "DefaultAdpcmApi.h"

#include "DefaultMidiApi.h"
#include "MelodyPlayer.h"

#include "platform/BuiltinResources.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultAdpcmApi);

namespace tarnel {

DefaultAdpcmApi::DefaultAdpcmApi(OptionSet& /*options*/) {
    // If the lookup fails, sound_ stays null and size_ 0, and later play calls pass those on.
    if (auto sound = platform::findBuiltinResource("WAVE", "ADPCM")) {
        sound_ = sound->data();
        size_ = static_cast<std::uint32_t>(sound->size());
    }
}

std::uint32_t DefaultAdpcmApi::melodyPlayAdpcm(void* /*sound*/, std::uint32_t /*size*/, std::uint16_t repeats,
                                               std::uint32_t interruptible) {
    return playMelodyChannel(0, sound_, size_, repeats, interruptible);
}

std::uint32_t DefaultAdpcmApi::melodyStopAdpcm() {
    return stopMelodyChannel(0);
}

std::uint32_t DefaultAdpcmApi::melodySetAdpcmVolume(std::uint8_t level) {
    // A true result becomes 0, the reverse of DefaultAudioApi's volume setters, which return 1.
    return MelodyPlayer::instance().setAdpcmVolume(level) ? 0 : 1;
}

std::uint8_t DefaultAdpcmApi::melodyGetAdpcmVolume() {
    return MelodyPlayer::instance().getAdpcmVolume();
}

} // namespace tarnel
