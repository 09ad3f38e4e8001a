// The texts of the status codes, byte for byte, and the codes outside the table.
#include "jvm/core/StatusCodes.h"
#include "jvm/core/VmServices.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm {
namespace {

// Pins the mapping from status numbers to texts and, in the second test, to what the interpreter
// does next. The two agree where a number calls for an action: 13, 14 and 33 have texts about code
// that needs running, and 51 to 77 carry the names of throwables. Both tests pass plain numbers,
// so renumbering a status shows up here.
TEST(StatusTexts, EveryCodeOfTheTableAndTheCodesOutsideIt) {
    // The position is the code: entry 7 is "Unsatisfied Link". Codes 35 and 46 to 50 have an empty
    // text, which EXPECT_STREQ tells apart from a null pointer.
    const char* const expected[78] = {
        "OK", "Internal Error", "All processes exited", "Internal Error", "Internal Error", "Bad Byte Code",
        "Uncaught Exception", "Unsatisfied Link", "Invalid object", "infinite loop in PPO phase of GC", "Deadlock",
        "Debug connection died", "GC Aborted", "<clinit> needs running", "<init> needs running",
        "object group too big", "persistent ids exhausted", "Filesystem corrupt", "unexpected longjmp",
        "Internal Error", "Internal Return", "Dangerous Wait", "Interlaced synchronization", "System process died",
        "LMM error", "Bad persistent object", "java.lang.Object not found", "java.lang.String not found",
        "Corrupt filesystem.  Unrecoverable.  All data will be lost",
        "Corrupt filesystem. About to attempt recovery. Some data may be lost", "_preventGC overflow",
        "Flash exhausted", "Assertion failed", "<method> needs running", "Fast Reset Disabled", "",
        "Instance check failed", "Heap check failed", "IRAM check failed", "Not idle", "Multiple resets",
        "heap compact infinite loop", "transient memory leak", "Incompatible Java filesystem installed",
        "link table overflow", "incompatible or corrupt filesystem", "", "", "", "", "", "ArrayStoreException",
        "OutOfMemoryError", "NullPointerException", "ArithmeticException", "ArrayIndexOutOfBoundsException",
        "StringIndexOutOfBoundsException", "IndexOutOfBoundsException", "ClassCastException",
        "IllegalMonitorStateException", "IllegalArgumentException", "VerifyError", "ClassNotFoundException",
        "InstantiationException", "IllegalAccessException", "StackOverflowError", "NegativeArraySizeException",
        "VMError", "Error", "IllegalThreadStateException", "SecurityException", "ObjectGroupReadOnlyException",
        "NonPersistableObjectException", "TooManyThreadsError", "TooManyProcessesError", "InterruptedException",
        "PersistentContentException", "NoClassDefFoundError"};
    for (int code = 0; code < 78; ++code) EXPECT_STREQ(vmErrorText(code), expected[code]) << code;
    // The last value has 32 zero low bits, so cutting it to 32 bits would wrongly give "OK"; 78 is
    // the first code past the table.
    for (std::int64_t code : {78LL, -1LL, 0x100000000LL}) EXPECT_STREQ(vmErrorText(code), "Unknown Error") << code;
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Unsatisfied Link");  // no VM: no detail text
}

// The cases sit on both sides of the borders: 49 is fatal, 50 counts as done and 51 raises. Codes
// past the text table, such as 78 and 0xFFFFFFFF, still raise.
TEST(StatusTexts, WhatTheInterpreterDoesWithANativesStatus) {
    using enum NativeOutcome;
    struct Case {
        VmStatus code;
        NativeOutcome outcome;
    } cases[] = {{0, kDone},     {50, kDone},       {1, kYield},      {2, kToScheduler}, {3, kToScheduler},
                 {4, kToScheduler}, {6, kToScheduler}, {5, kFatal},   {30, kFatal},      {49, kFatal},
                 {13, kRunClinit}, {14, kRunInit},  {33, kTailCall},  {51, kRaise},      {77, kRaise},
                 {78, kRaise},    {0xFFFFFFFF, kRaise}};
    for (const Case& c : cases) EXPECT_EQ(vmNativeOutcome(c.code), c.outcome) << c.code;
}

} // namespace
} // namespace tarnel::jvm
