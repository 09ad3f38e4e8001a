// StatusCodes: the one table of the VM's status codes 0-77.
//
// Each code has its text (the VM's error texts, shown on the error screen
// and by vmErrorText), what the interpreter does when a native answers it,
// and for the codes that raise a Java exception the package of the class it
// raises (the class's simple name is the text). Codes outside the table have
// the text "Unknown Error"; a native answering one raises VMError with the
// VM's error reason 20.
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
    std::string_view package;  // of the exception class (codes 51-77), else empty
};

inline constexpr std::uint32_t kStatusCodeCount = 78;
inline constexpr std::string_view kUnknownStatusText = "Unknown Error";
// The VM's error reason when a native answers a code outside the table.
inline constexpr std::uint8_t kReasonUnknownStatus = 20;
// The package of the exception classes that Java SE does not have.
inline constexpr std::string_view kVmExceptionPackage = "net.kov.vm";

namespace statustable {
using enum NativeOutcome;
inline constexpr std::string_view kLang = "java.lang";
inline constexpr std::string_view kOwn = kVmExceptionPackage;
inline constexpr StatusCode kCodes[kStatusCodeCount] = {
    {"OK", kDone, {}},
    {"Internal Error", kYield, {}},
    {"All processes exited", kToScheduler, {}},
    {"Internal Error", kToScheduler, {}},
    {"Internal Error", kToScheduler, {}},
    {"Bad Byte Code", kFatal, {}},
    {"Uncaught Exception", kToScheduler, {}},
    {"Unsatisfied Link", kFatal, {}},
    {"Invalid object", kFatal, {}},
    {"infinite loop in PPO phase of GC", kFatal, {}},
    {"Deadlock", kFatal, {}},
    {"Debug connection died", kFatal, {}},
    {"GC Aborted", kFatal, {}},
    {"<clinit> needs running", kRunClinit, {}},
    {"<init> needs running", kRunInit, {}},
    {"object group too big", kFatal, {}},
    {"persistent ids exhausted", kFatal, {}},
    {"Filesystem corrupt", kFatal, {}},
    {"unexpected longjmp", kFatal, {}},
    {"Internal Error", kFatal, {}},
    {"Internal Return", kFatal, {}},
    {"Dangerous Wait", kFatal, {}},
    {"Interlaced synchronization", kFatal, {}},
    {"System process died", kFatal, {}},
    {"LMM error", kFatal, {}},
    {"Bad persistent object", kFatal, {}},
    {"java.lang.Object not found", kFatal, {}},
    {"java.lang.String not found", kFatal, {}},
    {"Corrupt filesystem.  Unrecoverable.  All data will be lost", kFatal, {}},
    {"Corrupt filesystem. About to attempt recovery. Some data may be lost", kFatal, {}},
    {"_preventGC overflow", kFatal, {}},
    {"Flash exhausted", kFatal, {}},
    {"Assertion failed", kFatal, {}},
    {"<method> needs running", kTailCall, {}},
    {"Fast Reset Disabled", kFatal, {}},
    {"", kFatal, {}},
    {"Instance check failed", kFatal, {}},
    {"Heap check failed", kFatal, {}},
    {"IRAM check failed", kFatal, {}},
    {"Not idle", kFatal, {}},
    {"Multiple resets", kFatal, {}},
    {"heap compact infinite loop", kFatal, {}},
    {"transient memory leak", kFatal, {}},
    {"Incompatible Java filesystem installed", kFatal, {}},
    {"link table overflow", kFatal, {}},
    {"incompatible or corrupt filesystem", kFatal, {}},
    {"", kFatal, {}},
    {"", kFatal, {}},
    {"", kFatal, {}},
    {"", kFatal, {}},
    {"", kDone, {}},
    {"ArrayStoreException", kRaise, kLang},
    {"OutOfMemoryError", kRaise, kLang},
    {"NullPointerException", kRaise, kLang},
    {"ArithmeticException", kRaise, kLang},
    {"ArrayIndexOutOfBoundsException", kRaise, kLang},
    {"StringIndexOutOfBoundsException", kRaise, kLang},
    {"IndexOutOfBoundsException", kRaise, kLang},
    {"ClassCastException", kRaise, kLang},
    {"IllegalMonitorStateException", kRaise, kLang},
    {"IllegalArgumentException", kRaise, kLang},
    {"VerifyError", kRaise, kLang},
    {"ClassNotFoundException", kRaise, kLang},
    {"InstantiationException", kRaise, kLang},
    {"IllegalAccessException", kRaise, kLang},
    {"StackOverflowError", kRaise, kLang},
    {"NegativeArraySizeException", kRaise, kLang},
    {"VMError", kRaise, kOwn},
    {"Error", kRaise, kLang},
    {"IllegalThreadStateException", kRaise, kLang},
    {"SecurityException", kRaise, kLang},
    {"ObjectGroupReadOnlyException", kRaise, kOwn},
    {"NonPersistableObjectException", kRaise, kOwn},
    {"TooManyThreadsError", kRaise, kOwn},
    {"TooManyProcessesError", kRaise, kOwn},
    {"InterruptedException", kRaise, kLang},
    {"PersistentContentException", kRaise, kOwn},
    {"NoClassDefFoundError", kRaise, kLang},
};
} // namespace statustable

// The table entry of a code; null outside 0-77.
constexpr const StatusCode* vmStatusCode(std::int64_t code) {
    return code < 0 || code >= kStatusCodeCount ? nullptr : &statustable::kCodes[code];
}
// What the interpreter does with a native's status; codes outside the table raise (VMError).
constexpr NativeOutcome vmNativeOutcome(VmStatus code) {
    const StatusCode* c = vmStatusCode(code);
    return c ? c->outcome : NativeOutcome::kRaise;
}

static_assert(vmNativeOutcome(status::kRunDescribedMethod) == NativeOutcome::kTailCall);
static_assert(vmStatusCode(status::kNoClassDefFound)->text == "NoClassDefFoundError");

} // namespace tarnel::jvm
