/*
 * Decides whether the classes of one module still have the same shape in another, working from the
 * data sections in their flash records. Each class of the first module with flag bit 7 set is
 * looked up in the second by package and class name, and then the instance fields are compared in
 * order by count, name and type. The first difference prints a message and ends the check with
 * false; a section that can't be read gives false without a message. The check runs one way, so
 * classes found only in the second module don't matter.
 */
#include "jvm/natives/ModuleCompatibility.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"

#include <string>

namespace tarnel::jvm {

namespace {

std::span<const std::uint8_t> dataSectionOf(const VmInstance* vm, std::uint32_t record) {
    if (!vm->host || !vm->host->recordSize) return {};
    const std::int32_t size = vm->host->recordSize(record);
    // The first 8 bytes of the record are skipped, so a record of 108 bytes yields a span of 100.
    // A size of 8 or less, negative values included, skips the address lookup and gives an empty
    // span, which vmModulesCompatible refuses.
    const DeviceAddr at = size > 8 ? vmFlashRecordAddress(vm, record) : 0;
    if (size <= 8 || at == 0) return {};
    return {devPtr<const std::uint8_t>(at) + 8, static_cast<std::size_t>(size - 8)};
}

// A name of the section as a zero-terminated string (empty when unreadable).
std::string nameAt(const DataSectionReader& ds, std::uint32_t offset) {
    const auto name = ds.name(offset);
    return name ? std::string(*name) : std::string();
}

std::string unpacked(const std::string& packed) {
    char text[256];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(packed.c_str()), text, sizeof text);
    return text;
}

} // namespace

void vmPrintClassName(VmInstance* vm, const std::uint8_t* packageName, const std::uint8_t* className) {
    char text[256];
    vmOutput(vm, " Class '");
    // A package name whose first byte is zero counts as empty, and then neither it nor the dot is
    // printed. One buffer serves both names, so the package must be output before the class name
    // is unpacked.
    if (packageName[0]) {
        vmUnpackName(packageName, text, sizeof text);
        vmOutput(vm, text);
        vmOutput(vm, ".");
    }
    vmUnpackName(className, text, sizeof text);
    vmOutput(vm, text);
    vmOutput(vm, "'");
}

bool vmFieldTypesCompatible(TypeBytes typeA, TypeBytes typeB, std::uint32_t position) {
    for (;;) {
        if (position >= typeA.size() || position >= typeB.size()) return false;
        // Only the low four bits are the type code, so a difference in the upper bits is ignored
        // here. After a code other than array, nothing further is compared.
        const std::uint8_t code = typeA[position] & 0x0F;
        if (code != (typeB[position] & 0x0F)) return false;
        if (code != typecode::kArray) return true;
        // For an array the byte after the code must match in full, and the type code after that is
        // compared next: an array at position 1 checks byte 2 and goes on at 3. Each pass moves
        // forward, so a list that ends early gives false.
        if (position + 1 >= typeA.size() || position + 1 >= typeB.size() || typeA[position + 1] != typeB[position + 1])
            return false;
        position += 2;
    }
}

bool vmModulesCompatible(VmInstance* vm, std::uint32_t firstDataRecord, std::uint32_t secondDataRecord) {
    if (!vm) return false;
    const DataSectionReader first(dataSectionOf(vm, firstDataRecord)), second(dataSectionOf(vm, secondDataRecord));
    if (first.size() == 0 || second.size() == 0) return false;
    // Prints the reason and returns false, so that a caller can report and leave in one statement.
    auto refuse = [&](const std::string& package, const std::string& name, const std::string& what) {
        vmOutput(vm, "VMModulesCompatible: ");
        vmPrintClassName(vm, reinterpret_cast<const std::uint8_t*>(package.c_str()),
                         reinterpret_cast<const std::uint8_t*>(name.c_str()));
        vmOutput(vm, what.c_str());
        return false;
    };
    for (std::uint32_t i = 0; i < first.classCount(); ++i) {
        const std::uint32_t a = first.classDescriptor(i);
        if (!first.ok()) return false;
        // Classes without bit 7 (0x80) are passed over and may differ or be missing.
        if (!(first.u16(a + descfield::kFlags) & (1u << 7))) continue;
        const std::string package = nameAt(first, first.u16(a + descfield::kPackage));
        const std::string name = nameAt(first, first.u16(a + descfield::kName));
        // Zero stands for no match.
        std::uint32_t b = 0;
        for (std::uint32_t k = 0; k < second.classCount() && second.ok(); ++k) {
            const std::uint32_t d = second.classDescriptor(k);
            if (second.ok() && nameAt(second, second.u16(d + descfield::kPackage)) == package &&
                nameAt(second, second.u16(d + descfield::kName)) == name) {
                b = d;
                break;
            }
        }
        // Tested before b, so that a failed read isn't reported as a missing class.
        if (!second.ok()) return false;
        if (b == 0) return refuse(package, name, " is missing\n");
        const EntryRun fieldsA = first.instanceFields(a), fieldsB = second.instanceFields(b);
        if (!first.ok() || !second.ok()) return false;
        // Equal counts let one index walk both runs in the loop below.
        if (fieldsA.count != fieldsB.count) return refuse(package, name, ": Number of fields changed\n");
        for (std::uint32_t f = 0; f < fieldsA.count; ++f) {
            // A field entry is 4 bytes, with the name offset at +0 and the type offset at +2. With
            // a run starting at 100, field 2 has its name at 108 and its type at 110. Fields are
            // paired by position, so reordering them is refused as well.
            const std::string fieldA = nameAt(first, first.u16(fieldsA.start + 4 * f));
            const std::string fieldB = nameAt(second, second.u16(fieldsB.start + 4 * f));
            if (fieldA != fieldB)
                return refuse(package, name,
                              ": field '" + unpacked(fieldA) + "' found instead of '" + unpacked(fieldB) + "'\n");
            const auto typeA = first.typeList(first.u16(fieldsA.start + 4 * f + 2));
            const auto typeB = second.typeList(second.u16(fieldsB.start + 4 * f + 2));
            // Both lists must have their first type at the same position, because one position is
            // used for both below. The missing-list tests come first, as the lists are
            // dereferenced after them.
            const bool sameForm = typeA && typeB && vmTypeListFirstTypeByte((*typeA)[0]) == vmTypeListFirstTypeByte((*typeB)[0]);
            if (!sameForm || !vmFieldTypesCompatible(*typeA, *typeB, vmTypeListFirstTypeByte((*typeA)[0])))
                return refuse(package, name, ": field '" + unpacked(fieldA) + "' changed type\n");
        }
    }
    // The last fields are read after the checks in the loop, so a failure there is caught here.
    return first.ok() && second.ok();
}

} // namespace tarnel::jvm
