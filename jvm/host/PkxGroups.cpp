#include "jvm/host/PkxGroups.h"

#include "jvm/host/CodFile.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/HostLayer.h"

#include "modcatalog/AppInfo.h"
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <string>

namespace tarnel::jvm {

namespace {

// The manifest is written beside its final name and renamed over it once
// complete, so a run that ends half-way leaves the previous one whole.
class ManifestFile {
public:
    explicit ManifestFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".tmp") {
        file_ = std::fopen(temporary_.c_str(), "wb");
    }
    ~ManifestFile() {
        if (!file_) return;
        std::fclose(file_);
        std::remove(temporary_.c_str());
    }
    // Puts the complete manifest in place of the old one.
    void commit() {
        const bool written = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || std::rename(temporary_.c_str(), path_.c_str()) != 0) std::remove(temporary_.c_str());
    }
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;

    bool open() const { return file_ != nullptr; }
    void line(const char* text) { std::fprintf(file_, "%s\r\n", text); }

private:
    std::string path_, temporary_;
    std::FILE* file_ = nullptr;
};

// One group of the catalogue: its record into the group store, its module
// files into the code store, each named in the manifest. The AppInfo object
// is modcatalog's and is reached through its virtual table only.
__attribute__((no_sanitize("vptr"))) void loadGroup(AppInfo* app, ManifestFile& manifest) {
    const char* name = app->getName();
    JvmPrintf(false, "Loading group: %s\n", name ? name : "");
    std::uint32_t size = 0;
    const std::uint8_t* record = app->getGroupRecord(&size);
    const std::uint32_t group = record ? cmgCreateGroup(size) : 0;
    if (group == 0) {
        JvmPrintf(false, "could not create group\n");
        return;
    }
    cmgWriteGroup(group, record, 0, size);
    cmgCommitGroup(group);  // a record that fails its checks is simply not kept
    const int count = app->getModuleCount();
    for (int i = 0; i < count; ++i) {
        const char* path = app->getModulePath(static_cast<unsigned>(i));
        if (!path) continue;
        JvmLoadCodFile(path);
        manifest.line(path);
    }
}

} // namespace

std::string JvmLibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&JvmLibraryFolder), &info) == 0 || !info.dli_fname) return ".";
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    return folder.empty() ? "." : folder.string();
}

void JvmLoadPkxGroupsWith(const char* configPath, const std::string& catalogueLibrary) {
    platform::DynamicLibrary library = platform::DynamicLibrary::open(catalogueLibrary);
    const auto getAppInfos = library.function<GetAppInfosFn>("GetAppInfos");
    const auto freeAppInfos = library.function<FreeAppInfosFn>("FreeAppInfos");
    if (!getAppInfos || !freeAppInfos) {
        JvmPrintf(false, "Cannot load modcatalog.dll");
        return;
    }
    const std::string manifestName = std::string(configPath) + ".manifest";
    std::list<AppInfo*> apps;
    {
        ManifestFile manifest(manifestName);
        if (!manifest.open()) {
            JvmPrintf(false, "Cannot load open %s", manifestName.c_str());
            return;
        }
        getAppInfos(configPath, configPath, apps);
        try {
            for (AppInfo* app : apps) loadGroup(app, manifest);
            manifest.commit();
        } catch (...) {
            // A fatal load ends the VM; the catalogue's objects go back first.
            freeAppInfos(apps);
            throw;
        }
    }
    freeAppInfos(apps);
}

void JvmLoadPkxGroups(const char* configPath) {
    JvmLoadPkxGroupsWith(configPath, JvmLibraryFolder() + "/libmodcatalog.so");
}

} // namespace tarnel::jvm
