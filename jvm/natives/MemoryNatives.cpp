// The natives of the runtime's base classes for memory and flash figures,
// collection, persistent roots and the device event log. Each is a thin row
// over one VM service (VmControl.h) or one service of the host layer's
// records and event log (VmSystem.h).
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

void setBool(VmThread* t, bool v) { JavaSlot::setInt(natArgs(t), v ? 1 : 0); }
void setLong64(VmThread* t, std::uint64_t v) {
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
}
std::uint64_t longArg(VmThread* t, std::uint32_t i) { return static_cast<std::uint64_t>(natLongArg(t, i)); }

// Copies one group of the memory figures into elements 0-3 of the int array
// in cell 0: 53 null, 60 not an int array, 55 fewer than four elements.
VmStatus copyGroup(VmThread* thread, MemoryStatsGroup MemoryStats::*group) {
    const ObjectRef array = natRefArg(thread, 0);
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (!vmIsLiveRef(thread, array) || !vmObjectIsArray(vmRefToHeader(natServiceVm(thread), array)) ||
        vmArrayElementSize(thread, array) != 4)
        return status::kIllegalArgument;
    if (vmArrayLength(thread, array) < 4) return status::kArrayIndex;
    const MemoryStats* stats = vmMemoryStats(thread);
    if (!stats) return status::kInternalError;
    const MemoryStatsGroup& g = stats->*group;
    const std::uint32_t words[4] = {g.allocated, g.objectBytes, g.freeBytes, g.count};
    ArrayWindow w(thread, array, false);
    return w.write(words, 0, 4);
}

// The bytes of a byte array (at most `limit`): 53 null, 60 not a byte array.
VmStatus bytesOf(VmThread* thread, ObjectRef array, std::uint32_t limit, std::vector<std::uint8_t>* bytes) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (!vmIsLiveRef(thread, array) || !vmObjectIsArray(vmRefToHeader(natServiceVm(thread), array)) ||
        vmArrayElementSize(thread, array) != 1)
        return status::kIllegalArgument;
    const std::uint32_t n = std::min(vmArrayLength(thread, array), limit);
    bytes->resize(n);
    ArrayWindow w(thread, array, false);
    for (std::uint32_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<std::uint8_t>(w.get(i));
    return status::kOk;
}

// Whether the position (from Java code) is that of an entry of the log:
// only positions the log's own walk yields are read.
bool isEntryPosition(std::uint32_t position) {
    if (position == 0) return false;
    for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c))
        if (c == position) return true;
    return false;
}

// Whether a record handle (from Java code) names a persistent root record.
bool isRootRecord(VmInstance* vm, std::uint32_t record) {
    if (record == 0) return false;
    const std::uint32_t db = vm->host->persistDb();
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        if (r != record) continue;
        const std::uint8_t* bytes = vmRecordBytes(vm, r);
        return bytes && vm->host->recordSize(r) >= static_cast<std::int32_t>(kRootRecordBytes) && rdU32(bytes) == kRootTag;
    }
    return false;
}

constexpr std::uint32_t kMaxEventData = 1024;

} // namespace

// --- memory and flash figures -----------------------------------------------------------------

