/*
 * Gives the radio modules one way to post radio messages to the application task and one to report
 * fatal errors.
 */
#include "RadioMessages.h"

#include "RadioTypes.h"

#include "kernel/HandheldMessage.h"
#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel {

void postRadioMessage(std::int32_t event, std::int32_t subMessage, std::int32_t word3, std::int32_t word4,
                      std::int32_t word5, std::int32_t word6) {
    // The last four arguments are passed as word5, word6, word4, word3, not in numerical order;
    // swapping them would deliver values in the wrong words.
    postMessage(radio::kApplicationTask, radio::kDeviceRadio, static_cast<std::uint32_t>(event),
                static_cast<std::uint32_t>(subMessage), static_cast<std::uint32_t>(word5),
                static_cast<std::uint32_t>(word6), static_cast<std::uint32_t>(word4),
                static_cast<std::uint32_t>(word3));
}

void reportFatal(const char* source, int line, const char* text) {
    LogPrint(2, source, line, "%s", text);
    services().failures().catastrophicAssertionFailure(source, line, text);
}

} // namespace tarnel
