// FlashPasses: objects between RAM and flash.
//
// RAM is the scarce store: when it runs short whole RAM chunks are written
// to flash records (RR flushes them all, up to 409600 bytes a pass; ROR the
// oldest), their objects staying behind their handles as storage kind 0x40.
// A flushed object is read in place and copied back into RAM on its first
// write (copy-on-write, in vmMakeWritable). Flash chunks whose objects died
// in part are repacked into fresh records (RSF), and the host is asked to
// erase the sectors that freed records left behind (CSF).
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kFlushBytesPerPass = 409600;
inline constexpr std::uint32_t kRestoreFlashFloor = 0xC000;
inline constexpr std::uint32_t kFlashChunkBytes = 10240;

// Flash is short when the free records or free bytes fall to the reserves
// plus `extra` (records, KB); `halved` compares with half of each.
bool vmFlashIsShort(const VmInstance* vm, std::uint32_t extra, bool halved);

// Writes a RAM chunk into a new flash record (record 0) or the given one.
VmStatus vmWriteChunkToFlash(VmModule* chunk, VmInstance* vm, std::uint32_t record);
VmStatus vmFlushRamChunks(VmInstance* vm);        // RR
VmStatus vmFlushOldestRamChunk(VmInstance* vm);   // ROR
VmStatus vmRestoreFlashChunks(VmInstance* vm, bool all);  // RSF
bool vmCleanFlashSectors(VmInstance* vm);         // CSF
// The flash-written clean-up: no object is new once something went to flash.
void vmClearNewBits(VmInstance* vm);

} // namespace tarnel::jvm
