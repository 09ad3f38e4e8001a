// NvStore: the device's non-volatile items, kept in the application store's
// data block (AppStoreGetDataPtr / AppStoreWrite).
//
// Region layout, little-endian: a 12-byte header {u32 magic, u32 items
// length, u32 CRC-32 of the items}, then the items back to back, each
// {u16 tag, u16 data length, data padded to a multiple of 4}. A region whose
// header or checksum does not hold reads as empty. Every write rebuilds the
// whole region (the written item first, then the others as they stood) and
// reseals it; the application store replaces its copy in one step, so a
// write is never half done. Item 4 (the policy item) holds nested items of
// the same form, without a header.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnel::jvm {

inline constexpr std::uint32_t kNvRegionMagic = 0x4E564931;  // "1IVN" in memory
inline constexpr std::uint32_t kNvHeaderBytes = 12;
inline constexpr std::uint32_t kNvItemSecurity = 1, kNvItemCodeChecksum = 2, kNvItemPolicy = 4,
                               kNvItemPasswordFailures = 9;

// One item of a region or of a nested list.
struct NvItem {
    std::uint16_t tag;
    const std::uint8_t* data;
    std::uint16_t length;
};
// The items of `bytes` (a list of {tag, length, data padded to 4}) up to the
// first that does not fit inside `length`.
std::vector<NvItem> nvsParseItems(const std::uint8_t* bytes, std::uint32_t length);
// The items of a whole region; none when its header or checksum does not hold.
std::vector<NvItem> nvsRegionItems(const std::uint8_t* region, std::uint32_t size);

// The item's data in the store and its length; null when absent. The
// address holds until the next write.
const std::uint8_t* nvsReadItem(std::uint16_t item, std::uint32_t* length);
// True with the value when the item exists and is 4 bytes long.
bool nvsReadInt(std::uint16_t item, std::uint32_t* value);
// Writes (adds or replaces) an item; false when the region would not fit
// the store or the store refused the write.
bool nvsWriteItem(std::uint16_t item, const void* data, std::uint32_t length);
bool nvsWriteInt(std::uint16_t item, std::uint32_t value);
bool nvsDeleteItem(std::uint16_t item);
// Deletes the items that the device wipe removes (10, 8, 17, 18, 19, 20,
// 23, 24, 15, 16, 22 and 5) in one write.
bool nvsWipeItems();
// The entry `inner` inside the entry `outer` inside the policy item; null
// when the item or either entry is absent.
const std::uint8_t* nvsFindPolicyEntry(std::uint16_t outer, std::uint16_t inner, std::uint32_t* length);
bool nvsHasPolicyItem();

} // namespace tarnel::jvm
