// The natives of the runtime's base classes for monitors, threads,
// processes, modules, time, the calendar fields and the VM's status. Each
// is a thin row over one VM service (VmControl.h, RecordServices.h) or the
// calendar engine (Calendar.h); rows of the native table (NativeTable.txt)
// declare them.
#include "jvm/core/ClassInit.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/Processes.h"
#include "jvm/core/ThreadDiagnostics.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/PackedNames.h"
#include "jvm/natives/Calendar.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeNameText.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/HostCalls.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr VmStatus kSecurity = 70;

void setBool(VmThread* t, bool v) { JavaSlot::setInt(natArgs(t), v ? 1 : 0); }
void setLong64(VmThread* t, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32));
}

// Runs f on the data words of the calendar object in cell 0, pinned while
// it runs: 53 for null, 60 for an object too small to hold the calendar's
// words, 52 when it cannot be pinned.
template <class F>
VmStatus withCalendar(VmThread* thread, F f) {
    const ObjectRef calendar = natRefArg(thread, 0);
    if (vmRefHandle(calendar) == 0) return status::kNullPointer;
    const VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* header = vmRefToHeader(vm, calendar);
    if (vmObjectIsArray(header) || vmObjectIsString(header) ||
        vmHeaderBlockBytes(header) < 8 + 4 * calword::kWords)
        return status::kIllegalArgument;
    std::uint8_t* data = vmLockObject(thread, calendar);
    if (!data) return status::kOutOfMemory;
    f(reinterpret_cast<std::uint32_t*>(data));
    vmUnlockObject(thread, calendar);
    return status::kOk;
}

// Acting on another process is for the system process (index 0) and for
// signed callers; a caller may always act on its own process.
bool mayActOnProcess(VmThread* thread, std::int32_t processIndex) {
    return static_cast<std::uint32_t>(processIndex) == thread->processIndex || thread->processIndex == 0 ||
           vmCallerIsSigned(thread);
}

} // namespace

// --- monitors and threads -------------------------------------------------------------------

VmStatus natMonitorNotify(VmThread* thread) { return vmMonitorNotify(thread, natRefArg(thread, 0)); }
VmStatus natMonitorNotifyAll(VmThread* thread) { return vmMonitorNotifyAll(thread, natRefArg(thread, 0)); }
VmStatus natMonitorWait(VmThread* thread) {
    return vmWaitOnMonitor(thread, natRefArg(thread, 0), natLongArg(thread, 1));
}
VmStatus natHoldsMonitor(VmThread* thread) {
    setBool(thread, vmHoldsMonitor(thread, natRefArg(thread, 0)));
    return status::kOk;
}
VmStatus natCurrentThreadKey(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmCurrentThreadKey(thread));
    return status::kOk;
}
VmStatus natYield(VmThread* thread) { return vmYieldThread(thread); }

// A tick count past 32 bits sleeps as long as the tick clock allows.
VmStatus natSleep(VmThread* thread) { return vmSleep(thread, natLongArg(thread, 0)); }
VmStatus natThreadFlag0(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmThreadObjectFlag0(thread, natRefArg(thread, 0)) ? 1 : 0);
    return status::kOk;
}
VmStatus natProcessThreadCount(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmProcessThreadCount(thread));
    return status::kOk;
}
VmStatus natInterruptThread(VmThread* thread) { return vmInterruptThread(thread, natRefArg(thread, 0)); }
VmStatus natSetThreadSlice(VmThread* thread) {
    return vmSetThreadSlice(thread, natRefArg(thread, 0), static_cast<std::uint32_t>(natIntArg(thread, 1)));
}
VmStatus natSetThreadFlag20(VmThread* thread) { return vmSetThreadFlag20(thread, natIntArg(thread, 0) != 0); }
VmStatus natWaitForEvent(VmThread* thread) {
    const ObjectRef event = natRefArg(thread, 0);
    if (vmRefHandle(event) == 0) return status::kNullPointer;
    setBool(thread, true);
    return vmWaitForEvent(thread, event);
}
VmStatus natCancelEventWait(VmThread* thread) {
    VmThread* target = vmThreadByKey(thread, natRefArg(thread, 0));
    if (!target) return status::kNullPointer;
    // The cancelled wait answers false: its result cell is still the
    // thread's argument cell of the event-wait native.
    if (vmCancelEventWait(target)) JavaSlot::setInt(natArgs(target), 0);
    return status::kOk;
}
VmStatus natNextSequenceNumber(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmNextSequenceNumber(thread));
    return status::kOk;
}
VmStatus natConstant513(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 513);
    return status::kOk;
}
VmStatus natSetProcessWord(VmThread* thread) {
    return vmSetProcessWord(thread, static_cast<std::uint16_t>(natIntArg(thread, 0)));
}
VmStatus natSetVmObject(VmThread* thread) {
    const ObjectRef object = natRefArg(thread, 0);
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    return vmSetVmObject(thread, object);
}
VmStatus natVmObject(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmVmObject(thread));
    return status::kOk;
}
VmStatus natNoOp(VmThread*) { return status::kOk; }
VmStatus natParkThread(VmThread* thread) { return vmParkThread(thread); }
VmStatus natReleaseEvent(VmThread* thread) { return vmReleaseEvent(thread, natRefArg(thread, 0)); }
VmStatus natAddToVmCounter(VmThread* thread) {
    vmAdvanceCounter(thread, static_cast<std::uint32_t>(natIntArg(thread, 0)));
    return status::kOk;
}
// The VM's state word as it stands.
VmStatus natVmWord(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), natServiceVm(thread)->stateFlags);
    return status::kOk;
}

