// Processes: the 48-entry process table and the process life cycle.
//
// A process is the unit of an application: its Java process object, its
// threads, its module, its per-process statics and its heap budget. Entry 0
// is the system process; entries 1-47 are handed out to new processes. An
// entry is free while its process object is 0. A process's id is the first
// int field of its object (-1 without one). Threads are bound to processes by
// their key (the Java thread object): the thread record of a key is found,
// or made in a process, through vmFindThreadByKey.
//
// Ending a process clears its entry, records the ending thread's pending
// exception in the process object (word 1) and marks the object ended (word
// 2 = -1); monitors held by its threads are released ("DPNA" traced for
// each), its threads leave every monitor queue and end, and its statics
// slots are cleared. A process object whose word 6 is 1 is the system
// process: ending it is fatal error 23.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr VmStatus kStatusTooManyThreads = 73;
inline constexpr VmStatus kStatusTooManyProcesses = 74;
inline constexpr VmStatus kStatusSystemProcessDied = 23;

namespace procword {
inline constexpr std::uint32_t kId = 0, kException = 1, kState = 2, kName = 4, kSystem = 6;
}

// The thread record bound to the key; with a process index (not -1) a
// missing one is made in that process and bound to the key. Null when none.
VmThread* vmFindThreadByKey(VmInstance* vm, ObjectRef key, std::int32_t processIndex);

// 73 when the thread table is full, 74 when entries 1-47 are all taken, 60
// when no thread can be made for the key; otherwise the first free entry is
// reset, bound to the object and the key's thread and given the creating
// thread's process module: 0.
VmStatus vmProcessCreate(VmInstance* vm, VmThread* creator, ObjectRef processObject, ObjectRef key);

// The index of the live process with that id; -1 when none.
std::int32_t vmProcessIndexById(const VmInstance* vm, std::int32_t id);
inline bool vmProcessInUse(const VmProcess* p) { return p->processObject != 0; }

// Ends the process at `index`: its threads end except `survivor` (the
// caller, which the scheduler drops when its native answers 2). 0, or 52 when
// the process object could not be written.
VmStatus vmExitProcess(VmInstance* vm, std::uint32_t index, VmThread* survivor);
// vmExitProcess with the caller kept as the survivor when it belongs to the process.
VmStatus vmProcessKill(VmInstance* vm, std::uint32_t index, VmThread* caller);

// Threads of the process that are alive.
std::uint32_t vmProcessLiveThreads(const VmInstance* vm, std::uint32_t index);

} // namespace tarnel::jvm
