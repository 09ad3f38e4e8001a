/*
 * Empties the module slots marked for removal, first saving constants that still live in the data
 * records of marked code modules. Those constants are packed into new flash chunks, and only if
 * all of them were written may the code modules go. Marked chunk modules are removed in either
 * case.
 */
#include "jvm/core/ModuleCleanup.h"

#include "jvm/core/FlashPasses.h"
#include "jvm/core/ObjectGroups.h"

namespace tarnel::jvm {

namespace {

// The marked code module whose data record holds the handle's constant, or null.
const VmModule* markedOwner(const VmInstance* vm, std::uint32_t h) {
    const std::uint32_t e = vm->handles.entries[h];
    if (vmHandleEntryIsFree(e) || e == kHandleReserved) return nullptr;
    if ((vm->handles.states[h] & hstate::kKindMask) != hstate::kKindModuleConstant || (vmHandleChunkId(e) >> 31)) return nullptr;
    const std::uint32_t record = vmHandleChunkId(e) & 0xFFFF;
    for (std::uint32_t i = 1; i < kFirstChunkModule && i < vm->moduleSlotsUsed; ++i) {
        const VmModule* m = vm->moduleTable[i];
        if (m && vmModuleIsMarkedForRemoval(m) && (m->dataRecordHandle == record || m->altDataRecordHandle == record)) return m;
    }
    return nullptr;
}

// Packs the constants of marked modules into flash chunks; false when one
// could not be written (the constants left stay where they are).
bool moveConstantsOut(VmInstance* vm) {
    std::uint32_t h = 1;
    // Returns each matching handle once and moves past it; 0 can mean the end because the search
    // starts at 1.
    auto next = [&]() -> std::uint32_t {
        for (; h < vm->handles.count; ++h)
            if (markedOwner(vm, h)) return h++;
        return 0;
    };
    std::uint32_t pending = next();
    while (pending != 0) {
        std::uint32_t total = 0;
        const std::uint32_t first = pending;
        // Sizing pass, then the copies: the handles between stay unchanged meanwhile.
        std::uint32_t last = pending;
        // A constant that no longer fits stays in pending and opens the next chunk, since next()
        // will not return it again.
        for (; pending != 0; pending = next()) {
            const std::uint32_t need = 8 + vmPackedDataBytes(vm, pending, false);
            if (total + need > kConstantChunkBytes - 8) break;
            total += need;
            last = pending;
        }
        if (total == 0) return false;  // one constant larger than a chunk
        VmModule* m = vmNewPackingChunk(vm, total);
        if (!m) return false;
        // Asks for the owner again because the range from first to last also contains handles that
        // do not belong to marked modules.
        for (std::uint32_t c = first; c <= last; ++c)
            if (markedOwner(vm, c)) vmPackObject(vm, m, c, false);
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kLockedChunk);
        if (vmWriteChunkToFlash(m, vm, 0) != status::kOk) return false;
    }
    return true;
}

} // namespace

std::uint32_t vmRemoveMarkedModules(VmInstance* vm) {
    bool any = false, codeModules = false;
    for (std::uint32_t i = 1; i < vm->moduleSlotsUsed; ++i) {
        const VmModule* m = vm->moduleTable[i];
        if (!m || !vmModuleIsMarkedForRemoval(m)) continue;
        any = true;
        codeModules |= i < kFirstChunkModule;
    }
    if (!any) return 0;
    // With only chunk modules marked there is nothing to save, so this counts as moved.
    const bool moved = !codeModules || moveConstantsOut(vm);
    std::uint32_t emptied = 0;
    for (std::uint32_t i = 1; i < vm->moduleSlotsUsed; ++i) {
        VmModule* m = vm->moduleTable[i];
        if (!m || !vmModuleIsMarkedForRemoval(m)) continue;
        // Code modules stay when a constant could not be moved or a debugger session exists. Their
        // mark is cleared and they are not counted: two chunks and one kept code module return 2.
        if (i < kFirstChunkModule && (!moved || vm->debuggerSession != nullptr)) {
            m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kMarkedForRemoval);
            continue;
        }
        vmRemoveModuleSlot(vm, i);
        ++emptied;
    }
    return emptied;
}

} // namespace tarnel::jvm
