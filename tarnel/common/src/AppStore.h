// The application store: one block of application data kept twice in the
// application-store region (table entry type 14), so that replacing it
// survives a power cut.
//
// Each store starts with a 12-byte header: cookie 0xB033076A, the counter
// of the write that made it, and the negated store sum (halfwords of the
// header and of the whole data area, erased bytes counted as 0xFF). A write
// goes to the inactive store: erase, data, header without the cookie's low
// half, then that half, so a store cut short is never valid; only then
// does it become the active one. At start-up the valid store is chosen;
// of two valid stores the one with the newer counter wins (serial
// arithmetic, so a wrapped counter still counts as newer), and only equal
// counters reset both (a warning when both were never written, as on a
// new device; a fatal log line otherwise). A cookie whose low half was cut short while
// everything else was written is finished when the store checks out.
#pragma once

#include <cstdint>

namespace tarnel::app_store {

inline constexpr std::uint32_t Cookie = 0xB033076A;
inline constexpr std::uint32_t HeaderSize = 12;

void initAppStoreSystem();
void* getDataPtr();
std::uint32_t getMaxDataSize();
// The address of the new active store's data, or 0.
std::uint32_t write(const void* data, std::uint32_t length);
// 0 or 1, or 255 while the store is not ready.
std::uint8_t activeStore();

} // namespace tarnel::app_store
