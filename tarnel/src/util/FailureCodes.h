// FailureCodes: the numbered failures of the simulated device, shared by
// the whole system.
//
// A failure is raised with a code and a text; the code fixes the title of
// the failure dialogue and the exit code of an unattended run. The table
// below is the one place that numbers them. The caption shown for a code is
// its title followed by " (DE<code>)", except for the general code 302,
// whose raisers may also give a title of their own (reportFailureWithTitle).
// A code that is not in the table reads as "Device Error"; the exit code of
// any code is its low 8 bits, or 1 when those are 0, so that a failure never
// ends a run as a success.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

struct FailureCode {
    int code;
    std::string_view title;
    int exitCode;
};

namespace failure_code {

// The exit code of an unattended run that ends with failure `code`.
constexpr int exitCodeOf(int code) {
    return (code & 0xFF) != 0 ? code & 0xFF : 1;
}

constexpr FailureCode entry(int code, std::string_view title) {
    return FailureCode{code, title, exitCodeOf(code)};
}

inline constexpr int kTimerTask = 0;                 // the device OS's timer task: unknown message
inline constexpr int kUserHalt = 300;                // halt asked for on the engineering screens
inline constexpr int kGeneral = 302;                 // the general code
inline constexpr int kPasswordAttempts = 307;        // too many wrong passwords
inline constexpr int kHigherPriorityQueueScan = 335; // a task scans a higher-priority task's queue
inline constexpr int kThreadAlreadyCreated = 339;    // a second kernel thread for one ThreadId
inline constexpr int kHeapCorrupted = 340;           // the system heap is damaged
inline constexpr int kInvalidFree = 341;             // freeing what is no heap block
inline constexpr int kMemoryCorruption = 343;        // a processor fault that was not translated
inline constexpr int kAssertionFailure = 346;        // CatastrophicAssertionFailure
inline constexpr int kUsbMultiplexer = 354;          // the USB channel multiplexer
inline constexpr int kFlashErase = 360;              // a flash erase failed
inline constexpr int kFlashWrite = 361;              // a flash write failed
inline constexpr int kFlashConfiguration = 365;      // bad memory configuration of a flash store
inline constexpr int kUnsupportedApi = 372;          // an export without an implementation
inline constexpr int kTimerQueue = 373;              // the device OS's timer queue
inline constexpr int kWatchdogTimeout = 421;         // the watchdog's second expiry without a kick

inline constexpr FailureCode kTable[] = {
    entry(kTimerTask, "Device Error"),
    entry(kUserHalt, "Device Error"),
    entry(kGeneral, "Device Error"),
    entry(kPasswordAttempts, "Device Error"),
    entry(kHigherPriorityQueueScan, "Device Error"),
    entry(kThreadAlreadyCreated, "Device Error"),
    entry(kHeapCorrupted, "Device Error"),
    entry(kInvalidFree, "Device Error"),
    entry(kMemoryCorruption, "Memory Corruption"),
    entry(kAssertionFailure, "Assertion Failure"),
    entry(kUsbMultiplexer, "Device Error"),
    entry(kFlashErase, "Device Error"),
    entry(kFlashWrite, "Device Error"),
    entry(kFlashConfiguration, "Device Error"),
    entry(kUnsupportedApi, "Unsupported API"),
    entry(kTimerQueue, "Device Error"),
    entry(kWatchdogTimeout, "Watchdog Timeout"),
};

} // namespace failure_code

// The table's row of `code`; a code without a row reads as "Device Error".
constexpr FailureCode failureCode(int code) {
    for (const FailureCode& row : failure_code::kTable) {
        if (row.code == code) {
            return row;
        }
    }
    return failure_code::entry(code, "Device Error");
}

// The caption of the failure dialogue: the title, then " (DE<code>)" unless
// the code is the general one.
std::string failureCaption(int code);

} // namespace tarnel
