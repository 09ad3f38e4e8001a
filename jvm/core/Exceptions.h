// Exceptions: exception objects for statuses, delivery of a thrown object to
// a handler, and exception traces.
//
// A Java status (50-77) becomes an exception object of the class registered
// for it (vmSetStatusClass; the linker's start-up pass finds the classes by
// name). `vmThrow` searches the handler tables of the methods on the thread's
// frames from the top down, unwinding the frames it passes (leaving
// synchronized methods' monitors, marking failed static initialisers) and
// either resumes the thread at the handler or leaves it with pc 0 and the
// exception uncaught. Unwinding is plain frame-record bookkeeping: nothing is
// skipped by a non-local jump. On the way the first throw of an object
// records its trace into word 1 of the object: a byte array
//   u16 module index of the class (LE), u8 entry count n, u8 class index,
//   n x {u16 module index, u16 code offset} (big-endian), message text + NUL,
// at most 128 entries, the middle of a deep stack left out.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kMaxTraceEntries = 128;

// Registers the exception class of a Java status (50-77).
void vmSetStatusClass(VmInstance* vm, VmStatus s, ClassRef c);
// The exception object for a status (the cached one while it has no trace),
// or 0 when its class is missing and no OutOfMemoryError is cached.
ObjectRef vmExceptionForStatus(VmThread* t, VmStatus s);
// The exception for the status, keeping the trace of the old exception.
ObjectRef vmReplaceException(VmThread* t, ObjectRef old, VmStatus s);

// Delivers `exc` on the thread: answers the object delivered (it may have
// been replaced). The thread's pc is 0 afterwards when nothing caught it.
ObjectRef vmThrow(VmThread* t, ObjectRef exc);

// Trace of the thread's positions: bytes needed, and the entries kept/total.
std::uint32_t vmTraceSize(const VmThread* t, const char* text, std::uint32_t skip, std::uint32_t* kept,
                          std::uint32_t* total);
std::uint32_t vmFillExceptionTrace(const VmThread* t, ClassRef c, const char* text, std::uint8_t* buffer,
                                   std::uint32_t length, std::uint32_t skip);
ObjectRef vmBuildExceptionTrace(VmThread* t, ObjectRef exc, std::uint32_t skip);
// Stores a trace into an exception that has none; true when stored now.
bool vmRecordException(VmThread* t, ObjectRef exc, std::uint32_t flags);
// Length XOR the 31-multiplier hash of the trace bytes; 0 without a trace.
std::uint32_t vmTraceHash(const VmThread* t, ObjectRef exc);

} // namespace tarnel::jvm
