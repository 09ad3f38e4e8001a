/*
 * Creates and raises Java exceptions for natives, and turns exceptions and their traces into text.
 * The throw functions pass class and constructor designations to throwNew, which makes the
 * instance, runs the constructor with at most one argument and leaves the exception pending on the
 * thread. Their kOk therefore means an exception is waiting, not that nothing went wrong. The text
 * functions read the pending exception or a trace array and write into a caller's buffer; the
 * string variant builds on the buffer variant.
 */
#include "jvm/natives/NativeExceptions.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/HostCalls.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kTraceWord = 1;  // a throwable's trace byte array
constexpr std::uint32_t kLineBuffer = 256;

// Makes the exception: an instance of the class, its constructor run with
// the receiver and the cells `push` leaves on the stack; 52 when the class,
// the memory or the constructor is missing.
template <typename Push>
VmStatus throwNew(VmThread* t, const std::uint8_t* classDesignation, const std::uint8_t* constructor, Push push) {
    NativeCallScope scope;
    const ObjectRef exception = vmNewInstanceByName(t, classDesignation);
    if (!exception) return status::kOutOfMemory;
    const MethodRef init = vmFindMethodByName(t, constructor);
    // The stack helpers below do no bound check, so room is reserved first: the receiver and at
    // most one argument need two of the four cells.
    if (!init || vmEnsureStack(t, 4) != status::kOk) return status::kOutOfMemory;
    // The constructor consumes the pushed cells; the top is put back
    // whatever the run left.
    const auto top = t->stackTop - t->stackBase;
    JavaSlot::setReference(vmNativeStackSlot(t, 0), exception);
    // The receiver goes in below anything the callback pushes, because an instance method finds
    // `this` in its first cell.
    vmNativeAdjustStack(t, 1);
    push();
    vmCallMethod(t, init);  // a failing constructor still leaves the instance to throw
    t->stackTop = t->stackBase + top;
    // Raised after the constructor's run, so the constructor does not start with this exception
    // pending.
    vmRaiseException(t, exception);
    return status::kOk;
}

// Appends at most what the buffer holds, always zero-terminated.
struct TextOut {
    char* buffer;
    std::uint32_t size;
    std::uint32_t used = 0;
    std::uint32_t room() const { return size - used; }
    void put(const char* text, std::size_t length) {
        // One byte is kept for the terminator: with size 8 and used 5, room is 3, at most 2
        // characters go in and the terminator lands in buffer[7]. The subtraction needs a size of
        // at least 1.
        const std::size_t n = std::min<std::size_t>(length, room() - 1);
        std::memcpy(buffer + used, text, n);
        used += static_cast<std::uint32_t>(n);
        buffer[used] = '\0';
    }
    void put(const char* text) { put(text, std::strlen(text)); }
};

// The trace byte array of a trace or of a throwable; 0 for anything else.
ObjectRef traceArrayOf(VmInstance* vm, ObjectRef value) {
    if (vmRefHandle(value) == 0 || !vmIsValidRef(vm, value)) return 0;
    const std::uint8_t* h = vmRefToHeader(vm, value);
    // A byte array is taken as the trace itself. Strings are kept out of this branch and go on to
    // the class test below, which turns them away.
    if (vmObjectIsArray(h) && !vmObjectIsString(h)) return vmObjectElementType(h) == jtype::kByte ? value : 0;
    const ClassRef throwable = vmWellKnownClass(vm, WellKnownClass::kThrowable);
    if (!vmIsAssignable(vm, vmClassOf(vm, value), throwable)) return 0;
    // Word 1 lies at byte 4 of the object. A 0 or a non-array there counts as having no trace.
    const ObjectRef trace = rdU32(vmRefToAddress(vm, value) + 4 * kTraceWord);
    return trace && vmIsArrayRef(vm, trace) ? trace : 0;
}

} // namespace

// The class and the constructor are looked up separately and nothing here checks that they agree,
// so both designations must name the same class, and the constructor must take one reference
// argument.
VmStatus natThrowNew(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor,
                     const char* message) {
    return throwNew(thread, classDesignation, constructor, [&] {
        // Without memory for the message the constructor gets null.
        const ObjectRef text = message ? vmNewStringFromText(thread, message, -1) : 0;
        JavaSlot::setReference(vmNativeStackSlot(thread, 0), text);
        vmNativeAdjustStack(thread, 1);
    });
}

VmStatus natThrowNewInt(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor,
                        std::int32_t value) {
    return throwNew(thread, classDesignation, constructor, [&] {
        // The bits are kept as they are: -1 goes in as 0xFFFFFFFF.
        JavaSlot::setInt(vmNativeStackSlot(thread, 0), static_cast<std::uint32_t>(value));
        vmNativeAdjustStack(thread, 1);
    });
}

VmStatus natThrowNewPlain(VmThread* thread, const std::uint8_t* classDesignation, const std::uint8_t* constructor) {
    return throwNew(thread, classDesignation, constructor, [] {});
}

