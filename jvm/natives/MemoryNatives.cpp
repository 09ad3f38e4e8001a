// The natives of the runtime's base classes for memory and flash figures,
// collection, persistent roots and the device event log. Each is a thin row
// over one VM service (VmControl.h, RecordServices.h).
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/HostCalls.h"

#include <string>

namespace tarnel::jvm {

namespace {

// The result is written at natArgs, where the arguments also start, so a native has to read its
// arguments before it sets a result. The calls below do this by computing the value inside the
// setter's own argument list.
void setBool(VmThread* t, bool v) { JavaSlot::setInt(natArgs(t), v ? 1 : 0); }
void setLong64(VmThread* t, std::uint64_t v) {
    // The low word is passed first and the high word second: 0x100000005 goes out as 5 and then 1.
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
}
// A long takes two argument cells, so i names the first of them and the next argument sits at i +
// 2.
std::uint64_t longArg(VmThread* t, std::uint32_t i) { return static_cast<std::uint64_t>(natLongArg(t, i)); }

// Copies one group of the memory figures into elements 0-3 of the int array
// in cell 0: 53 null, 60 not an int array, 55 fewer than four elements.
VmStatus copyGroup(VmThread* thread, MemoryStatsGroup MemoryStats::*group) {
    const ObjectRef array = natRefArg(thread, 0);
    // Null is tested ahead of the liveness check so that it gets its own status and not the
    // general one for a bad argument.
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    // The order matters: the header is looked up only once the reference is known to be live, and
    // the element size is asked for only once the object is known to be an array.
    if (!vmIsLiveRef(thread, array) || !vmObjectIsArray(vmRefToHeader(natServiceVm(thread), array)) ||
        vmArrayElementSize(thread, array) != 4)
        return status::kIllegalArgument;
    // A short array is refused before anything is written, so the caller never gets part of a
    // group. In a longer array the elements from 4 on are left alone.
    if (vmArrayLength(thread, array) < 4) return status::kArrayIndex;
    const MemoryStats* stats = vmMemoryStats(thread);
    if (!stats) return status::kInternalError;
    const MemoryStatsGroup& g = stats->*group;
    // This order is what the Java side sees: element 0 is allocated, 1 objectBytes, 2 freeBytes
    // and 3 count. Changing it changes the meaning of all five group natives.
    const std::uint32_t words[4] = {g.allocated, g.objectBytes, g.freeBytes, g.count};
    ArrayWindow w(thread, array, false);
    return w.write(words, 0, 4);
}

} // namespace

// --- memory and flash figures -----------------------------------------------------------------

VmStatus natFreeMemory(VmThread* thread) {
    const MemoryStats* s = vmMemoryStats(thread);
    if (!s) return status::kInternalError;
    // Free memory is the unallocated bytes plus the allocated bytes that objects don't fill,
    // summed over groups r and t. With r at 1000 free, 500 allocated, 300 in objects and t at 200,
    // 100, 100, the sum is 1200 + 200 = 1400. Widening the first term makes the whole
    // left-to-right sum 64-bit, so it can't wrap at 32 bits.
    setLong64(thread, std::uint64_t{s->r.freeBytes} + s->r.allocated - s->r.objectBytes + s->t.freeBytes +
                          s->t.allocated - s->t.objectBytes);
    return status::kOk;
}
VmStatus natTotalMemory(VmThread* thread) {
    const MemoryStats* s = vmMemoryStats(thread);
    if (!s) return status::kInternalError;
    // Covers the same two groups as natFreeMemory, so total less free is the bytes held by
    // objects. With the figures used there, the total is 1800 and 1800 - 1400 = 400. A group added
    // to one sum has to be added to the other.
    setLong64(thread, std::uint64_t{s->r.freeBytes} + s->r.allocated + s->t.freeBytes + s->t.allocated);
    return status::kOk;
}
// The five group natives differ only in the member pointer they hand to copyGroup, which makes all
// the checks on the array.
VmStatus natMemoryStatsR(VmThread* thread) { return copyGroup(thread, &MemoryStats::r); }
VmStatus natMemoryStatsT(VmThread* thread) { return copyGroup(thread, &MemoryStats::t); }
VmStatus natMemoryStatsP(VmThread* thread) { return copyGroup(thread, &MemoryStats::p); }
VmStatus natMemoryStatsH(VmThread* thread) { return copyGroup(thread, &MemoryStats::h); }
VmStatus natMemoryStatsC(VmThread* thread) { return copyGroup(thread, &MemoryStats::c); }

VmStatus natFreeFlash(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmFreeFlashFigure(thread));
    return status::kOk;
}
VmStatus natFlashSize(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmTotalFlashFigure(thread));
    return status::kOk;
}
VmStatus natFlashReserve(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmSvcFlashReserve(thread));
    return status::kOk;
}
VmStatus natEnsureFlash(VmThread* thread) {
    // The argument is taken as unsigned, so a Java int of -1 reaches the check as 4294967295.
    setBool(thread, vmCheckFlashLow(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natFlashLowPending(VmThread* thread) {
    setBool(thread, vmFlashLowSet(thread));
    return status::kOk;
}
VmStatus natFlashMargin(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmFlashHeadroom(thread, natIntArg(thread, 0) != 0));
    return status::kOk;
}
VmStatus natHandleMargin(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmHandleHeadroom(thread, natIntArg(thread, 0) != 0));
    return status::kOk;
}
// False when asked to skip; else whether the device was used since the VM
// last looked, or a message waits.
VmStatus natHostActive(VmThread* thread) {
    setBool(thread, hostsvc::vmActivitySinceFlashLow(natServiceVm(thread), natIntArg(thread, 0) != 0));
    return status::kOk;
}
// The object's instance words and its 8-byte header, in bytes.
VmStatus natObjectSizeBytes(VmThread* thread) {
    const ObjectRef object = natRefArg(thread, 0);
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    // An instance of 3 words gives 3 * 4 + 8 = 20 bytes.
    JavaSlot::setInt(natArgs(thread), vmInstanceWords(thread, object) * 4 + 8);
    return status::kOk;
}
VmStatus natElementSizeOfType(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmElementSize(static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natArraySizeBytes(VmThread* thread) {
    const std::uint64_t bytes =
        vmArraySizeBytes(static_cast<std::uint32_t>(natIntArg(thread, 0)), static_cast<std::uint32_t>(natIntArg(thread, 1)));
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(bytes));
    return status::kOk;
}

// --- collection ---------------------------------------------------------------------------------

VmStatus natCollect(VmThread* thread) { return vmCollectNow(thread); }
VmStatus natCollectIfDue(VmThread* thread) { return vmCollectIfDue(thread); }
VmStatus natScrubFreeMemory(VmThread* thread) { return vmScrubFreeMemory(thread); }
// The kind numbers don't follow the order of these natives: F maps to 1, R to 0, T to 3 and flash
// to 2.
VmStatus natCollectKindF(VmThread* thread) { return vmCollectKind1(thread); }
VmStatus natCollectKindR(VmThread* thread) { return vmCollectKind0(thread); }
VmStatus natCollectKindT(VmThread* thread) { return vmCollectKind3(thread); }
VmStatus natCollectFlash(VmThread* thread) { return vmCollectKind2(thread); }
VmStatus natCollectAndRelocate(VmThread* thread) {
    // RAM is reclaimed only after the kind 1 collection succeeds; if that fails, its status is
    // returned and the second step doesn't run.
    const VmStatus s = vmCollectKind1(thread);
    return s == status::kOk ? vmReclaimRam(thread) : s;
}
VmStatus natCollectAndSecure(VmThread* thread) { return vmCollectAndSecure(thread); }
VmStatus natSetCollectorFlag(VmThread* thread) { return vmSetCollectorFlag(thread, natIntArg(thread, 0) != 0); }
VmStatus natRequestCollectorFlag80(VmThread* thread) { return vmRequestCollectorFlag80(thread); }

// --- persistent roots ---------------------------------------------------------------------------

VmStatus natFindPersistentRoot(VmThread* thread) {
    std::uint32_t record = 0;
    // The key is the long in cells 0 and 1, and the reference is in cell 2. A non-zero status
    // leaves before cell 0 is overwritten, so a record number is delivered only on success.
    if (const VmStatus s = vmPersistentRootByKey(thread, natRefArg(thread, 2), longArg(thread, 0), &record)) return s;
    JavaSlot::setInt(natArgs(thread), record);
    return status::kOk;
}
VmStatus natPersistentRootObject(VmThread* thread) {
    // Takes a record number of the sort natFindPersistentRoot returns, and replaces it in cell 0
    // with the object.
    JavaSlot::setReference(natArgs(thread), vmRootObjectOfRecord(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natSetPersistentRootObject(VmThread* thread) {
    return vmSetPersistentRootObject(thread, static_cast<std::uint32_t>(natIntArg(thread, 0)), natRefArg(thread, 1));
}

// --- the event log ----------------------------------------------------------------------------

VmStatus natAddEventLogEntry(VmThread* thread) {
    // The cells are a long in 0 and 1, a long in 2 and 3, an int in 4 and a reference in 5. The
    // service wants the reference first, so the order here differs from that of the cells.
    return vmAddEventLogEntry(thread, natRefArg(thread, 5), longArg(thread, 0), longArg(thread, 2), natIntArg(thread, 4));
}
VmStatus natClearEventLog(VmThread* thread) { return vmClearEventLogFor(thread); }
VmStatus natEventLogText(VmThread* thread) {
    const std::string text = vmEventLogText(thread);
    // The local string has to outlive this call, since the VM is given a pointer into it. The
    // length is passed along with the text.
    const ObjectRef s = vmNewStringFromText(thread, text.c_str(), static_cast<std::int32_t>(text.size()));
    // A zero reference means the string could not be created; it is reported as out of memory and
    // no result is set.
    if (!s) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), s);
    return status::kOk;
}
VmStatus natEventEntryGuid(VmThread* thread) {
    // The index fills one cell and the result two, so the index is read before the long is stored
    // over it. natEventEntryTime works the same way.
    setLong64(thread, vmEventEntryGuid(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natEventEntryTime(VmThread* thread) {
    setLong64(thread, vmEventEntryTime(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natEventEntryLevel(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmEventEntryLevel(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natEventEntryData(VmThread* thread) {
    ObjectRef data = 0;
    // The service fills the local first, and cell 0 changes only when the status is zero; on
    // failure the status is passed on.
    if (const VmStatus s = vmEventEntryData(thread, static_cast<std::uint32_t>(natIntArg(thread, 0)), &data)) return s;
    JavaSlot::setReference(natArgs(thread), data);
    return status::kOk;
}
VmStatus natRegisterEventSource(VmThread* thread) {
    // The long is in cells 0 and 1, the int in 2 and the reference in 3, but the service takes the
    // int ahead of the long.
    return vmRegisterEventSource(thread, static_cast<std::uint32_t>(natIntArg(thread, 2)), longArg(thread, 0),
                                 natRefArg(thread, 3));
}
VmStatus natEventLogForget(VmThread* thread) {
    vmEventLogForget(thread, natRefArg(thread, 0));
    return status::kOk;
}
VmStatus natEventSourceType(VmThread* thread) {
    // The argument is a two-cell long while the result is an int set at the first cell.
    JavaSlot::setInt(natArgs(thread), vmRegisteredEventType(thread, longArg(thread, 0)));
    return status::kOk;
}

} // namespace tarnel::jvm
