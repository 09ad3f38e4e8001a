// The branding sector: a carrier's branding data in a flash region of its
// own (table entry type 12), behind a 4-byte cookie that tells an erased
// sector (0xFFFFFFFF), a write in progress (0x8A8BFFFF) and a complete one
// (0x8A8B8C8D) apart.
//
// A write at offset 0 erases the region and sets the in-progress cookie;
// later pieces program further bytes; the commit programs the complete
// cookie over it, which clears only bits of its low half. The data counts
// only in the complete state. At start-up an erased sector is committed
// as an empty branding, an interrupted write is erased, and a complete
// cookie whose own programming was cut short (its bits are a superset of
// the complete value) is finished.
//
// Without a sector address (no table entry) every operation answers 0 or
// null. The branding data is read for the format tag (0xBC000001, offset 0)
// and the vendor id (u16 at offset 12) only when the region holds them.
#pragma once

#include <cstdint>

namespace tarnel::branding_sector {

inline constexpr std::uint32_t ErasedCookie = 0xFFFFFFFF;
inline constexpr std::uint32_t InProgressCookie = 0x8A8BFFFF;
inline constexpr std::uint32_t CompleteCookie = 0x8A8B8C8D;
inline constexpr std::uint32_t FormatTag = 0xBC000001;

void initialise();
void* dataPointer();
std::uint32_t maxDataSize();
std::uint32_t write(const void* data, std::uint32_t size, std::uint32_t offset);
std::uint32_t finalize();
std::uint32_t erase();
std::uint32_t isCarrierBranded();
std::uint32_t getVendorId(std::uint16_t* vendor);

} // namespace tarnel::branding_sector
