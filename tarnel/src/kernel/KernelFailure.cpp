#include "KernelFailure.h"

#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel {

std::string failureTitle(int code) {
    std::string title;
    switch (code) {
    case 343:
        title = "Memory Corruption";
        break;
    case 346:
        title = "Assertion Failure";
        break;
    case 372:
        title = "Unsupported API";
        break;
    case 421:
        title = "Watchdog Timeout";
        break;
    default:
        title = "Device Error";
        break;
    }
    if (code != 302) {
        title += " (DE" + std::to_string(code) + ")";
    }
    return title;
}

void reportFailure(const std::string& text, int code, bool ignorable, bool secondFlag) {
    services().failures().reportFailureWithTitle(text, failureTitle(code), ignorable, secondFlag);
}

void reportCatastrophicFailure(const std::string& text, int code) {
    reportFailure(text, code, true, false);
}

void reportGeneralFailure(const std::string& text) {
    reportFailure(text, 302, true, false);
}

void fatalAssertion(const char* source, int line, const std::string& text) {
    LogPrint(2, source, line, "%s", text.c_str());
    services().failures().catastrophicAssertionFailure(source, line, text);
}

} // namespace tarnel
