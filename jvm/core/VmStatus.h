// VmStatus: the VM's one status vocabulary.
//
// Every VM service returns a small integer: 0 success; 1-49 VM conditions
// (fatal when they reach the run loop; the error screen shows 500 + n);
// 50-77 Java exception classes raised in the current thread (67 VMError
// carries a reason byte). Reference-returning services return 0 for failure.
// A fatal VM error is reported to the host's error screen and then unwinds
// the VM as a VmFatalError exception (the VM cannot continue).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnel::jvm {

using VmStatus = std::uint32_t;

namespace status {
inline constexpr VmStatus kOk = 0;
inline constexpr VmStatus kMonitorWait = 1;
inline constexpr VmStatus kThreadFinished = 3;
inline constexpr VmStatus kBudgetUsed = 4;
// Native answers that make the native opcode run a Java method before the
// caller goes on: the static initialiser of the VM's pending class, the
// no-argument constructor of the returned object, the method the native
// described at its stack top.
inline constexpr VmStatus kPersistentLoop = 9;  // the persistent store's record list does not end
inline constexpr VmStatus kAbandoned = 12;  // a long memory pass gave way to a host message
inline constexpr VmStatus kRunClassInitialiser = 13;
inline constexpr VmStatus kGroupTooBig = 15;  // more than 1024 objects or 61440 bytes, or no flash record
inline constexpr VmStatus kRunConstructor = 14;
inline constexpr VmStatus kRunDescribedMethod = 33;
inline constexpr VmStatus kInternalError = 19;
inline constexpr VmStatus kDangerousWait = 21;
inline constexpr VmStatus kInterlacedSynchronization = 22;
inline constexpr VmStatus kBadPersistentObject = 25;
inline constexpr VmStatus kPreventGcOverflow = 30;
inline constexpr VmStatus kIterationMoved = 32;
inline constexpr VmStatus kHeapCompactLoop = 41;
inline constexpr VmStatus kTransientLeak = 42;
inline constexpr VmStatus kModuleSlotsFull = 44;
inline constexpr VmStatus kArrayStore = 51;
inline constexpr VmStatus kOutOfMemory = 52;
inline constexpr VmStatus kNullPointer = 53;
inline constexpr VmStatus kArithmetic = 54;
inline constexpr VmStatus kArrayIndex = 55;
inline constexpr VmStatus kStringIndex = 56;
inline constexpr VmStatus kClassCast = 58;
inline constexpr VmStatus kIllegalMonitorState = 59;
inline constexpr VmStatus kIllegalArgument = 60;
inline constexpr VmStatus kClassNotFound = 62;
inline constexpr VmStatus kIllegalAccess = 64;
inline constexpr VmStatus kStackOverflow = 65;
inline constexpr VmStatus kNegativeArraySize = 66;
inline constexpr VmStatus kVmError = 67;
inline constexpr VmStatus kError = 68;
inline constexpr VmStatus kIllegalThreadState = 69;
inline constexpr VmStatus kGroupReadOnly = 71;
inline constexpr VmStatus kNonPersistable = 72;
inline constexpr VmStatus kInterrupted = 75;
inline constexpr VmStatus kNoClassDefFound = 77;
} // namespace status

// True for the statuses that name a Java exception class.
constexpr bool vmIsJavaExceptionStatus(VmStatus s) { return s >= 50 && s <= 77; }

class VmFatalError : public std::runtime_error {
public:
    VmFatalError(VmStatus code, const std::string& text)
        : std::runtime_error("VM fatal error " + std::to_string(code) + ": " + text), code_(code) {}
    VmStatus code() const noexcept { return code_; }

private:
    VmStatus code_;
};

} // namespace tarnel::jvm
