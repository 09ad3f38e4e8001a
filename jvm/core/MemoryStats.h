// MemoryStats: what the VM's memory holds, for the memory trace, the error
// screen's memory page and the out-of-memory report; and the names the
// traces print (types and processes).
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

// Walks the handles and chunk modules: R RAM objects, T objects of flushed
// chunks, P loose persistent records, H handles, C module constants.
const MemoryStats& vmGatherMemoryStats(VmInstance* vm);

// "<null>", "<void>" (no valid reference), "<array-piece>", the string
// class's name, an array's element class (or "<primitive-type>") with "[]"
// per dimension, or an object's package "." class name.
void vmTypeNameOf(VmInstance* vm, ObjectRef ref, char* buffer, std::size_t size);
void vmClassRefFullName(const VmInstance* vm, ClassRef cls, char* buffer, std::size_t size);
// The name of the thread's process (the current thread when null): the
// string in its process object's second field, at most 64 characters.
void vmProcessNameText(VmInstance* vm, char* buffer, std::size_t size, const VmThread* thread);

// "VM:" tag "r=" hex reference ",t=" type name.
void vmTraceRef(VmInstance* vm, const char* tag, ObjectRef ref);
// The three processes holding the most heap bytes: "VM:TOPPs=<bytes>,p=<name>".
void vmTraceTopProcesses(VmInstance* vm);
// The out-of-memory and VM-error reports; gives the cached exception of the status.
ObjectRef vmStatusHook(VmInstance* vm, VmStatus status);
// The offender of a persistability check and the first visited object that refers to it.
void vmReportNonPersistable(VmInstance* vm, ObjectRef offender);

// The error screen's memory page. `ldBytes` is the services' LD figure.
void vmMemStatsPage(VmInstance* vm, std::uint32_t ldBytes, char* buffer, std::size_t size);

} // namespace tarnel::jvm
