// ObjectHeader: object references, handles and the 8-byte object header.
//
// A Java reference (ObjectRef) names a handle (bits 14-31) and a word offset
// (bits 0-13, non-zero only inside read-only object groups). The handle entry
// says where the object's data lies: a chunk index in the high half and a byte
// offset in the low half, whose bit 1 selects chunk table 1 (RAM chunks) over
// chunk table 0 (the flash record pointer table). In front of the data sits
// the header: word 0 = handle << 14 | block size in words; word 1 = class id
// or element count, type code and flag bits. These layouts are also stored in
// flash, so every bit position is fixed. All accessors are one-liners that
// neither allocate nor fail.
#pragma once

#include "jvm/core/DeviceAddress.h"

#include <cstdint>

namespace tarnel::jvm {

using ObjectRef = std::uint32_t;
using ClassRef = std::uint32_t;

inline constexpr ClassRef kNoClass = 0xFFFF00FF;
inline constexpr std::uint32_t kHandleReserved = 0xFFFFFFFF;

// Header word 1 bits.
namespace hdr {
inline constexpr std::uint32_t kWeak = 1u << 20;
inline constexpr std::uint32_t kNoGroup = 1u << 21;  // objects: class flag bit 8; strings: interned
inline constexpr std::uint32_t kUntraced = 1u << 22;
inline constexpr std::uint32_t kReadOnlyGroup = 1u << 23;
inline constexpr std::uint32_t kGroupHead = 1u << 24;
inline constexpr std::uint32_t kPinned = 1u << 25;
inline constexpr std::uint32_t kMethodRecord = 1u << 26;
inline constexpr std::uint32_t kCompactString = 1u << 27;
inline constexpr std::uint32_t kContiguous = 1u << 28;
inline constexpr std::uint32_t kPiece = 1u << 29;
inline constexpr std::uint32_t kArray = 1u << 30;
inline constexpr std::uint32_t kPersistable = 1u << 31;
} // namespace hdr

// Handle state byte bits.
namespace hstate {
inline constexpr std::uint8_t kMarked = 0x01;
inline constexpr std::uint8_t kGrey = 0x02;
inline constexpr std::uint8_t kNew = 0x04;
inline constexpr std::uint8_t kPersistRequested = 0x08;
inline constexpr std::uint8_t kFlashReferenced = 0x10;
inline constexpr std::uint8_t kKindMask = 0x60;
inline constexpr std::uint8_t kKindRam = 0x00;
inline constexpr std::uint8_t kKindModuleConstant = 0x20;
inline constexpr std::uint8_t kKindFlashChunk = 0x40;
inline constexpr std::uint8_t kKindRetired = 0x60;
} // namespace hstate

// Element type codes.
namespace jtype {
inline constexpr std::uint32_t kBoolean = 1, kByte = 2, kChar = 3, kShort = 4, kInt = 5, kLong = 6, kObject = 7,
                               kArray = 8, kNone = 9, kVoid = 10, kFloat = 11, kDouble = 12, kString = 13;
}

struct HandleTable {
    std::uint32_t* ownerProcess = nullptr;
    std::uint32_t* ownerInfo = nullptr;
    std::uint8_t* perHandleBytes = nullptr;
    std::uint32_t* perHandleWords = nullptr;  // retained-size slots of marking
    std::uint32_t count = 0;
    std::uint32_t* entries = nullptr;  // count + 1
    std::uint8_t* states = nullptr;    // count + 1
    std::uint32_t* reuseCounters = nullptr;
};

// --- references and handle entries -------------------------------------------------
constexpr std::uint32_t vmRefHandle(ObjectRef ref) { return ref >> 14; }
constexpr ObjectRef vmMakeRef(std::uint32_t handle, std::uint32_t byteOffset) { return (handle << 14) + byteOffset / 4; }
inline std::uint32_t* vmHandleEntryAt(const HandleTable& t, std::uint32_t handle) { return &t.entries[handle]; }
inline std::uint32_t* vmHandleEntryOfRef(const HandleTable& t, ObjectRef ref) { return &t.entries[vmRefHandle(ref)]; }
constexpr std::uint32_t vmHandleEntryOffset(std::uint32_t entry) { return (entry & 0xFFFF) & 0xFFFD; }
constexpr std::uint32_t vmHandleChunkId(std::uint32_t entry) { return ((entry & 2u) << 30) | (entry >> 16); }
constexpr std::uint32_t vmHandleEntryChunk(std::uint32_t entry) { return vmHandleChunkId(entry); }
constexpr bool vmHandleEntryIsFree(std::uint32_t entry) { return (entry & 1u) != 0; }
// An in-use entry from a chunk id and a byte offset inside the chunk.
constexpr std::uint32_t vmMakeHandleEntry(std::uint32_t chunkId, std::uint32_t offset) {
    return ((chunkId & 0xFFFF) << 16) | (offset & 0xFFFC) | ((chunkId >> 31) << 1);
}
inline std::uint8_t* vmHandleState(const HandleTable& t, std::uint32_t handle) { return &t.states[handle]; }
inline std::uint8_t* vmRefHandleState(const HandleTable& t, ObjectRef ref) { return &t.states[vmRefHandle(ref)]; }
inline std::uint32_t vmHandleCount(const HandleTable& t) { return t.count; }
inline std::uint32_t* vmHandleOwnerInfo(const HandleTable& t) { return t.ownerInfo; }
inline std::uint32_t* vmHandleOwnerProcess(const HandleTable& t) { return t.ownerProcess; }
constexpr bool vmHandleIsMarked(std::uint8_t s) { return (s & hstate::kMarked) != 0; }
inline void vmHandleClearMark(std::uint8_t* s) { *s = static_cast<std::uint8_t>(*s & ~hstate::kMarked); }
constexpr bool vmHandleStateIsKind20(std::uint8_t s) { return (s & hstate::kKindMask) == hstate::kKindModuleConstant; }
constexpr bool vmHandleStateIsKind60(std::uint8_t s) { return (s & hstate::kKindMask) == hstate::kKindRetired; }
inline std::uint32_t vmDerefPointer(const void* address) { return rdU32(address); }
inline std::uint32_t vmDerefInt(const void* address) { return rdU32(address); }

// --- header words --------------------------------------------------------------------
inline std::uint32_t vmHeaderWord0(const std::uint8_t* h) { return rdU32(h); }
inline std::uint32_t vmHeaderWord1(const std::uint8_t* h) { return rdU32(h + 4); }
inline void vmSetHeaderWord1(std::uint8_t* h, std::uint32_t w) { wrU32(h + 4, w); }
inline std::uint64_t vmHeaderBothWords(const std::uint8_t* h) {
    return std::uint64_t{vmHeaderWord0(h)} | (std::uint64_t{vmHeaderWord1(h)} << 32);
}
inline std::uint8_t* vmDataToHeader(std::uint8_t* data) { return data - 8; }
inline std::uint8_t* vmObjectHeaderOf(std::uint8_t* data) { return data - 8; }
inline std::uint8_t* vmObjectData(std::uint8_t* header) { return header + 8; }
inline std::uint32_t vmHeaderHandle(const std::uint8_t* h) { return vmHeaderWord0(h) >> 14; }
inline std::uint32_t vmHeaderBlockBytes(const std::uint8_t* h) { return (vmHeaderWord0(h) & 0x3FFF) * 4; }
inline std::uint32_t vmChunkHandle(const std::uint8_t* record) { return vmHeaderHandle(record + 8); }
inline void vmSetHeaderBlockBytes(std::uint8_t* h, std::uint32_t bytes) {
    wrU32(h, (vmHeaderWord0(h) & ~0x3FFFu) | ((bytes / 4) & 0x3FFF));
}
inline void vmSetHeaderHandle(std::uint8_t* h, std::uint32_t handle) {
    wrU32(h, (vmHeaderWord0(h) & 0x3FFFu) | (handle << 14));
}
inline std::uint32_t vmObjectClassId(const std::uint8_t* h) { return vmHeaderWord1(h) & 0xFFFF; }
inline void vmSetObjectClassId(std::uint8_t* h, std::uint32_t id) {
    vmSetHeaderWord1(h, (vmHeaderWord1(h) & 0xFFFF0000u) | (id & 0xFFFF));
}
inline std::uint32_t vmObjectLength(const std::uint8_t* h) { return vmHeaderWord1(h) & 0x1FFFF; }
inline std::uint32_t vmObjectElementType(const std::uint8_t* h) { return (vmHeaderWord1(h) & 0x1E0000) >> 17; }
inline bool vmHeaderBit(const std::uint8_t* h, std::uint32_t bit) { return (vmHeaderWord1(h) & bit) != 0; }
inline void vmSetHeaderBit(std::uint8_t* h, std::uint32_t bit) { vmSetHeaderWord1(h, vmHeaderWord1(h) | bit); }
inline void vmClearHeaderBit(std::uint8_t* h, std::uint32_t bit) { vmSetHeaderWord1(h, vmHeaderWord1(h) & ~bit); }
inline bool vmObjectIsArray(const std::uint8_t* h) {
    const std::uint32_t w = vmHeaderWord1(h);
    return (w & (hdr::kPiece | hdr::kArray)) != 0 && (w & hdr::kCompactString) == 0;
}
inline bool vmObjectIsString(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kCompactString); }
inline bool vmObjectInReadOnlyGroup(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kReadOnlyGroup); }
inline bool vmObjectIsContiguous(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kContiguous); }
inline bool vmObjectIsArrayPiece(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kPiece); }
inline bool vmObjectIsUntraced(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kUntraced); }
inline bool vmObjectIsPinned(const std::uint8_t* h) { return vmHeaderBit(h, hdr::kPinned); }
inline bool vmObjectIsWeakReference(const std::uint8_t* h) { return (vmHeaderWord1(h) & 0x60100000u) == 0x00100000u; }

