// postRadioMessage: a DEVICE_RADIO message to the virtual machine's task.
//
// Posts {6, event, subMessage, word3, word4, word5, word6} to task 19 with
// normal priority; the message is logged by the radio's posting line before
// it is queued. Any thread.
#pragma once

#include <cstdint>

namespace tarnel {

void postRadioMessage(std::int32_t event, std::int32_t subMessage, std::int32_t word3, std::int32_t word4,
                      std::int32_t word5, std::int32_t word6);

} // namespace tarnel
