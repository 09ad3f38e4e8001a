// ObjectServices: how natives create objects, find classes by name, test
// types and reach an object's data.
//
// Each service takes the calling thread, runs the flash edition check and
// calls one operation of the VM core. Objects made for a native go on the
// keep-alive list, so a collection before the native returns cannot take
// them; creation answers 0 on any failure (the native answers 52). Names are
// packed designations (package, class, and for members name and text
// signature), resolved from the module of the thread's process, its
// siblings first, then every module; a name not found gives 0, -1 or false.
// A native pins an object's data with vmLockObject for direct access and
// unpins it on every path; a second pin of the same object fails.
#pragma once

#include "jvm/core/VmThread.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

// A new zeroed array of kind 1-12 (one block with the flag, at most 10239
// bytes with its overhead; pieced when larger otherwise).
ObjectRef vmNewArray(VmThread* thread, std::uint32_t kind, std::int32_t length, bool oneBlock);
// A new zeroed instance; no constructor runs; 0 for an abstract class.
ObjectRef vmNewInstance(VmThread* thread, ClassRef cls);
// A new instance of the class a class object stands for, for the calling
// method: 53 for null; 63 unless it is a plain class, neither abstract nor an
// interface, with a no-argument constructor; 64 when the calling method may
// not reach the class or that constructor (its protected bit does not
// count); 52 when memory is short; otherwise 14 with the new instance
// (protected) in `out`, so the interpreter runs the constructor.
VmStatus vmNewInstanceOfClassObject(VmThread* thread, ObjectRef classObject, ObjectRef* out);
ObjectRef vmNewInstanceByName(VmThread* thread, const std::uint8_t* classDesignation);
// Whether the calling method's module carries the general signature: the
// host's reference check (slot 32) asked with no class.
bool vmCallerIsSigned(VmThread* thread);
// Whether the calling method (the frame the native returns to) may reach a
// member with these access bits that `declaring` declares, by the member
// access rule, or because its module is signed; true when no Java method
// calls (the VM itself asks).
bool vmCallerMayReach(VmThread* thread, std::uint16_t flags, ClassRef declaring);
ObjectRef vmNewInstanceByNumber(VmThread* thread, std::uint32_t classNumber);
// A new string of the bytes, each byte one character; length -1 runs to the
// terminating zero; 0 for a null text.
ObjectRef vmNewStringFromText(VmThread* thread, const char* text, std::int32_t length);

// A new array of references to the root class whose elements the collector
// does not follow; 0 also when that flagging fails.
ObjectRef vmNewRefArray(VmThread* thread, std::int32_t length);
// 53 for null, else the status of flagging the array and its pieces untraced.
VmStatus vmSetArrayUntraced(VmThread* thread, ObjectRef array);
// New arrays of references with an element class: by name (null: the root
// class), by class reference, by class number.
ObjectRef vmNewObjectArrayOf(VmThread* thread, const std::uint8_t* elementDesignation, std::int32_t length);
ObjectRef vmNewObjectArrayOfClass(VmThread* thread, ClassRef element, std::int32_t length);
ObjectRef vmNewObjectArrayOfClassNumber(VmThread* thread, std::uint32_t classNumber, std::int32_t length);

// The class a designation names, kNoClass when none.
ClassRef natFindClassByName(VmThread* thread, const std::uint8_t* classDesignation);
// Its class number, -1 when not found.
std::int32_t vmClassInfoByName(VmThread* thread, const std::uint8_t* classDesignation);
// True for null or an instance of the class; false when the class is not found.
bool vmInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation);
bool vmInstanceOfClassNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber);

// True when the object's class can be assigned to the named class (false
// for null and when the class is not found).
bool vmAssignableToNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation);
// True when neither is an array and both have the same class.
bool vmSameClass(VmThread* thread, ObjectRef a, ObjectRef b);
// Arrays of that many dimensions of a class (by name or number), or of an element kind 1-12.
bool vmIsArrayOfTypeNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation,
                          std::uint32_t dimensions);
bool vmIsArrayOfTypeNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber, std::uint32_t dimensions);
bool vmIsArrayOfTypeNative(VmThread* thread, ObjectRef object, std::uint32_t kind, std::uint32_t dimensions);
// The word index of a field in its class's instance layout, searched up the
// superclasses by name and type; -1 when the class or the field is not found.
std::int32_t vmFieldIndexByName(VmThread* thread, const std::uint8_t* fieldDesignation);
// The writable address of a static field's slot in the calling process's
// statics of its class's module; null when not found or memory is short.
std::uint8_t* vmStaticFieldAddress(VmThread* thread, const std::uint8_t* fieldDesignation);
// Instance size in words of the object's class (strings and arrays: of their built-in classes).
std::uint32_t vmInstanceWords(VmThread* thread, ObjectRef object);

// Named data entries of a module's data section (the table its attributes
// live in). *index is the entry's position, -1 when absent; *size its size,
// 0 when absent. The data address, null when the name is empty or absent or
// the entry has no data (a size of 0, a data offset of 0, or bytes that do
// not lie wholly inside the section). Either out argument may be null.
const std::uint8_t* vmDataSectionNamedEntry(std::span<const std::uint8_t> section, const char* name,
                                            std::uint32_t* size, std::int32_t* index);
