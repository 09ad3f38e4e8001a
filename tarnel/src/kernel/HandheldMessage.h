// HandheldMessage: the 28-byte device message that tasks exchange.
//
// Seven 32-bit words in host byte order: the source device, the event and
// five parameters. The destination task is an argument of the post and the
// sender travels beside the message in the queue. Device numbers: 1
// DEVICE_SYSTEM to 122 DEVICE_SERIAL_DEBUG, 124 the USB multiplexer's own
// messages, 128 and above DEVICE_USER.
//
// Every message posted to the virtual machine's task 19 is logged by the
// posting logger of its device ("Posting DEVICE_KEYPAD::%(EVENT)( ... )"
// in the device's own source unit), by the DEVICE_USER line for 128 and
// above, and by the generic line otherwise. The subsystem that owns a
// device registers its logger for the device's number, so the kernel names
// no device's source unit. postMessage fills a message
// from its arguments (word5 and word6 before word4 and word3) and posts it
// with normal priority; findQueuedMessage returns the first message still
// queued for a task with that device and event (-1: any event), as a
// pointer to the queued message itself.
#pragma once

#include "api/records/DeviceMessage.h"

#include <cstdint>

namespace tarnel {

// The record itself is shared with the VM library (api/records).
using HandheldMessage = ::HandheldMessage;

namespace device_number {
inline constexpr std::uint32_t kSystem = DEVICE_SYSTEM;
inline constexpr std::uint32_t kKeypad = DEVICE_KEYPAD;
inline constexpr std::uint32_t kRtc = DEVICE_RTC;
inline constexpr std::uint32_t kTimer = DEVICE_TIMER;
inline constexpr std::uint32_t kUser = DEVICE_USER;
} // namespace device_number

void logPostedMessage(const HandheldMessage& message);

// A device's posting logger: writes the one level-0 line of a message.
using PostingLogger = void (*)(const HandheldMessage& message);

// Makes `logger` the posting logger of `device` (below 128); nullptr
// restores the generic line. Any thread; a logger set while messages are
// posted takes effect from the next post.
void setPostingLogger(std::uint32_t device, PostingLogger logger);

// Registers a posting logger from a static initialiser of the device's
// subsystem: `const PostingLoggerRegistration registration{7, logHolster};`.
struct PostingLoggerRegistration {
    PostingLoggerRegistration(std::uint32_t device, PostingLogger logger) { setPostingLogger(device, logger); }
};

// The line of a named device: `format` (a literal such as "Posting
// DEVICE_HOLSTER::%(EVENT)( %d, %d, %d )") with the message's event,
// subMessage, word5 and word6, at level 0 from `source` and `line`.
void logPostingLine(const HandheldMessage& message, const char* source, int line, const char* format);

bool postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event, std::uint32_t subMessage,
                 std::uint32_t word5, std::uint32_t word6, std::uint32_t word4, std::uint32_t word3);

HandheldMessage* findQueuedMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event);

} // namespace tarnel