// --- processes --------------------------------------------------------------------------------

VmStatus natCreateProcess(VmThread* thread) {
    const VmStatus s = vmCreateProcess(thread, natRefArg(thread, 0), natRefArg(thread, 1));
    if (s == status::kOk) JavaSlot::setInt(natArgs(thread), 1);
    return s;
}

// 60 unknown id, 70 another process without the right; ending one's own
// process ends the calling thread (status 2), the other threads run on.
VmStatus natKillProcess(VmThread* thread) {
    const std::int32_t id = natIntArg(thread, 0);
    const std::int32_t index = vmProcessIndexById(natServiceVm(thread), id);
    if (index < 0) return status::kIllegalArgument;
    if (!mayActOnProcess(thread, index)) return kSecurity;
    const bool own = static_cast<std::uint32_t>(index) == thread->processIndex;
    const VmStatus s = vmKillProcess(thread, id);
    return s == 2 && !own ? status::kOk : s;
}

VmStatus natStartThread(VmThread* thread) { return vmStartThread(thread, natRefArg(thread, 0)); }

// 60 unknown id, 70 another process without the right.
VmStatus natStartThreadInProcess(VmThread* thread) {
    const std::int32_t id = natIntArg(thread, 0);
    const std::int32_t index = vmProcessIndexById(natServiceVm(thread), id);
    if (index < 0) return status::kIllegalArgument;
    if (!mayActOnProcess(thread, index)) return kSecurity;
    return vmStartThreadInProcess(thread, id, natRefArg(thread, 1));
}

// Null when the module loaded, else the text of the failure.
VmStatus natLoadProcessModule(VmThread* thread) {
    std::string name;
    const ObjectRef bytes = natRefArg(thread, 2);
    if (vmRefHandle(bytes) == 0) return status::kNullPointer;
    if (const VmStatus s = vmByteArrayText(thread, bytes, 0xFFFFFFFF, &name)) return s;
    ObjectRef error = 0;
    const VmStatus s = vmLoadProcessModule(thread, natIntArg(thread, 0), static_cast<std::uint32_t>(natIntArg(thread, 1)),
                                           name.c_str(), &error);
    if (s == status::kOk) JavaSlot::setReference(natArgs(thread), error);
    return s;
}

VmStatus natRunProcessEntry(VmThread* thread) {
    const ObjectRef key = natRefArg(thread, 1);
    if (vmRefHandle(key) == 0) return status::kNullPointer;
    setBool(thread, vmRunProcessEntry(thread, natIntArg(thread, 0), key, natRefArg(thread, 2),
                                      static_cast<std::uint32_t>(natIntArg(thread, 3))));
    return status::kOk;
}

// 60 unknown id, 70 another process without the right.
VmStatus natSetProcessTimeQuota(VmThread* thread) {
    const std::int32_t id = natIntArg(thread, 0);
    const std::int32_t index = vmProcessIndexById(natServiceVm(thread), id);
    if (index < 0) return status::kIllegalArgument;
    if (!mayActOnProcess(thread, index)) return kSecurity;
    return vmSetProcessTimeQuota(thread, id, natIntArg(thread, 1));
}
VmStatus natProcessTimeUsed(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmProcessTimeConsumed(thread, natIntArg(thread, 0)));
    return status::kOk;
}

VmStatus natProcessNameById(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmProcessNameById(thread, natIntArg(thread, 0)));
    return status::kOk;
}

VmStatus natProcessNameOfThread(VmThread* thread) {
    const ObjectRef key = natRefArg(thread, 0);
    if (vmRefHandle(key) == 0) return status::kNullPointer;
    JavaSlot::setReference(natArgs(thread), vmProcessNameOfThread(thread, key));
    return status::kOk;
}

