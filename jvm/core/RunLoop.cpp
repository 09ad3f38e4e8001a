#include "jvm/core/RunLoop.h"

#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/ThreadDiagnostics.h"
#include "jvm/core/VmServices.h"

#include <cstdio>

namespace tarnel::jvm {

namespace {

// The device is active while the loop runs threads and idle while it waits
// (state bit 10, mirrored in the status block): only a memory pass of an
// idle device gives way to a host message.
void setDeviceActive(VmInstance* vm, bool active) {
    if (active)
        vmSetStateFlag(vm, vmstate::kDeviceActive);
    else
        vmClearStateFlag(vm, vmstate::kDeviceActive);
    vmStatusBlock().idle = active ? 0 : 1;
}

void threadEnd(VmInstance* vm, VmThread* t) {
    vmThreadSetFlags(t, tflag::kAlive, false);
    vmThreadSetFlags(t, tflag::kEnded, true);
    // Process end (uncaught exceptions handed to the process object, monitors
    // released) belongs to the process services; here the thread goes.
    vmKillThread(vm, t);
}

bool anyMonitorWaiters(const VmInstance* vm) {
    for (const VmMonitor* bucket : vm->monitorBuckets)
        for (const VmMonitor* m = bucket; m; m = m->next)
            if (m->entryQueue || m->waitQueue) return true;
    return false;
}


} // namespace

VmStatus vmStatusToThrow(VmThread* t, VmStatus s) {
    if (s < 50) return s;
    const ObjectRef exc = vmExceptionForStatus(t, s);
    if (!exc) return s;
    t->pendingException = exc;
    return status::kOk;
}

VmStatus vmRunThreads(VmInstance* vm, VmThread* p, VmModule* module, std::uint32_t codeOffset) {
    if (module) {
        if (vm->nestedRunDepth == 0) vm->keepAliveCount = 0;
        p->module = module;
        if (!vmPushBottomFrame(p, codeOffset)) return status::kOutOfMemory;
    } else {
        vmClearStateFlag(vm, vmstate::kFastResetPermitted);
    }
    const HostInterface* host = vm->host;
    // A loop entered while the device is active runs inside another one (a
    // native's nested run): however it ends, the outer loop goes on active.
    struct ActiveOnReturn {
        VmInstance* vm;
        bool nested;
        ~ActiveOnReturn() {
            if (nested) setDeviceActive(vm, true);
        }
    } activeOnReturn{vm, vmStateFlag(vm, vmstate::kDeviceActive)};
    host->markActivity(false);
    setDeviceActive(vm, true);
    VmStatus result = 0;
    for (;;) {
        if (p) {
            const std::uint32_t index = p->index;
            vmLongSliceCheck(vm, p);
            const VmStatus r = vmInterpret(p);
            vm->sliceCount += 1;
            p = vmThreadByIndex(vm, index);
            switch (r) {
            case 1: result = 0; break;
            case 2: vmKillThread(vm, p); result = 0; break;
            case 3: threadEnd(vm, p); result = 0; break;
            case 4: vmRunQueueAdvance(vm); result = 0; break;
            case kRunUncaught:
                if (p->flags & tflag::kProcessCritical) vmRunQueueAdvance(vm);
                threadEnd(vm, p);
                result = kRunUncaught;
                break;
            default: return r;  // fatal: the caller reports it
            }
        }
        if (vm->debugHooks) vm->debugHooks->runLoop(vm, p);
        const std::uint32_t w = vmWakeDueThreads(vm);
        p = vmPickNextThread(vm);
        if (p) continue;
        if (vm->idleRing != 0) {
            p = vmThreadByIndex(vm, vm->idleRing);
            vmThreadQueueRemove(vm, &vm->idleRing, p);
            vmRunQueueMakeCurrent(vm, p);
            continue;
        }
        // Idle.
        setDeviceActive(vm, false);
        if (vmStateFlag(vm, vmstate::kStartupPending)) {
            vmClearStateFlag(vm, vmstate::kStartupPending);
            // Start-up is complete once something is still to come:
            // persistence requests held back since the set-up are carried
            // out, the start-up link flag goes and the flash reserve rises.
            if (vm->eventRing != 0 || w != 0xFFFFFFFF) {
                vmEndDeferredPersistence(vm);
                if (vm->startupLinkDone) vm->startupLinkDone(vm);
                vmRaiseFlashReserve(vm);
            }
        }
        vmIdlePolicy(vm, false);
        const std::uint32_t cap = 7 * vm->ticksPerSecond;
        if (w != 0xFFFFFFFF) host->setTimer(kWakeTimerId, w);
        if (w > cap) host->setTimer(kCapTimerId, cap);
        host->markActivity(true);
        vmTraceTimed(vm, "VM:+I", nullptr);
        vm->idlePeriods += 1;
        vmClearStateFlag(vm, vmstate::kWakeRequested);
        if (vm->eventRing == 0 && w == 0xFFFFFFFF) break;  // nothing can ever run again
        if (vm->eventRing == 0) {
            vmTraceValue(vm, "TOSS", w);
            VmThread* system = vmSystemThread(vm);
            while (!host->dispatchDeviceEvent(system, 0) && !vmStateFlag(vm, vmstate::kWakeRequested)) {
            }
            vmTraceValue(vm, "TOSS", 0);
        } else {
            // Device-event waits are the host layer's: the first waiter's
            // event object receives the next event, and the waiter runs again.
            VmThread* q = vmThreadByIndex(vm, vm->eventRing);
            bool delivered = false;
            while (!(delivered = host->dispatchDeviceEvent(q, q->eventArgument)) &&
                   !vmStateFlag(vm, vmstate::kWakeRequested)) {
            }
            if (delivered) {
                vmThreadQueueRemove(vm, &vm->eventRing, q);
                vmRunQueueAppend(vm, q);
            }
        }
        host->killTimer(kWakeTimerId);
        host->killTimer(kCapTimerId);
        host->markActivity(false);
        setDeviceActive(vm, true);
        vmTraceTimed(vm, "VM:-I", nullptr);
    }
    if (result == 0 && anyMonitorWaiters(vm)) {
        result = kRunDeadlock;
        vmDumpThreads(vm);
    }
    if (result != 0) vmTraceValue(vm, "RTSX", result);
    return result;
}

VmStatus vmRunNested(VmThread* t, VmModule* module, std::uint32_t codeOffset) {
    VmInstance* vm = t->vm;
    VmModule* savedModule = t->module;
    const std::uint16_t savedPc = t->pc;
    if (module) t->module = module;
    VmFrame* before = t->topFrame;
    if (!vmPushBottomFrame(t, codeOffset)) {
        t->module = savedModule;
        return status::kOutOfMemory;
    }
    vm->nestedRunDepth += 1;
    const std::uint32_t savedBudget = t->budget;
    VmStatus result;
    for (;;) {
        const VmStatus r = vmInterpret(t);
        if (r == 1 || r == 4) continue;
        if (r == 3) {
            result = 0;
            break;
        }
        if (r == kRunUncaught) {
            while (t->topFrame && t->topFrame != before) t->topFrame = vmReleaseFrameRecord(vm, t->topFrame);
            result = 0;
            break;
        }
        result = r;
        break;
    }
    t->budget = savedBudget;
    vm->nestedRunDepth -= 1;
    t->module = savedModule;
    t->pc = savedPc;
    return result;
}

VmStatus vmInvokeNested(VmThread* t, std::uint32_t moduleIndex, std::uint32_t codeOffset) {
    return vmRunNested(t, vmModuleTableGet(t->vm, moduleIndex), codeOffset);
}

} // namespace tarnel::jvm
