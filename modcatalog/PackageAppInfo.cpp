/*
 * Answers the exported interface's questions about a package by passing them to its record
 * builder, and maps module kinds to the exported numbers. setBuilder takes ownership of the
 * builder; until one is set, the name, version and record queries return null, while module paths
 * work without it.
 */
#include "modcatalog/PackageAppInfo.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"

AppInfo::AppInfo() = default;
// Copying carries nothing over at this level: the constructor ignores its argument and the
// assignment leaves its target as it was.
AppInfo::AppInfo(const AppInfo&) {}
AppInfo::~AppInfo() = default;
AppInfo& AppInfo::operator=(const AppInfo&) { return *this; }

ModuleInfo::ModuleInfo() = default;
ModuleInfo::ModuleInfo(const ModuleInfo&) {}
ModuleInfo::~ModuleInfo() = default;
ModuleInfo& ModuleInfo::operator=(const ModuleInfo&) { return *this; }

namespace modcatalog {

PackageAppInfo::~PackageAppInfo() = default;

void PackageAppInfo::setBuilder(std::unique_ptr<ModuleGroupRecordBuilder> builder) { builder_ = std::move(builder); }

const char* PackageAppInfo::getName() { return builder_ ? builder_->getGroupName() : nullptr; }

const char* PackageAppInfo::getLocalizedName(unsigned languageId) {
    return builder_ ? builder_->getLocalizedName(languageId) : nullptr;
}

const char* PackageAppInfo::getLocalizedVersion(unsigned languageId) {
    return builder_ ? builder_->getLocalizedVersion(languageId) : nullptr;
}

// The size is written only when a builder exists; after an early null return the caller's variable
// is unchanged.
const std::uint8_t* PackageAppInfo::getGroupRecord(std::uint32_t* size) {
    if (!size || !builder_)
        return nullptr;
    int n = 0;
    const std::uint8_t* bytes = builder_->finish(&n);
    *size = std::uint32_t(n);
    return bytes;
}

// The pointer belongs to the stored string, and a later addModulePath may invalidate it by growing
// the vector.
const char* PackageAppInfo::getModulePath(unsigned index) {
    return index < paths_.size() ? paths_[index].c_str() : nullptr;
}

PackageModuleInfo::PackageModuleInfo(std::string path, int moduleKind)
    : path_(std::move(path)), kind_(kindOf(moduleKind)) {}

int PackageModuleInfo::kindOf(int moduleKind) {
    switch (moduleKind) {
    case kProgramModule: return kProgram;
    case kArmModule: return kOsImage;
    case kJavaModule: return kJava;
    case kChunkImageModule: return kChunkImage;
    default: return kOther;
    }
}

} // namespace modcatalog
