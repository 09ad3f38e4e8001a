// The posting logger of the display's messages (DEVICE_DISPLAY).
#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/display/LogDisplayMessage";
constexpr std::uint32_t kDeviceDisplay = DEVICE_DISPLAY;
} // namespace

void logDeviceDisplayMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 20, "Posting DEVICE_DISPLAY::%(EVENT)( %d, %d, %d )");
}

namespace {
const PostingLoggerRegistration displayLogger{kDeviceDisplay, logDeviceDisplayMessage};
} // namespace

} // namespace tarnel
