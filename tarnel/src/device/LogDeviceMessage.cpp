// The posting logger of the device's own messages (DEVICE_SYSTEM).
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/device/LogDeviceMessage";
} // namespace

void logDeviceSystemMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 20, "Posting DEVICE_SYSTEM::%(EVENT)( %d, %d, %d )");
}

namespace {
const PostingLoggerRegistration systemLogger{device_number::kSystem, logDeviceSystemMessage};
} // namespace

} // namespace tarnel
