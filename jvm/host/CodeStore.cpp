/*
 * Answers questions about installed code modules by reading their flash records in place. A caller
 * walks the "VMByteCode" database or finds a module by name or alias, and gets a code record
 * handle; words 28 and 32 of that record lead to the data record and the info record. Names,
 * versions, members and aliases are runs of one u16 offset table in the data section, so those
 * lookups work out an entry number and let dataSectionText check and copy the text. No state is
 * kept between calls, and a missing or malformed record comes out as 0, false or an empty
 * optional.
 */
#include "jvm/host/CodeStore.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Turns a database call's result into a handle or 0, so loops can test for 0 alone. Low halves
// from 0xFFD0 up count as no handle: 0xFFFFFFFE gives 0, while 0x1234 stays 0x1234.
std::uint32_t handleOrNone(std::uint32_t v) { return (v & 0xFFFF) >= 0xFFD0 ? 0 : v & 0xFFFF; }

std::uint32_t codeDatabase() { return handleOrNone(DbGetHandle("VMByteCode")); }

// An unset word comes back as 0, which cmmRecordBytes turns into null. Callers can therefore chain
// the two calls and test just the final pointer.
std::uint32_t namedRecord(std::uint32_t code, std::uint32_t offset) { return cmmRecordWord(code, offset); }

bool passes(std::uint32_t handle, bool activeOnly) { return !activeOnly || (cmmModuleFlags(handle) & kModuleActive); }

// The handle passed in is itself a candidate. To move on, cmmNextModule has to pass the successor,
// or it would return the same module forever.
std::uint32_t firstFrom(std::uint32_t handle, bool activeOnly) {
    while (handle != 0 && !passes(handle, activeOnly)) handle = handleOrNone(DbNextRec(static_cast<std::uint16_t>(handle)));
    return handle;
}

} // namespace

const std::uint8_t* cmmRecordBytes(std::uint32_t handle, std::uint32_t* size) {
    // Read as signed because a negative size means there is no such record. The cast drops the
    // high half of the handle, so the range test below must refuse handles above 0xFFFF, which
    // would otherwise stand for another record.
    const auto recordSize = static_cast<std::int32_t>(DbRecSize(static_cast<std::uint16_t>(handle), 1));
    if (handle == 0 || handle > 0xFFFF || recordSize < 0) return nullptr;
    const auto* table = static_cast<const std::uint32_t*>(DbPointTable());
    if (!table || table[handle] == 0) return nullptr;
    *size = static_cast<std::uint32_t>(recordSize);
    // The table holds 32-bit addresses, widened here to a pointer. The bytes are the record itself
    // and not a copy, so they must not be freed or kept beyond the record's life.
    return reinterpret_cast<const std::uint8_t*>(std::uintptr_t{table[handle]});
}

std::uint32_t cmmRecordWord(std::uint32_t handle, std::uint32_t offset) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = handle == 0 ? nullptr : cmmRecordBytes(handle, &size);
    // The size test comes first so that size - 4 cannot wrap below zero. A 36-byte record allows
    // offsets up to 32, just enough for the info record's word.
    if (!bytes || size < 4 || offset > size - 4) return 0;
    const std::uint32_t r = rdU32(bytes + offset);
    return r == kNone ? 0 : r;
}

std::uint32_t cmmFirstModule(bool activeOnly) {
    const std::uint32_t db = codeDatabase();
    return db ? firstFrom(handleOrNone(DbFirstRec(static_cast<std::uint16_t>(db))), activeOnly) : 0;
}

std::uint32_t cmmNextModule(std::uint32_t handle, bool activeOnly) {
    return firstFrom(handleOrNone(DbNextRec(static_cast<std::uint16_t>(handle))), activeOnly);
}

std::uint32_t cmmModuleFlags(std::uint32_t handle) {
    std::uint32_t size = 0;
    const std::uint8_t* info = cmmRecordBytes(namedRecord(handle, 32), &size);
    // The flags occupy bytes 20 to 23, hence the minimum of 24. A wrong tag gives 0, so such a
    // module counts as inactive in activeOnly walks.
    return info && size >= 24 && rdU32(info) == kModuleInfoTag ? rdU32(info + 20) : 0;
}

