/*
 * Answers questions about a thread by following its frames from topFrame through the caller links,
 * and checks the blocks of the frame area against the threads that own them. A saved position of 0
 * is special in the walks: the module walks end there, while the class context passes over that
 * frame and goes on. The module walks share one test for frames that count as the same module, and
 * the class context turns each saved position into a class through the module's class descriptors.
 */
#include "jvm/core/FrameWalks.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"

#include <vector>

namespace tarnel::jvm {

namespace {

// Module m continues the run of module prev: the same module, or (when asked)
// one that links prev as an extra sibling.
bool continuesRun(const VmModule* m, const VmModule* prev, bool skipSame, bool skipRelated) {
    // This test comes first, so skipRelated has no effect unless skipSame is set too.
    if (!skipSame) return false;
    if (m == prev) return true;
    return skipRelated && prev && vmModuleHasExtraSibling(m, prev->moduleIndex);
}

} // namespace

ClassRef vmClassAtCode(const VmModule* m, std::uint32_t pc) {
    if (!m || !m->dataSectionHeader) return kNoClass;
    const std::uint8_t* ds = vmModuleDataSection(m);
    const std::uint32_t n = vmDataSectionClassCount(ds);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, i);
        // The range is half open: with a start of 100 and an end of 140, position 139 matches and
        // 140 does not.
        if (pc >= rdU16(d + cdesc::kCodeStart) && pc < rdU16(d + cdesc::kCodeEnd)) return vmMakeClassRef(m->moduleIndex, i);
    }
    return kNoClass;
}

bool vmModuleHasExtraSibling(const VmModule* m, std::uint32_t moduleIndex) {
    if (!m || !m->slotIndexes) return false;
    const std::uint32_t declared = m->dataSectionHeader ? vmDataSectionSlotCount(vmModuleDataSection(m)) : m->slotCount;
    // With 3 declared slots and a slotCount of 5, only slots 3 and 4 are candidates. Without a
    // data section both bounds are equal and the loop does not run.
    for (std::uint32_t s = declared; s < m->slotCount; ++s)
        if (m->slotIndexes[s] == moduleIndex) return true;
    return false;
}

VmModule* vmCallingModule(const VmInstance* vm, const VmFrame* f, bool skipSame, bool skipRelated) {
    (void)vm;
    if (!f) return nullptr;
    VmModule* p = f->module;
    for (const VmFrame* g = f->caller; g; g = g->caller) {
        if (g->pc == 0) return p;
        VmModule* m = g->module;
        // p stays the starting frame's module during the whole walk, so every caller is compared
        // with it and not with its neighbour.
        if (!continuesRun(m, p, skipSame, skipRelated)) return m;
    }
    return p;
}

std::uint32_t vmCallingModuleHandle(const VmThread* t, bool skipSame, bool skipRelated) {
    const VmModule* m = t->topFrame ? vmCallingModule(t->vm, t->topFrame, skipSame, skipRelated) : nullptr;
    return m ? m->codeRecordHandle : 0;
}

const char* vmCallingModuleName(const VmThread* t, bool skipSame, bool skipRelated) {
    const VmModule* m = t->topFrame ? vmCallingModule(t->vm, t->topFrame, skipSame, skipRelated) : nullptr;
    return m ? vmModuleDisplayName(m) : nullptr;
}

ObjectRef vmCallingModuleHandles(VmThread* t) {
    VmInstance* vm = t->vm;
    std::vector<std::uint32_t> handles;
    const VmModule* prev = nullptr;
    for (const VmFrame* f = t->topFrame; f && f->pc != 0; f = f->caller) {
        const VmModule* m = f->module;
        // Here prev moves with each frame, so runs can chain: if B holds A as an extra sibling and
        // C holds B, the frames A, B, C give one handle. The empty test lets a first frame with a
        // null module, which equals the initial prev, still record its 0.
        if (!handles.empty() && continuesRun(m, prev, true, true)) {
            prev = m;
            continue;
        }
        handles.push_back(m ? m->codeRecordHandle : 0);
        prev = m;
    }
    ObjectRef array = 0;
    if (vmAllocArray(t, vm, jtype::kInt, &array, static_cast<std::int32_t>(handles.size()), 0) != status::kOk) return 0;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        std::uint8_t* e = vmArrayWritableElement(vm, array, static_cast<std::uint32_t>(4 * i));
        if (!e) return 0;
        wrU32(e, handles[i]);
    }
    return array;
}

ObjectRef vmClassContext(VmThread* t) {
    VmInstance* vm = t->vm;
    std::uint32_t n = 0;
    for (const VmFrame* f = t->topFrame; f; f = f->caller)
        if (f->pc != 0) ++n;
    ObjectRef array = 0;
    const ClassRef element = vmWellKnownClass(vm, WellKnownClass::kClassObject);
    if (vmAllocObjectArray(t, vm, &array, element, static_cast<std::int32_t>(n), 0) != status::kOk) return 0;
    // The array stays pinned while the loop fetches class objects and stores them into it.
    VmPin pin(vm, array);
    std::uint32_t next = 0;
    for (const VmFrame* f = t->topFrame; f && next < n; f = f->caller) {
        if (f->pc == 0) continue;
        const ClassRef c = vmClassAtCode(f->module, f->pc);
        if (c == kNoClass) continue;
        const ObjectRef o = vmClassObjectOfClass(t, c);
        if (!o) return 0;
        std::uint8_t* e = vmArrayWritableElement(vm, array, 4 * next);
        if (!e) return 0;
        wrU32(e, o);
        ++next;
    }
    return array;
}

std::uint32_t* vmOperandBase(const VmThread* t) {
    const VmFrame* f = t->topFrame;
    if (!f || !t->module) return t->stackTop;
    const MethodCounts counts = vmMethodCounts(vmMethodHeaderAt(t->vm, t->module, f->methodOffset));
    return f->locals + counts.locals;
}

void vmPushResult(VmThread* t, std::uint32_t value) { *t->stackTop++ = value; }

bool vmCheckFrameArea(const VmInstance* vm) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(vm->frameAreaStart);
    const auto* end = reinterpret_cast<const std::uint8_t*>(vm->frameAreaEnd);
    if (end < begin) return false;
    // The end < begin test must come first: a negative difference cast to size_t would be huge and
    // let this check pass.
    if (vm->frameAreaUsed > static_cast<std::size_t>(end - begin)) return false;
    const std::uint8_t* usedEnd = begin + vm->frameAreaUsed;
    const std::uint8_t* p = begin;
    while (p < usedEnd) {
        if (usedEnd - p < 8) return false;
        const std::uint32_t size = rdU16(p);
        const std::uint32_t index = rdU32(p + 4);
        // A size of 0 would leave p in place and the loop would never end.
        if (size == 0 || index >= kMaxThreads) return false;
        const VmThread* t = vmThreadByIndex(vm, index);
        if (!t || t->vm != vm || t->index != index) return false;
        const auto* slots = reinterpret_cast<const std::uint32_t*>(p + 8);
        if (t->stackBase != slots || t->stackTop < t->stackBase || t->stackTop >= t->stackEnd) return false;
        const std::uint8_t* next = p + size;
        // The block must reach at least to its thread's stackEnd and must not pass the used part.
        if (next > usedEnd || next < reinterpret_cast<const std::uint8_t*>(t->stackEnd)) return false;
        p = next;
    }
    return p == usedEnd;
}

} // namespace tarnel::jvm
