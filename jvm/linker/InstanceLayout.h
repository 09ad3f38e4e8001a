// InstanceLayout: instance words of a module's classes and the reference
// maps the collector reads.
//
// An instance holds its class's instance words after the object header. A
// field takes one word, or two when its type is long or double; the last
// field of a class takes the last word(s), and the superclass's fields come
// before the class's own. The word index of field f of class c is c's
// instance words minus the widths of fields f .. n-1 of c.
//
// A reference map lists the word indices of every reference field (type
// code 7 or 8) of a class and its superclasses, the class's own fields from
// last to first and then the superclass's the same way, ended by 255; an
// index must be below 255. The FieldRef content is one u16 per class (the
// offset of its map from the start of that array) and the maps, where a map
// that equals the tail of another is stored only once, as that tail.
//
// Superclasses are followed through the link table of the module holding
// each class, at most 1000 steps: a longer chain is taken as a cycle. Every
// data-section read is bounded; a malformed section is status 61.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kMaxSuperclassSteps = 1000;
inline constexpr std::uint8_t kReferenceMapEnd = 255;

// The current data section of a loaded module, as far as its data record
// reaches; empty when it has none.
// A stored record's bytes; empty when the handle names no record (the host
// is asked whether it exists before it is asked anything else).
std::span<const std::uint8_t> vmStoredRecord(const VmInstance* vm, std::uint32_t handle);

std::span<const std::uint8_t> vmModuleDataBytes(const VmInstance* vm, const VmModule* m);

// The instance words of a class: the widths of its fields and those of its
// superclasses. Nothing (the reader's 61) on a malformed section, a missing
// superclass or a chain of 1000 steps.
std::optional<std::uint32_t> vmClassInstanceWords(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex);

// The word index of a field of one of the module's classes; 0xFFFF when the
// class or field is not there.
std::uint16_t vmFieldWordIndex(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex,
                               std::uint32_t fieldIndex);

// Fills the instance-word field of every class descriptor in `section` (a
// writable copy of m's data section). In a brittle module the stored words
// must equal the sum instead: else the detail "Class instance size error for
// '<module>'." and 61.
VmStatus vmInstanceSizes(VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section, bool brittle);

// The FieldRef content of the module's classes. An index of 255 or more
// fails with "Class '<class>.<field>' ref member out of range." (the field
// name "<private>" when it has none) and 61.
VmStatus vmBuildReferenceMaps(VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* content);

} // namespace tarnel::jvm
