/*
 * Links and unlinks a module's data record in place, in a byte vector. vmDataPass copies the
 * record out of device memory and hands it to vmDataPassOn, which handles class references first,
 * then class words, then the linked flag. vmUnlinkDataRecord takes a linked record back. Each
 * failed step returns at once, so after an error the vector may be partly rewritten and must not
 * be filed.
 */
#include "jvm/linker/DataPass.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/TablePasses.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tarnel::jvm {

namespace {

// Sets each class's instance words to 0xFFFF (a brittle module keeps its
// compiled sizes) and its class id to what `idOf` answers; false when a
// descriptor is not there or a class gets no id.
bool setClassWords(const VmModule* m, std::span<std::uint8_t> section,
                   const std::function<std::optional<std::uint16_t>(std::uint32_t)>& idOf) {
    const DataSectionReader ds(section);
    const bool brittle = vmModuleIsBrittle(m);
    for (std::uint32_t i = 0; i < ds.classCount(); ++i) {
        const std::uint32_t d = ds.classDescriptor(i);
        // A missing descriptor is reported as offset 0, so without this check the writes below
        // would land in the section header. A descriptor that passes has all its 38 bytes inside
        // the section.
        if (!ds.ok()) return false;
        if (!brittle) wrU16(&section[d + descfield::kInstanceWords], descfield::kNotLaidOut);
        const auto id = idOf(i);
        if (!id) return false;
        wrU16(&section[d + descfield::kClassId], *id);
    }
    return true;
}

} // namespace

VmStatus vmDataPass(VmInstance* vm, VmModule* m, const ClassRegistrar& registrar, std::vector<std::uint8_t>* record) {
    const std::int32_t size = vm->host->recordSize(m->dataRecordHandle);
    // A negative or header-only size takes the same path as an address of 0, so the copy below has
    // at least one section byte.
    const DeviceAddr at = size > 8 ? vmFlashRecordAddress(vm, m->dataRecordHandle) : 0;
    if (at == 0) return status::kOutOfMemory;
    const std::uint8_t* bytes = devPtr<const std::uint8_t>(at);
    record->assign(bytes, bytes + size);
    return vmDataPassOn(vm, m, registrar, record);
}

VmStatus vmDataPassOn(VmInstance* vm, VmModule* m, const ClassRegistrar& registrar, std::vector<std::uint8_t>* record) {
    // Also keeps size() - 8 below from wrapping round.
    if (record->size() <= 8) return kLinkFailed;
    wrU32(record->data() + 4, m->moduleIndex);
    const std::span<std::uint8_t> section(record->data() + 8, record->size() - 8);

    // A section linked before holds linked references: keep what each
    // class-reference entry resolved to, to find them again.
    std::optional<std::vector<std::array<std::uint8_t, 2>>> oldRefs;
    if (section.size() > dsfield::kFlags && (section[dsfield::kFlags] & dsfield::kLinkedFlag)) {
        const DataSectionReader ds(section);
        const EntryRun refs = ds.classRefs();
        oldRefs.emplace();
        // Bytes 6 and 7 of each 8-byte entry are kept: with the run at 100, entry 2 gives bytes
        // 122 and 123.
        for (std::uint32_t j = 0; j < refs.count && ds.ok(); ++j)
            oldRefs->push_back({ds.u8(refs.start + 8 * j + 6), ds.u8(refs.start + 8 * j + 7)});
        if (!ds.ok()) return kLinkFailed;
    }
    if (const VmStatus s = vmResolveAllClassRefs(vm, m, section)) return s;
    if (const VmStatus s = vmTranslateClassRefs(vm, m, section, oldRefs ? &*oldRefs : nullptr)) return s;
    if (const VmStatus s = vmFixDataClassRefs(section, false)) return s;
    // Runs after the reference steps, so a module whose references fail has had no class
    // registered here.
    if (!setClassWords(m, section, [&](std::uint32_t i) { return registrar(m, i); })) return kLinkFailed;
    section[dsfield::kFlags] = static_cast<std::uint8_t>(section[dsfield::kFlags] | dsfield::kLinkedFlag);
    return status::kOk;
}

VmStatus vmUnlinkDataRecord(const VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* record) {
    if (record->size() <= 8) return kLinkFailed;
    wrU32(record->data() + 4, 0);
    const std::span<std::uint8_t> section(record->data() + 8, record->size() - 8);
    // Data sites of layout 0 first: they name classes of other modules.
    if (const VmStatus s = vmFixDataClassRefs(section, true)) return s;
    if (const VmStatus s = vmUntranslateClassRefs(vm, m, section)) return s;
    vmClearClassRefs(vm, m, section);
    // This callback refuses no class, so false here means a bad descriptor. Unless the module is
    // brittle, the laid-out instance sizes are dropped too.
    if (!setClassWords(m, section, [](std::uint32_t) { return std::optional<std::uint16_t>(0); })) return kLinkFailed;
    section[dsfield::kFlags] = static_cast<std::uint8_t>(section[dsfield::kFlags] & ~dsfield::kLinkedFlag);
    return status::kOk;
}

} // namespace tarnel::jvm
