// The posting loggers of the radio devices: the radio, the SIM and
// Bluetooth.
#include "RadioTypes.h"

#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/network/LogNetworkMessage";
using radio::kDeviceBluetooth;
using radio::kDeviceRadio;
using radio::kDeviceSim;
} // namespace

// The line number is taken in each logger and not in the shared helper, so the postings of the
// three devices can be told apart by source line.
void logRadioMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_RADIO::%(EVENT)( %d, %d, %d )");
}

void logSimMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_SIM::%(EVENT)( %d, %d, %d )");
}

void logBluetoothMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_BLUETOOTH::%(EVENT)( %d, %d, %d )");
}

namespace {
// These objects register the loggers from their constructors during static initialisation; nothing
// here calls the loggers directly, so removing one leaves its device without this logger.
const PostingLoggerRegistration radioLogger{kDeviceRadio, logRadioMessage};
const PostingLoggerRegistration simLogger{kDeviceSim, logSimMessage};
const PostingLoggerRegistration bluetoothLogger{kDeviceBluetooth, logBluetoothMessage};
} // namespace

} // namespace tarnel
