/*
 * Patches a module's code and data from its fixup tables, or in reset mode writes the filler bytes
 * back. The table passes read an entry, work out its value from the data section and write it at
 * the offsets of the entry's site list, with a bounds check before each write. Virtual calls need
 * a value per site, since it depends on the calling class, and the layout-0 walk goes by methods
 * instead of tables. Writes happen while the entries are read, so a pass that fails leaves the
 * sites before the failure changed.
 */
#include "jvm/linker/TablePasses.h"

#include "jvm/linker/CodeScan.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/FieldFixups.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VirtualTables.h"

namespace tarnel::jvm {

namespace {

// Writes `bytes` at every site of the entry's offset list.
bool patchSites(const DataSectionReader& ds, std::uint32_t sitesAt, std::span<std::uint8_t> code,
                std::span<const std::uint8_t> bytes) {
    OffsetList sites(ds, sitesAt);
    while (auto site = sites.next()) {
        // The whole value has to fit, not just its first byte: in 500 bytes of code a two-byte
        // value may start at 498 but not at 499.
        if (!platform::fitsWithin<std::size_t>(*site, bytes.size(), code.size())) return false;
        std::copy(bytes.begin(), bytes.end(), code.begin() + *site);
    }
    return ds.ok();
}

} // namespace

VmStatus vmFixClassRefs(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
    // Layout 5 keeps bare class references without site lists in this region, so reading it as
    // listed entries would patch wrong places. Another layout is therefore left alone and gives
    // just the reader's status.
    if (ds.layout() != 0) return ds.status();
    FixupEntries entries(ds, FixupTable::kClassForCode);
    while (auto e = entries.next()) {
        const std::uint32_t ref = ds.u16(e->fields);
        const std::uint8_t value[2] = {reset ? std::uint8_t(255) : ds.u8(ref + 6),
                                       reset ? std::uint8_t(255) : ds.u8(ref + 7)};
        if (!ds.ok() || !patchSites(ds, e->sites, code, value)) return kLinkFailed;
    }
    return ds.status();
}

VmStatus vmFixDataClassRefs(std::span<std::uint8_t> section, bool reset) {
    // The reader looks at the same bytes that the loop patches. A site inside the table, or inside
    // a class reference, would change what later entries read.
    const DataSectionReader ds(section);
    if (ds.layout() != 0) return ds.status();
    FixupEntries entries(ds, FixupTable::kClassForData);
    while (auto e = entries.next()) {
        const std::uint32_t ref = ds.u16(e->fields);
        const std::uint8_t value[2] = {reset ? std::uint8_t(255) : ds.u8(ref + 6),
                                       reset ? std::uint8_t(255) : ds.u8(ref + 7)};
        if (!ds.ok() || !patchSites(ds, e->sites, section, value)) return kLinkFailed;
    }
    return ds.status();
}

VmStatus vmFixModuleSlots(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kModuleSlot);
    while (auto e = entries.next()) {
        const std::uint8_t value[1] = {reset ? std::uint8_t(255) : ds.u8(e->fields)};
        if (!patchSites(ds, e->sites, code, value)) return kLinkFailed;
    }
    return ds.status();
}

VmStatus vmFixVirtualCalls(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                           std::span<std::uint8_t> code, bool reset) {
    constexpr std::uint16_t kClassInterface = 1u << 5;
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kVirtualMethod);
    while (auto e = entries.next()) {
        const std::uint32_t ref = ds.u16(e->fields);
        const auto name = ds.name(ds.u16(e->fields + 2));
        const auto signature = ds.typeList(ds.u16(e->fields + 4));
        if (!ds.ok() || !name || !signature || e->sites == 0) return kLinkFailed;
        const ClassRef c = vmResolveLocalClassRefValue(m, LocalClassRef{ds.u8(ref + 6), ds.u8(ref + 7)});
        const std::string_view className = ds.name(ds.u16(ref + 4)).value_or("");
        if (!reset) {
            // Reset writes a constant, so the class's module is not looked up and need not be
            // present.
            const VmModule* owner = vmClassRefModule(vm, c);
            if (!owner) return kLinkFailed;
            const DataSectionReader ownerDs(vmModuleDataBytes(vm, owner));
            const std::uint16_t flags = ownerDs.u16(ownerDs.classDescriptor(vmClassRefClassIndex(c)) + descfield::kFlags);
            if (!ownerDs.ok()) return kLinkFailed;
            if (flags & kClassInterface) {
                vmSymbolNotFound(vm, className, *name, " For virtual invocation.");
                return kLinkFailed;
            }
        }
        OffsetList sites(ds, e->sites);
        while (auto site = sites.next()) {
            if (!platform::fitsWithin<std::size_t>(*site, 2, code.size())) return kLinkFailed;
            std::uint16_t slot = 0xFFFF;
            if (!reset) {
                // The slot is looked up for each site, because the lookup takes the calling class
                // and the sites of one entry may lie in several classes.
                const auto caller = vmClassAtCodeOffset(vm, m, *site);
                const auto found = caller ? vmFindVirtualSlot(vm, c, m, *name, *signature,
                                                              vmMakeClassRef(m->moduleIndex, *caller))
                                          : std::nullopt;
                if (!found) {
                    vmSymbolNotFound(vm, className, *name);
                    return kLinkFailed;
                }
                slot = *found;
            }
            wrU16(&code[*site], slot);
        }
        if (!ds.ok()) return kLinkFailed;
    }
    return ds.status();
}

VmStatus vmPrepareLayout0Methods(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                                 std::span<std::uint8_t> code, bool* hasNatives) {
    const DataSectionReader ds(section);
    *hasNatives = false;
    const bool ok = vmForEachMethod(ds, code.size(), [&](std::uint32_t, std::uint32_t offset) {
        const std::uint8_t q = code[offset];
        if (q >= 9 && q <= 11) *hasNatives = true;
        vmRewriteEntryStub(code, offset);
        const auto info = vmReadMethodInfo(vm, m, offset);
        if (!info) return false;
        if (!(info->flags & (1u << 6))) return true;
        // The handler table follows the method's code.
        for (std::uint32_t h = offset + info->length; h + 8 <= code.size(); h += 8) {
            // Entries are 8 bytes long. For code at 100 with length 20 the first entry starts at
            // 120 and its class slot byte is at 126. The value 255 there means that no class is
            // named and has to stay.
            if (rdU16(code.data() + h) == 0xFFFF) break;
            if (code[h + 6] != 255) code[h + 6] = 0;
        }
        return true;
    });
    return ok ? status::kOk : kLinkFailed;
}

} // namespace tarnel::jvm
