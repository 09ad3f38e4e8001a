#include "jvm/core/ThreadPool.h"

#include "jvm/core/JavaThreads.h"

#include <new>

namespace tarnel::jvm {

namespace {

bool ended(const VmThread* t) { return (t->flags & tflag::kEnded) != 0; }
bool lazy(const VmThread* t) { return (t->flags & tflag::kLazy) != 0; }
bool pooled(const VmThread* t) { return (t->flags & tflag::kPooled) != 0; }

std::uint32_t freePoolRecords(const VmInstance* vm) {
    std::uint32_t n = 0;
    for (std::uint32_t i = vm->poolFreeHead; i != 0 && n <= kThreadPoolSize; i = vm->threadPool[i - 1].listNext) ++n;
    return n;
}

// The first thread of the thread list for which `want` holds.
template <typename Want>
VmThread* firstThread(VmInstance* vm, Want want) {
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t))
        if (want(t)) return t;
    return nullptr;
}

} // namespace

void vmAgeThreads(VmInstance* vm) {
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) {
        if (ended(t)) continue;
        t->flags |= (t->flags & tflag::kIdleOnce) ? tflag::kLazy : tflag::kIdleOnce;
    }
    if (VmThread* system = vmSystemThread(vm)) system->flags &= ~(tflag::kIdleOnce | tflag::kLazy);
}

VmThread* vmMoveThreadRecord(VmInstance* vm, VmThread* t, bool toPool) {
    void* place = nullptr;
    if (toPool) {
        if (vm->poolFreeHead == 0) return nullptr;
        VmThread* record = &vm->threadPool[vm->poolFreeHead - 1];
        vm->poolFreeHead = record->listNext;
        place = record;
    } else {
        place = vmTransientHeapAlloc(&vm->transient, sizeof(VmThread), ttag::kThreadRecord);
        if (!place) return nullptr;
    }
    auto* moved = new (place) VmThread(*t);
    if (toPool)
        moved->flags |= tflag::kPooled;
    else
        moved->flags &= ~tflag::kPooled;
    vm->threadTable[t->index] = moved;
    vmFreeThreadRecord(vm, t);
    return moved;
}

void vmBalanceThreadPool(VmInstance* vm) {
    if (!vm->threadPool) return;
    const std::uint32_t system = vm->systemThread;
    auto outOfPool = [&](VmThread* t) {
        const std::uint32_t index = t->index;
        if (!vmMoveThreadRecord(vm, t, false)) return false;
        vmTraceValue(vm, "TI2R", index);
        return true;
    };
    // 1-2. Ended and lazy threads leave the pool, at most one more than the active transient ones.
    std::uint32_t n = 1;
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) n += !ended(t) && !lazy(t) && !pooled(t);
    while (n > 0) {
        VmThread* idle = firstThread(vm, [&](const VmThread* t) { return pooled(t) && (ended(t) || lazy(t)) && t->index != system; });
        if (!idle || !outOfPool(idle)) break;
        --n;
    }
    // 3. Active threads with transient records come in while two pool records are free.
    while (freePoolRecords(vm) >= 2) {
        VmThread* active = firstThread(vm, [](const VmThread* t) { return !ended(t) && !lazy(t) && !pooled(t); });
        if (!active) break;
        const std::uint32_t index = active->index;
        if (!vmMoveThreadRecord(vm, active, true)) break;
        vmTraceValue(vm, "TR2I", index);
    }
    // 4. A full pool gives up the record at its counter (never the system thread's).
    if (vm->poolFreeHead == 0) {
        for (std::uint32_t tries = 0; tries < kThreadPoolSize; ++tries) {
            vm->poolVictimCounter = vm->poolVictimCounter % kThreadPoolSize + 1;
            VmThread* record = &vm->threadPool[vm->poolVictimCounter - 1];
            if (record->index == 0 || record->index == system || vm->threadTable[record->index] != record) continue;
            outOfPool(record);
            break;
        }
    }
    // 5. Lazy threads give up stack they do not use; the others' stacks go into the frame area.
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) {
        if (ended(t)) continue;
        if (lazy(t))
            vmTrimStack(t);
        else
            vmMoveStackToFrameArea(t);
    }
}

} // namespace tarnel::jvm