namespace {

// The text that entry `entry` of the data section's offset table names (the
// class offsets come first): at most 127 characters and ended inside the record.
bool dataSectionText(std::uint32_t handle, std::uint32_t entry, char* buffer, std::uint32_t size) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    // The data record: tag, module number slot, then the data section.
    if (!data || dataSize < 8 + 0x34 || rdU32(data) != kModuleDataTag || size == 0) return false;
    const std::uint8_t* ds = data + 8;
    const std::uint32_t sectionSize = dataSize - 8;
    // The table starts at 0x34 with two bytes per entry, class offsets first. With 3 classes,
    // entry 0 lies at 0x34 + 6 = 0x3A.
    const std::uint32_t at0 = 0x34 + 2 * (vmDataSectionClassCount(ds) + entry);
    if (at0 + 2 > sectionSize) return false;
    const std::uint32_t at = rdU16(ds + at0);
    if (at >= sectionSize) return false;
    const auto* text = reinterpret_cast<const char*>(ds + at);
    const std::size_t length = strnlen(text, sectionSize - at);
    // A length equal to the bytes left means no terminator was found inside the section. The text
    // must also leave room for its terminator in the buffer; 128 bytes are enough for the longest
    // text accepted.
    if (length == sectionSize - at || length >= size || length > 127) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> cmmModuleAttribute(std::uint32_t handle, const char* name) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || dataSize < 8 + 0x34 || rdU32(data) != kModuleDataTag || !name) return std::nullopt;
    // The attributes are the data section's named entries.
    const DataSectionReader ds({data + 8, dataSize - 8});
    const std::optional<NamedDataEntry> entry = vmFindNamedEntry(ds, name);
    // An entry whose bytes lie outside the section counts as absent. A caller can tell that from
    // an attribute without bytes, which yields an empty vector.
    if (!entry || !entry->dataInside) return std::nullopt;
    return std::vector<std::uint8_t>(entry->data.begin(), entry->data.end());
}

// Walks the list from its start, as entries vary in length. In 00 01 41 00 02 42 43, index 1
// starts at 3 and yields 42 43. An entry of length 0 yields an empty vector, not an empty
// optional.
std::optional<std::vector<std::uint8_t>> cmmAttributeEntry(const std::vector<std::uint8_t>& list, std::uint32_t index) {
    std::size_t at = 0;
    for (std::uint32_t i = 0;; ++i) {
        if (at + 2 > list.size()) return std::nullopt;
        const std::size_t length = std::size_t{list[at]} << 8 | list[at + 1];
        // Written as a subtraction, which cannot wrap because the test above ensured at + 2 <=
        // size.
        if (length > list.size() - at - 2) return std::nullopt;
        if (i == index) return std::vector<std::uint8_t>(list.begin() + at + 2, list.begin() + at + 2 + length);
        at += 2 + length;
    }
}

bool cmmModuleName(std::uint32_t handle, char* buffer, std::uint32_t size) {
    return dataSectionText(handle, 0, buffer, size);
}

bool cmmModuleSlotName(std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    // Without the slot limit, a slot past the end would run on into the version offsets and return
    // a version text as a name. The record's tag is checked later, in dataSectionText.
    if (!data || dataSize < 8 + 0x34 || slot >= vmDataSectionSlotCount(data + 8)) return false;
    return dataSectionText(handle, slot, buffer, size);
}

bool cmmModuleVersion(std::uint32_t handle, char* buffer, std::uint32_t size) {
    return cmmModuleSlotVersion(handle, 0, buffer, size);
}

bool cmmModuleSlotVersion(std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || dataSize < 8 + 0x34) return false;
    const std::uint32_t slots = vmDataSectionSlotCount(data + 8);
    if (slot >= slots) return false;
    // Version offsets follow all the slot names: with 4 slots, the version of slot 1 is entry 5.
    return dataSectionText(handle, slots + slot, buffer, size);
}

std::uint32_t cmmModuleMemberCount(std::uint32_t handle) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || dataSize < 8 + 0x34 || rdU32(data) != kModuleDataTag) return 0;
    const std::uint8_t* ds = data + 8;
    // The member offsets follow the version offsets and end where the alias
    // offsets begin (word 0x1C from layout version 2, else word 6).
    const std::uint32_t start = 0x34 + 2 * (vmDataSectionClassCount(ds) + 2 * vmDataSectionSlotCount(ds));
    // The end is capped at the section size, so the count covers no offsets beyond it. With 1
    // class and 2 slots the members start at 0x34 + 2 * 5 = 0x3E; an end of 0x44 gives 3.
    const std::uint32_t end = std::min<std::uint32_t>(rdU16(ds + (ds[1] >= 2 ? 0x1C : 6)), dataSize - 8);
    return end > start ? (end - start) / 2 : 0;
}

bool cmmModuleMemberName(std::uint32_t handle, std::uint32_t index, char* buffer, std::uint32_t size) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    // A count of 0 also stands for a short record or a wrong tag, so passing this test means the
    // section header read below is present.
    if (!data || index >= cmmModuleMemberCount(handle)) return false;
    const std::uint8_t* ds = data + 8;
    return dataSectionText(handle, 2 * vmDataSectionSlotCount(ds) + index, buffer, size);
}

