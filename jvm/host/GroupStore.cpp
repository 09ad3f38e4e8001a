/*
 * Builds module-group records in flash and files them under their names. A new record's handle
 * stays in a pending set while its payload is written piece by piece; the commit then checks the
 * contents, removes a stored group of the same name and moves the record into the database.
 * Lookups walk that database record by record and compare names, so they do not consult the
 * pending set.
 */
#include "jvm/host/GroupStore.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"

#include <cstring>
#include <set>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNameOffset = 12;
std::set<std::uint32_t> gPending;  // created and not yet filed

const HostInterface& host() { return *JvmHostTable(); }

// The group's name at payload offset 12, when it ends inside the payload.
bool groupName(const std::uint8_t* payload, std::uint32_t size, std::string* name) {
    // A 12-byte payload passes the commit's size check but has no room for a name, so it fails
    // here. With 16 bytes the name can have three characters and its ending zero.
    if (size <= kNameOffset) return false;
    const void* end = std::memchr(payload + kNameOffset, 0, size - kNameOffset);
    if (!end) return false;
    name->assign(reinterpret_cast<const char*>(payload + kNameOffset),
                 static_cast<const std::uint8_t*>(end) - (payload + kNameOffset));
    return true;
}

} // namespace

std::uint32_t cmgCreateGroup(std::uint32_t size) {
    if (size == 0 || size > host().maxNewRecordSize()) return 0;
    // Four bytes hold the tag and the payload is rounded up: a size of 13 asks for 4 + 16 = 20
    // bytes.
    const std::uint32_t record = host().addRecord(4 + ((size + 3) & ~3u));
    if (record == 0) return 0;
    std::uint8_t tag[4];
    wrU32(tag, kGroupTag);
    // The tag must be in place before any payload write, because cmgGroupPayload returns null for
    // a record without it.
    host().andRecord(tag, record, 0, sizeof tag);
    gPending.insert(record);
    return record;
}

bool cmgWriteGroup(std::uint32_t group, const void* bytes, std::uint32_t offset, std::uint32_t length) {
    std::uint32_t size = 0;
    if (!gPending.count(group) || !bytes || !cmgGroupPayload(group, &size)) return false;
    // Comparing the length with size - offset avoids a sum that could wrap: with size 16 and
    // offset 12, at most 4 bytes are accepted.
    if (offset > size || length > size - offset) return false;
    host().andRecord(bytes, group, 4 + offset, length);
    return true;
}

bool cmgCommitGroup(std::uint32_t group) {
    std::uint32_t size = 0;
    const std::uint8_t* payload = gPending.count(group) ? cmgGroupPayload(group, &size) : nullptr;
    if (!payload) return false;
    // The size test comes first so that the cookie and checksum fields can be read and size -
    // kNameOffset below cannot wrap.
    if (size < kNameOffset || rdU32(payload) != kGroupCookie) {
        JvmPrintf(true, "CMG:invalid cookie\n");
        return false;
    }
    const std::uint32_t crc =
        crc32Update(0xFFFFFFFF, payload + kNameOffset, static_cast<std::int32_t>(size - kNameOffset));
    if (crc != rdU32(payload + 4)) {
        JvmPrintf(true, "CMG:invalid CRC\n");
        return false;
    }
    // The name is what groups are found by: it must end inside the record.
    std::string name;
    if (!groupName(payload, size, &name)) {
        JvmPrintf(true, "CMG:invalid name\n");
        return false;
    }
    // The old group goes only after every check has passed, so a rejected commit leaves it stored.
    // Searching before the new record is filed also keeps the search from returning the new one.
    if (const std::uint32_t old = cmgFindGroup(name)) cmgDeleteGroup(old);
    // From here on cmgWriteGroup refuses this handle and cmgFreeGroup ignores it.
    gPending.erase(group);
    host().addOrphan(host().moduleGroupsDb(), group);
    return true;
}

void cmgFreeGroup(std::uint32_t group) {
    // Erasing reports whether the handle was pending, so a filed group or a second call frees
    // nothing.
    if (gPending.erase(group)) host().freeRecord(group);
}

void cmgForgetPending() { gPending.clear(); }

std::uint32_t cmgFirstGroup() {
    const std::uint32_t db = host().moduleGroupsDb();
    return db ? host().firstRecord(db) : 0;
}

std::uint32_t cmgNextGroup(std::uint32_t group) { return host().nextRecord(host().moduleGroupsDb(), group); }

bool cmgIsGroup(std::uint32_t handle) {
    if (handle == 0) return false;
    for (std::uint32_t g = cmgFirstGroup(); g != 0; g = cmgNextGroup(g))
        if (g == handle) return true;
    return false;
}

std::uint32_t cmgFindGroup(const std::string& name) {
    for (std::uint32_t g = cmgFirstGroup(); g != 0; g = cmgNextGroup(g)) {
        std::uint32_t size = 0;
        const std::uint8_t* payload = cmgGroupPayload(g, &size);
        std::string stored;
        if (payload && groupName(payload, size, &stored) && stored == name) return g;
    }
    return 0;
}

const std::uint8_t* cmgGroupPayload(std::uint32_t group, std::uint32_t* size) {
    std::uint32_t recordSize = 0;
    const std::uint8_t* record = group ? cmmRecordBytes(group, &recordSize) : nullptr;
    if (!record || recordSize < 4 || rdU32(record) != kGroupTag) return nullptr;
    *size = recordSize - 4;
    return record + 4;
}

bool cmgDeleteGroup(std::uint32_t group) {
    if (!cmgIsGroup(group)) return false;
    host().deleteRecord(host().moduleGroupsDb(), group);
    return true;
}

} // namespace tarnel::jvm
