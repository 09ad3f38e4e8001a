// FlashFileHandler: keeps the simulated flash between runs in image files.
//
// Constructed after RamFlash, it fills the regions from files: the saved
// file-system image, the NVRAM, application-store and password-sector
// region files, a branding image (through the branding sector's exports,
// which keep its cookie protocol), and, when those did not supply the file
// system, a default file-system image or an SFI image's file-system
// section. It finds the regions only through the memory configuration
// table (MCT_GetNextEntry) and copies bytes straight into region memory.
// Destroyed after the file-system modules, it saves the four regions when
// "save-flash" was set at construction and the start-up had completed.
//
// File names become absolute at construction, so the hosted application's
// change of working folder cannot split a load from its save; names left
// empty default to "<session>-filesystem.img" and the like in the per-user
// settings folder, so simulators of different sessions never share an
// image. Every save writes a temporary file beside the target and renames
// it over it: a failed save reports and keeps the previous file whole.
//
// Image files are read whole and parsed through the bounded byte reader:
// an SFI chain must move forward and stay inside the file (else it ends),
// an SFI file-system section ends at the next section record when one
// follows, and a file-system image shorter than its header's data length
// loads with a warning. An image of smaller sectors is converted through a
// temporary file ("tarnel-fs" + unique suffix) that is removed after use.
// Problems are shown in the shell's dialogues, as the handheld's messages
// give them; loads never stop the construction by themselves.
#pragma once

#include "module/Module.h"

#include <cstdint>
#include <string>

namespace tarnel {

class OptionSet;
namespace platform {
class ByteReader;
}

class FlashFileHandler : public GlobalModule<FlashFileHandler> {
public:
    explicit FlashFileHandler(OptionSet& options);
    ~FlashFileHandler() override;

    // The names the handler loads from and saves to (absolute).
    const std::string& filesystemFile() const { return filesystemFile_; }
    const std::string& nvramFile() const { return nvramFile_; }
    const std::string& appStoreFile() const { return appStoreFile_; }
    const std::string& passwordFile() const { return passwordFile_; }

private:
    bool loadFilesystemFile(const std::string& path);
    bool readFilesystemImage(platform::ByteReader image, const std::string& path);
    // Converts at most `sectors` sectors of `from` bytes into sectors of `to`.
    bool convertAndLoad(platform::ByteReader data, std::uint32_t from, std::uint32_t to, std::uint64_t sectors,
                        const std::string& path);
    bool loadRegionFile(const std::string& path, std::uint32_t type, const char* what);
    bool loadRegion(platform::ByteReader& data, std::uint32_t type);
    bool loadSfi(const std::string& path);
    bool loadBranding(const std::string& path);

    void saveFilesystem();
    void saveRegionFile(const std::string& path, std::uint32_t type, const char* what);
    // Appends the extents of `type` to `out`, at most `limit` bytes; the
    // save count (bytes in units of the last extent's save unit, rounded up).
    std::uint32_t saveRegion(std::string& out, std::uint32_t type, std::uint32_t limit);

    bool save_ = false;
    std::string filesystemFile_;
    std::string nvramFile_;
    std::string appStoreFile_;
    std::string passwordFile_;
};

} // namespace tarnel
