/*
 * Checks that linking a stored module again would reproduce what is stored. It rebuilds the data
 * record, the reference maps, the virtual tables and the code record in that order, holds each
 * against its stored counterpart and stops at the first failure or difference. Data and code are
 * rebuilt in copies, and a stage number records how far the check came. Two further functions use
 * the same unlinking steps to return a module's unlinked images.
 */
#include "jvm/linker/RelinkCheck.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataPass.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/FixupRecords.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/VirtualTables.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

std::vector<std::uint8_t> copyOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The data record that linking would write now: the unlinked image run
// through the data pass, with the class ids the module already has, and the
// layout pass.
VmStatus recomputeData(VmInstance* vm, VmModule* m, std::span<const std::uint8_t> stored,
                       std::vector<std::uint8_t>* record, std::uint32_t* stage) {
    *stage = 2;
    *record = copyOf(stored);
    // The stored record already carries link results, which must be taken out before the data pass
    // can run over it again.
    if (vmUnlinkDataRecord(vm, m, record)) return kLinkFailed;
    const DataSectionReader linked(stored.subspan(8));
    // Takes the place of class registration by returning the id each class already has, since
    // newly assigned ids could differ from the stored ones. It reads the stored bytes, not the
    // copy being rewritten.
    const ClassRegistrar storedIds = [&](const VmModule*, std::uint32_t i) -> std::optional<std::uint16_t> {
        const std::uint16_t id = linked.u16(linked.classDescriptor(i) + descfield::kClassId);
        if (!linked.ok()) return std::nullopt;
        return id;
    };
    if (const VmStatus s = vmDataPassOn(vm, m, storedIds, record)) return s;
    *stage = 3;
    return vmInstanceSizes(vm, m, {record->data() + 8, record->size() - 8}, vmModuleIsBrittle(m));
}

// The stage is set before each step, so after a failure it names the step that failed: 3, for
// example, covers both the layout pass and the comparison of the data record. It is left unwritten
// when the data record is too short.
VmStatus check(VmInstance* vm, VmModule* m, std::uint32_t* stage) {
    const auto storedData = vmStoredRecord(vm, m->dataRecordHandle);
    if (storedData.size() <= 8) return status::kOutOfMemory;
    std::vector<std::uint8_t> data;
    if (const VmStatus s = recomputeData(vm, m, storedData, &data, stage)) return s;
    // Passing both end iterators makes a difference in length count as a mismatch too.
    if (!std::equal(data.begin(), data.end(), storedData.begin(), storedData.end()))
        return vmSetErrorReason(vm, kReasonDataDiffers);

    *stage = 4;
    std::vector<std::uint8_t> maps, tables;
    if (const VmStatus s = vmBuildReferenceMaps(vm, m, &maps)) return s;
    if (const VmStatus s = vmCheckFieldRefRecord(vm, m, m->fieldRefRecordHandle, maps)) return s;
    *stage = 5;
    if (const VmStatus s = vmBuildVTables(vm, m, &tables)) return s;
    if (const VmStatus s = vmCheckVTableRecord(vm, m, m->vtableRecordHandle, tables)) return s;

    *stage = 6;
    const auto storedCode = vmStoredRecord(vm, m->codeRecordHandle);
    std::vector<std::uint8_t> code = copyOf(storedCode);
    // Unlike the data record, the code copy is patched directly, without being unlinked first.
    if (const VmStatus s = vmPatchCodeRecord(vm, m, &code, false)) return s;
    if (!std::equal(code.begin(), code.end(), storedCode.begin(), storedCode.end()))
        return vmSetErrorReason(vm, kReasonCodeDiffers);
    return status::kOk;
}

} // namespace

std::optional<std::vector<std::uint8_t>> vmUnlinkedDataImage(const VmInstance* vm, const VmModule* m) {
    const auto stored = vmStoredRecord(vm, m->dataRecordHandle);
    if (stored.size() <= 8) return std::nullopt;
    std::vector<std::uint8_t> image = copyOf(stored);
    // A failure part way through drops the copy, so the caller gets a complete image or none.
    if (vmUnlinkDataRecord(vm, m, &image)) return std::nullopt;
    return image;
}

std::optional<std::vector<std::uint8_t>> vmUnlinkedCodeImage(VmInstance* vm, VmModule* m) {
    const auto stored = vmStoredRecord(vm, m->codeRecordHandle);
    if (stored.size() < kModuleHeaderSize) return std::nullopt;
    std::vector<std::uint8_t> image = copyOf(stored);
    if (vmPatchCodeRecord(vm, m, &image, true)) return std::nullopt;
    return image;
}

VmStatus vmRelinkCheck(VmInstance* vm, VmModule* m, std::uint32_t* stage) {
    const VmTimedStep timed(vm, kRelinkCheckTimeMark, kRelinkCheckCounter);
    std::uint32_t reached = 0;
    // check() writes through the pointer without testing it, so a caller that passes null gets a
    // local in its place.
    const VmStatus s = check(vm, m, stage ? stage : &reached);
    // Any nonzero status sets the flag, and a later check that passes does not clear it here.
    if (s) m->flags |= linkflag::kUnusable;
    return s;
}

} // namespace tarnel::jvm
