/*
 * Writes every thread that has a process module, and every owned monitor, to the VM's trace, and
 * tests threads for deadlock and thread records for plausibility. The dump walks the thread list
 * first, then the monitor buckets, running the deadlock test on each owner. That test follows a
 * chain from a wanted object to its monitor's owner and on to the object this owner wants. Apart
 * from trace output, the code here assigns nothing in the VM's own structures.
 */
#include "jvm/core/ThreadDiagnostics.h"

#include "jvm/core/Exceptions.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"

#include <cstdio>

namespace tarnel::jvm {

namespace {

inline constexpr std::uint32_t kLoggedStackBytes = 1024;

// Scans all 128 buckets instead of hashing the object; null means that no monitor exists for it.
VmMonitor* findMonitor(VmMonitor* const* buckets, ObjectRef object) {
    for (std::uint32_t b = 0; b < 128; ++b)
        for (VmMonitor* m = buckets[b]; m; m = m->next)
            if (m->object == object) return m;
    return nullptr;
}

} // namespace

void vmLogStack(VmThread* t, const char* label) {
    VmInstance* vm = t->vm;
    // Logged stacks are labelled with the string class: the text is the label.
    const ClassRef c = vmWellKnownClass(vm, WellKnownClass::kString);
    std::uint8_t buffer[kLoggedStackBytes];
    const std::uint32_t used = vmFillExceptionTrace(t, c, label, buffer, sizeof buffer, 0);
    // A trace that is empty or larger than the buffer is dropped whole, not logged in part.
    if (used == 0 || used > sizeof buffer) return;
    vmLogTrace(vm, buffer, used, 0);
}

ObjectRef vmWaitChainNext(const VmInstance* vm, VmMonitor* const* buckets, ObjectRef object) {
    if (!object) return 0;
    const VmMonitor* m = findMonitor(buckets, object);
    if (!m || !m->owner) return 0;
    const VmThread* owner = vmThreadByIndex(vm, m->owner);
    if (!owner) return 0;
    if (owner->blockedOn) return owner->blockedOn;
    // A wait with a wake time can end by itself, so only an untimed one continues the chain.
    return owner->wakeTime == 0 ? owner->waitingOn : 0;
}

bool vmThreadIsDeadlocked(const VmThread* t) {
    if (!t || !t->blockedOn) return false;
    const VmInstance* vm = t->vm;
    VmMonitor* const* buckets = vm->monitorBuckets;
    ObjectRef slow = t->blockedOn;
    ObjectRef fast = t->blockedOn;
    // Fast takes two steps for each of slow's, so they meet if the chain loops. With A holding X
    // and wanting Y, and B holding Y and wanting X, A starts both at Y: first slow=X, fast=Y, then
    // both are Y. A thread merely queued behind such a loop also counts as deadlocked.
    for (;;) {
        slow = vmWaitChainNext(vm, buckets, slow);
        fast = vmWaitChainNext(vm, buckets, vmWaitChainNext(vm, buckets, fast));
        if (!slow || !fast) return false;
        if (slow == fast) return true;
    }
}

void vmDumpThreads(VmInstance* vm) {
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) {
        const VmModule* m = vmThreadProcessModule(t);
        if (!m) continue;
        const std::uint32_t state = vmThreadState(t);
        char label[256];
        int n = std::snprintf(label, sizeof label, "%s(%d) %u %u", vmModuleDisplayName(m),
                              vm->processTable[t->processIndex % kMaxProcesses].processId, t->index, state);
        // snprintf returns the untruncated length, so this check keeps the remaining size from
        // wrapping below zero.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof label && (state == 2 || state == 4))
            std::snprintf(label + n, sizeof label - static_cast<std::size_t>(n), " %x",
                          state == 2 ? t->waitingOn : t->blockedOn);
        vmLogStack(t, label);
    }
    std::uint32_t deadlocked = 0;
    for (const VmMonitor* bucket : vm->monitorBuckets)
        for (const VmMonitor* m = bucket; m; m = m->next) {
            if (!m->owner || !m->object) continue;
            char tag[32];
            std::snprintf(tag, sizeof tag, "THMNx=%u,", m->owner);
            vmTraceRef(vm, tag, m->object);
            // Later finds overwrite earlier ones; 0 means none.
            if (vmThreadIsDeadlocked(vmThreadByIndex(vm, m->owner))) deadlocked = m->owner;
        }
    vmTraceValue(vm, "THDL", deadlocked);
}

bool vmCheckThreadRecord(const VmThread* t, const VmInstance* vm) {
    if (t->flags >= 0x2000 || t->vm != vm || t->processIndex >= kMaxProcesses) return false;
    if (t->index >= kMaxThreads || t->listNext >= kMaxThreads || t->queueNext >= kMaxThreads ||
        t->queuePrev >= kMaxThreads || t->timedNext >= kMaxThreads)
        return false;
    if (t->budget > 100 || t->priority < 1 || t->priority > 10) return false;
    // A record without a stack skips these checks; otherwise the word 4 bytes before the base must
    // repeat the thread's index.
    if (t->stackBase) {
        const auto* header = reinterpret_cast<const std::uint8_t*>(t->stackBase) - 8;
        if (rdU32(header + 4) != t->index) return false;
        if (t->stackTop < t->stackBase || t->stackTop >= t->stackEnd) return false;
        if (t->stackEnd - t->stackBase > 10243) return false;
    }
    return true;
}

} // namespace tarnel::jvm
