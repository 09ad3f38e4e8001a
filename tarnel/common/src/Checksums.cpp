// The device OS's checksum words, its SHA-1 digest and its fixed device
// value. A checksum length is the low 16 bits of its argument.
#include "DebugPrintf.h"

#include "kernel/ProcessorScope.h"

#include <cryptopp/sha.h>

#include <cstring>

namespace {

// The device value: four words of our own choosing, the same in every run.
// It is a fixed constant, never a key or a source of entropy.
constexpr std::uint8_t kDeviceValue[16] = {0x5A, 0x45, 0x50, 0x48, 0x52, 0x41, 0x2D, 0x44,
                                           0x45, 0x56, 0x49, 0x43, 0x45, 0x2D, 0x30, 0x31};

std::uint32_t readWord(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// The ones' complement sum of the 32-bit little-endian words of the data,
// the slot's old value entering as its complement when the slot lies inside
// the data (so a block verifies after its checksum is written into it).
std::uint32_t checksumDword(const void* data, std::uint16_t length, const std::uint32_t* slot) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto* slotBytes = reinterpret_cast<const std::uint8_t*>(slot);
    bool slotInside = slotBytes >= bytes && slotBytes < bytes + length;
    std::uint32_t sum = ~(slotInside ? *slot : 0u);
    std::uint32_t carries = 0;
    auto add = [&](std::uint32_t word) {
        if (word > ~sum) {
            ++carries;
        }
        sum += word;
    };
    std::size_t words = length / 4;
    for (std::size_t i = 0; i < words; ++i) {
        add(readWord(bytes + 4 * i));
    }
    std::uint32_t tail = 0;
    for (std::size_t i = 0; i < length % 4u; ++i) {
        tail |= std::uint32_t{bytes[4 * words + i]} << (8 * i);
    }
    add(tail);
    while (carries != 0) {
        std::uint32_t next = carries > ~sum ? 1 : 0;
        sum += carries;
        carries = next;
    }
    return ~sum;
}

} // namespace

// The record store's checksum word is always 0 (its records carry 0 there).
TARNEL_EXPORT std::uint16_t WriteChecksumWord(const void* data, std::uint16_t /*length*/, std::uint16_t* slot) {
    tarnel::ProcessorScope processor;
    if (data == nullptr || slot == nullptr) {
        return 0;
    }
    *slot = 0;
    return 0;
}

TARNEL_EXPORT std::uint32_t VerifyChecksumWord(const void* data, std::uint16_t /*length*/,
                                               const std::uint16_t* slot) {
    tarnel::ProcessorScope processor;
    if (data == nullptr || slot == nullptr || reinterpret_cast<std::uintptr_t>(data) % 2 != 0) {
        return 0;
    }
    return *slot == 0 ? 1 : 0;
}

TARNEL_EXPORT std::uint32_t WriteChecksumDword(const void* data, std::uint16_t length, std::uint32_t* slot) {
    tarnel::ProcessorScope processor;
    if (data == nullptr || slot == nullptr) {
        return 0;
    }
    std::uint32_t checksum = checksumDword(data, length, slot);
    *slot = checksum;
    return checksum;
}

TARNEL_EXPORT std::uint32_t VerifyChecksumDword(const void* data, std::uint16_t length, const std::uint32_t* slot) {
    tarnel::ProcessorScope processor;
    if (data == nullptr || slot == nullptr || reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        return 0;
    }
    return checksumDword(data, length, slot) == *slot ? 1 : 0;
}

TARNEL_EXPORT std::uint32_t KovSHA1Hash(const void* data, std::int32_t length, std::uint8_t* out) {
    tarnel::ProcessorScope processor;
    if (data == nullptr || length < 0 || out == nullptr) {
        return 0;
    }
    CryptoPP::SHA1 digest;
    digest.CalculateDigest(out, static_cast<const CryptoPP::byte*>(data), static_cast<std::size_t>(length));
    return 1;
}

TARNEL_EXPORT void KovGetDeviceRandomNumber(void* buffer) {
    tarnel::ProcessorScope processor;
    if (buffer != nullptr) {
        std::memcpy(buffer, kDeviceValue, sizeof kDeviceValue);
    }
}
