#include "HandheldMessage.h"

#include "MessageApi.h"

#include "util/LogPrint.h"

#include "platform/DeviceArena.h"

#include <string>

TARNEL_REGISTER_INTERFACE(tarnel::MessageApi);

namespace tarnel {

namespace {

// The posting loggers of the named devices: the source unit of the
// subsystem that owns the device, and the name the line prints.
struct DeviceLogger {
    std::uint32_t device;
    const char* source;
    const char* name;
};

constexpr DeviceLogger kLoggers[] = {
    {1, "src/device/LogDeviceMessage", "DEVICE_SYSTEM"},
    {2, "src/input/LogInputMessage", "DEVICE_KEYPAD"},
    {3, "src/clock/LogClockMessage", "DEVICE_RTC"},
    {4, "src/clock/LogClockMessage", "DEVICE_TIMER"},
    {5, "src/comm/LogCommMessage", "DEVICE_SERIAL"},
    {6, "src/network/LogNetworkMessage", "DEVICE_RADIO"},
    {7, "src/peripheral/LogPeripheralMessage", "DEVICE_HOLSTER"},
    {9, "src/network/LogNetworkMessage", "DEVICE_SIM"},
    {10, "src/audio/LogAudioMessage", "DEVICE_ALERT"},
    {11, "src/peripheral/LogPeripheralMessage", "DEVICE_PERIPHERAL"},
    {14, "src/comm/LogCommMessage", "DEVICE_USB"},
    {15, "src/peripheral/LogPeripheralMessage", "DEVICE_EXPANSION"},
    {16, "src/peripheral/LogPeripheralMessage", "DEVICE_SMARTCARD"},
    {21, "src/audio/LogAudioMessage", "DEVICE_AUDIO"},
    {24, "src/audio/LogAudioMessage", "DEVICE_MELODY"},
    {25, "src/network/LogNetworkMessage", "DEVICE_BLUETOOTH"},
    {119, "src/display/LogDisplayMessage", "DEVICE_DISPLAY"},
    {120, "src/comm/LogCommMessage", "DEVICE_BRN_SERIAL"},
    {122, "src/comm/LogCommMessage", "DEVICE_SERIAL_DEBUG"},
};

const char* const kSource = "src/kernel/DefaultMessageApi";

int asInt(std::uint32_t word) {
    return static_cast<int>(word);
}

} // namespace

void logPostedMessage(const HandheldMessage& m) {
    for (const DeviceLogger& logger : kLoggers) {
        if (logger.device != m.device) {
            continue;
        }
        if (m.device == device_number::kTimer) {
            LogPrint(0, logger.source, __LINE__, "Posting DEVICE_TIMER( %d, %d, %d, %d )", asInt(m.event),
                     asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
        } else {
            std::string format = std::string("Posting ") + logger.name + "::%(EVENT)( %d, %d, %d )";
            LogPrint(0, logger.source, __LINE__, format.c_str(), asInt(m.event), asInt(m.subMessage),
                     asInt(m.word5), asInt(m.word6));
        }
        return;
    }
    if (m.device >= device_number::kUser) {
        LogPrint(0, kSource, __LINE__, "Posting DEVICE_USER(0x%X)( %d, %d, %d, %d )", m.device, asInt(m.event),
                 asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
    } else {
        LogPrint(0, kSource, __LINE__, "Posting %(DEVICE)::%(EVENT)( %d, %d, %d )", asInt(m.device), asInt(m.event),
                 asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
    }
}

bool postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event, std::uint32_t subMessage,
                 std::uint32_t word5, std::uint32_t word6, std::uint32_t word4, std::uint32_t word3) {
    HandheldMessage message{device, event, subMessage, word3, word4, word5, word6};
    return MessageApi::instance().post(task, &message);
}

HandheldMessage* findQueuedMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event) {
    MessageApi& messages = MessageApi::instance();
    std::int32_t cursor = 0;
    for (;;) {
        std::uint32_t address = 0;
        cursor = messages.scan(task, cursor, &address);
        if (cursor == 0) {
            return nullptr;
        }
        auto* message = platform::DeviceArena::global().toPointerAs<HandheldMessage>(address);
        if (message->device == device && (event == 0xFFFFFFFFu || message->event == event)) {
            return message;
        }
    }
}

} // namespace tarnel
