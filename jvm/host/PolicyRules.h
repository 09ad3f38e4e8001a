// PolicyRules: the device owner's rules for code modules, a binary blob kept
// as entry 25 inside entry 24 of the policy NV item.
//
// The blob is big-endian: a byte not read, u16 string count and strings
// {u16 length, UTF-8 bytes} holding ";"-separated names, then the global
// permission bits {u32 length, bytes} and list entries {u8 count; {u8 list
// type, u16 string index}...}, then u16 module records {20-byte module hash,
// permission bits, list entries}. A module record whose hash matches replaces
// the global bits and lists. Permission bit b lies in byte b / 8 under mask
// 0x80 >> (b % 8); a bit beyond its set's length reads as clear.
//
// Lookups answer 0, 1 or 2, or 5 when a read runs past the blob. Without an
// item (3), without the rules entry (4) or with a blob of 10 bytes or less
// (5), bit and name-list lookups answer from a default bit set.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

enum class PolicyMode : std::uint32_t { Bit = 0, NameList = 1, GetList = 2 };

inline constexpr std::uint32_t kPolicyNoItem = 3, kPolicyNoRules = 4, kPolicyMalformed = 5;

// Where the blob came from: its bytes, or why there are none (3 or 4).
struct PolicySource {
    const std::uint8_t* blob = nullptr;
    std::uint32_t length = 0;
    std::uint32_t missing = 0;  // 0: the blob is at hand
};

struct PolicyAnswer {
    std::uint32_t result = 0;
    // GetList: the raw bytes of the list string, none for a null answer.
    std::optional<std::vector<std::uint8_t>> list;
};

// One lookup; `x` is the permission bit (Bit) or the list type.
PolicyAnswer policyLookup(const PolicySource& source, const std::uint8_t* hash, PolicyMode mode, std::uint32_t x,
                          std::u16string_view name);

// The rules as the device holds them now.
PolicySource JvmPolicySource();
// 0 when the module's permission bit is set.
std::uint32_t JvmPolicyBit(const std::uint8_t* hash, std::uint32_t bit);
bool JvmPolicyForbidsDeletion(const std::uint8_t* hash);

} // namespace tarnel::jvm
