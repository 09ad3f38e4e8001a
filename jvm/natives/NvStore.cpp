/*
 * Finds and changes tagged items in one checksummed block that the application store holds.
 * Readers parse the block anew on each call and return addresses inside the store's own memory, so
 * the temporary item lists may go while the data stays. Writers end in rewrite, which builds a
 * complete new block in a vector and hands it over, so the old items are copied before the store
 * replaces them. Lookups take the first item with a tag.
 */
#include "jvm/natives/NvStore.h"

#include "jvm/crypto/Checksums.h"
#include "platform/ByteReader.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace tarnel::jvm {

namespace {

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t padded(std::uint32_t n) { return (n + 3) & ~3u; }
// Starts from all ones and inverts the result, the usual CRC-32 form. rewrite and nvsRegionItems
// both call it, so the seal and its check agree.
std::uint32_t itemsCrc(const std::uint8_t* items, std::uint32_t length) {
    return ~crc32Update(0xFFFFFFFFu, items, static_cast<std::int32_t>(length));
}

std::vector<NvItem> storeItems() {
    const auto* region = static_cast<const std::uint8_t*>(AppStoreGetDataPtr());
    return region ? nvsRegionItems(region, AppStoreGetMaxDataSize()) : std::vector<NvItem>{};
}

// The resize supplies the zero padding, while the length field keeps the unpadded size: 5 data
// bytes take 4 + 8 = 12 bytes and record 5.
void appendItem(std::vector<std::uint8_t>& out, std::uint16_t tag, const void* data, std::uint32_t length) {
    const std::size_t at = out.size();
    out.resize(at + 4 + padded(length), 0);
    out[at] = static_cast<std::uint8_t>(tag);
    out[at + 1] = static_cast<std::uint8_t>(tag >> 8);
    out[at + 2] = static_cast<std::uint8_t>(length);
    out[at + 3] = static_cast<std::uint8_t>(length >> 8);
    if (length) std::memcpy(out.data() + at + 4, data, length);
}

// Rebuilds the region: the new item first (when given), then every item
// whose tag is not dropped; seals it and hands it to the application store.
bool rewrite(const std::uint16_t* newTag, const void* data, std::uint32_t length,
             std::initializer_list<std::uint16_t> dropped) {
    std::vector<std::uint8_t> region(kNvHeaderBytes, 0);
    if (newTag) appendItem(region, *newTag, data, length);
    // Old items with the new tag are left out, duplicates included, so a replaced value occurs
    // once. A store that reads as empty adds nothing here, and the block starts afresh.
    for (const NvItem& item : storeItems())
        if ((!newTag || item.tag != *newTag) && std::find(dropped.begin(), dropped.end(), item.tag) == dropped.end())
            appendItem(region, item.tag, item.data, item.length);
    const auto itemsLength = static_cast<std::uint32_t>(region.size()) - kNvHeaderBytes;
    put32(region, 0, kNvRegionMagic);
    put32(region, 4, itemsLength);
    put32(region, 8, itemsCrc(region.data() + kNvHeaderBytes, itemsLength));
    if (region.size() > AppStoreGetMaxDataSize()) return false;
    return AppStoreWrite(region.data(), static_cast<std::uint32_t>(region.size())) != 0;
}

const NvItem* findItem(const std::vector<NvItem>& items, std::uint16_t tag) {
    for (const NvItem& item : items)
        if (item.tag == tag) return &item;
    return nullptr;
}

} // namespace

std::vector<NvItem> nvsParseItems(const std::uint8_t* bytes, std::uint32_t length) {
    std::vector<NvItem> items;
    const platform::ByteReader reader(bytes, length);
    for (std::uint32_t at = 0; at + 4 <= length;) {
        const std::uint16_t tag = reader.u16At(at).value_or(0);
        const std::uint16_t size = reader.u16At(at + 2).value_or(0);
        // The bound is the unpadded size, so a last item may lack its padding: 9 bytes holding a
        // 5-byte item pass here (5 <= 9 - 4), and the step of 12 then ends the loop.
        if (size > length - at - 4) break;
        items.push_back({tag, bytes + at + 4, size});
        const std::uint32_t step = 4 + padded(size);
        if (step > length - at) break;
        at += step;
    }
    return items;
}

std::vector<NvItem> nvsRegionItems(const std::uint8_t* region, std::uint32_t size) {
    const platform::ByteReader header(region, size);
    // The size test comes first, so the header reads below have their 12 bytes and size -
    // kNvHeaderBytes cannot wrap.
    if (size < kNvHeaderBytes || header.u32At(0) != kNvRegionMagic) return {};
    const std::uint32_t length = *header.u32At(4);
    if (length > size - kNvHeaderBytes) return {};
    const std::uint8_t* items = region + kNvHeaderBytes;
    if (itemsCrc(items, length) != header.u32At(8)) return {};
    return nvsParseItems(items, length);
}

const std::uint8_t* nvsReadItem(std::uint16_t item, std::uint32_t* length) {
    const std::vector<NvItem> items = storeItems();
    const NvItem* found = findItem(items, item);
    if (length) *length = found ? found->length : 0;
    // An item of length 0 still has an address, so presence shows in the pointer and not in the
    // length.
    return found ? found->data : nullptr;
}

bool nvsReadInt(std::uint16_t item, std::uint32_t* value) {
    std::uint32_t length = 0;
    const std::uint8_t* data = nvsReadItem(item, &length);
    if (!data || length != 4) return false;
    *value = *platform::ByteReader(data, length).u32At(0);
    return true;
}

bool nvsWriteItem(std::uint16_t item, const void* data, std::uint32_t length) {
    // The stored length field has 16 bits. Null data is accepted with length 0, which writes an
    // empty item.
    if (length > 0xFFFF || (length && !data)) return false;
    return rewrite(&item, data, length, {});
}

bool nvsWriteInt(std::uint16_t item, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return nvsWriteItem(item, bytes, 4);
}

bool nvsDeleteItem(std::uint16_t item) {
    // An absent item counts as deleted and costs no store write.
    if (!nvsReadItem(item, nullptr)) return true;
    return rewrite(nullptr, nullptr, 0, {item});
}

bool nvsWipeItems() { return rewrite(nullptr, nullptr, 0, {10, 8, 17, 18, 19, 20, 23, 24, 15, 16, 22, 5}); }

const std::uint8_t* nvsFindPolicyEntry(std::uint16_t outer, std::uint16_t inner, std::uint32_t* length) {
    std::uint32_t policyLength = 0;
    const std::uint8_t* policy = nvsReadItem(kNvItemPolicy, &policyLength);
    if (length) *length = 0;
    if (!policy) return nullptr;
    const std::vector<NvItem> outerItems = nvsParseItems(policy, policyLength);
    const NvItem* o = findItem(outerItems, outer);
    if (!o) return nullptr;
    const std::vector<NvItem> innerItems = nvsParseItems(o->data, o->length);
    const NvItem* i = findItem(innerItems, inner);
    if (!i) return nullptr;
    if (length) *length = i->length;
    return i->data;
}

bool nvsHasPolicyItem() { return nvsReadItem(kNvItemPolicy, nullptr) != nullptr; }

} // namespace tarnel::jvm
