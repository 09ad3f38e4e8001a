// What the flash stores of the device OS share: reading flash in place at
// a 32-bit flash address (through the device arena's checked conversion),
// the memory configuration table through its export, and the device OS's
// two ways of reporting a broken state.
//
// Flash is read by plain memory reads; it changes only through FlashWrite
// (clearing bits) and FlashErase (whole sectors to 0xFF).
#pragma once

#include "api/Exports.h"
#include "platform/DeviceArena.h"
#include "storage/MemCfgTable.h"

#include <cstdint>
#include <cstring>

namespace tarnel::device_os {

inline std::uint8_t* flashBytes(std::uint32_t address) {
    return static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(address));
}

inline std::uint32_t flashAddress(const void* pointer) {
    return platform::DeviceArena::global().toDevice(pointer);
}

// Little-endian words of flash (the host is little-endian too).
inline std::uint32_t readWord(std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, flashBytes(address), sizeof value);
    return value;
}

inline std::uint16_t readHalf(std::uint32_t address) {
    std::uint16_t value = 0;
    std::memcpy(&value, flashBytes(address), sizeof value);
    return value;
}

// The table entry of `type` after `previous` (null: the first), or null.
inline const MemCfgTableEntry* tableEntry(std::uint32_t type, const MemCfgTableEntry* previous = nullptr) {
    return static_cast<const MemCfgTableEntry*>(MCT_GetNextEntry(type, const_cast<MemCfgTableEntry*>(previous)));
}

// FlashWrite of `length` bytes from `data` at `address`; true on success.
inline bool programFlash(std::uint32_t address, const void* data, std::uint32_t length) {
    return FlashWrite(address, const_cast<void*>(data), static_cast<std::int32_t>(length)) == 0;
}

inline bool programWord(std::uint32_t address, std::uint32_t value) {
    return programFlash(address, &value, sizeof value);
}

// A failed internal check: the level-2 log line and the catastrophic
// assertion, both with the source path and line.
void fatal(const char* source, int line, const char* text);

// An unrecoverable state of a device service, with its failure code;
// ignorable, so the caller goes on as if the operation had failed.
void failure(const char* text, int code);

} // namespace tarnel::device_os
