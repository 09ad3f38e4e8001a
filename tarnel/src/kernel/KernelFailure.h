// KernelFailure: how the kernel reports unrecoverable device states.
//
// A failure travels as its code (util/FailureCodes.h) and its text to the
// failure reporter of the foundation's services, which titles it and
// returns when the failure is ignored. fatalAssertion is the kernel's
// misuse check: a level-2 log record followed by the catastrophic assertion
// with the same text.
#pragma once

#include "util/FailureCodes.h"

#include <string>

namespace tarnel {

// Reports a failure with its code; `ignorable` lets the user go on past it.
void reportFailure(const std::string& text, int code, bool ignorable);
// An ignorable failure with its code.
void reportCatastrophicFailure(const std::string& text, int code);
// The general code, titled "Device Error" ("KovCatastrophicFailure").
void reportGeneralFailure(const std::string& text);

// Level-2 log of `text` from `source`, then the catastrophic assertion.
void fatalAssertion(const char* source, int line, const std::string& text);

} // namespace tarnel