VmStatus natFreeMemory(VmThread* thread) {
    const MemoryStats* s = vmMemoryStats(thread);
    if (!s) return status::kInternalError;
    setLong64(thread, std::uint64_t{s->r.freeBytes} + s->r.allocated - s->r.objectBytes + s->t.freeBytes +
                          s->t.allocated - s->t.objectBytes);
    return status::kOk;
}
VmStatus natTotalMemory(VmThread* thread) {
    const MemoryStats* s = vmMemoryStats(thread);
    if (!s) return status::kInternalError;
    setLong64(thread, std::uint64_t{s->r.freeBytes} + s->r.allocated + s->t.freeBytes + s->t.allocated);
    return status::kOk;
}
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
    setBool(thread, vmCheckFlashLow(thread, static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
VmStatus natFlashLowPending(VmThread* thread) {
    setBool(thread, vmFlashLowSet(thread));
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

VmStatus natCollectKindF(VmThread* thread) { return vmCollectKind1(thread); }
VmStatus natCollectKindR(VmThread* thread) { return vmCollectKind0(thread); }
VmStatus natCollectKindT(VmThread* thread) { return vmCollectKind3(thread); }
VmStatus natCollectFlash(VmThread* thread) { return vmCollectKind2(thread); }
VmStatus natCollectAndRelocate(VmThread* thread) {
    const VmStatus s = vmCollectKind1(thread);
    return s == status::kOk ? vmReclaimRam(thread) : s;
}
VmStatus natCollectAndSecure(VmThread* thread) { return vmCollectAndSecure(thread); }
VmStatus natSetCollectorFlag(VmThread* thread) { return vmSetCollectorFlag(thread, natIntArg(thread, 0) != 0); }
VmStatus natRequestCollectorFlag80(VmThread* thread) { return vmRequestCollectorFlag80(thread); }

// --- persistent roots ---------------------------------------------------------------------------

VmStatus natFindPersistentRoot(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint64_t key = longArg(thread, 0);
    std::uint32_t record = vmFindPersistentRoot(vm, key);
    if (record == 0) {
        if (const VmStatus s = vmCreatePersistentRoot(vm, key, natRefArg(thread, 2), &record)) return s;
        if (record == 0) return status::kOutOfMemory;
    }
    JavaSlot::setInt(natArgs(thread), record);
    return status::kOk;
}

VmStatus natPersistentRootObject(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const auto record = static_cast<std::uint32_t>(natIntArg(thread, 0));
    ObjectRef root = 0;
    if (isRootRecord(vm, record)) {
        const std::uint8_t* bytes = vmRecordBytes(vm, record);
        if (vmPersistentRootCount(bytes) > 0) root = vmPersistentRootCurrent(bytes);
    }
    JavaSlot::setReference(natArgs(thread), root);
    return status::kOk;
}

// Only root records are written: any other handle is refused with 60.
VmStatus natSetPersistentRootObject(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const auto record = static_cast<std::uint32_t>(natIntArg(thread, 0));
    if (!isRootRecord(vm, record)) return status::kIllegalArgument;
    return vmSetPersistentRootValue(vm, record, natRefArg(thread, 1));
}

// --- the event log ----------------------------------------------------------------------------

VmStatus natAddEventLogEntry(VmThread* thread) {
    std::vector<std::uint8_t> data;
    if (const VmStatus s = bytesOf(thread, natRefArg(thread, 5), kMaxEventData, &data)) return s;
    natServiceVm(thread);
    return vmEventLogAdd(longArg(thread, 0), longArg(thread, 2), data.data(), static_cast<std::uint32_t>(data.size()),
                         static_cast<std::uint8_t>(natIntArg(thread, 4)));
}

VmStatus natClearEventLog(VmThread* thread) {
    natServiceVm(thread);
    return vmEventLogClear();
}

// The whole log, one entry per line.
VmStatus natEventLogText(VmThread* thread) {
    natServiceVm(thread);
    std::string text;
    char line[2048];
    const std::uint32_t count = vmEventLogCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        vmEventLogEntryText(i, line, sizeof line);
        if (i) text += '\n';
        text += line;
    }
    const ObjectRef s = vmNewStringFromText(thread, text.c_str(), static_cast<std::int32_t>(text.size()));
    if (!s) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), s);
    return status::kOk;
}

// The entry rows read only positions of entries of the log: any other
// position answers 0 (null for the data).
VmStatus natEventEntryGuid(VmThread* thread) {
    natServiceVm(thread);
    const auto position = static_cast<std::uint32_t>(natIntArg(thread, 0));
    setLong64(thread, isEntryPosition(position) ? vmEventLogGuid(position) : 0);
    return status::kOk;
}
VmStatus natEventEntryTime(VmThread* thread) {
    natServiceVm(thread);
    const auto position = static_cast<std::uint32_t>(natIntArg(thread, 0));
    setLong64(thread, isEntryPosition(position) ? vmEventLogTime(position) : 0);
    return status::kOk;
}
VmStatus natEventEntryLevel(VmThread* thread) {
    natServiceVm(thread);
    const auto position = static_cast<std::uint32_t>(natIntArg(thread, 0));
    JavaSlot::setInt(natArgs(thread), isEntryPosition(position) ? vmEventLogLevel(position) : 0);
    return status::kOk;
}
VmStatus natEventEntryData(VmThread* thread) {
    natServiceVm(thread);
    const auto position = static_cast<std::uint32_t>(natIntArg(thread, 0));
    ObjectRef data = 0;
    if (isEntryPosition(position)) {
        data = natNewByteArray(thread, vmEventLogData(position), static_cast<std::int32_t>(vmEventLogDataLength(position)));
        if (!data) return status::kOutOfMemory;
    }
    JavaSlot::setReference(natArgs(thread), data);
    return status::kOk;
}

VmStatus natRegisterEventSource(VmThread* thread) {
    std::vector<std::uint8_t> name;
    if (const VmStatus s = bytesOf(thread, natRefArg(thread, 3), 0xFFFF, &name)) return s;
    natServiceVm(thread);
    return vmEventLogRegisterSource(longArg(thread, 0), static_cast<std::uint32_t>(natIntArg(thread, 2)), name.data(),
                                    static_cast<std::uint32_t>(name.size()));
}

VmStatus natEventSourceType(VmThread* thread) {
    natServiceVm(thread);
    JavaSlot::setInt(natArgs(thread), vmEventLogRegisteredType(longArg(thread, 0)));
    return status::kOk;
}

} // namespace tarnel::jvm
