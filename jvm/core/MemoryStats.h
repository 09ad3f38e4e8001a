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

// "VM:" tag "r=" hex reference ",t=" type name; written and logged.
void vmTraceRef(VmInstance* vm, const char* tag, ObjectRef ref);
// "VM:" tag "v=" the number; written only.
void vmTraceNumber(VmInstance* vm, const char* tag, std::int64_t value);
// "VM:" tag "s=" the text's first 64 characters; written only.
void vmTraceText(VmInstance* vm, const char* tag, const char* text);
// "VM:" tag "v=" the thread's number ",p=" its process's name; written and
// logged.
void vmTraceProcess(VmInstance* vm, const char* tag, const VmThread* thread);
// "VM:" tag, the size text, " " and the class's full name, or "array[]"
// when there is no class; written and logged.
void vmTraceClassSize(VmInstance* vm, const char* tag, ClassRef cls, std::uint32_t size);
// `prefix` "t=" the time in centiseconds ",s=" the slices since the last
// timed trace (then counted from 0) and, with a thread, ",p=" its
// process's name; written, and only while time slices are tracked.
void vmTraceTimed(VmInstance* vm, const char* prefix, const VmThread* thread);
// After each slice while time slices are tracked: counts the slice, and
// once a second has passed since the VM's time was last set writes
// "VM:+LONG", the process's name and, for the thread's position and each
// caller frame, the module's name and " <module index>:<code offset>" (hex);
// then sets the VM's time to now.
void vmLongSliceCheck(VmInstance* vm, const VmThread* thread);
// The three processes holding the most heap bytes: "VM:TOPPs=<bytes>,p=<name>".
void vmTraceTopProcesses(VmInstance* vm);
// The out-of-memory and VM-error reports; gives the cached exception of the status.
ObjectRef vmStatusHook(VmInstance* vm, VmStatus status);
// The offender of a persistability check and the first visited object that refers to it.
void vmReportNonPersistable(VmInstance* vm, ObjectRef offender);

// The error screen's memory page. `ldBytes` is the services' LD figure.
void vmMemStatsPage(VmInstance* vm, std::uint32_t ldBytes, char* buffer, std::size_t size);

} // namespace tarnel::jvm
