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

namespace tarnel::jvm {

// A new zeroed array of kind 1-12 (one block with the flag, at most 10239
// bytes with its overhead; pieced when larger otherwise).
ObjectRef vmNewArray(VmThread* thread, std::uint32_t kind, std::int32_t length, bool oneBlock);
// A new zeroed instance; no constructor runs; 0 for an abstract class.
ObjectRef vmNewInstance(VmThread* thread, ClassRef cls);
ObjectRef vmNewInstanceByName(VmThread* thread, const std::uint8_t* classDesignation);
ObjectRef vmNewInstanceByNumber(VmThread* thread, std::uint32_t classNumber);
// A new string of the bytes, each byte one character; length -1 runs to the
// terminating zero; 0 for a null text.
ObjectRef vmNewStringFromText(VmThread* thread, const char* text, std::int32_t length);

// The class a designation names, kNoClass when none.
ClassRef natFindClassByName(VmThread* thread, const std::uint8_t* classDesignation);
// Its class number, -1 when not found.
std::int32_t vmClassInfoByName(VmThread* thread, const std::uint8_t* classDesignation);
// True for null or an instance of the class; false when the class is not found.
bool vmInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation);
bool vmInstanceOfClassNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber);

// The object's data pinned in RAM (copied from flash first); null when that
// fails, when the object lies in a read-only object group (a following 52
// is then raised as 71) or when it is pinned already.
std::uint8_t* vmLockObject(VmThread* thread, ObjectRef object);
void vmUnlockObject(VmThread* thread, ObjectRef object);
// The data's address without pinning; valid until the next service that may move objects.
std::uint8_t* vmObjectAddress(VmThread* thread, ObjectRef object);

// Hands the text to the host's text output; 0.
VmStatus vmHostPrint(VmThread* thread, const char* text);

} // namespace tarnel::jvm
