#include "jvm/linker/TablePasses.h"

#include "jvm/linker/CodeScan.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/VirtualTables.h"

namespace tarnel::jvm {

namespace {

// Writes `bytes` at every site of the entry's offset list.
bool patchSites(const DataSectionReader& ds, std::uint32_t sitesAt, std::span<std::uint8_t> code,
                std::span<const std::uint8_t> bytes) {
    OffsetList sites(ds, sitesAt);
    while (auto site = sites.next()) {
        if (!platform::fitsWithin<std::size_t>(*site, bytes.size(), code.size())) return false;
        std::copy(bytes.begin(), bytes.end(), code.begin() + *site);
    }
    return ds.ok();
}

} // namespace

VmStatus vmFixClassRefs(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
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

VmStatus vmFixModuleSlots(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kModuleSlot);
    while (auto e = entries.next()) {
        const std::uint8_t value[1] = {reset ? std::uint8_t(255) : ds.u8(e->fields)};
        if (!patchSites(ds, e->sites, code, value)) return kLinkFailed;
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
            if (rdU16(code.data() + h) == 0xFFFF) break;
            if (code[h + 6] != 255) code[h + 6] = 0;
        }
        return true;
    });
    return ok ? status::kOk : kLinkFailed;
}

} // namespace tarnel::jvm
