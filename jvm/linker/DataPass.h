// DataPass: the linker's first pass over a module's data, in link mode.
//
// The pass works on a copy of the module's data record (its 8-byte header
// and the data section): the header's module-number word becomes the
// module index; every class-reference entry is resolved and every compiled
// LocalClassRef translated to the link-table form; the instance words of
// each class are set to 0xFFFF for the layout pass (a brittle module keeps
// its compiled sizes); each class is registered and its class id written;
// and the data flag bit 3 marks the section as linked. The copy goes back to
// the caller, which files it as the module's new data record. Reset mode
// turns a linked record back into the unlinked image.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

// Registers class `classIndex` of a module and answers its class id;
// nothing when the class table refuses it.
using ClassRegistrar = std::function<std::optional<std::uint16_t>(const VmModule*, std::uint32_t classIndex)>;

// 52 when the data record cannot be read; 61 when a reference does not
// resolve (with the detail of the class search) or a class is refused.
VmStatus vmDataPass(VmInstance* vm, VmModule* m, const ClassRegistrar& registrar, std::vector<std::uint8_t>* record);

// The same pass on a data record already copied into `record` in its
// unlinked form (the relink check starts from the unlinked image).
VmStatus vmDataPassOn(VmInstance* vm, VmModule* m, const ClassRegistrar& registrar, std::vector<std::uint8_t>* record);

// The way back: turns a linked data record (header and section) into the
// unlinked image, as the module file holds it: module number 0, references
// in compiled form, class ids 0, flag bit 3 clear. 61 when a reference
// cannot go back.
VmStatus vmUnlinkDataRecord(const VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* record);

} // namespace tarnel::jvm
