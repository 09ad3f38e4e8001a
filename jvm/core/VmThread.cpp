#include "jvm/core/VmThread.h"

#include "jvm/core/VmInstance.h"

namespace tarnel::jvm {

namespace {
constexpr std::uint32_t kFramesPerPage = 100;
#pragma pack(push, 4)  // a transient block: 4-byte aligned
struct FramePage {
    FramePage* link;
    VmFrame frames[kFramesPerPage];
};
#pragma pack(pop)
} // namespace

VmThread* vmThreadNext(const VmThread* t) { return vmThreadByIndex(t->vm, t->listNext); }
VmThread* vmPoolThreadNext(const VmThread* t) { return vmThreadByIndex(t->vm, t->listNext); }
VmThread* vmThreadQueueNext(const VmThread* t) { return vmThreadByIndex(t->vm, t->queueNext); }
VmThread* vmThreadNextTimed(const VmThread* t) { return vmThreadByIndex(t->vm, t->timedNext); }

VmModule* vmThreadProcessModule(const VmThread* t) {
    return vmModuleTableGet(t->vm, t->vm->processTable[t->processIndex % kMaxProcesses].moduleIndex);
}

void vmThreadInitRecord(VmThread* t, VmInstance* vm, std::uint32_t index, std::uint32_t processIndex) {
    t->index = static_cast<std::uint16_t>(index);
    t->processIndex = processIndex;
    t->vm = vm;
    t->savedCount = 1;  // the recursion count a monitor handed to the thread starts with
}

VmFrame* vmTakeFrameRecord(VmInstance* vm, VmFrame* caller) {
    if (!vm->frameFreeList) {
        auto* page = static_cast<FramePage*>(vmTransientHeapAlloc(&vm->transient, sizeof(FramePage), ttag::kFramePages));
        if (!page) return nullptr;
        page->link = static_cast<FramePage*>(vm->framePages);
        vm->framePages = page;
        for (std::uint32_t i = kFramesPerPage; i-- > 0;) {
            page->frames[i] = VmFrame{};
            page->frames[i].caller = vm->frameFreeList;
            vm->frameFreeList = &page->frames[i];
        }
    }
    VmFrame* f = vm->frameFreeList;
    vm->frameFreeList = f->caller;
    f->caller = caller;
    f->lockObject = 0;
    f->profilerCall = nullptr;
    f->profilerBody = nullptr;
    f->profilerActive = 0;
    return f;
}

VmFrame* vmReleaseFrameRecord(VmInstance* vm, VmFrame* f) {
    VmFrame* caller = f->caller;
    f->caller = vm->frameFreeList;
    vm->frameFreeList = f;
    return caller;
}

std::uint32_t vmThreadFrameCount(const VmThread* t) {
    std::uint32_t n = 0;
    for (const VmFrame* f = t->topFrame; f; f = f->caller) {
        ++n;
        if (f->pc == 0) break;
    }
    return n;
}

VmProcess* vmProcessEntry(VmInstance* vm, std::uint32_t i) { return &vm->processTable[i % kMaxProcesses]; }

} // namespace tarnel::jvm
