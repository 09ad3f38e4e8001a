// postRadioMessage: a DEVICE_RADIO message to the virtual machine's task.
//
// Posts {6, event, subMessage, word3, word4, word5, word6} to task 19 with
// normal priority; the message is logged by the radio's posting line before
// it is queued. Any thread.
//
// reportFatal: a fatal error of a radio module: the level-2 log line and the
// catastrophic assertion. Where the failure reporter lets the caller go on
// (a test's), the caller returns without doing the operation.
#pragma once

#include <cstdint>

namespace tarnel {

void postRadioMessage(std::int32_t event, std::int32_t subMessage, std::int32_t word3, std::int32_t word4,
                      std::int32_t word5, std::int32_t word6);

void reportFatal(const char* source, int line, const char* text);

} // namespace tarnel