VmStatus natBindProcessObject(VmThread* thread) {
    const ObjectRef process = natRefArg(thread, 0), key = natRefArg(thread, 1);
    if (vmRefHandle(process) == 0 || vmRefHandle(key) == 0) return status::kNullPointer;
    setBool(thread, vmBindProcessObject(thread, process, key) == status::kOk);
    return status::kOk;
}

// 70 when the module of the caller's process may not end itself (flag bit
// 1 of its module record); otherwise its threads end and so does the
// caller's (status 2).
VmStatus natExitProcess(VmThread* thread) {
    if (vmProcessMayNotExit(thread)) return kSecurity;
    if (const VmStatus s = vmExitProcess(natServiceVm(thread), thread->processIndex, thread)) return s;
    return 2;
}

// An int taken as a reference: for callers whose module carries the
// general signature only, else 70.
VmStatus natIntToReference(VmThread* thread) {
    if (!vmCallerIsSigned(thread)) return kSecurity;
    return status::kOk;  // the cell already holds the value
}

// --- modules and callers -------------------------------------------------------------------

VmStatus natModuleIndexByName(VmThread* thread) {
    char name[129];
    if (natCharsToBytes(thread, name, sizeof name, natRefArg(thread, 0), 0, -1, true) < 0) return status::kOk;
    JavaSlot::setInt(natArgs(thread), vmModuleIndexByName(thread, name));
    return status::kOk;
}

VmStatus natModuleSlotName(VmThread* thread) {
    const std::int32_t index = natIntArg(thread, 0), slot = natIntArg(thread, 1);
    const ObjectRef name = vmModuleSlotName(thread, index, slot);
    if (!name && vmModuleInSlot(thread, index, slot)) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), name);
    return status::kOk;
}

VmStatus natModuleSlotIndex(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmModuleSlotIndex(thread, natIntArg(thread, 0), natIntArg(thread, 1)));
    return status::kOk;
}

VmStatus natCallerCodeHandle(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmCallerModuleHandle(thread, natIntArg(thread, 0) != 0, natIntArg(thread, 1) != 0));
    return status::kOk;
}
VmStatus natCallerModuleName(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread),
                           vmCallerModuleName(thread, natIntArg(thread, 0) != 0, natIntArg(thread, 1) != 0));
    return status::kOk;
}
VmStatus natCallerCodeHandles(VmThread* thread) {
    const ObjectRef handles = vmCallerModuleHandles(thread);
    if (!handles) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), handles);
    return status::kOk;
}
VmStatus natCallerClasses(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmCallerClasses(thread));
    return status::kOk;
}

// --- the VM's state and the snapshot of its previous run ----------------------------------

VmStatus natSetDebugMode(VmThread* thread) {
    natServiceVm(thread)->host->setDebugMode(natIntArg(thread, 0) != 0);
    return status::kOk;
}
VmStatus natResetActivity(VmThread* thread) {
    natServiceVm(thread)->host->resetActivity();
    return status::kOk;
}
// The bytes of a zero-terminated byte array to the VM's text output, a
// whole line at a time.
VmStatus natPrintBytes(VmThread* thread) {
    std::string text;
    if (const VmStatus s = vmByteArrayText(thread, natRefArg(thread, 0), 0xFFFFFFFF, &text)) return s;
    return vmPrintProgramText(thread, text.c_str());
}

namespace {
// The object's data words when it is a plain object of at least `words`
// words: 53 null, 60 an array, a string or a smaller object.
VmStatus plainObjectWords(VmThread* thread, ObjectRef object, std::uint32_t words) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    const std::uint8_t* header = vmRefToHeader(natServiceVm(thread), object);
    if (vmObjectIsArray(header) || vmObjectIsString(header) || vmHeaderBlockBytes(header) < 8 + 4 * words)
        return status::kIllegalArgument;
    return status::kOk;
}
} // namespace

// 0 unless field 1 of the object holds a non-empty byte array of n bytes:
// then n XOR the hash h = 31h + b over its bytes.
VmStatus natArrayFieldHash(VmThread* thread) {
    const ObjectRef object = natRefArg(thread, 0);
    if (const VmStatus s = plainObjectWords(thread, object, 2)) return s;
    const ObjectRef bytes = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(thread, object))[1];
    std::uint32_t hash = 0;
    if (vmRefHandle(bytes) != 0 && vmIsByteArray(thread, bytes)) {
        const std::uint32_t n = vmArrayLength(thread, bytes);
        ArrayWindow w(thread, bytes, false);
        std::uint32_t h = 0;
        for (std::uint32_t i = 0; i < n; ++i) h = 31 * h + (static_cast<std::uint32_t>(w.get(i)) & 0xFF);
        if (n > 0) hash = n ^ h;
    }
    JavaSlot::setInt(natArgs(thread), hash);
    return status::kOk;
}

