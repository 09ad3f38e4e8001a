#include "ProcessorScope.h"

#include "EventThread.h"
#include "ProcessorLock.h"

#include <chrono>
#include <thread>

namespace tarnel {

namespace {

thread_local KernelThreadGate* gate = nullptr;
thread_local int depth = 0;
thread_local int noYield = 0;

ProcessorLock& processor() {
    return ProcessorLock::instance();
}

// The scheduler's gate loop: park while the gate is closed, take P, and
// check again (a pass may have switched away meanwhile).
void gateEnter(KernelThreadGate& own) {
    for (;;) {
        if (own.isFinished()) {
            return;
        }
        own.park();
        processor().acquire();
        if (own.isOpen()) {
            return;
        }
        processor().release();
        if (own.isOpen()) {
            // Opened again between the check and the release: the gate may
            // not have closed in between, so do not park on a stale state.
            std::this_thread::yield();
        }
    }
}

struct InstallReentry {
    InstallReentry() { processor().setReentry(reenterProcessor); }
} installReentry;

// Gives P up at a safe point when a pass waits or the gate has closed.
void safePoint() {
    if (gate == nullptr || noYield > 0) {
        return;
    }
    ProcessorLock& p = processor();
    if (!p.isHeldByCurrentThread() || !interruptsEnabledFlag()) {
        return;
    }
    if (p.passWaiting() || !gate->isOpen()) {
        p.release();
        gateEnter(*gate);
    }
}

} // namespace

void reenterProcessor() {
    if (gate != nullptr) {
        gateEnter(*gate);
    } else {
        processor().acquire();
    }
}

ProcessorScope::ProcessorScope() {
    if (gate == nullptr) {
        return;
    }
    if (depth++ == 0 && !processor().isHeldByCurrentThread()) {
        gateEnter(*gate);
        return;
    }
    safePoint();
}

ProcessorScope::~ProcessorScope() {
    if (gate == nullptr) {
        return;
    }
    safePoint();
    if (--depth == 0) {
        ProcessorLock& p = processor();
        // With interrupts disabled the thread keeps P in its own code.
        if (p.isHeldByCurrentThread() && interruptsEnabledFlag()) {
            p.release();
        }
    }
}

ForeignCallScope::ForeignCallScope() : savedDepth_(depth) {
    if (gate == nullptr) {
        return;
    }
    depth = 0;
    ProcessorLock& p = processor();
    if (p.isHeldByCurrentThread() && interruptsEnabledFlag()) {
        p.release();
    }
}

ForeignCallScope::~ForeignCallScope() {
    if (gate == nullptr) {
        return;
    }
    depth = savedDepth_;
    if (depth > 0 && !processor().isHeldByCurrentThread()) {
        gateEnter(*gate);
    }
}

NoProcessorYield::NoProcessorYield() {
    ++noYield;
}

NoProcessorYield::~NoProcessorYield() {
    --noYield;
}

void processorSafePoint() {
    safePoint();
}

void enterKernelThreadBody(KernelThreadGate& own) {
    gate = &own;
    depth = 1;
    gateEnter(own);
}

void leaveKernelThreadBody() {
    ProcessorLock& p = processor();
    if (p.isHeldByCurrentThread()) {
        p.release();
    }
    depth = 0;
    gate = nullptr;
}

KernelThreadGate* currentKernelThreadGate() {
    return gate;
}

int processorDepth() {
    return depth;
}

void waitUntilNoKernelThreadRunsSimulatorCode() {
    ProcessorLock& p = processor();
    p.acquireForPass();
    p.release();
}

bool waitUntilNoKernelThreadRunsSimulatorCode(std::chrono::milliseconds limit) {
    ProcessorLock& p = processor();
    if (!p.acquireForPass(limit)) {
        return false;
    }
    p.release();
    return true;
}

} // namespace tarnel
