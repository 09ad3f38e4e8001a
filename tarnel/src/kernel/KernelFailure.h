// KernelFailure: numbered failures of the simulated device.
//
// The kernel reports unrecoverable device states with a failure code (335
// "Can't Scan Higher Priority Queue!", 339 "Thread already created", 372
// unsupported call, 421 watchdog timeout, 302 the general code). The title
// comes from the code: 343 "Memory Corruption", 346 "Assertion Failure",
// 372 "Unsupported API", 421 "Watchdog Timeout", any other "Device Error";
// " (DE<code>)" follows every title but that of 302. The report goes to the
// failure reporter of the foundation's services and returns when the
// failure is ignored. fatalAssertion is the kernel's misuse check: a level-2
// log record followed by the catastrophic assertion with the same text.
#pragma once

#include <string>

namespace tarnel {

std::string failureTitle(int code);

// Reports a failure with its code.
void reportFailure(const std::string& text, int code, bool ignorable, bool secondFlag);
// An ignorable failure with its code.
void reportCatastrophicFailure(const std::string& text, int code);
// Failure 302 without a code suffix ("KovCatastrophicFailure").
void reportGeneralFailure(const std::string& text);

// Level-2 log of `text` from `source`, then the catastrophic assertion.
void fatalAssertion(const char* source, int line, const std::string& text);

} // namespace tarnel
