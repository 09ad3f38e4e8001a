/*
 * Reports broken states: fatal logs at level 2 before it raises the assertion, while failure hands
 * over its text and code without a log line here.
 */
#include "DeviceFlash.h"

#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel::device_os {

void fatal(const char* source, int line, const char* text) {
    LogPrint(2, source, line, "%s", text);
    services().failures().catastrophicAssertionFailure(source, line, text);
}

void failure(const char* text, int code) {
    services().failures().reportFailure(text, code, true);
}

} // namespace tarnel::device_os
