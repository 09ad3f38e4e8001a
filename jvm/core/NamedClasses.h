// NamedClasses: classes named by the caller as a pair of packed strings laid
// out one after the other, each ending in a zero byte: the class name, then
// the package name. The class is searched from the calling thread's module
// (its own classes, those of its imports, then every loaded module), and the
// type tests then ask about it as about any other class.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

// The packed string following the one at `packed`: past its terminating
// zero, where an escape byte (255) takes the byte behind it as itself.
const std::uint8_t* vmNextString(const std::uint8_t* packed);

// The named class; kNoClass when it is not found (or no pair is given).
ClassRef vmClassByName(VmThread* thread, const std::uint8_t* pair);
// The named class's class id, or -1 when it is not found.
std::int32_t vmClassIdByName(VmThread* thread, const std::uint8_t* pair);
// An array of `dimensions` dimensions of the named class (false when the
// class is not found).
bool vmIsArrayOfNamedType(VmThread* thread, ObjectRef object, const std::uint8_t* pair, std::uint32_t dimensions);
// Whether a cast to the named class succeeds: false when the class is not
// found; else a null object passes and any other when its class is
// assignable.
bool vmCheckCastToNamed(VmThread* thread, ObjectRef object, const std::uint8_t* pair);
// Whether the object is an instance of the named class (false for null and
// when the class is not found).
bool vmIsInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* pair);

} // namespace tarnel::jvm
