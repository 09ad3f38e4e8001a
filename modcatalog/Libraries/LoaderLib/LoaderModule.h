// LoaderModule: the base of every module the catalogue reads from a file.
//
// A module has a validity flag (set by its reader when the file was
// accepted), a name, the path it was read from, a ModuleVersion, an optional
// SHA-1 digest of a single module, and, for archives of sibling modules, the
// names and digests of the archive's entries. Subclasses answer `kind` and
// `property` and decide whether they stay out of application groups.
//
// PlatformModule stands for the simulated device's platform itself: it holds
// the hardware id and flash size and takes its name from the last OS image
// read for that hardware id (or the last chunk image) when refreshed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/ModuleVersion.h"

namespace modcatalog {

enum ModuleKind : int {
    kPlatformModule = 1,
    kProgramModule = 2,
    kArmModule = 3,
    kJavaModule = 4,
    kChunkImageModule = 5,
};

struct DigestRecord {
    std::uint32_t length = 0;
    std::array<std::uint8_t, 20> bytes{};
};

class LoaderModule {
public:
    LoaderModule() = default;
    virtual ~LoaderModule() = default;
    LoaderModule(const LoaderModule&) = delete;
    LoaderModule& operator=(const LoaderModule&) = delete;

    virtual int kind() const = 0;
    virtual const std::string& name() const { return name_; }
    virtual const std::string& path() const { return path_; }
    virtual std::uint32_t property(int which) const;
    virtual bool isNewerThan(const LoaderModule& other) const;
    virtual bool isOlderThan(const LoaderModule& other) const;
    virtual bool isSameVersion(const LoaderModule& other) const;
    virtual bool staysOutOfGroups() const = 0;
    virtual void refreshName() {}
    virtual bool hasModuleNames() const { return moduleNameCount() > 0; }
    virtual int moduleNameCount() const { return int(moduleNames_.size()); }
    virtual const std::string& moduleName(unsigned index) const;
    virtual std::uint32_t moduleDigest(unsigned index, const std::uint8_t** out) const;
    virtual std::uint32_t digest(const std::uint8_t** out) const;

    bool valid() const noexcept { return valid_; }
    const ModuleVersion& version() const noexcept { return version_; }
    ModuleVersion& version() noexcept { return version_; }
    void setValid(bool v) noexcept { valid_ = v; }
    void setName(std::string n) { name_ = std::move(n); }
    void setPath(std::string p) { path_ = std::move(p); }

protected:
    bool valid_ = false;
    std::string name_;
    std::string path_;
    ModuleVersion version_;
    DigestRecord digest_;
    std::vector<std::string> moduleNames_;
    std::vector<DigestRecord> digests_;
};

class PlatformModule : public LoaderModule {
public:
    PlatformModule(std::uint32_t hardwareId, std::uint32_t flashSize)
        : hardwareId_(hardwareId), flashSize_(flashSize) {}
    int kind() const override { return kPlatformModule; }
    std::uint32_t property(int which) const override { return which == 3 ? flashSize_ : 0; }
    bool staysOutOfGroups() const override { return false; }
    void refreshName() override;

    std::uint32_t hardwareId() const noexcept { return hardwareId_; }
    std::uint32_t flashSize() const noexcept { return flashSize_; }

private:
    std::uint32_t hardwareId_;
    std::uint32_t flashSize_;
};

} // namespace modcatalog
