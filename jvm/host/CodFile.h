// CodFile: code module files and their loading into the code store.
//
// A ".cod" file is one code module: a 44-byte header (tag kModuleTag,
// timestamp at 12, code size at 38, data size at 40), the code section, the
// data section and trailer entries up to the end of the module. A sibling
// archive is a ZIP file of which only the local headers are read, entry by
// entry: the walk accepts stored entries without a data descriptor and ends
// quietly at the first other entry (a deflated one, one whose sizes follow
// its data, a central directory). A module is at most 0x1FFFC bytes.
//
// `JvmLoadCodFile` copies every module of one file into the store (skipping
// one that is installed already with the same timestamp) and remembers the
// folder each came from; host slot 22 answers it through `JvmCodFileOrigin`.
#pragma once

#include "jvm/core/ModuleTag.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnel::jvm {

inline constexpr std::uint32_t kCodHeaderBytes = 44;
inline constexpr std::uint32_t kCodMaxModuleBytes = 0x1FFFC;
inline constexpr std::uint32_t kCodMinTimestamp = 0x30000000;
inline constexpr std::uint32_t kZipLocalHeaderTag = 0x04034B50;
inline constexpr std::size_t kCodReadChunk = 4096;

// A header the store takes: at least 48 bytes at hand, the tag, and a
// timestamp of at least 0x30000000.
bool codHeaderValid(std::span<const std::uint8_t> bytes);

// One stored archive entry as its local header describes it. Offsets are
// relative to the archive file.
struct StoredZipEntry {
    std::uint64_t dataOffset = 0;
    std::uint64_t nextHeader = 0;
    std::uint32_t size = 0;   // the module size (the uncompressed size)
    std::string moduleName;   // the file name cut at its first ".cod", at most 255 characters
};

// The entry whose local header starts `header` (read at `headerOffset` of the
// archive); none when it is not a stored entry without data descriptor or
// its name does not lie in the bytes at hand.
std::optional<StoredZipEntry> readStoredZipEntry(std::span<const std::uint8_t> header, std::uint64_t headerOffset);

// Loads every module of one ".cod" file or sibling archive into the store.
// Failures are printed; a file that cannot be opened and a full store end
// the VM through JvmReportError.
void JvmLoadCodFile(const char* path);

// Loads every "*.cod" file of the folder (empty: the working folder, whose
// files are then named without a folder) in the order the folder lists them.
void JvmLoadCodFiles(const std::string& folder);

// The folder (with its trailing separator) of the latest loaded module whose
// name has exactly these `length` characters; null when none was loaded.
const char* JvmCodFileOrigin(const char* name, std::uint32_t length);
// Forgets the origins (a new session of the library).
void JvmForgetCodFileOrigins();

} // namespace tarnel::jvm
