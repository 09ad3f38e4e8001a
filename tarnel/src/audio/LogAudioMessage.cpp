// The posting loggers of the sound devices: the alert, the audio path and
// the melody player.
#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/audio/LogAudioMessage";
constexpr std::uint32_t kDeviceAlert = DEVICE_ALERT;
constexpr std::uint32_t kDeviceAudio = DEVICE_AUDIO;
constexpr std::uint32_t kDeviceMelody = DEVICE_MELODY;
} // namespace

void logAlertMessage(const HandheldMessage& message) {
    // %(EVENT) is not a printf conversion, so this text has to go through logPostingLine and not a
    // plain printf-style call.
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_ALERT::%(EVENT)( %d, %d, %d )");
}

void logAudioMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_AUDIO::%(EVENT)( %d, %d, %d )");
}

void logMelodyMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_MELODY::%(EVENT)( %d, %d, %d )");
}

namespace {
// Each object ties a device number to its logger when it is constructed during static
// initialisation. Nothing refers to the three by name, yet without them the loggers above would
// have no link to their messages.
const PostingLoggerRegistration alertLogger{kDeviceAlert, logAlertMessage};
const PostingLoggerRegistration audioLogger{kDeviceAudio, logAudioMessage};
const PostingLoggerRegistration melodyLogger{kDeviceMelody, logMelodyMessage};
} // namespace

} // namespace tarnel
