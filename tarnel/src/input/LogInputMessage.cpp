// The posting logger of the keypad's messages (DEVICE_KEYPAD).
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/input/LogInputMessage";
} // namespace

void logDeviceKeypadMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 20, "Posting DEVICE_KEYPAD::%(EVENT)( %d, %d, %d )");
}

namespace {
const PostingLoggerRegistration keypadLogger{device_number::kKeypad, logDeviceKeypadMessage};
} // namespace

} // namespace tarnel
