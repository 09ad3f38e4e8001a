// RelinkCheck: what a linked module's stored records would be unlinked, and
// whether they are still what linking would write.
//
// The code store hashes a stored module through its unlinked images, since
// the records are patched in place by the link: the data image is the data
// record with its module number 0, its references in compiled form, class
// ids 0 and the linked flag clear; the code image is the code record run
// through the code pass in reset mode.
//
// The relink check recomputes every fixup of a linked module and compares it
// with what is stored. `stage` tells how far it got: 2 data pass, 3 layout
// pass, 4 FieldRef record, 5 VTable record, 6 code pass. A difference is
// VMError (67) with the VM error reason set: 1 FieldRef record of a wrong
// kind or owner, 2 of a wrong size, 3 its content differs; 4 VTable record
// larger than the recomputed size rounded up to a multiple of 4, 5 of a
// wrong kind, owner or count offset, 6 its content differs; 7 the code
// differs; 8 the data differs. A pass that fails gives its own status. Any
// failure flags the module unusable. The check's time goes to counter 0.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint8_t kReasonCodeDiffers = 7, kReasonDataDiffers = 8;

// The module's data record (header and section) as the module file holds
// it; nothing when the record cannot be read or a reference cannot go back.
std::optional<std::vector<std::uint8_t>> vmUnlinkedDataImage(const VmInstance* vm, const VmModule* m);

// The module's code record (header and code) as the module file holds it;
// nothing when the record cannot be read or a fixup cannot go back.
std::optional<std::vector<std::uint8_t>> vmUnlinkedCodeImage(VmInstance* vm, VmModule* m);

VmStatus vmRelinkCheck(VmInstance* vm, VmModule* m, std::uint32_t* stage);

} // namespace tarnel::jvm
