// StatusCodes: the one table of the VM's status codes 0-77.
//
// Each code has its text (the VM's error texts, shown on the error screen
// and by vmErrorText) and what the interpreter does when a native answers
// it. For the codes that raise a Java exception (51-77) the text is the
// simple name of the class raised; the natives' name table holds the full
// names, packed. Codes outside the table have the text "Unknown Error"; a
// native answering one raises VMError with the VM's error reason 20.
#pragma once

#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <string_view>

namespace tarnel::jvm {

// What the interpreter does with a native's status.
enum class NativeOutcome : std::uint8_t {
    kDone,          // the result is in place; a pending exception is thrown in the caller
    kYield,         // done, and the thread gives up the processor
    kToScheduler,   // the frame stays; the scheduler acts on the code (2, 3, 4, 6)
    kFatal,         // the frame stays; the scheduler stops the VM
    kRunClinit,     // done; the recorded class's static initialiser runs first
    kRunInit,       // done; the result object's no-argument constructor runs first
    kTailCall,      // the native prepared a tail call of a Java method
    kRaise,         // the caller gets an exception of the code's class
};

struct StatusCode {
    std::string_view text;
    NativeOutcome outcome;
};

inline constexpr std::uint32_t kStatusCodeCount = 78;
inline constexpr std::string_view kUnknownStatusText = "Unknown Error";
// The VM's error reason when a native answers a code outside the table.
inline constexpr std::uint8_t kReasonUnknownStatus = 20;

namespace statustable {
using enum NativeOutcome;
inline constexpr StatusCode kCodes[kStatusCodeCount] = {
    {"OK", kDone},
    {"Internal Error", kYield},
    {"All processes exited", kToScheduler},
    {"Internal Error", kToScheduler},
    {"Internal Error", kToScheduler},
    {"Bad Byte Code", kFatal},
    {"Uncaught Exception", kToScheduler},
    {"Unsatisfied Link", kFatal},
    {"Invalid object", kFatal},
    {"infinite loop in PPO phase of GC", kFatal},
    {"Deadlock", kFatal},
    {"Debug connection died", kFatal},
    {"GC Aborted", kFatal},
    {"<clinit> needs running", kRunClinit},
    {"<init> needs running", kRunInit},
    {"object group too big", kFatal},
    {"persistent ids exhausted", kFatal},
    {"Filesystem corrupt", kFatal},
    {"unexpected longjmp", kFatal},
    {"Internal Error", kFatal},
    {"Internal Return", kFatal},
    {"Dangerous Wait", kFatal},
    {"Interlaced synchronization", kFatal},
    {"System process died", kFatal},
    {"LMM error", kFatal},
    {"Bad persistent object", kFatal},
    {"java.lang.Object not found", kFatal},
    {"java.lang.String not found", kFatal},
    {"Corrupt filesystem.  Unrecoverable.  All data will be lost", kFatal},
    {"Corrupt filesystem. About to attempt recovery. Some data may be lost", kFatal},
    {"_preventGC overflow", kFatal},
    {"Flash exhausted", kFatal},
    {"Assertion failed", kFatal},
    {"<method> needs running", kTailCall},
    {"Fast Reset Disabled", kFatal},
    {"", kFatal},
    {"Instance check failed", kFatal},
    {"Heap check failed", kFatal},
    {"IRAM check failed", kFatal},
    {"Not idle", kFatal},
    {"Multiple resets", kFatal},
    {"heap compact infinite loop", kFatal},
    {"transient memory leak", kFatal},
    {"Incompatible Java filesystem installed", kFatal},
    {"link table overflow", kFatal},
    {"incompatible or corrupt filesystem", kFatal},
    {"", kFatal},
    {"", kFatal},
    {"", kFatal},
    {"", kFatal},
    {"", kDone},
    {"ArrayStoreException", kRaise},
    {"OutOfMemoryError", kRaise},
    {"NullPointerException", kRaise},
    {"ArithmeticException", kRaise},
    {"ArrayIndexOutOfBoundsException", kRaise},
    {"StringIndexOutOfBoundsException", kRaise},
    {"IndexOutOfBoundsException", kRaise},
    {"ClassCastException", kRaise},
    {"IllegalMonitorStateException", kRaise},
    {"IllegalArgumentException", kRaise},
    {"VerifyError", kRaise},
    {"ClassNotFoundException", kRaise},
    {"InstantiationException", kRaise},
    {"IllegalAccessException", kRaise},
    {"StackOverflowError", kRaise},
    {"NegativeArraySizeException", kRaise},
    {"VMError", kRaise},
    {"Error", kRaise},
    {"IllegalThreadStateException", kRaise},
    {"SecurityException", kRaise},
    {"ObjectGroupReadOnlyException", kRaise},
    {"NonPersistableObjectException", kRaise},
    {"TooManyThreadsError", kRaise},
    {"TooManyProcessesError", kRaise},
    {"InterruptedException", kRaise},
    {"PersistentContentException", kRaise},
    {"NoClassDefFoundError", kRaise},
};
} // namespace statustable

// The table entry of a code; null outside 0-77.
inline const StatusCode* vmStatusCode(std::int64_t code) {
    return code < 0 || code >= kStatusCodeCount ? nullptr : &statustable::kCodes[code];
}
// What the interpreter does with a native's status; codes outside the table raise (VMError).
constexpr NativeOutcome vmNativeOutcome(VmStatus code) {
    return code < kStatusCodeCount ? statustable::kCodes[code].outcome : NativeOutcome::kRaise;
}

static_assert(vmNativeOutcome(status::kRunDescribedMethod) == NativeOutcome::kTailCall);
static_assert(statustable::kCodes[status::kNoClassDefFound].text == "NoClassDefFoundError");

} // namespace tarnel::jvm
