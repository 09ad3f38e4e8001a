// PackageSource and XMLPackageSource: one descriptor file of packages.
//
// A package source is created by the package database for each descriptor
// it finds; it lists the packages it declares (`listPackages`) and later
// loads them into the database under a mode word (`loadPackages`: bit 0 the
// "system" elements, bit 2 the top-level applications and libraries, bit 4
// the applications and libraries nested in "system" elements).
//
// XMLPackageSource reads an application descriptor (".pkx", root "loader"):
// packages with their texts per language, flags, dependencies, module file
// sets and conditions (attributes matched against the target device). Module
// file names are resolved against the nearest "directory" element, then the
// descriptor's own folder.
//
// A source's state is a Status (Status.h): Ok when usable, else one of the
// Source... values. The numbered operations (`errorCode`, `listPackages`,
// `loadPackages`) answer its fixed number, `sourceCode(status)`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/Status.h"

namespace modcatalog {

class FolderIndex;
class PackageDB;
class Package;
class TargetDevice;
class XmlDocument;
class XmlElement;

struct PackageIdentity {
    std::string id;
    std::string name;
    std::string version;
};

// The fixed number of `status` as a source error code.
constexpr int sourceCode(Status status) noexcept { return code(status, StatusInterface::Source); }

class PackageSource {
public:
    PackageSource() = default;
    virtual ~PackageSource();
    PackageSource(const PackageSource&) = delete;
    PackageSource& operator=(const PackageSource&) = delete;

    virtual int sourceKind() const = 0;
    virtual bool isOpen() const { return open_; }
    virtual int errorCode() const { return sourceCode(errorCode_); }
    virtual int listPackages(std::vector<PackageIdentity>& identities) = 0;
    virtual int loadPackages(PackageDB& db, int mode) = 0;
    virtual const std::string& sourcePath() const { return fullPath_; }
    virtual int errorLine() const { return errorLine_; }

    bool acceptsHardwareId(std::uint32_t hardwareId) const;
    void addHardwareId(std::uint32_t hardwareId) { hardwareIds_.insert(hardwareId); }
    void splitSourcePath(const std::string& path);
    bool readSourceText(std::string& out);

    void setVendorExempt(bool v) noexcept { vendorExempt_ = v; }
    bool vendorExempt() const noexcept { return vendorExempt_; }
    int category() const noexcept { return category_; }
    std::uint32_t versionLow() const noexcept { return versionLow_; }
    std::uint32_t versionHigh() const noexcept { return versionHigh_; }
    std::uint64_t packageVersion() const noexcept { return std::uint64_t(versionHigh_) << 32 | versionLow_; }
    Status status() const noexcept { return errorCode_; }
    const std::string& errorText() const noexcept { return errorText_; }
    int errorColumn() const noexcept { return errorColumn_; }
    const std::string& folder() const noexcept { return folder_; }
    const std::string& baseName() const noexcept { return baseName_; }
    const std::vector<Package*>& packages() const noexcept { return packages_; }
    // Called by a package that is destroyed before its source.
    void forgetPackage(Package* package);

protected:
    bool open_ = false;
    Status errorCode_ = Status::SourceNotOpened;
    std::string errorText_;
    std::vector<Package*> packages_;
    std::uint32_t versionLow_ = 0, versionHigh_ = 0;
    int category_ = 0;
    bool vendorExempt_ = false;
    std::set<std::uint32_t> hardwareIds_;
    std::string fullPath_;
    std::string baseName_;
    std::string folder_;
    int errorLine_ = -1;
    int errorColumn_ = -1;
};

class XMLPackageSource : public PackageSource {
public:
    XMLPackageSource(const std::string& path, std::uint32_t hardwareId, std::uint32_t versionLow,
                     std::uint32_t versionHigh, int category);
    ~XMLPackageSource() override;

    int sourceKind() const override { return 0; }
    int listPackages(std::vector<PackageIdentity>& identities) override;
    int loadPackages(PackageDB& db, int mode) override;

    // Turns a descriptor's file name into an absolute path, in place
    // (letter case matched through `folders` when given).
    void resolvePath(const TargetDevice* target, std::string& path, const XmlElement& element,
                     FolderIndex* folders = nullptr) const;

private:
    void open(const std::string& path, std::uint32_t hardwareId);
    bool loadSystem(PackageDB& db, const XmlElement& system, bool anyNetwork);
    // Reads one package element into a new package under `parent` (the root
    // package when null and this source is the one chosen for the id): its
    // texts, flags, dependencies, parameters, modules, auto version and
    // nested applications. The package is retained when it, or a package
    // nested in it, received a module; answers the number of module entries.
    int loadPackage(PackageDB& db, Package* parent, const XmlElement& element, int mode, Package** out);
    // The module entries of the package's filesets that meet their
    // conditions, flagged as the package is; counts each entry's module
    // version in `versionCounts`.
    int loadModules(PackageDB& db, Package& package, const XmlElement& element, bool isSystem, bool required,
                    bool hidden, std::map<std::string, int>& versionCounts);

    std::unique_ptr<XmlDocument> document_;
};

// "0x..." as base 16, otherwise atoi.
std::uint32_t parseIdNumber(const char* text);
bool isAbsolutePath(const char* text);
// Whether every condition attribute of the element holds on the target
// device; `dataAttribute`, when given, names one more attribute that is data
// rather than a condition (the version of a `requires` element).
bool matchesDevice(const TargetDevice* target, const XmlElement& element, bool log,
                   const char* dataAttribute = nullptr);
const XmlElement& firstMatchingChild(const TargetDevice* target, const XmlElement& element, const char* name);
const XmlElement& matchingOrEmpty(const TargetDevice* target, const XmlElement& element);

} // namespace modcatalog
