// The posting loggers of the radio devices: the radio, the SIM and
// Bluetooth.
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/network/LogNetworkMessage";
constexpr std::uint32_t kDeviceRadio = 6;
constexpr std::uint32_t kDeviceSim = 9;
constexpr std::uint32_t kDeviceBluetooth = 25;
} // namespace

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
const PostingLoggerRegistration radioLogger{kDeviceRadio, logRadioMessage};
const PostingLoggerRegistration simLogger{kDeviceSim, logSimMessage};
const PostingLoggerRegistration bluetoothLogger{kDeviceBluetooth, logBluetoothMessage};
} // namespace

} // namespace tarnel
