// The posting loggers of the clocks' messages: DEVICE_RTC, and DEVICE_TIMER,
// whose event is a timer number and is printed as a number.
#include "kernel/HandheldMessage.h"

#include "util/LogPrint.h"

namespace tarnel {

namespace {
const char* const kSource = "src/clock/LogClockMessage";
} // namespace

void logDeviceRtcMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_RTC::%(EVENT)( %d, %d, %d )");
}

void logDeviceTimerMessage(const HandheldMessage& message) {
    LogPrint(0, kSource, __LINE__, "Posting DEVICE_TIMER( %d, %d, %d, %d )", static_cast<int>(message.event),
             static_cast<int>(message.subMessage), static_cast<int>(message.word5), static_cast<int>(message.word6));
}

namespace {
const PostingLoggerRegistration rtcLogger{device_number::kRtc, logDeviceRtcMessage};
const PostingLoggerRegistration timerLogger{device_number::kTimer, logDeviceTimerMessage};
} // namespace

} // namespace tarnel
