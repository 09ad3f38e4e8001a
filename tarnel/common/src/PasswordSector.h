// The password sector: the device password's hash and its counters in one
// flash sector (table entry type 10).
//
// Layout (little-endian): magic 0xF81A91C2 at 0, the 20-byte hash at 4
// (bytes 4..35 all 0xFF: no password), the failure word at 36 (wrong
// entries = its zero bits from bit 0), the head-in-sand flag at 40, the
// software parts list at 44..303, reserved words, the authentication
// failure word at 312 (failures left = its one bits from bit 0), the
// challenge counter at 316, size 852 at 320, version 3 at 324, load state
// at 328 and the backup table's offset, length and bytes from 332 on.
//
// Counters change by clearing bits in place; everything else by a rewrite:
// erase, bytes 2..851, then bytes 0..1 (the magic's low half), so the
// sector is valid only once the rewrite is complete. The sector has one
// copy: a rewrite cut before its last write leaves no valid sector, and
// the next start-up initialises a new one. A magic whose low half was cut
// short while everything else was written is finished at start-up.
//
// Hashes are compared in constant time and a mismatch is logged without
// hash bytes. The stored size is honoured only up to the region's size. A
// seed is kept to the counter's 27 bits, so that it never reads as
// "unseeded" and the challenge (counter x 32 + failures left) never wraps.
#pragma once

#include <cstdint>

namespace tarnel::password_sector {

inline constexpr std::uint32_t Magic = 0xF81A91C2;
inline constexpr std::uint32_t SectorSize = 852;
inline constexpr std::uint32_t HashSize = 20;

void initialise();
std::uint32_t setPassword(const void* oldHash, const void* newHash);
std::uint32_t verifyPassword(const void* hash);
std::uint32_t getPasswordFailureCount();
std::uint32_t resetPassword();
void setAuthenticationSeed(std::uint32_t seed);
void incrementPasswordFailureCount();
void incrementAuthFailureCount();
std::uint32_t getPasswordHash(void* buffer);
std::uint32_t getAuthFailuresLeft();
std::uint32_t getAuthChallenge();
void wipeFileSystem();
std::uint32_t backupMCTExists();
std::uint32_t clearBackupMCTifPossible();

// What WipeFileSystem asks of the record file system after erasing it
// (rebuilding its tables); nothing until the file system sets it.
void setFilesystemWipedHook(void (*hook)());

// The software parts list of the sector (bytes 44..303): its count word,
// then 16-byte entries. Empty without a valid sector or with a count of
// 0xFFFFFFFF (never written); the count is clamped to the list's 16.
inline constexpr std::uint32_t PartsListSize = 16;
inline constexpr std::uint32_t PartEntrySize = 16;
std::uint32_t partsCount();
// Entry `index` (below partsCount()) into `text` as 16 bytes and a zero.
bool partEntry(std::uint32_t index, char (&text)[PartEntrySize + 1]);

} // namespace tarnel::password_sector