// The data address of entry `index` (its size in *size, 0 when the index is
// out of range); null when the index is out of range or the entry has no data.
const std::uint8_t* vmDataSectionEntryAt(std::span<const std::uint8_t> section, std::uint32_t index,
                                         std::uint32_t* size);
// vmDataSectionNamedEntry over the data section of the module of the
// thread's process.
const std::uint8_t* vmModuleNamedEntry(VmThread* thread, const char* name, std::uint32_t* size,
                                       std::int32_t* index);

// Class objects stand for a class or a type: word 0 the class (none for
// primitive types), word 3 the type letter ('V' a class or interface, else
// the letter of the element or primitive type), word 4 the array dimensions.
// The class object of the object's class; of an array its array type; 0 when memory is short.
ObjectRef vmClassObjectOf(VmThread* thread, ObjectRef object);
std::uint32_t vmClassObjectTypeLetter(VmThread* thread, ObjectRef classObject);
std::uint32_t vmClassObjectDimensions(VmThread* thread, ObjectRef classObject);
// The element kind of a type letter: Z 1, B 2, C 3, S 4, I 5, J 6, L 7; 10 for any other ('V', 'F', 'D').
std::uint32_t vmTypeLetterKind(std::uint32_t letter);
// Whether the object is an instance of the type; false for null.
bool vmClassObjectIsInstance(VmThread* thread, ObjectRef classObject, ObjectRef object);
bool vmClassObjectIsInterface(VmThread* thread, ObjectRef classObject);
// Whether B's type can be assigned to A's.
bool vmClassObjectIsAssignable(VmThread* thread, ObjectRef a, ObjectRef b);
// The class descriptor's flags, 0 for no class.
std::uint32_t vmClassFlagsOf(VmThread* thread, ObjectRef classObject);
// The expanded class name without its package; empty for none.
void vmClassNameText(char* buffer, std::uint32_t size, ClassRef cls);
// The expanded package name of the class; empty for none and for the default package.
void vmClassPackageText(char* buffer, std::uint32_t size, ClassRef cls);
// New strings of the class object's class name and package name (empty for no class).
ObjectRef vmClassNameString(VmThread* thread, ObjectRef classObject);
ObjectRef vmClassPackageString(VmThread* thread, ObjectRef classObject);
// The class object of a class named by its text name with dots: the text
// after the last "." is the class name, the package before it is matched
// through its 16-bit key (the CRC-16 of the package text, 0 without a dot).
// With a module index only that module is searched; with 0 the module of the
// caller's process and the modules of its slots depth first, then every
// module. 62 when not found; otherwise the class object is stored and the
// answer is 64 when the calling code may not use the class, else that of the
// class's initialisation check (0, or 13 when its initialiser must run first).
VmStatus vmClassForName(VmThread* thread, const char* name, ObjectRef* classObject, std::uint32_t moduleIndex);
// A new string of entry `index` of the module-name table (names true) or of
// the module-version table of the data section of the class's module, up to
// 128 characters; empty for no class and for an index at or beyond the
// module's slot count.
ObjectRef vmClassModuleEntryText(VmThread* thread, ObjectRef classObject, std::uint32_t index, bool names);
// Packs the bytes in place with the VM's name packing; the new length.
std::uint32_t vmPackNameInPlace(std::uint8_t* bytes, std::uint32_t length);

// The object's data pinned in RAM (copied from flash first); null when that
// fails, when the object lies in a read-only object group (a following 52
// is then raised as 71) or when it is pinned already.
std::uint8_t* vmLockObject(VmThread* thread, ObjectRef object);
void vmUnlockObject(VmThread* thread, ObjectRef object);
// The data's address without pinning; valid until the next service that may move objects.
std::uint8_t* vmObjectAddress(VmThread* thread, ObjectRef object);

// A transient copy of the object's data, also stored in *copy; null when memory is short.
std::uint8_t* vmObjectCopyOut(VmThread* thread, ObjectRef object, std::uint8_t** copy);
void vmObjectFreeCopy(VmThread* thread, ObjectRef object, std::uint8_t* copy);
bool vmIsInReadOnlyGroup(VmThread* thread, ObjectRef object);
// A valid reference (handle in range and in use, on an object boundary); of a string or an array.
bool vmIsLiveRef(VmThread* thread, std::uint32_t value);
bool vmIsStringOrArray(VmThread* thread, std::uint32_t value);
// True when a VM exists and a debugger session is open.
bool vmDebuggerAttached();
// Sends the text to the attached debugger as program output (the session's
// output event); nothing without a VM, a session, an output event or a text. 0.
VmStatus vmDebuggerPrint(const char* text);

// Hands the text to the host's text output; 0.
VmStatus vmHostPrint(VmThread* thread, const char* text);
// The program's own text (System.out) to the host's text output a whole
// line at a time, line end included: a partial line waits in the instance
// for the rest, and a line longer than 255 characters goes out in pieces of
// 255. 0.
VmStatus vmPrintProgramText(VmThread* thread, const char* text);
// Hands a partial line still waiting to the host's text output as it
// stands (the end of a run).
void vmFlushProgramText(VmInstance* vm);

} // namespace tarnel::jvm
