// Verifier: decides whether a code module may be stored or linked.
//
// It reads the module's code record (code-file header and bytecode) and data
// section, and stops at the first violation with a numbered verification
// error. The number (and, inside a method body, the pc offset of the failing
// instruction) is the only diagnosis the user sees, so each check reports its
// fixed number.
//
// Two modes: the file check (`link` false) checks the structure only, and
// the run-time header fields must still hold their file values; the link
// check (`link` true) reads the linked records, resolves references through
// the module interface and walks every method body through the type states
// of VerifierWalk.cpp and the opcode scripts of OpcodeScripts.h.
//
// A `VerifierContext` lives on its caller's stack: `vmVerifierInit`, one
// `vmVerifyModule`, then `vmVerifierRelease` (also done by the destructor;
// safe to call more than once). A failure inside the checks leaves through a
// private exception that `vmVerifyModule` catches; every block the context
// holds is owned, so nothing leaks on that path.
#pragma once

#include "jvm/linker/VerifierModule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnel::jvm {

// The verifier's unit of type state: one slot of the locals or the stack.
struct TypeValue {
    VerifierClassRef cls = kVerifierNoClass; // class of an object, uninitialised object or array elements
    std::uint16_t newSite = 0;               // code offset of the creating instruction; 0xFFFF = uninitialised this
    std::uint16_t element = 0;               // element type code of an array (7: elements of `cls`)
    std::uint8_t code = 0;                   // type code (see VerifierWalk.cpp)
    std::uint8_t dims = 0;                   // array dimensions
    bool operator==(const TypeValue&) const = default;
};

namespace type {
inline constexpr std::uint8_t kEmpty = 0, kBoolean = 1, kByte = 2, kChar = 3, kShort = 4, kInt = 5, kLong = 6,
                              kObject = 7, kArray = 8, kUninitialised = 9, kUnusable = 10, kFloat = 11,
                              kDouble = 12, kSecondWord = 14;
inline constexpr std::uint16_t kUninitialisedThis = 0xFFFF;
} // namespace type

class VerifierState;

struct VerifierContext {
    VerifierContext();
    ~VerifierContext();
    VerifierContext(const VerifierContext&) = delete;
    VerifierContext& operator=(const VerifierContext&) = delete;
    std::unique_ptr<VerifierState> state;
};

// Clears the context and binds it to a module. `link` chooses the link check.
void vmVerifierInit(VerifierContext& context, VerifierModule& module, bool link);
// 0 when the module passes, else the error number.
int vmVerifyModule(VerifierContext& context);
// Frees everything the context holds; safe after a failure and when called twice.
void vmVerifierRelease(VerifierContext& context);

bool vmVerifierOutOfMemory(const VerifierContext& context);
bool vmVerifierHasNatives(const VerifierContext& context);
// The pc offset of the failing instruction, 0 outside method bodies.
std::uint16_t vmVerifierFailingPc(const VerifierContext& context);
// The module's codfile version; `differs` tells whether it is not 78.
std::uint16_t vmVerifierCodfileVersion(const VerifierContext& context, bool* differs = nullptr);

// The text the link step puts into the VM text buffer for a failed
// verification of `moduleName` that gave `number`.
std::string vmVerifierFailureText(const VerifierContext& context, std::string_view moduleName, int number);

} // namespace tarnel::jvm
