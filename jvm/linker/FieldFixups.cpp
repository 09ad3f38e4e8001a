/*
 * Writes the word index of instance fields into operand bytes of the code, or puts the narrow form
 * back on a reset. Both fix routines walk their table entry by entry, turn an entry into a word
 * index and hand it with the entry's site list to patchSites. Own-class entries go straight to
 * vmFieldWordIndex, the others through a search by name and type. The word 0xFFFF means not found,
 * and sites of earlier entries stay patched when a later entry fails.
 */
#include "jvm/linker/FieldFixups.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/CodeScan.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VmText.h"

#include <string>

namespace tarnel::jvm {

// Climbs from the class to its superclasses, so a field of a subclass hides an equal one above it.
// Each class is read from its own module's section, and the step limit ends a cyclic chain with
// 0xFFFF.
std::uint16_t vmFindInstanceField(const VmInstance* vm, const VmModule* m, ClassRef c, std::string_view name,
                                  TypeBytes type) {
    for (std::uint32_t steps = 0; steps < kMaxSuperclassSteps && c != kNoClass; ++steps) {
        const VmModule* owner = vmClassRefModule(vm, c);
        if (!owner) return 0xFFFF;
        const DataSectionReader ds(vmModuleDataBytes(vm, owner));
        const std::uint32_t d = ds.classDescriptor(vmClassRefClassIndex(c));
        const EntryRun fields = ds.instanceFields(d);
        if (!ds.ok()) return 0xFFFF;
        for (std::uint32_t f = 0; f < fields.count; ++f) {
            // A field entry is four bytes, name offset then type offset. The two type lists may
            // belong to different modules, so vmTypesEqual gets owner and m to read each in its
            // own context.
            const auto fieldType = ds.typeList(ds.u16(fields.start + 4 * f + 2));
            if (ds.name(ds.u16(fields.start + 4 * f)) == name && fieldType && vmTypesEqual(*fieldType, owner, m, type))
                return vmFieldWordIndex(vm, owner, vmClassRefClassIndex(c), f);
        }
        const std::uint8_t slot = ds.u8(d + descfield::kSuper);
        // The slot counts in the owner's link table, not in m's, so the reference must be resolved
        // through the owner before the next step.
        c = slot == 255 ? kNoClass
                        : vmResolveLocalClassRefValue(owner, LocalClassRef{slot, ds.u8(d + descfield::kSuper + 1)});
    }
    return 0xFFFF;
}

namespace {

bool patchSites(const DataSectionReader& ds, std::uint32_t sitesAt, std::span<std::uint8_t> code, std::uint32_t word,
                bool reset) {
    OffsetList sites(ds, sitesAt);
    while (auto site = sites.next())
        if (!vmSetFieldOperand(code, *site, word, reset)) return false;
    // Catches a section read that failed while the site list was walked.
    return ds.ok();
}

std::string unpacked(std::string_view packed) {
    // The unpacker gets no length, and a string view need not end in NUL, so the copy supplies the
    // terminator.
    const std::string name(packed);
    char text[128];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(name.c_str()), text, sizeof text);
    return text;
}

} // namespace

void vmSymbolNotFound(VmInstance* vm, std::string_view packedClass, std::string_view packedMember,
                      std::string_view more) {
    const std::string detail = "Symbol '" + unpacked(packedClass) + "." +
                               (packedMember.empty() ? std::string("<private>") : unpacked(packedMember)) +
                               "' not found." + std::string(more);
    vmCopyTextBounded(vmTextBuffer(vm), detail.c_str(), sizeof vm->textBuffer);
}

VmStatus vmFixOwnFields(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                        std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kOwnClassField);
    while (auto e = entries.next()) {
        // The entry is two bytes, class index and field index. A reset needs no lookup, since
        // patchSites ignores the layout then and gets word 0.
        const std::uint16_t word = reset ? 0 : vmFieldWordIndex(vm, m, ds.u8(e->fields), ds.u8(e->fields + 1));
        if (word == 0xFFFF || !patchSites(ds, e->sites, code, word, reset)) return kLinkFailed;
    }
    return ds.status();
}

VmStatus vmFixInstanceFields(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                             std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kInstanceField);
    while (auto e = entries.next()) {
        std::uint16_t word = 0;
        if (!reset) {
            const std::uint32_t ref = ds.u16(e->fields);
            const auto name = ds.name(ds.u16(e->fields + 2));
            const auto type = ds.typeList(ds.u16(e->fields + 4));
            // Bytes 6 and 7 of the class reference hold its resolved slot and class index, so a
            // link must have resolved the references in the section before this runs.
            const ClassRef c = vmResolveLocalClassRefValue(m, LocalClassRef{ds.u8(ref + 6), ds.u8(ref + 7)});
            if (!ds.ok() || !name || !type) return kLinkFailed;
            word = vmFindInstanceField(vm, m, c, *name, *type);
            if (word == 0xFFFF) {
                // The detail names the class the code refers to, not the superclass where the
                // search ended.
                vmSymbolNotFound(vm, ds.name(ds.u16(ref + 4)).value_or(""), *name);
                return kLinkFailed;
            }
        }
        if (!patchSites(ds, e->sites, code, word, reset)) return kLinkFailed;
    }
    return ds.status();
}

} // namespace tarnel::jvm
