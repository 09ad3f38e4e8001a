// JavaModule: a Java code module file (".cod") or an archive of sibling
// modules (a ZIP file whose stored entries are modules).
//
// The loader functions read such a file and answer with the fixed numbers of
// their outcomes (`code(status, StatusInterface::ModuleFile)`,
// Status.h): Ok, CannotOpen, ReadFailed, NotModule, NoMemory (also: too many
// entries), and SingleModule / Archive for a file of the kind the call does
// not take (loaderGetModuleCount on a single module, loaderGetModuleHashes on
// a single module, loaderGetModuleHash on an archive). Every offset, length
// and count taken from the file is read through the bounded byte reader: a
// module whose header, data section or texts reach outside it is NotModule.
//
// A JavaModule takes its name, version and timestamp from the (first) module,
// the SHA-1 of each module's header, code and data, and for archives the
// names of the entries: the module's name, then "<name>-1", "<name>-2", ...
#pragma once

#include <cstdint>

#include "jvm/core/ModuleTag.h"
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Status.h"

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

using ::tarnel::kModuleTag;
inline constexpr std::uint32_t kZipLocalHeader = 0x04034B50;
inline constexpr std::uint64_t kMaxModuleFile = 0x800000;
inline constexpr std::uint32_t kMaxModule = 0x20000;

// The number of `status` as these functions answer it.
constexpr int moduleFileCode(Status status) noexcept { return code(status, StatusInterface::ModuleFile); }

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
