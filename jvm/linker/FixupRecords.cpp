/*
 * Builds the two kinds of fixup record in the flash pool and compares stored ones with freshly
 * computed content. The builders lay out a fixed header, 8 bytes for FieldRef and 12 for VTable,
 * and newRecord allocates the record and writes both parts. The checks read a record back through
 * vmStoredRecord and test size and header before the content, so each later comparison stays
 * within the stored bytes. Builders and checks must agree on header layout and rounding, or a
 * fresh record would fail its own check.
 */
#include "jvm/linker/FixupRecords.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/linker/VmText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint8_t kReasonFieldRefKind = 1, kReasonFieldRefSize = 2, kReasonFieldRefContent = 3,
                       kReasonVTableSize = 4, kReasonVTableKind = 5, kReasonVTableContent = 6;

// Rounds up to a multiple of 4: 21 gives 24 & ~3 = 24, and 24 gives 27 & ~3 = 24.
std::uint32_t roundedUp(std::uint32_t size) { return (size + 3) & ~3u; }

// Creates the pool record and AND-writes header and content into it.
std::uint32_t newRecord(VmInstance* vm, const char* kind, const std::vector<std::uint8_t>& header,
                        std::span<const std::uint8_t> content) {
    const auto size = static_cast<std::uint32_t>(header.size() + content.size());
    const std::uint32_t record = vmAllocFixupRecord(vm, kind, size);
    if (!record) return 0;
    // The content goes in before the header, so a record that carries its tag already has its
    // content behind it.
    vm->host->andRecord(content.data(), record, static_cast<std::uint32_t>(header.size()),
                        static_cast<std::uint32_t>(content.size()));
    vm->host->andRecord(header.data(), record, 0, static_cast<std::uint32_t>(header.size()));
    return record;
}


// Counts from the module's current data section, which during a link is the new one.
std::uint32_t classCount(const VmInstance* vm, const VmModule* m) {
    return DataSectionReader(vmModuleDataBytes(vm, m)).classCount();
}

} // namespace

std::uint32_t vmAllocFixupRecord(VmInstance* vm, const char* kindName, std::uint32_t size) {
    const std::uint32_t record = vm->host->addRecord(roundedUp(size));
    if (record) return record;
    // The host may leave this callback unset; the detail then reports a maximum of 0. The size
    // reported is the one asked for, before rounding.
    const std::uint32_t largest = vm->host->maxNewRecordSize ? vm->host->maxNewRecordSize() : 0;
    std::string detail = std::string(kindName) + " record size of " + vmDecimalText(size, 0);
    detail += std::string(" exceeds max record size of ") + vmDecimalText(largest, 0) + ".";
    vmCopyTextBounded(vmTextBuffer(vm), detail.c_str(), sizeof vm->textBuffer);
    return 0;
}

std::uint32_t vmNewFieldRefRecord(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> maps) {
    std::vector<std::uint8_t> header(8);
    wrU32(&header[0], kFieldRefRecordTag);
    // The handle is cut to its low 16 bits here, and the checks cut it the same way before
    // comparing.
    wrU16(&header[4], static_cast<std::uint16_t>(m->codeRecordHandle));
    wrU16(&header[6], 0xFFFF);
    return newRecord(vm, "FieldRef", header, maps);
}

std::uint32_t vmNewVTableRecord(VmInstance* vm, const VmModule* m, std::uint32_t generation,
                                std::span<const std::uint8_t> tables) {
    std::vector<std::uint8_t> header(12);
    wrU32(&header[0], kVTableRecordTag);
    wrU32(&header[4], generation);
    wrU16(&header[8], static_cast<std::uint16_t>(m->codeRecordHandle));
    // The count array follows one u16 per class, so 5 classes put it at offset 10 of the tables.
    wrU16(&header[10], static_cast<std::uint16_t>(2 * classCount(vm, m)));
    return newRecord(vm, "VTable", header, tables);
}

VmStatus vmCheckFieldRefRecord(VmInstance* vm, const VmModule* m, std::uint32_t record,
                               std::span<const std::uint8_t> maps) {
    const auto stored = vmStoredRecord(vm, record);
    // The length test comes first to keep the header reads in bounds. A missing record reads as
    // empty and so reports the kind reason.
    if (stored.size() < 8 || rdU32(stored.data()) != kFieldRefRecordTag ||
        rdU16(stored.data() + 4) != static_cast<std::uint16_t>(m->codeRecordHandle) || rdU16(stored.data() + 6) != 0xFFFF)
        return vmSetErrorReason(vm, kReasonFieldRefKind);
    // The stored size must be the rounded one exactly: 13 bytes of maps make 21 with the header,
    // so 24 is expected.
    if (stored.size() != roundedUp(static_cast<std::uint32_t>(maps.size() + 8)))
        return vmSetErrorReason(vm, kReasonFieldRefSize);
    // Only the bytes of maps are compared; the padding up to the rounded size is not looked at.
    if (!std::equal(maps.begin(), maps.end(), stored.begin() + 8)) return vmSetErrorReason(vm, kReasonFieldRefContent);
    return status::kOk;
}

VmStatus vmCheckVTableRecord(VmInstance* vm, const VmModule* m, std::uint32_t record,
                             std::span<const std::uint8_t> tables) {
    const auto stored = vmStoredRecord(vm, record);
    const auto n = static_cast<std::uint32_t>(tables.size() + 12);
    // Too large is tested before kind, while a record shorter than n falls under the kind reason
    // below. Any size from n up to the rounded one passes both tests.
    if (stored.size() > roundedUp(n)) return vmSetErrorReason(vm, kReasonVTableSize);
    // The generation at offset 4 is left out of the comparison, so a record written under another
    // link generation can still match.
    if (stored.size() < n || rdU32(stored.data()) != kVTableRecordTag ||
        rdU16(stored.data() + 8) != static_cast<std::uint16_t>(m->codeRecordHandle) ||
        rdU16(stored.data() + 10) != 2 * classCount(vm, m))
        return vmSetErrorReason(vm, kReasonVTableKind);
    if (!std::equal(tables.begin(), tables.end(), stored.begin() + 12)) return vmSetErrorReason(vm, kReasonVTableContent);
    return status::kOk;
}

} // namespace tarnel::jvm
