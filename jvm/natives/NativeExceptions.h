// NativeExceptions: Java exceptions raised by natives, and the texts of
// statuses, pending exceptions and exception traces.
//
// A native raises an exception without a message by answering its status
// (51-77). With a message or an int it makes the exception itself: the
// natThrow helpers create an instance of the class a packed designation
// names, run the constructor a second designation names with the argument,
// and make the instance the thread's pending exception; the native then
// answers 0 and the interpreter throws it at the native's call site. When
// the exception cannot be made (its class or constructor is missing, or
// memory is short) nothing is pending and the helper answers 52, which the
// native answers in turn, so the caller gets OutOfMemoryError instead of a
// result that was never set.
#pragma once

#include "jvm/core/VmThread.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

// The general helper: 0 with the exception pending, or 52.
VmStatus natThrowNew(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor,
                     const char* message);
VmStatus natThrowNewInt(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor,
                        std::int32_t value);
VmStatus natThrowNewPlain(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor);

// The helpers of fixed classes (java.lang unless said).
VmStatus natThrowStringIndex(VmThread* thread, std::int32_t index);    // StringIndexOutOfBoundsException(int)
VmStatus natThrowArrayIndex(VmThread* thread, std::int32_t index);     // ArrayIndexOutOfBoundsException(int)
VmStatus natThrowNullReference(VmThread* thread, const char* message); // NullPointerException
VmStatus natThrowBadArgument(VmThread* thread, const char* message);   // IllegalArgumentException
VmStatus natThrowArithmetic(VmThread* thread, const char* message);    // ArithmeticException
VmStatus natThrowCryptoFailure(VmThread* thread, const char* routine); // net.kov.vm.CryptoFailureException
VmStatus natThrowIoFailure(VmThread* thread, const char* message);     // java.io.IOException
VmStatus natThrowBadData(VmThread* thread, const char* message);       // net.kov.vm.BadDataException

// Registers the exception classes of statuses 51-77 found from the module
// (its slots first, then every module); a class not found stays unset.
void natBindStatusClasses(VmInstance* vm, VmModule* from);

// "No Exception", or the pending exception's package, ".", class name, ": "
// and detail message, cut to the buffer (nothing after the package when
// fewer than 2 bytes of room remain, nothing after the class name with fewer
// than 3).
void vmPendingExceptionText(VmThread* thread, char* buffer, std::uint32_t size);
// One traceback line (vmBuildTraceback) of a trace byte array or of a
// throwable holding one in its second word; false for anything else and for
// lines that do not exist.
bool vmTracebackLine(VmThread* thread, ObjectRef traceOrThrowable, std::uint32_t line, char* buffer,
                     std::uint32_t size);
// The line as a new Java string; 0 when the line does not exist or no string can be made.
ObjectRef vmTracebackLineString(VmThread* thread, ObjectRef traceOrThrowable, std::uint32_t line);
// A trace byte array of the calling thread's frames without the two
// innermost (the natives that ask), with no class and no message; 0 when
// memory is short.
ObjectRef vmCaptureTrace(VmThread* thread);

} // namespace tarnel::jvm