// --- arrays --------------------------------------------------------------------------
inline constexpr std::uint8_t kElementSizeShift[16] = {0, 0, 0, 1, 1, 2, 3, 2, 2, 2, 0, 2, 3, 0, 0, 0};
constexpr std::uint32_t vmTypeSizeShift(std::uint32_t type) { return kElementSizeShift[type & 15]; }
inline std::uint32_t vmElementSizeShift(const std::uint8_t* h) { return vmTypeSizeShift(vmObjectElementType(h)); }

// Pieced array piece table: {u32 array-type word, u32 piece count, u16 offset mask, u16 shift, ObjectRef pieces[]}.
inline std::uint32_t vmPiecedArrayPieceCount(const std::uint8_t* table) { return rdU32(table + 4); }
inline std::uint32_t vmPiecedArrayOffsetMask(const std::uint8_t* table) { return rdU16(table + 8); }
inline std::uint32_t vmPiecedArrayShift(const std::uint8_t* table) { return rdU16(table + 10); }
inline std::uint8_t* vmPiecedArrayPieces(std::uint8_t* table) { return table + 12; }
inline ObjectRef vmPiecedArrayPiece(const std::uint8_t* table, std::uint32_t i) { return rdU32(table + 12 + 4 * i); }

// Array-type word {u16 element class id, u8 dimensions, u8 element type}.
constexpr std::uint32_t vmMakeArrayTypeWord(std::uint32_t classId, std::uint32_t dims, std::uint32_t type) {
    return (classId & 0xFFFF) | ((dims & 0xFF) << 16) | ((type & 0xFF) << 24);
}
constexpr std::uint32_t vmArrayTypeClassId(std::uint32_t w) { return w & 0xFFFF; }
constexpr std::uint32_t vmArrayTypeDimensions(std::uint32_t w) { return (w >> 16) & 0xFF; }
constexpr std::uint32_t vmArrayTypeElementType(std::uint32_t w) { return w >> 24; }

} // namespace tarnel::jvm
