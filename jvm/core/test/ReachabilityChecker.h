// ReachabilityChecker: an independent answer to "which objects are alive",
// for checking the collector.
//
// A plain breadth-first walk over a dump of the VM's roots, handle table and
// reference fields, sharing no code with the collector's marking: the same
// roots (instance references, pins, module statics, process objects, thread
// stacks and frames, the string table's chain nodes), the reference fields
// named by each class's reference map, object-array elements and the pieces
// of pieced arrays. Stack slots and statics words count when they hold a
// valid reference, as the VM scans them conservatively.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>
#include <set>

namespace tarnel::jvm::test {

// Handles reachable from the roots.
std::set<std::uint32_t> reachableHandles(const VmInstance* vm);
// Handles that hold storage (taken handles without storage excluded).
std::set<std::uint32_t> liveHandles(const VmInstance* vm);

} // namespace tarnel::jvm::test
