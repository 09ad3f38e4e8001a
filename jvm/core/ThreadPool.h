// ThreadPool: keeping the active threads' records in the pool of 32.
//
// Thread records live in the pool (static area) or in transient memory.
// Aging marks threads idle for one round (flag bit 7), then lazy (bit 11);
// running clears both. At each transient compaction ended and lazy threads
// leave the pool ("TI2R"), active threads with transient records come in
// while two pool records are free ("TR2I"), and a full pool gives up the
// record at its cyclic counter, never the system thread's.
#pragma once

#include "jvm/core/VmInstance.h"

namespace tarnel::jvm {

void vmAgeThreads(VmInstance* vm);
void vmBalanceThreadPool(VmInstance* vm);
// Moves a thread's record into the pool (`toPool`) or out to transient
// memory; the moved record, or null when no record could be had.
VmThread* vmMoveThreadRecord(VmInstance* vm, VmThread* t, bool toPool);

} // namespace tarnel::jvm
