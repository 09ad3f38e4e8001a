// NativeCall: the call convention every native of the VM library follows.
//
// A native is a function of the calling Java thread that answers a status
// (StatusCodes.h says what the interpreter does with each). Its arguments
// are the cells of the thread's operand stack from the argument pointer on:
// cell 0 is `this` of an instance method, then the declared arguments, one
// cell each, two for a long or a double (low word first). It never pops
// them; its result goes into cell 0 (and 1), overwriting `this` or the first
// argument, through the JavaSlot setters. Objects the services make for a
// native are kept alive on the VM's keep-alive list (fifty per outermost
// native call; the fifty-first is fatal error 30) until the outermost native
// returns, so the objects of natives nested inside vmCallMethod stay
// protected too. A native runs Java code synchronously with vmCallMethod
// (arguments pushed with vmNativeStackSlot and vmNativeAdjustStack) or asks
// for a tail call by answering 33. Services run the flash edition check
// (natServiceVm) before touching module, class or object data.
#pragma once

#include "jvm/core/VmThread.h"
#include "jvm/core/VmStatus.h"
#include "jvm/core/NativeSupport.h"

#include <cstdint>

namespace tarnel::jvm {

// Result setters: each stores into the cell (and the next one for the two-word
// forms) and answers the cell.
struct JavaSlot {
    static std::uint32_t* setReference(std::uint32_t* cell, ObjectRef value) {
        *cell = value;
        return cell;
    }
    static std::uint32_t* setInt(std::uint32_t* cell, std::uint32_t value) {
        *cell = value;
        return cell;
    }
    static std::uint32_t* setFloat(std::uint32_t* cell, std::uint32_t bits) {
        *cell = bits;
        return cell;
    }
    static std::uint32_t* setByte(std::uint32_t* cell, std::uint32_t value) {
        *cell = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(value)));
        return cell;
    }
    static std::uint32_t* setUnsignedByte(std::uint32_t* cell, std::uint32_t value) {
        *cell = value & 0xFF;
        return cell;
    }
    static std::uint32_t* setLong(std::uint32_t* cell, std::uint32_t low, std::uint32_t high) {
        cell[0] = low;
        cell[1] = high;
        return cell;
    }
    static std::uint32_t* setDouble(std::uint32_t* cell, std::uint32_t low, std::uint32_t high) {
        return setLong(cell, low, high);
    }
};

// Argument cells of the running native (cell i of the argument pointer).
inline std::uint32_t* natArgs(const VmThread* thread) { return vmThreadStackPointer(thread); }
inline std::int32_t natIntArg(const VmThread* thread, std::uint32_t i) {
    return static_cast<std::int32_t>(natArgs(thread)[i]);
}
inline ObjectRef natRefArg(const VmThread* thread, std::uint32_t i) { return natArgs(thread)[i]; }
inline std::int64_t natLongArg(const VmThread* thread, std::uint32_t i) {
    const std::uint32_t* c = natArgs(thread) + i;
    return static_cast<std::int64_t>(c[0] | (std::uint64_t{c[1]} << 32));
}

// The VM of the thread, after the flash edition check.
VmInstance* natServiceVm(VmThread* thread);
// The module names are looked up from: that of the thread's process, else the running one.
VmModule* natLookupModule(VmInstance* vm, const VmThread* thread);

// The cell n cells below the saved stack top: 0 the first free cell, 1 the
// topmost cell in use, -1 the cell above the first free one.
inline std::uint32_t* vmNativeStackSlot(VmThread* thread, std::int32_t n) { return thread->stackTop - n; }
// Moves the saved stack top by n cells (no bound check: vmEnsureStack first).
inline void vmNativeAdjustStack(VmThread* thread, std::int32_t n) { thread->stackTop += n; }

// Whether a text type list (type codes; class entries with their packed
// package and class names, found from `from`) equals an encoded type list of
// module m, entry by entry with repeat counts expanded.
bool natTypeListMatches(VmInstance* vm, VmModule* from, const VmModule* m, const std::uint8_t* text,
                        const std::uint8_t* list);

// A method reference: module index << 16 | code offset; 0 is none.
using MethodRef = std::uint32_t;
// The method a packed member designation names, its class found from the
// module of the thread's process (its siblings first, then every module),
// the method by name and text signature among the class's methods; 0 when
// the class or the method is not found.
MethodRef vmFindMethodByName(VmThread* thread, const std::uint8_t* designation);
// The implementation the object's class has for the virtual method a member
// designation names (the entry of the object's virtual-method table in the
// slot the named method has in its own class's table); 0 when the method is
// not found, is not virtual or the object is not of its class.
MethodRef vmFindVirtualMethodByName(VmThread* thread, ObjectRef object, const std::uint8_t* designation);
// Runs the method on the thread until it returns, with the cells the native
// pushed as its arguments; its result is left on top of the stack. 0 when it
// returned or ended with an exception that nothing caught (the exception is
// dropped), 68 for no method, otherwise the interpreter's status. The
// native's argument pointer is kept.
VmStatus vmCallMethod(VmThread* thread, MethodRef method);
// Makes the object the thread's pending exception; the interpreter throws it
// at the native's call site when the native answers 0.
void vmRaiseException(VmThread* thread, ObjectRef exception);

} // namespace tarnel::jvm