VmStatus natThrowStringIndex(VmThread* thread, std::int32_t index) {
    return natThrowNewInt(thread, natname::kStringIndexClass, natname::kStringIndexInit, index);
}
VmStatus natThrowArrayIndex(VmThread* thread, std::int32_t index) {
    return natThrowNewInt(thread, natname::kArrayIndexClass, natname::kArrayIndexInit, index);
}
VmStatus natThrowNullReference(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kNullReferenceClass, natname::kNullReferenceInit, message);
}
VmStatus natThrowBadArgument(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kBadArgumentClass, natname::kBadArgumentInit, message);
}
VmStatus natThrowArithmetic(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kArithmeticClass, natname::kArithmeticInit, message);
}
VmStatus natThrowCryptoFailure(VmThread* thread, const char* routine) {
    return natThrowNew(thread, natname::kCryptoFailureClass, natname::kCryptoFailureInit, routine);
}
VmStatus natThrowIoFailure(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kIoFailureClass, natname::kIoFailureInit, message);
}
VmStatus natThrowBadData(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kBadDataClass, natname::kBadDataInit, message);
}

void natBindStatusClasses(VmInstance* vm, VmModule* from) {
    // Position decides the status: index 9 holds class 60 and is bound to 51 + 9 = 60. An entry
    // added or removed anywhere but at the end shifts the status of those after it.
    static const std::uint8_t* const kClasses[] = {
        natname::kStatusClass51, natname::kStatusClass52, natname::kStatusClass53, natname::kStatusClass54,
        natname::kStatusClass55, natname::kStatusClass56, natname::kStatusClass57, natname::kStatusClass58,
        natname::kStatusClass59, natname::kStatusClass60, natname::kStatusClass61, natname::kStatusClass62,
        natname::kStatusClass63, natname::kStatusClass64, natname::kStatusClass65, natname::kStatusClass66,
        natname::kStatusClass67, natname::kStatusClass68, natname::kStatusClass69, natname::kStatusClass70,
        natname::kStatusClass71, natname::kStatusClass72, natname::kStatusClass73, natname::kStatusClass74,
        natname::kStatusClass75, natname::kStatusClass76, natname::kStatusClass77};
    for (std::uint32_t i = 0; i < std::size(kClasses); ++i) {
        const Designation d = natSplitDesignation(kClasses[i], false);
        const ClassRef c = hostsvc::vmFindClass(vm, from, d.cls, d.package);
        // A class that is not found leaves its status as it was.
        if (c != kNoClass) vmSetStatusClass(vm, 51 + i, c);
    }
}

void vmPendingExceptionText(VmThread* thread, char* buffer, std::uint32_t size) {
    // Size 0 must leave here, because the first terminator and TextOut both need at least one
    // byte.
    if (size == 0) return;
    TextOut out{buffer, size};
    buffer[0] = '\0';
    VmInstance* vm = natServiceVm(thread);
    const ObjectRef exception = vmThreadPendingException(thread);
    if (vmRefHandle(exception) == 0) return out.put("No Exception");
    const ClassRef c = vmClassOf(vm, exception);
    const VmModule* m = vmClassRefModule(vm, c);
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    char name[kLineBuffer] = "";
    if (m && d) {
        const std::uint8_t* ds = vmModuleDataSection(m);
        vmUnpackName(ds + rdU16(d + cdesc::kPackageName), name, sizeof name);
        out.put(name);
        if (name[0] != '\0') {
            // The dot needs two bytes, itself and the terminator; a fuller buffer ends the text
            // here with what the package name left.
            if (out.room() < 2) return;
            out.put(".");
        }
        vmUnpackName(ds + rdU16(d + cdesc::kClassName), name, sizeof name);
        out.put(name);
    }
    if (out.room() < 3) return;
    out.put(": ");
    // The detail message: the throwable's first word, a string of byte-wide characters.
    const ObjectRef message = rdU32(vmRefToAddress(vm, exception));
    // Without a usable message the text ends in the separator.
    if (vmRefHandle(message) == 0 || !vmIsValidRef(vm, message) || !vmObjectIsString(vmRefToHeader(vm, message))) return;
    // The separator was written only with 3 bytes of room and used 2, so room is at least 1 and
    // the subtraction cannot wrap. With size 12 and the name a.B, 5 characters are used by now and
    // up to 6 of the message fit.
    const std::uint32_t n = std::min(vmStringLength(vm, message), out.room() - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(vmStringElement(vm, message, i));
        out.put(&c, 1);
    }
}

bool vmTracebackLine(VmThread* thread, ObjectRef traceOrThrowable, std::uint32_t line, char* buffer,
                     std::uint32_t size) {
    VmInstance* vm = natServiceVm(thread);
    const ObjectRef trace = traceArrayOf(vm, traceOrThrowable);
    if (!trace || size == 0) return false;
    ArrayElementsHandle handle;
    const std::uint8_t* bytes = vmArrayElementsReadOnly(vm, trace, &handle);
    if (!bytes) return false;
    const bool exists = hostsvc::vmBuildTraceback(vm, bytes, vmRefArrayLength(vm, trace), line, buffer, size);
    // The elements are released only after the line is built, since the builder reads through that
    // pointer.
    vmArrayReleaseElements(vm, trace, handle);
    return exists;
}

ObjectRef vmTracebackLineString(VmThread* thread, ObjectRef traceOrThrowable, std::uint32_t line) {
    char text[kLineBuffer];
    if (!vmTracebackLine(thread, traceOrThrowable, line, text, sizeof text)) return 0;
    return vmNewStringFromText(thread, text, -1);
}

ObjectRef vmCaptureTrace(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const ObjectRef trace = vmBuildExceptionTrace(thread, 0, 2);
    // The new trace is held only in a native local here, so it is protected before it is handed
    // out; a 0 passes straight through.
    if (trace) vmPreventGC(vm, trace);
    return trace;
}

} // namespace tarnel::jvm
