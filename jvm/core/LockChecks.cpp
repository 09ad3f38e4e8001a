/*
 * Records, per thread index, the monitors a thread holds and the pairs it has held nested, and
 * uses both to report reversed lock orders and waits made while holding another monitor. An enter
 * pushes a held record and, with kDebugLocks set, pairs it with the older ones and looks for the
 * reverse pair under other threads. An exit drops the held record but leaves the pairs, so a
 * reversal is found even if the two threads never overlap. The first enter creates the tables
 * behind vm->lockTracking; a debugger, if attached, gets a report in place of the fatal error.
 */
#include "jvm/core/LockChecks.h"

#include "jvm/core/DebugHooks.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"

#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

// A monitor as the checks tell it apart, and where it was entered.
struct LockSite {
    ObjectRef object;
    std::uint32_t reuse;
    // pc and module take no part in sameMonitor, so one monitor entered at two places still counts
    // as one.
    std::uint16_t pc;
    std::uint16_t module;
};

// One node per enter, newest first: a monitor entered twice has two nodes until its exits remove
// them.
struct HeldLock {
    HeldLock* next;
    LockSite site;
};

// Says that `inner` was entered while `outer` was held. A thread's list holds a given combination
// once.
struct LockPair {
    LockPair* next;
    LockSite inner, outer;
};

struct VmLockTracking {
    // Both arrays are indexed by thread index and hold `capacity` list heads; a null head is an
    // empty list.
    HeldLock** held;
    LockPair** order;
    std::uint32_t capacity;
    // Total over all the lists in `order`, so code that links or frees a pair must adjust it.
    std::uint32_t pairs;
};

namespace {

bool sameMonitor(const LockSite& a, const LockSite& b) { return a.object == b.object && a.reuse == b.reuse; }

std::uint32_t reuseOf(const VmInstance* vm, ObjectRef object) {
    const std::uint32_t h = vmRefHandle(object);
    // Without counters, or for a handle beyond the table, the count is 0 and the reference alone
    // identifies the monitor.
    return vm->handles.reuseCounters && h <= vm->handles.count ? vm->handles.reuseCounters[h] : 0;
}

// Callers rely on the zeroing: fresh table slots must read as empty lists.
void* hostAlloc(VmInstance* vm, std::size_t bytes) {
    void* p = vm->host->alloc(static_cast<std::uint32_t>(bytes));
    if (!p) vmFatalError(vm, status::kOutOfMemory, "no memory for lock tracking");
    std::memset(p, 0, bytes);
    return p;
}

// The tracking tables, grown to hold thread index `index`.
VmLockTracking* tracking(VmInstance* vm, std::uint32_t index) {
    if (!vm->lockTracking) vm->lockTracking = static_cast<VmLockTracking*>(hostAlloc(vm, sizeof(VmLockTracking)));
    VmLockTracking* k = vm->lockTracking;
    if (index >= k->capacity) {
        const std::uint32_t n = index + 1;
        auto* held = static_cast<HeldLock**>(hostAlloc(vm, n * sizeof(HeldLock*)));
        auto* order = static_cast<LockPair**>(hostAlloc(vm, n * sizeof(LockPair*)));
        // Only list heads move; the nodes stay where they are. Growing from capacity 2 for index 5
        // gives 6 slots: 2 copied and 4 null.
        if (k->capacity) {
            std::memcpy(held, k->held, k->capacity * sizeof(HeldLock*));
            std::memcpy(order, k->order, k->capacity * sizeof(LockPair*));
            vm->host->free(k->held);
            vm->host->free(k->order);
        }
        k->held = held;
        k->order = order;
        k->capacity = n;
    }
    return k;
}

LockSite siteOf(const VmInstance* vm, const VmThread* t, ObjectRef object) {
    return {object, reuseOf(vm, object), t->pc, static_cast<std::uint16_t>(t->module ? t->module->moduleIndex : 0)};
}

bool hasPair(const LockPair* list, const LockSite& inner, const LockSite& outer) {
    for (const LockPair* p = list; p; p = p->next)
        if (sameMonitor(p->inner, inner) && sameMonitor(p->outer, outer)) return true;
    return false;
}

} // namespace

void vmLockTrackingThreadEnded(VmInstance* vm, std::uint32_t index) {
    VmLockTracking* k = vm->lockTracking;
    if (!k || index >= k->capacity) return;
    for (HeldLock* rec = k->held[index]; rec;) {
        // The link has to be read before the node is freed.
        HeldLock* next = rec->next;
        vm->host->free(rec);
        rec = next;
    }
    for (LockPair* pair = k->order[index]; pair;) {
        LockPair* next = pair->next;
        vm->host->free(pair);
        k->pairs -= 1;
        pair = next;
    }
    // Emptied heads let a later thread reuse the index, and let the release below walk the same
    // slot again without freeing twice.
    k->held[index] = nullptr;
    k->order[index] = nullptr;
}

