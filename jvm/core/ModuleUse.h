// ModuleUse: whether anything in the VM still refers to a set of modules,
// the check a module removal runs first.
//
// The set is a bit array over module indexes (513 bits). The answer is the
// OR of reason bits, 0 when nothing refers to the set:
//   1   collection is inhibited, so the walk cannot be trusted;
//   64  a thread's process runs a module of the set (this alone ends the check);
//   2   a handle holds a constant of a module's data record above 4096 bytes;
//   16  an object of a class of the set (32 when it lies in a read-only group);
//   8   a reference array whose element class is in the set;
//   4   a class object of a class of the set;
//   128 a well-known class slot holds a class of the set;
//   256 a process slot in use runs a module of the set.
// Each reason is traced once: 2 to 64 as "COUIv=<reason>," with the object
// or thread, the others as "COUI" with the reason and an index.
#pragma once

#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

inline constexpr std::uint32_t kModuleSetBytes = (kFirstChunkModule + 7) / 8;  // indexes 0-512

namespace moduleuse {
inline constexpr std::uint32_t kInhibited = 1, kLargeConstant = 2, kClassObject = 4, kReferenceArray = 8,
                               kInstance = 16, kGroupMember = 32, kRunningThread = 64, kWellKnownClass = 128,
                               kProcessSlot = 256;
} // namespace moduleuse

std::uint32_t vmModuleUseCheck(VmInstance* vm, std::span<const std::uint8_t> set);

} // namespace tarnel::jvm
