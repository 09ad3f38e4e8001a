// CodeStore: the installed code modules as the start-up and the module
// lookup see them: the code records of "VMByteCode" in database order, each
// naming its data record (word 28) and module-info record (word 32).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel::jvm {

inline constexpr std::uint32_t kModuleInfoTag = 0xFFFFDA7B;
inline constexpr std::uint32_t kModuleDataTag = 0xFFFFDA7A;
inline constexpr std::uint32_t kModuleActive = 1u << 2;

// Enumeration over "VMByteCode"; with activeOnly, modules whose info flags
// lack the active bit are passed over. 0 at the end.
std::uint32_t cmmFirstModule(bool activeOnly);
std::uint32_t cmmNextModule(std::uint32_t handle, bool activeOnly);
// The module-info flags (0 when the module has no info record).
std::uint32_t cmmModuleFlags(std::uint32_t handle);
// Copies the module's own name (at most 127 characters); false when it has
// no data record or the name does not lie inside it.
bool cmmModuleName(std::uint32_t handle, char* buffer, std::uint32_t size);
// The name of module slot `slot` (0: the module itself), on the same terms;
// false beyond the module's slots.
bool cmmModuleSlotName(std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size);
// The module's own version text, on the same terms.
bool cmmModuleVersion(std::uint32_t handle, char* buffer, std::uint32_t size);
// The version text of module slot `slot`, on the same terms.
bool cmmModuleSlotVersion(std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size);
// The sibling set's member names: their count (0: the module belongs to no
// set), and the index-th name on the terms of cmmModuleName.
std::uint32_t cmmModuleMemberCount(std::uint32_t handle);
bool cmmModuleMemberName(std::uint32_t handle, std::uint32_t index, char* buffer, std::uint32_t size);
// The module's alias names (layout version 2 and up): their count and the
// index-th name on the terms of cmmModuleName.
std::uint32_t cmmModuleAliasCount(std::uint32_t handle);
bool cmmModuleAliasName(std::uint32_t handle, std::uint32_t index, char* buffer, std::uint32_t size);
// Whether module lists show the module: it belongs to no set or is the
// set's primary member (the first member name is its own).
bool cmmModuleIsVisible(std::uint32_t handle);
// Code record size + data record size - 8 of the module, or summed over the
// active modules its set's member names find.
std::uint32_t cmmModuleSetSize(std::uint32_t handle);
// The three words of entry-point record 0 or 1 of the data section (offset
// 0x28); false when there is no such record or it cannot be read.
bool cmmModuleEntryWords(std::uint32_t handle, std::uint32_t entry, std::uint16_t words[3]);
std::uint32_t cmmFindModuleByName(const char* name, bool activeOnly);
// The first module (in database order) that declares `name` as one of its
// aliases; 0 when none does.
std::uint32_t cmmFindModuleByAlias(const char* name, bool activeOnly);
// A named attribute of the module's data section. The attribute table lies
// between the section offsets at 6 and 8: 6-byte entries {u16 name offset
// (a packed name), u16 byte count, u16 offset of the bytes (0 = none)};
// the first entry whose name expands to `name` answers. Its bytes (empty
// for none); nothing when no entry has that name or the table, the name or
// the bytes do not lie inside the section.
std::optional<std::vector<std::uint8_t>> cmmModuleAttribute(std::uint32_t handle, const char* name);
// Entry `index` of a list attribute: entries {u16 big-endian length, bytes}
// back to back; nothing past its end or for an entry cut short.
std::optional<std::vector<std::uint8_t>> cmmAttributeEntry(const std::vector<std::uint8_t>& list, std::uint32_t index);

// A flash record's bytes and size through the file system's point table;
// null when the record does not exist.
const std::uint8_t* cmmRecordBytes(std::uint32_t handle, std::uint32_t* size);

// The u32 at `offset` of a record (a code record names its data record at 28
// and its module-info record at 32); 0 when it reads all ones or lies outside.
std::uint32_t cmmRecordWord(std::uint32_t handle, std::uint32_t offset);

} // namespace tarnel::jvm
