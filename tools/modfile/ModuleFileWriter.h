// ModuleFileWriter: writes the handheld's Java code module files.
//
// A code module is a 44-byte little-endian header (tag kModuleTag, jvm/core/ModuleTag.h, at 0,
// timestamp at 12, all ones at 26-35 where the store later writes record
// handles, version 74 at 36, u16 code size at 38, u16 data size at 40), the code, and
// the data section: u8 module slot count at +4 (slot 0 is the module itself),
// u8 class count at +5, and from +0x34 a table of u16 offsets (relative to the
// data section) - one per class descriptor, then one name offset per slot,
// then one version offset per slot, then one per alias name (a module with
// aliases has data byte 1 = 5 and version 78; the u16 at +0x1C and +6 bound
// the alias offsets). The texts lie in the names region (+8..+10), the
// descriptors (public classes without superclass or members, each with its
// two reserved static slots) behind it, and every table after them is
// empty, so the module passes the verifier's file check. Bytes may follow
// the data section (e.g. a signature).
//
// Trailer entries follow the data section: u8 type, u8 attribute, u16
// payload length, payload. A signature trailer (type 1) carries a u32 signer
// tag (first character in the lowest byte) and the signature bytes.
//
// A sibling-module archive is a ZIP file whose entries are stored (method 0)
// modules, with a central directory so ordinary zip tools read it too.
// Entries may also be deflated for real, or announce a data descriptor (flag
// bit 3: zero sizes in the local header, a signed descriptor behind the data).
//
// This is the project's one writer of module files: test fixtures, the
// unlinked-module writer and the module assembler (ModuleAssembler.h, with
// the modfile program) build on it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::tools {

struct CodeModuleSpec {
    std::string name;
    std::string version;
    std::uint32_t timestamp = 0x40000000;
    std::vector<std::uint8_t> code;
    std::vector<std::string> classes;                              // class names; none: one named after the module
    std::vector<std::pair<std::string, std::string>> siblings;     // further slots: name, version
    std::vector<std::string> aliases;                              // other names the module answers to
    // Named attributes: a table between the section offsets at 6 and 8,
    // behind the offset table, of 6-byte entries {u16 name offset, u16 byte
    // count, u16 offset of the bytes (0 for none)}.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attributes;
    std::vector<std::uint8_t> trailer;                             // bytes after the data section
};

// Throws std::length_error when the code or data section exceeds 64 KiB.
std::vector<std::uint8_t> writeCodeModule(const CodeModuleSpec& spec);

// The module file around finished sections: the 44-byte header (code-file
// `version`, `timestamp`, the sizes), the code, the data section and the
// trailer; `flags` is the header's word at 42 (bit 0 importable, bit 4
// brittle). Throws std::length_error when a section exceeds 64 KiB.
std::vector<std::uint8_t> writeModuleFile(std::uint16_t version, std::uint32_t timestamp,
                                          const std::vector<std::uint8_t>& code,
                                          const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint8_t>& trailer, std::uint16_t flags = 0);

struct ArchiveEntry {
    std::string fileName;
    std::vector<std::uint8_t> bytes;
    bool deflatedMethod = false; // marks the entry as deflated (method 8) without compressing
    bool deflate = false;        // compresses the entry for real (method 8)
    bool dataDescriptor = false; // sizes and CRC in a descriptor behind the data
};

// One trailer entry; a signature trailer with `signatureTrailer`.
std::vector<std::uint8_t> writeTrailer(std::uint8_t type, std::uint8_t attribute, const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> signatureTrailer(const std::string& signerTag, const std::vector<std::uint8_t>& signature);
// A signer tag as its u32: up to four characters, the first in the lowest byte.
std::uint32_t signerTagValue(const std::string& tag);

std::vector<std::uint8_t> writeSiblingArchive(const std::vector<ArchiveEntry>& entries);

// Module-group records: cookie, the CRC-32 register (started at all ones,
// without the final complement) over the bytes from offset 12 to the end,
// flags, the group's name, its entries (a u16 type and the entry's bytes)
// and padding (0xFF) to a multiple of 4 bytes.
inline constexpr std::uint32_t kGroupRecordCookie = 0x7AD276AB;
struct GroupEntry {
    std::uint16_t type = 1;          // 0 a text, 1 a module name, 2 a key and its value, 3-7 texts by language
    std::vector<std::string> texts;  // each written with its zero byte
    std::uint32_t language = 0;      // types 3 to 7: two ISO 639 letters in the high 16 bits, 0 any
};
struct GroupRecordSpec {
    std::string name;
    std::uint32_t flags = 0;
    std::vector<GroupEntry> entries;
    bool crcSkipsPadding = false;  // the CRC as a faulty writer computes it, without the padding
};
std::vector<std::uint8_t> writeGroupRecord(const GroupRecordSpec& spec);
// Writes the CRC register of a group record over its bytes from offset 12
// up to `covered` (all bytes when 0).
void sealGroupRecord(std::vector<std::uint8_t>& record, std::size_t covered = 0);

// Little-endian helpers for fixture writers.
void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v);
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v);
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v);

} // namespace tarnel::tools
