// The natives of the runtime's base classes for monitors, threads, time and
// the calendar fields. Each is a thin row over one VM service (VmControl.h)
// or the calendar engine (Calendar.h); rows of the native table
// (NativeTable.txt) declare them.
#include "jvm/core/ObjectStorage.h"
#include "jvm/natives/Calendar.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

namespace tarnel::jvm {

namespace {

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
