/*
 * Posts messages to task queues through the registered MessageApi, searches those queues in place
 * and writes the log line of a posted message. The log path depends on the device number: a
 * registered logger from the table, the generic line for an empty slot, or the user line beyond
 * the table. Both searches feed scan's cursor back to it until it returns 0, and turn the device
 * addresses it yields into pointers through the device arena.
 */
#include "HandheldMessage.h"

#include "MessageApi.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include "platform/DeviceArena.h"

#include <atomic>
#include <vector>

TARNEL_REGISTER_INTERFACE(tarnel::MessageApi);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/DefaultMessageApi";

// The source lines of the generic posting lines.
constexpr int kGenericLine = 118;
constexpr int kUserDeviceLine = 114;

// The registered posting loggers by device number; constant-initialised,
// so that registrations from static initialisers of any unit find it ready.
constexpr std::uint32_t kNamedDevices = device_number::kUser;
std::atomic<PostingLogger> postingLoggers[kNamedDevices]{};

int asInt(std::uint32_t word) {
    return static_cast<int>(word);
}

} // namespace

void setPostingLogger(std::uint32_t device, PostingLogger logger) {
    // A number of 128 or above has no slot, so its registration is ignored.
    if (device < kNamedDevices) {
        postingLoggers[device].store(logger);
    }
}

void logPostingLine(const HandheldMessage& m, const char* source, int line, const char* format) {
    LogPrint(0, source, line, format, asInt(m.event), asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
}

void logPostedMessage(const HandheldMessage& m) {
    if (m.device < kNamedDevices) {
        // Loaded once into a local, so a logger cleared by another thread after the test cannot
        // turn the call into one through nullptr.
        if (PostingLogger logger = postingLoggers[m.device].load()) {
            logger(m);
            return;
        }
        LogPrint(0, kSource, kGenericLine, "Posting %(DEVICE)::%(EVENT)( %d, %d, %d )", asInt(m.device),
                 asInt(m.event), asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
    } else {
        LogPrint(0, kSource, kUserDeviceLine, "Posting DEVICE_USER(0x%X)( %d, %d, %d, %d )", m.device,
                 asInt(m.event), asInt(m.subMessage), asInt(m.word5), asInt(m.word6));
    }
}

bool MessageApi::updateOrPost(std::uint8_t task, const std::function<bool(HandheldMessage&)>& update,
                              const HandheldMessage& message) {
    // Held until return, so the collected addresses still name queued messages when update sees
    // them.
    InterruptsDisabled disabled;
    std::vector<std::uint32_t> queued;
    std::int32_t cursor = 0;
    std::uint32_t address = 0;
    while ((cursor = scan(task, cursor, &address)) != 0) {
        queued.push_back(address);
    }
    // scan only walks from the oldest message on, so the addresses are collected first: A, B, C
    // queued are offered as C, B, A.
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
        if (update(*platform::DeviceArena::global().toPointerAs<HandheldMessage>(*it))) {
            return false;
        }
    }
    post(task, &message);
    return true;
}

bool postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event, std::uint32_t subMessage,
                 std::uint32_t word5, std::uint32_t word6, std::uint32_t word4, std::uint32_t word3) {
    // The arguments arrive as word5, word6, word4, word3 and are put back into record order here.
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
        // 0xFFFFFFFF is -1 as an unsigned word and matches any event.
        if (message->device == device && (event == 0xFFFFFFFFu || message->event == event)) {
            return message;
        }
    }
}

} // namespace tarnel
