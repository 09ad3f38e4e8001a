// PackageAppInfo and PackageModuleInfo: the library's implementations of the
// exported AppInfo (one selected application package: its group record
// builder and module paths) and ModuleInfo (one module's path and kind).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modcatalog/AppInfo.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

namespace modcatalog {

class PackageAppInfo : public AppInfo {
public:
    PackageAppInfo() = default;
    ~PackageAppInfo() override;

    const char* getName() override;
    const char* getLocalizedName(unsigned languageId) override;
    const char* getLocalizedVersion(unsigned languageId) override;
    const std::uint8_t* getGroupRecord(std::uint32_t* size) override;
    int getModuleCount() override { return int(paths_.size()); }
    const char* getModulePath(unsigned index) override;

    void setBuilder(std::unique_ptr<ModuleGroupRecordBuilder> builder);
    void addModulePath(const std::string& path) { paths_.push_back(path); }

private:
    std::unique_ptr<ModuleGroupRecordBuilder> builder_;
    std::vector<std::string> paths_;
};

class PackageModuleInfo : public ModuleInfo {
public:
    PackageModuleInfo(std::string path, int moduleKind);
    const char* getPath() override { return path_.c_str(); }
    int getKind() override { return kind_; }

    // The getKind value of a LoaderModule kind number.
    static int kindOf(int moduleKind);

private:
    std::string path_;
    int kind_;
};

} // namespace modcatalog
