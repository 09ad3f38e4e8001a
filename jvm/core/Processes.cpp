/*
 * Keeps the process table in step with the thread table, the monitors and the modules' statics.
 * Creating a process claims a free entry and ties a thread to it through the thread's key, moving
 * the thread over if it already runs elsewhere. Ending one empties the entry first, then writes
 * the outcome into the process object, releases monitors, kills threads and clears statics, in
 * that order. Thread membership is read from each thread's process index, so both paths depend on
 * that field.
 */
#include "jvm/core/Processes.h"

#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectStorage.h"

#include <vector>

namespace tarnel::jvm {

namespace {

using status::kIllegalArgument;

std::int32_t processIdOf(const VmInstance* vm, ObjectRef processObject) {
    return processObject ? static_cast<std::int32_t>(rdU32(vmRefToAddress(vm, processObject) + 4 * procword::kId)) : -1;
}

// The indexes of the threads of a process, so that ending them does not
// disturb the walk.
std::vector<std::uint32_t> threadsOf(const VmInstance* vm, std::uint32_t index) {
    std::vector<std::uint32_t> threads;
    for (const VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t))
        if (t->processIndex == index) threads.push_back(t->index);
    return threads;
}

// An index that no longer names a thread counts as outside the process.
bool inProcess(const VmInstance* vm, std::uint32_t threadIndex, std::uint32_t index) {
    const VmThread* t = vmThreadByIndex(vm, threadIndex);
    return t && t->processIndex == index;
}

// The process's threads leave every monitor queue; then the monitors they
// hold are released, every recursive hold with one exit.
void releaseMonitors(VmInstance* vm, std::uint32_t index, const std::vector<std::uint32_t>& threads) {
    for (VmMonitor* bucket : vm->monitorBuckets)
        for (VmMonitor* m = bucket; m; m = m->next) {
            // The process's own threads leave the queues first, so the exit below finds none of
            // them waiting.
            for (std::uint32_t t : threads)
                if (VmThread* thread = vmThreadByIndex(vm, t)) vmMonitorDropThread(m, thread);
            while (m->owner != 0 && inProcess(vm, m->owner, index)) {
                vmTraceProcess(vm, "DPNA", vmThreadByIndex(vm, m->owner));
                // A recursive hold is collapsed: a count of 3 becomes 1, so the single exit gives
                // the monitor up. The loop then tests the owner again.
                m->count = 1;
                vmMonitorExit(m, vmThreadByIndex(vm, m->owner));
            }
        }
}

} // namespace

// An existing thread is returned whatever process it belongs to; the process index matters only
// when a thread has to be made.
VmThread* vmFindThreadByKey(VmInstance* vm, ObjectRef key, std::int32_t processIndex) {
    if (!key) return nullptr;
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t))
        if (t->key == key) return t;
    if (processIndex < 0) return nullptr;
    VmThread* t = vmCreateThread(vm, static_cast<std::uint32_t>(processIndex));
    if (t) t->key = key;
    return t;
}

VmStatus vmProcessCreate(VmInstance* vm, VmThread* creator, ObjectRef processObject, ObjectRef key) {
    if (vmThreadTableFull(vm)) return kStatusTooManyThreads;
    // Entry 0 is never offered, and reaching kMaxProcesses means that no entry was free.
    std::uint32_t index = 1;
    while (index < kMaxProcesses && vmProcessInUse(vmProcessEntry(vm, index))) ++index;
    if (index == kMaxProcesses) return kStatusTooManyProcesses;
    VmProcess* p = vmProcessEntry(vm, index);
    vmProcessInitEntry(p);
    p->processObject = processObject;
    p->processId = processIdOf(vm, processObject);
    VmThread* t = vmFindThreadByKey(vm, key, static_cast<std::int32_t>(index));
    if (!t) {
        vmProcessInitEntry(p);
        return kIllegalArgument;
    }
    // True when the key already had a thread in another process. Moving it from entry 2 to entry 5
    // takes one off entry 2's count and adds one to entry 5's.
    if (t->processIndex != index) {
        VmProcess* old = vmProcessEntry(vm, t->processIndex);
        if (old->threadCount) old->threadCount -= 1;
        t->processIndex = index;
        p->threadCount += 1;
    }
    p->moduleIndex = creator ? vmProcessEntry(vm, creator->processIndex)->moduleIndex : 0;
    return status::kOk;
}

// The in-use test matters because ended entries keep id -1; with duplicate ids the lowest index
// wins.
std::int32_t vmProcessIndexById(const VmInstance* vm, std::int32_t id) {
    for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
        const VmProcess& p = vm->processTable[i];
        if (vmProcessInUse(&p) && p.processId == id) return static_cast<std::int32_t>(i);
    }
    return -1;
}

VmStatus vmExitProcess(VmInstance* vm, std::uint32_t index, VmThread* survivor) {
    VmProcess* p = vmProcessEntry(vm, index);
    const ObjectRef object = p->processObject;
    p->processObject = 0;
    p->processId = -1;
    VmStatus result = status::kOk;
    // Taken as indexes before anything is torn down; each is looked up again at use.
    const std::vector<std::uint32_t> threads = threadsOf(vm, index);
    if (object) {
        VmPin pin(vm, object);
        if (rdU32(vmRefToAddress(vm, object) + 4 * procword::kSystem) == 1)
            vmFatalError(vm, kStatusSystemProcessDied, "System process died");
        if (std::uint8_t* data = vmMakeWritable(vm, object)) {
            // The exception that ended it: the pending one of the thread ending it.
            VmThread* ending = survivor ? survivor : threads.empty() ? nullptr : vmThreadByIndex(vm, threads.front());
            if (ending) {
                wrU32(data + 4 * procword::kException, ending->pendingException);
                // The exception now belongs to the process object, so a survivor no longer carries
                // it.
                ending->pendingException = 0;
            }
            wrU32(data + 4 * procword::kState, 0xFFFFFFFF);
        } else {
            // The failure is only remembered; the rest of the teardown still runs.
            result = status::kOutOfMemory;
        }
        if (vm->host->signalWakeUp) vm->host->signalWakeUp();
    }
    // Must precede the kills, since owners are matched to the process through their thread
    // records.
    releaseMonitors(vm, index, threads);
    for (std::uint32_t t : threads) {
        VmThread* thread = vmThreadByIndex(vm, t);
        if (thread && thread != survivor) vmKillThread(vm, thread);
    }
    // The statics slot is indexed by process, so a later process given this entry must not find
    // the old one's statics.
    for (std::uint32_t m = 1; m < vm->moduleSlots; ++m)
        if (VmModule* module = vmModuleTableGet(vm, m)) module->statics[index] = 0;
    p->moduleIndex = 0;
    return result;
}

// A caller from another process is not a survivor, so every thread of the target ends and the
// first one listed supplies the exception.
VmStatus vmProcessKill(VmInstance* vm, std::uint32_t index, VmThread* caller) {
    return vmExitProcess(vm, index, caller && caller->processIndex == index ? caller : nullptr);
}

std::uint32_t vmProcessLiveThreads(const VmInstance* vm, std::uint32_t index) {
    std::uint32_t n = 0;
    for (const VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t))
        if (t->processIndex == index && (t->flags & tflag::kAlive)) ++n;
    return n;
}

} // namespace tarnel::jvm
