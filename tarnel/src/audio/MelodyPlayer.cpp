#include "MelodyPlayer.h"

#include "kernel/HandheldMessage.h"

TARNEL_REGISTER_INTERFACE(tarnel::MelodyPlayer);

namespace tarnel::melody_alert {

void postStopped(std::uint8_t channel, std::uint32_t reason) {
    postMessage(kApplicationTask, kDeviceAlert, channel ? kMidiStopped : kWaveStopped, reason, 0, 0, 0, 0);
}

} // namespace tarnel::melody_alert
