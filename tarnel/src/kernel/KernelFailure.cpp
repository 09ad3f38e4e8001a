/*
 * Passes failures to the reporter in the foundation's services; the shorter forms only fix the
 * code or the ignorable flag.
 */
#include "KernelFailure.h"

#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel {

void reportFailure(const std::string& text, int code, bool ignorable) {
    services().failures().reportFailure(text, code, ignorable);
}

void reportCatastrophicFailure(const std::string& text, int code) {
    reportFailure(text, code, true);
}

void reportGeneralFailure(const std::string& text) {
    reportFailure(text, failure_code::kGeneral, true);
}

void fatalAssertion(const char* source, int line, const std::string& text) {
    // The text goes through "%s", so a percent sign in it is not read as a format.
    LogPrint(2, source, line, "%s", text.c_str());
    services().failures().catastrophicAssertionFailure(source, line, text);
}

} // namespace tarnel
