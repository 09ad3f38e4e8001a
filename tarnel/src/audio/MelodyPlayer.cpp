/*
 * Turns a channel number into its stopped event and posts that as a device alert with the reason.
 */
#include "MelodyPlayer.h"

#include "AudioMessages.h"

TARNEL_REGISTER_INTERFACE(tarnel::MelodyPlayer);

namespace tarnel::melody_alert {

void postStopped(std::uint8_t channel, std::uint32_t reason) {
    audio_message::post(audio_message::kDeviceAlert, channel ? kMidiStopped : kWaveStopped, reason);
}

} // namespace tarnel::melody_alert
