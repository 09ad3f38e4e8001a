/*
 * Carries play and stop requests for a melody channel to the MelodyPlayer. The two free functions
 * do the work for whichever channel they are given, and the class binds them to channel 1. They
 * answer 0 for a request carried out and 1 for one turned down.
 */
#include "DefaultMidiApi.h"

#include "AudioMessages.h"
#include "MelodyPlayer.h"

#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultMidiApi);

namespace tarnel {

namespace {
const char* const kSource = "src/audio/DefaultMidiApi";
}

std::uint32_t playMelodyChannel(std::uint8_t channel, const void* song, std::uint32_t size, std::uint16_t repeats,
                                std::uint32_t interruptible) {
    if (!song)
        return 1;
    MelodyPlayer& player = MelodyPlayer::instance();
    if (!player.isInterruptible(channel))
        return 1;
    if (player.isPlaying(channel))
        player.stop(channel);
    // The address in full, in two 32-bit halves: a 64-bit pointer does not
    // fit the device's %d.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(song));
    // The count covers all plays, so the log shows one less: 3 plays read as 2 repeats, and 0,
    // endless, as -1.
    LogPrint(0, kSource, __LINE__, "Playing a song at address 0x%08X%08X of size %d repeating %d times ",
             static_cast<unsigned>(address >> 32), static_cast<unsigned>(address), static_cast<int>(size),
             static_cast<int>(repeats) - 1);
    player.loadSong(song, size, repeats, static_cast<int>(interruptible), channel);
    // Neither result is looked at: after a failed load, DefaultMelodyPlayer's play posts the
    // stopped event itself, and the request still answers 0.
    player.play(channel);
    return 0;
}

std::uint32_t stopMelodyChannel(std::uint8_t channel) {
    MelodyPlayer& player = MelodyPlayer::instance();
    if (!player.isPlaying(channel))
        return 1;
    // Stopping first clears the playing flag, so the notifier adds no event with reason 2 to the
    // one posted next.
    player.stop(channel);
    melody_alert::postStopped(channel, audio_message::kByCall);
    return 0;
}

DefaultMidiApi::DefaultMidiApi(OptionSet& /*options*/) {}

std::uint32_t DefaultMidiApi::melodyPlayMidi(void* song, std::uint32_t size, std::uint16_t repeats,
                                             std::uint32_t interruptible) {
    return playMelodyChannel(1, song, size, repeats, interruptible);
}

std::uint32_t DefaultMidiApi::melodyStopMidi() {
    return stopMelodyChannel(1);
}

} // namespace tarnel
