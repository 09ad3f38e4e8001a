// Checksums: the table-driven cyclic redundancy checks of the VM library.
//
// Each function only advances a register: the caller picks the start value
// and any final step (several stored formats rest on these conventions).
// CRC-32 is the reflected 0xEDB88320 code (IEEE 802.3, zlib); CRC-16 the
// reflected CCITT code 0x8408 (X.25, Kermit); CRC-24 the OpenPGP code with
// its three register bytes kept lowest first. The tables are built at compile
// time; CRC-32 folds long data by carry-less multiplication where the
// processor has it.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

std::uint32_t crc32UpdateByte(std::uint32_t reg, std::uint8_t byte);
// A length of 0 or less leaves the register unchanged.
std::uint32_t crc32Update(std::uint32_t reg, const void* data, std::int32_t length);
// The same code by tables alone, sixteen bytes a step: what `crc32Update`
// runs on processors without carry-less multiplication (and on short data).
std::uint32_t crc32UpdatePortable(std::uint32_t reg, const void* data, std::int32_t length);

std::uint16_t crc16UpdateByte(std::uint32_t reg, std::uint8_t byte);
std::uint16_t crc16Update(std::uint32_t reg, const void* data, std::int32_t length);

std::uint32_t crc24UpdateByte(std::uint32_t reg, std::uint8_t byte);
std::uint32_t crc24Update(std::uint32_t reg, const void* data, std::int32_t length);

} // namespace tarnel::jvm
