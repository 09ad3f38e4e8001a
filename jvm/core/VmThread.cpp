/*
 * Manages the frame records of threads and resolves the index links between threads and their
 * processes' modules. Frames come from pages in transient memory: taking one moves it from the
 * instance's free list to a caller chain, and releasing it moves it back, both through the caller
 * field. When a page or module record moves, the pointers to its old place are rewritten here.
 */
#include "jvm/core/VmThread.h"

#include "jvm/core/VmInstance.h"

#include <type_traits>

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
// Reads the same listNext as vmThreadNext, so a record can be linked into just one of the two
// lists at a time.
VmThread* vmPoolThreadNext(const VmThread* t) { return vmThreadByIndex(t->vm, t->listNext); }
VmThread* vmThreadQueueNext(const VmThread* t) { return vmThreadByIndex(t->vm, t->queueNext); }
VmThread* vmThreadNextTimed(const VmThread* t) { return vmThreadByIndex(t->vm, t->timedNext); }

VmModule* vmThreadProcessModule(const VmThread* t) {
    return vmModuleTableGet(t->vm, t->vm->processTable[t->processIndex % kMaxProcesses].moduleIndex);
}

// Sets four fields and leaves the rest, so the record must already hold its default values.
void vmThreadInitRecord(VmThread* t, VmInstance* vm, std::uint32_t index, std::uint32_t processIndex) {
    t->index = static_cast<std::uint16_t>(index);
    t->processIndex = processIndex;
    t->vm = vm;
    t->savedCount = 1;  // the recursion count a monitor handed to the thread starts with
}

// Module, locals, pc and method offset keep the values of the record's last use, so whoever pushes
// the frame must set them.
VmFrame* vmTakeFrameRecord(VmInstance* vm, VmFrame* caller) {
    if (!vm->frameFreeList) {
        auto* page = static_cast<FramePage*>(vmTransientHeapAlloc(&vm->transient, sizeof(FramePage), ttag::kFramePages));
        if (!page) return nullptr;
        page->link = static_cast<FramePage*>(vm->framePages);
        vm->framePages = page;
        // Counting down from 99 leaves frame 0 at the head, so a new page is handed out in address
        // order.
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
    // Read before the next line reuses the field as the free-list link; afterwards the result is
    // the way back to the caller.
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

// An index past the table wraps round instead of reading beyond it.
VmProcess* vmProcessEntry(VmInstance* vm, std::uint32_t i) { return &vm->processTable[i % kMaxProcesses]; }

bool vmRelocateFramePage(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload) {
    // Every pointer into the page moves by the same distance: the page list,
    // the free list, the callers of every frame and the threads' top frames.
    const std::ptrdiff_t distance = newPayload - oldPayload;
    auto* const begin = oldPayload;
    auto* const end = oldPayload + sizeof(FramePage);
    // Shifts p only if it lies in the old page's range, end excluded. For a page moved 64 bytes
    // down the distance is -64, and pointers into other pages stay as they are.
    auto fix = [&](auto*& p) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(p);
        if (bytes >= begin && bytes < end) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(bytes + distance);
    };
    bool found = false;
    for (FramePage* page = static_cast<FramePage*>(vm->framePages); page; page = page->link)
        found = found || reinterpret_cast<std::uint8_t*>(page) == oldPayload;
    // An address that starts no listed page is refused before any pointer changes.
    if (!found) return false;
    if (oldPayload == newPayload) return true;
    for (FramePage* page = static_cast<FramePage*>(vm->framePages); page; page = page->link)
        for (VmFrame& f : page->frames) fix(f.caller);
    for (FramePage* page = static_cast<FramePage*>(vm->framePages); page; page = page->link) fix(page->link);
    void* head = vm->framePages;
    auto* typed = static_cast<FramePage*>(head);
    fix(typed);
    vm->framePages = typed;
    fix(vm->frameFreeList);
    for (VmThread* t : vm->threadTable)
        if (t) fix(t->topFrame);
    return true;
}

void vmRepointModuleUsers(VmInstance* vm, const VmModule* from, VmModule* to) {
    for (VmThread* t : vm->threadTable)
        if (t && t->module == from) t->module = to;
    // Free records keep the module of their last use; they are re-pointed too,
    // so that no record of any list names the old place.
    for (FramePage* page = static_cast<FramePage*>(vm->framePages); page; page = page->link)
        for (VmFrame& f : page->frames)
            if (f.module == from) f.module = to;
}

} // namespace tarnel::jvm
