// GroupStore: the module-group records in "ModuleGroups".
//
// A stored group is a record of tag 0xFFFFC6A1 followed by the group record:
// cookie 0x7AD276AB, the CRC-32 register (from all ones, no final
// complement) over the bytes from offset 12 to the end, padding included,
// flags, the group's name (zero-ended) and its entries. A group is created
// unfiled, written, then committed: checked and filed, replacing a stored
// group of the same name. A group's handle is its record's handle.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel::jvm {

inline constexpr std::uint32_t kGroupTag = 0xFFFFC6A1;
inline constexpr std::uint32_t kGroupCookie = 0x7AD276AB;

// An unfiled group record for a payload of `size` bytes (rounded up to a
// multiple of 4); 0 when flash is short.
std::uint32_t cmgCreateGroup(std::uint32_t size);
// Writes into the payload of a group made by cmgCreateGroup; false for any
// other handle or bytes outside the payload.
bool cmgWriteGroup(std::uint32_t group, const void* bytes, std::uint32_t offset, std::uint32_t length);
// Checks the cookie, the CRC and the name and files the group; false
// (printed, the group stays unfiled) when a check fails.
bool cmgCommitGroup(std::uint32_t group);
// Frees a group that was created and not filed.
void cmgFreeGroup(std::uint32_t group);
// Forgets the groups created and not filed (a new session of the library).
void cmgForgetPending();

// Stored groups in database order; 0 at the end.
std::uint32_t cmgFirstGroup();
std::uint32_t cmgNextGroup(std::uint32_t group);
bool cmgIsGroup(std::uint32_t handle);
std::uint32_t cmgFindGroup(const std::string& name);
// The payload (the record without its tag) and its size; null when the
// handle is not a stored or created group.
const std::uint8_t* cmgGroupPayload(std::uint32_t group, std::uint32_t* size);
// Deletes a stored group; false when the handle is none.
bool cmgDeleteGroup(std::uint32_t group);

} // namespace tarnel::jvm
