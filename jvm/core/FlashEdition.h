// FlashEdition: keeping the VM's cached flash addresses current.
//
// The flash database may move records whenever it runs; it bumps an edition
// word when it did. The VM caches raw addresses of records (module code and
// data records, chunk records, class-table arrays, virtual tables, the
// running thread's code pointer) and re-derives them from record handles
// whenever the edition it last saw differs from the current one.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

void vmCheckFlashEdition(VmInstance* vm);
void vmRebaseFlashPointers(VmInstance* vm);
DeviceAddr vmFlashRecordAddress(const VmInstance* vm, std::uint32_t recordHandle);
std::uint8_t* vmFlashRecordData(const VmInstance* vm, std::uint32_t recordHandle);
// The change counter: a raw address fetched in another edition must be fetched again.
inline std::uint32_t vmPointerEdition(const VmThread* thread) { return thread->vm->changeCounter; }
// Advances the change counter (and its second cell): objects or records have
// moved, so raw addresses that natives and walks keep must be fetched again.
// Also run on every copy-on-write, every merge of RAM chunks and every chunk
// written to flash.
void vmAdvancePointerEdition(VmInstance* vm);
// Re-reads a module's record addresses from its handles (code, then data).
void vmModuleSyncPointers(VmModule* m, VmInstance* vm);
void vmRefreshVtableCache(VmInstance* vm, bool force);
// Class id -> ClassRef through the class table; 0xFFFF00FF when unknown.
inline ClassRef vmClassTableLookup(const VmInstance* vm, std::uint32_t classId) {
    if (classId >= vm->classTableCount || !vm->classTableModules || !vm->classTableIndexes) return kNoClass;
    return vmMakeClassRef(rdU16(vm->classTableModules + 2 * classId), vm->classTableIndexes[classId]);
}
ClassRef vmObjectClassRef(const std::uint8_t* header, const VmInstance* vm);

} // namespace tarnel::jvm
