// The catalogue library's exported interface.
//
// GetAppInfos / GetAppInfosEx read a simulator configuration (XML, root
// "SimulatorConfiguration": attributes "hardwareid" (hex), "flashSize"
// (decimal), "platformVersion"; children "PKXSources" (descriptor folder),
// "Application" and "ApplicationExclude" (package ids)) and append to the
// caller's lists one AppInfo per application package the simulated device
// gets (its module group record and module file paths) and, for the Ex form,
// one ModuleInfo per module the device loads. The objects belong to the
// library until the caller hands the lists to FreeAppInfos /
// FreeModuleInfos, which must happen before the library is unloaded.
// Failures are reported as a false result and a line in the library's log.
#pragma once

#include <cstdint>
#include <list>

#define MODCATALOG_EXPORT __attribute__((visibility("default")))

class MODCATALOG_EXPORT AppInfo {
public:
    AppInfo();
    AppInfo(const AppInfo&);
    virtual ~AppInfo();
    AppInfo& operator=(const AppInfo&);

    // The package id the group record was built for; null without a record.
    virtual const char* getName() = 0;
    virtual const char* getLocalizedName(unsigned languageId) = 0;
    virtual const char* getLocalizedVersion(unsigned languageId) = 0;
    // The finished record (padded, CRC sealed) and its size; null when size
    // is null or there is no record. The bytes stay valid until freed.
    virtual const std::uint8_t* getGroupRecord(std::uint32_t* size) = 0;
    virtual int getModuleCount() = 0;
    // Null when index is not below getModuleCount().
    virtual const char* getModulePath(unsigned index) = 0;
};

class MODCATALOG_EXPORT ModuleInfo {
public:
    // getKind values.
    enum Kind { kProgram = 0, kOsImage = 1, kJava = 2, kChunkImage = 3, kOther = 4 };

    ModuleInfo();
    ModuleInfo(const ModuleInfo&);
    virtual ~ModuleInfo();
    ModuleInfo& operator=(const ModuleInfo&);

    virtual const char* getPath() = 0;
    virtual int getKind() = 0;
};

extern "C" {
MODCATALOG_EXPORT bool GetAppInfosEx(const char* configPath, const char* logPath, std::list<AppInfo*>& apps,
                                     std::list<ModuleInfo*>& modules);
MODCATALOG_EXPORT bool GetAppInfos(const char* configPath, const char* logPath, std::list<AppInfo*>& apps);
MODCATALOG_EXPORT void FreeAppInfos(std::list<AppInfo*>& apps);
MODCATALOG_EXPORT void FreeModuleInfos(std::list<ModuleInfo*>& modules);
}

using GetAppInfosFn = bool (*)(const char*, const char*, std::list<AppInfo*>&);
using GetAppInfosExFn = bool (*)(const char*, const char*, std::list<AppInfo*>&, std::list<ModuleInfo*>&);
using FreeAppInfosFn = void (*)(std::list<AppInfo*>&);
using FreeModuleInfosFn = void (*)(std::list<ModuleInfo*>&);