namespace {
// Words not set here stay zero. The order check passes `warning` as false, the wait check as true.
void reportToDebugger(VmThread* t, std::uint32_t error, ObjectRef object, ObjectRef other, bool warning) {
    std::uint32_t words[10] = {};
    words[lockreport::kError] = error;
    words[lockreport::kObject] = object;
    words[lockreport::kOther] = other;
    words[lockreport::kThread] = t->index;
    t->vm->debugHooks->lockProblem(t, words, warning);
}
} // namespace

void vmLockTrackingRelease(VmInstance* vm) {
    VmLockTracking* k = vm->lockTracking;
    if (!k) return;
    // vm->lockTracking must stay set until this loop ends, because the called function finds the
    // tables through it.
    for (std::uint32_t i = 0; i < k->capacity; ++i) vmLockTrackingThreadEnded(vm, i);
    if (k->capacity) {
        vm->host->free(k->held);
        vm->host->free(k->order);
    }
    vm->host->free(k);
    vm->lockTracking = nullptr;
}

bool vmLockTrackingOn(const VmInstance* vm) {
    return (vm->optionFlags & (vmoption::kDebugLocks | vmoption::kDebugWaits)) != 0;
}

void vmNoteMonitorEnter(VmInstance* vm, VmThread* t, ObjectRef object) {
    VmLockTracking* k = tracking(vm, t->index);
    auto* rec = static_cast<HeldLock*>(hostAlloc(vm, sizeof(HeldLock)));
    rec->site = siteOf(vm, t, object);
    rec->next = k->held[t->index];
    k->held[t->index] = rec;
    // Held records are kept under either option, since the wait check needs them; pairs are only
    // built for kDebugLocks.
    if (!(vm->optionFlags & vmoption::kDebugLocks)) return;
    for (const HeldLock* older = rec->next; older; older = older->next) {
        if (sameMonitor(older->site, rec->site)) continue;  // re-entry is no pair
        // A known pair was already compared with the other threads when it was added, so the
        // search runs once per new pair.
        if (hasPair(k->order[t->index], rec->site, older->site)) continue;
        auto* pair = static_cast<LockPair*>(hostAlloc(vm, sizeof(LockPair)));
        pair->inner = rec->site;
        pair->outer = older->site;
        pair->next = k->order[t->index];
        k->order[t->index] = pair;
        k->pairs += 1;
        // If this thread takes B while holding A, the new pair is (inner B, outer A), and the
        // search is for (inner A, outer B) under another index.
        for (std::uint32_t other = 0; other < k->capacity; ++other) {
            if (other == t->index || !hasPair(k->order[other], older->site, rec->site)) continue;
            if (vm->debugHooks) {  // an attached debugger is told instead
                reportToDebugger(t, status::kInterlacedSynchronization, rec->site.object, older->site.object, false);
                continue;
            }
            char detail[64];
            std::snprintf(detail, sizeof detail, "%x, %x", rec->site.object, older->site.object);
            vmFatalError(vm, status::kInterlacedSynchronization, detail);
        }
    }
}

void vmNoteMonitorExit(VmInstance* vm, VmThread* t, ObjectRef object) {
    VmLockTracking* k = vm->lockTracking;
    if (!k || t->index >= k->capacity) return;
    const std::uint32_t reuse = reuseOf(vm, object);
    // `link` points at the pointer leading to the record, so the head and a middle node are
    // unlinked alike. The newest match goes first, one per exit; an exit without a matching record
    // changes nothing.
    for (HeldLock** link = &k->held[t->index]; *link; link = &(*link)->next) {
        HeldLock* rec = *link;
        if (rec->site.object != object || rec->site.reuse != reuse) continue;
        *link = rec->next;
        vm->host->free(rec);
        return;
    }
}

void vmNoteWaitForLockDebugging(VmInstance* vm, VmThread* t, ObjectRef object) {
    VmLockTracking* k = vm->lockTracking;
    if (!k || t->index >= k->capacity) return;
    const LockSite waited = siteOf(vm, t, object);
    for (const HeldLock* rec = k->held[t->index]; rec; rec = rec->next) {
        // Holding the waited monitor itself, even several times, is normal; only a different held
        // monitor is a problem.
        if (sameMonitor(rec->site, waited)) continue;
        if (vm->debugHooks) {
            reportToDebugger(t, status::kDangerousWait, object, rec->site.object, true);
            // One report per wait is enough, so the newest other monitor is the one named.
            return;
        }
        char detail[64];
        std::snprintf(detail, sizeof detail, "%x holding %x", object, rec->site.object);
        vmFatalError(vm, status::kDangerousWait, detail);
    }
}

std::uint32_t vmLockPairCount(const VmInstance* vm) { return vm->lockTracking ? vm->lockTracking->pairs : 0; }

} // namespace tarnel::jvm
