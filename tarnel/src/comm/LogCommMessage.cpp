// The posting loggers of the communication devices: the serial ports, USB,
// the serial channel over USB and the debug serial port.
#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

namespace tarnel {

namespace {
// The loggers pass this together with __LINE__, so the two together identify the logging
// statement.
const char* const kSource = "src/comm/LogCommMessage";
constexpr std::uint32_t kDeviceSerial = DEVICE_SERIAL;
constexpr std::uint32_t kDeviceUsb = DEVICE_USB;
constexpr std::uint32_t kDeviceBrnSerial = DEVICE_BRN_SERIAL;
constexpr std::uint32_t kDeviceSerialDebug = DEVICE_SERIAL_DEBUG;
} // namespace

// Each logger makes its own logPostingLine call because __LINE__ takes the line where it is
// written; one shared helper would report the same line for every device.
void logSerialMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_SERIAL::%(EVENT)( %d, %d, %d )");
}

void logUsbMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_USB::%(EVENT)( %d, %d, %d )");
}

void logBrnSerialMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_BRN_SERIAL::%(EVENT)( %d, %d, %d )");
}

void logSerialDebugMessage(const HandheldMessage& message) {
    logPostingLine(message, kSource, __LINE__, "Posting DEVICE_SERIAL_DEBUG::%(EVENT)( %d, %d, %d )");
}

namespace {
// Nothing refers to these objects by name: their constructors run during static initialization.
// The device numbers and kSource are compile-time constants, so they are ready by then in whatever
// order the program's files are initialized.
const PostingLoggerRegistration serialLogger{kDeviceSerial, logSerialMessage};
const PostingLoggerRegistration usbLogger{kDeviceUsb, logUsbMessage};
const PostingLoggerRegistration brnSerialLogger{kDeviceBrnSerial, logBrnSerialMessage};
const PostingLoggerRegistration serialDebugLogger{kDeviceSerialDebug, logSerialDebugMessage};
} // namespace

} // namespace tarnel
