// ClassInit: class objects, the per-process class slots and their
// initialisation states, and the class test of the VM services.
//
// Each module keeps, per process, an int array of static storage (made on
// first use). The u16 at offset 6 of a class descriptor names the class's two
// words in it: the class object (also the lock object of the static
// initialiser) and the initialisation state: 0 not initialised, 1
// initialised, 2 failed (final), 3 initialiser running. A class object is an
// instance of the class-of-class-objects whose word 0 is the class it stands
// for, word 1 the index of the thread running the initialiser, word 2 the
// initialiser's outcome (1 done, 2 failed), word 3 the type letter and word 4
// the array dimensions.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

namespace clinit {
inline constexpr std::uint32_t kNotInitialised = 0, kInitialised = 1, kFailed = 2, kRunning = 3;
// Words of a class object.
inline constexpr unsigned kClassWord = 0, kOwnerWord = 1, kOutcomeWord = 2, kLetterWord = 3, kDimensionsWord = 4,
                          kNextWord = 5;
} // namespace clinit

// Static storage of a module for the thread's process, made on first use.
VmStatus vmProcessStatics(VmThread* t, VmModule* m, ObjectRef* out);
// The class's initialisation state; 52 when the storage cannot be had.
VmStatus vmClassState(VmThread* t, ClassRef c, std::uint32_t* state);
// The same for a class whose module and descriptor the caller has at hand.
VmStatus vmClassStateIn(VmThread* t, VmModule* m, const std::uint8_t* descriptor, std::uint32_t* state);
VmStatus vmSetClassState(VmThread* t, ClassRef c, std::uint32_t state);

char vmTypeLetter(std::uint32_t typeCode);
// The class object of a type: type code 10 (void) makes a fresh one for a
// class; other codes are kept once per VM in a list keyed by (letter,
// dimensions, element class). 0 when it cannot be made.
ObjectRef vmTypeClassObject(VmThread* t, std::uint32_t typeCode, std::uint32_t dimensions, ClassRef key);
// The class object of a class for the thread's process (made on first use), or 0.
ObjectRef vmClassObjectOfClass(VmThread* t, ClassRef c);
ObjectRef vmClassObjectOfObject(VmThread* t, ObjectRef object);
std::uint32_t vmClassObjectWord(const VmInstance* vm, ObjectRef classObject, unsigned word);
bool vmSetClassObjectWord(VmInstance* vm, ObjectRef classObject, unsigned word, std::uint32_t value);

// The class whose code holds `codeOffset` in module m failed to initialise.
void vmClassInitFailed(VmThread* t, VmModule* m, std::uint32_t codeOffset);

// The class test of the VM services: 0 ready, 13 the initialiser of the class
// recorded in the instance must run first, 52, or 77 (failed class).
inline constexpr VmStatus kClinitNeedsRunning = status::kRunClassInitialiser;
VmStatus vmEnsureClassInitialized(VmThread* t, ClassRef c);

// Access to classes marked with a protection index (u16 at offset 14 of the
// descriptor; 255 unprotected): the index names the signer requirement of
// the class's module that its users must meet. The request the host decides
// on; the module-reference walk fills the same record, with the position of
// the reference in the using module's class-reference table.
struct ClassAccessRequest {
    VmInstance* vm;
    std::uint32_t protectionIndex;
    std::uint32_t callerCodeRecord;
    std::uint32_t classCodeRecord;
    std::uint32_t position;
    ClassRef cls;
};
inline constexpr std::uint32_t kUnprotected = 255;
// True when the object's class is protected, with its module's code record and the index.
bool vmClassProtection(VmThread* t, ObjectRef object, std::uint32_t* codeRecord, std::uint32_t* index);
bool vmIsUnprotectedClassObject(VmThread* t, ObjectRef classObject);
// Whether the calling code (the first module with a code record on the
// thread's frames, unless the thread's own module is met first) may use c.
bool vmCheckClassAccess(VmThread* t, ClassRef c);

} // namespace tarnel::jvm