std::uint32_t cmmModuleAliasCount(std::uint32_t handle) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || dataSize < 8 + 0x34 || rdU32(data) != kModuleDataTag || data[8 + 1] < 2) return 0;
    const std::uint8_t* ds = data + 8;
    // The alias offsets fill the space from word 0x1C up to word 6, where the attribute table
    // begins.
    const std::uint32_t start = rdU16(ds + 0x1C), end = std::min<std::uint32_t>(rdU16(ds + 6), dataSize - 8);
    return end > start ? (end - start) / 2 : 0;
}

bool cmmModuleAliasName(std::uint32_t handle, std::uint32_t index, char* buffer, std::uint32_t size) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || index >= cmmModuleAliasCount(handle)) return false;
    const std::uint8_t* ds = data + 8;
    // The alias array's own offset, as an entry of the offset table.
    const std::uint32_t first = (rdU16(ds + 0x1C) - 0x34) / 2 - vmDataSectionClassCount(ds);
    // Guards the unsigned subtraction above, which wraps when the aliases start before the class
    // offsets end. With one class and word 0x1C at 0x44, first is 8 - 1 = 7, and dataSectionText
    // maps it back to 0x34 + 2 * 8 = 0x44.
    return rdU16(ds + 0x1C) >= 0x34 + 2 * vmDataSectionClassCount(ds) &&
           dataSectionText(handle, first + index, buffer, size);
}

std::uint32_t cmmFindModuleByAlias(const char* name, bool activeOnly) {
    char alias[128];
    for (std::uint32_t m = cmmFirstModule(activeOnly); m != 0; m = cmmNextModule(m, activeOnly))
        for (std::uint32_t i = 0; cmmModuleAliasName(m, i, alias, sizeof alias); ++i)
            if (std::strcmp(alias, name) == 0) return m;
    return 0;
}

// A set shows up once in lists, through the member named first. A set member whose own or first
// member name cannot be read stays hidden.
bool cmmModuleIsVisible(std::uint32_t handle) {
    if (cmmModuleMemberCount(handle) == 0) return true;
    char first[128], own[128];
    return cmmModuleMemberName(handle, 0, first, sizeof first) && cmmModuleName(handle, own, sizeof own) &&
           std::strcmp(first, own) == 0;
}

std::uint32_t cmmModuleSetSize(std::uint32_t handle) {
    auto sizeOf = [](std::uint32_t module) {
        std::uint32_t code = 0, data = 0;
        if (!cmmRecordBytes(module, &code)) return 0u;
        // The 8 bytes taken off are the data record's tag and module number slot, so code 1000 and
        // data 508 give 1500. Without a usable data record the code size stands alone.
        return cmmRecordBytes(namedRecord(module, 28), &data) && data >= 8 ? code + data - 8 : code;
    };
    const std::uint32_t members = cmmModuleMemberCount(handle);
    if (members == 0) return sizeOf(handle);
    std::uint32_t total = 0;
    char name[128];
    // Members that are not installed or not active add nothing to the total.
    for (std::uint32_t i = 0; i < members; ++i)
        if (cmmModuleMemberName(handle, i, name, sizeof name))
            if (const std::uint32_t m = cmmFindModuleByName(name, true)) total += sizeOf(m);
    return total;
}

bool cmmModuleEntryWords(std::uint32_t handle, std::uint32_t entry, std::uint16_t words[3]) {
    std::uint32_t dataSize = 0;
    const std::uint8_t* data = cmmRecordBytes(namedRecord(handle, 28), &dataSize);
    if (!data || dataSize < 8 + 0x34 || entry > 1) return false;
    // Two 6-byte records at 0x28 and 0x2E end exactly at 0x34, where the offset table starts. That
    // is why entry may be at most 1 and why the size test above covers both.
    const std::uint8_t* record = data + 8 + 0x28 + 6 * entry;
    for (int i = 0; i < 3; ++i) words[i] = static_cast<std::uint16_t>(rdU16(record + 2 * i));
    return true;
}

// Compares exactly, case included, and returns the first match in database order. Modules whose
// name cannot be read are passed over.
std::uint32_t cmmFindModuleByName(const char* name, bool activeOnly) {
    if (!name) return 0;
    char own[128];
    for (std::uint32_t h = cmmFirstModule(activeOnly); h != 0; h = cmmNextModule(h, activeOnly))
        if (cmmModuleName(h, own, sizeof own) && std::strcmp(own, name) == 0) return h;
    return 0;
}

} // namespace tarnel::jvm
