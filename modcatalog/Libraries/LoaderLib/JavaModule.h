// JavaModule: a Java code module file (".cod") or an archive of sibling
// modules (a ZIP file whose stored entries are modules).
//
// The loader functions read such a file and answer with status codes
// (0 success, 8 cannot open, 9 read failed, 10 not a module, 14 out of memory
// or too many entries; 27 and 28 for a file of the kind the call does not
// take: loaderGetModuleCount answers 27 for a single module,
// loaderGetModuleHashes 28 for a single module and loaderGetModuleHash 28 for
// an archive, as their callers expect). Every offset, length and
// count taken from the file is checked against the file before use: a module
// whose header, data section or texts reach outside it is refused with 10.
//
// A JavaModule takes its name, version and timestamp from the (first) module,
// the SHA-1 of each module's header, code and data, and for archives the
// names of the entries: the module's name, then "<name>-1", "<name>-2", ...
#pragma once

#include <cstdint>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/LoaderStatus.h"

namespace modcatalog {

struct ModuleFileInfo {
    std::uint32_t size;
    std::uint32_t timestamp;
    char name[128];
    char version[32];
    std::uint32_t flags;
};
static_assert(sizeof(ModuleFileInfo) == 172);

struct ArchiveEntryRecord {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint8_t digest[20];
};
static_assert(sizeof(ArchiveEntryRecord) == 28);

inline constexpr std::uint32_t kModuleTag = 0xFFFFC0DE;
inline constexpr std::uint32_t kZipLocalHeader = 0x04034B50;
inline constexpr std::uint64_t kMaxModuleFile = 0x800000;
inline constexpr std::uint32_t kMaxModule = 0x20000;

int loaderGetFileInfo(const char* path, ModuleFileInfo* info);
int loaderGetModuleCount(const char* path, int* count);
int loaderGetModuleHashes(const char* path, ArchiveEntryRecord* entries, int capacity);
int loaderGetModuleHash(const char* path, std::uint8_t digest[20]);

class JavaModule : public LoaderModule {
public:
    JavaModule(const char* path, bool flag);
    int kind() const override { return kJavaModule; }
    std::uint32_t property(int which) const override;
    bool staysOutOfGroups() const override { return false; }

    const ModuleFileInfo& info() const noexcept { return info_; }

private:
    ModuleFileInfo info_{};
};

} // namespace modcatalog
