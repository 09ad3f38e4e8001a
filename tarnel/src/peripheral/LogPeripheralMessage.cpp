// The posting loggers of the peripheral devices: the holster, the
// peripheral port, the expansion slot and the smart card.
#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
const char* const kSource = "src/peripheral/LogPeripheralMessage";
constexpr std::uint32_t kDeviceHolster = DEVICE_HOLSTER;
constexpr std::uint32_t kDevicePeripheral = DEVICE_PERIPHERAL;
constexpr std::uint32_t kDeviceExpansion = DEVICE_EXPANSION;
constexpr std::uint32_t kDeviceSmartcard = DEVICE_SMARTCARD;
} // namespace

// The device name is fixed text in each format, so it must agree with the code the function is
// registered under below. All four functions share one signature, so a mixed-up pair would compile
// and log the wrong device.
void logDeviceHolsterMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 20, "Posting DEVICE_HOLSTER::%(EVENT)( %d, %d, %d )");
}

void logDevicePeripheralMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 26, "Posting DEVICE_PERIPHERAL::%(EVENT)( %d, %d, %d )");
}

void logDeviceExpansionMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 32, "Posting DEVICE_EXPANSION::%(EVENT)( %d, %d, %d )");
}

void logDeviceSmartcardMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, 38, "Posting DEVICE_SMARTCARD::%(EVENT)( %d, %d, %d )");
}

namespace {
// These objects tie each logger to its device code during static initialization, so nothing here
// calls the loggers directly. Another device needs both a function and an object like these;
// without the object its function would stay unconnected.
const PostingLoggerRegistration holsterLogger{kDeviceHolster, logDeviceHolsterMessage};
const PostingLoggerRegistration peripheralLogger{kDevicePeripheral, logDevicePeripheralMessage};
const PostingLoggerRegistration expansionLogger{kDeviceExpansion, logDeviceExpansionMessage};
const PostingLoggerRegistration smartcardLogger{kDeviceSmartcard, logDeviceSmartcardMessage};
} // namespace

} // namespace tarnel