VmStatus natObjectField3(VmThread* thread) {
    const ObjectRef object = natRefArg(thread, 0);
    if (const VmStatus s = plainObjectWords(thread, object, 4)) return s;
    JavaSlot::setReference(natArgs(thread), reinterpret_cast<const std::uint32_t*>(vmObjectAddress(thread, object))[3]);
    return status::kOk;
}

VmStatus natSetObjectField3(VmThread* thread) {
    const ObjectRef object = natRefArg(thread, 0), value = natRefArg(thread, 1);
    if (const VmStatus s = plainObjectWords(thread, object, 4)) return s;
    std::uint8_t* data = vmMakeWritable(natServiceVm(thread), object);
    if (!data) return status::kOutOfMemory;
    wrU32(data + 12, value);
    return status::kOk;
}

// The option's value after the colon of its entry; null when absent. A
// name that cannot be converted leaves its exception and no result.
VmStatus natGetOption(VmThread* thread) {
    char name[129];
    if (natCharsToBytes(thread, name, sizeof name, natRefArg(thread, 0), 0, -1, true) < 0) return status::kOk;
    const char* value = vmGetOption(name);
    const ObjectRef s = value ? vmNewStringFromText(thread, value, -1) : 0;
    if (value && !s) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), s);
    return status::kOk;
}

// The traceback text of a stored exception trace (a byte array, or a
// throwable holding one), the line the options name; null for anything else.
VmStatus natTracebackText(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmTracebackLineString(thread, natRefArg(thread, 0),
                                                                  static_cast<std::uint32_t>(natIntArg(thread, 1))));
    return status::kOk;
}
VmStatus natCaptureTrace(VmThread* thread) {
    const ObjectRef trace = vmCaptureTrace(thread);
    if (!trace) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), trace);
    return status::kOk;
}

VmStatus natClearStartupLinkFlag(VmThread*) {
    hostsvc::vmClearPersistentFlag(kFlagStartupLink);
    return status::kOk;
}
VmStatus natDebuggerAttached(VmThread* thread) {
    setBool(thread, vmDebuggerAttached());
    return status::kOk;
}
// The VM's thread dump: a stack record per thread in the event log, the
// owned monitors and any deadlock on the trace output.
VmStatus natDumpThreads(VmThread* thread) {
    vmDumpThreads(natServiceVm(thread));
    return status::kOk;
}
VmStatus natSnapshotActivity(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmStatusSnapshotActivity());
    return status::kOk;
}
VmStatus natSnapshotCollecting(VmThread* thread) {
    JavaSlot::setByte(natArgs(thread), vmStatusSnapshotCollecting() ? 1 : 0);
    return status::kOk;
}
VmStatus natSnapshotIdle(VmThread* thread) {
    JavaSlot::setByte(natArgs(thread), vmStatusSnapshotIdle() ? 1 : 0);
    return status::kOk;
}
VmStatus natLastNativeName(VmThread* thread) {
    char text[256];
    vmNativeNameText(vmStatusBlock().snapshotNativeRow, natServiceVm(thread), text, sizeof text);
    const ObjectRef s = vmNewStringFromText(thread, text, -1);
    if (!s) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), s);
    return status::kOk;
}

// --- time and the calendar ------------------------------------------------------------------

VmStatus natCurrentTimeMillis(VmThread* thread) {
    setLong64(thread, static_cast<std::int64_t>(vmUtcTime(thread)));
    return status::kOk;
}

VmStatus natCalendarDateFields(VmThread* thread) {
    const std::int64_t millis = natLongArg(thread, 1);
    std::int64_t into = 0;
    const VmStatus s = withCalendar(thread, [&](std::uint32_t* data) { into = calComputeFields(data, millis); });
    if (s == status::kOk) setLong64(thread, into);
    return s;
}

VmStatus natCalendarTimeFields(VmThread* thread) {
    const std::int32_t millisOfDay = natIntArg(thread, 1);
    return withCalendar(thread, [&](std::uint32_t* data) { calSetTimeOfDay(data, millisOfDay); });
}

VmStatus natCalendarCompute(VmThread* thread) {
    std::int64_t into = 0;
    const VmStatus s = withCalendar(thread, [&](std::uint32_t* data) { into = calComputeTime(data); });
    if (s == status::kOk) setLong64(thread, into);
    return s;
}

} // namespace tarnel::jvm
