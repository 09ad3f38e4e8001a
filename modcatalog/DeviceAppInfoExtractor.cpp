/*
 * Works out which application packages and modules a simulated device gets and returns them as
 * lists of heap objects. GetAppInfosEx starts a run, which reads the configuration, loads the
 * package descriptors, applies the select and exclude ids together with the default selection, and
 * builds the result. Selected packages with a group record become AppInfo objects, and the modules
 * of the result become ModuleInfo objects. They are gathered in local lists and reach the caller's
 * lists only at the end, so a failed run adds nothing.
 */
#include "modcatalog/DeviceAppInfoExtractor.h"

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageToGroupRecord.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"
#include "modcatalog/Libraries/LoaderLib/XmlDocument.h"
#include "modcatalog/PackageAppInfo.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace modcatalog {

namespace {

constexpr const char* kSource = "DeviceAppInfoExtractor";
constexpr const char* kTag = "AppInfoExtractor";

#define APPLOG(priority, ...) MCLOG(kSource, kTag, priority, __VA_ARGS__)

// Null or text without digits gives 0. Where unsigned long has 64 bits, larger values are held at
// the maximum: "4294967296" gives 0xFFFFFFFF instead of wrapping to 0.
std::uint32_t parseDecimal32(const char* text) {
    unsigned long v = std::strtoul(text ? text : "", nullptr, 10);
    return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : std::uint32_t(v);
}

template <class T>
void freeList(std::list<T*>& list) {
    // Deleting through the base class works because both have virtual destructors; after the clear
    // a second call on the same list does nothing.
    for (T* p : list)
        delete p;
    list.clear();
}

} // namespace

// Fills out step by step, so after a false result it may be half filled and must not be used.
bool DeviceAppInfoExtractor::readConfiguration(const char* configPath, Configuration& out) {
    std::string text;
    if (!readFileText(configPath, text)) {
        APPLOG(kLogError, "Failed to read from file \"%s\".", configPath ? configPath : "");
        return false;
    }
    std::unique_ptr<XmlDocument> doc;
    try {
        doc = XmlDocument::parse(text);
    } catch (const XmlParseError&) {
        APPLOG(kLogError, "The \"%s\" file contains invalid xml data.", configPath);
        return false;
    }
    const XmlElement& root = doc->root();
    if (root.name() != "SimulatorConfiguration") {
        APPLOG(kLogError, "No %s found in the xml data.", "SimulatorConfiguration");
        return false;
    }
    out.hardwareId = parseHex32(root.attribute("hardwareid").value.c_str());
    out.flashSize = parseDecimal32(root.attribute("flashSize").value.c_str());
    if (out.hardwareId == 0) {
        APPLOG(kLogError, "Invalid hardware or flashsize found in the xml configuration.");
        return false;
    }
    out.platformVersion = root.attribute("platformVersion").value;
    if (out.platformVersion.empty())
        out.platformVersion = "0.0.0.0";

    // The descriptor folder: <PKXSources>, else the configuration's own
    // folder, else (a bare file name) the current folder.
    std::string folder = trim(root.child("PKXSources").text());
    if (folder.empty())
        splitPath(configPath, &folder, nullptr);
    if (folder.empty())
        folder = ".";
    if (!isSeparator(folder.back()))
        folder += '/';
    out.descriptorFolder = folder;

    // device.xml is looked for beside the descriptors first. When it is not there, the path
    // switches to the current folder without a second check, so deviceInfoPath may name a file
    // that does not exist.
    std::string device = folder + "device.xml";
    std::string resolved;
    struct stat st {};
    if (!getFullPath(device, resolved) || ::stat(resolved.c_str(), &st) != 0) {
        char cwd[4096] = "";
        if (!::getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        device = cwd;
        if (device.empty() || !isSeparator(device.back()))
            device += '/';
        device += "device.xml";
    }
    out.deviceInfoPath = device;

    // The application ids listed under `tag`, logged as ones to `what`.
    auto readIds = [&](const char* tag, std::vector<std::string>& ids, const char* what) {
        int n = 0;
        for (const XmlElement* e : root.childrenNamed(tag)) {
            ids.push_back(trim(e->text()));
            APPLOG(kLogDetail, "Application to %s #%i \"%s\".", what, ++n, ids.back().c_str());
        }
    };
    readIds("Application", out.select, "select");
    readIds("ApplicationExclude", out.exclude, "exclude");
    return true;
}

bool DeviceAppInfoExtractor::run(const char* configPath, const char* logPath, std::list<AppInfo*>& apps,
                                 std::list<ModuleInfo*>& modules) {
    if (logPath && *logPath) {
        catalogueLogger().openLog(logPath, true);
    } else {
        // This form of the call reports failure through ec instead of throwing; a missing
        // temporary folder must not end the run.
        std::error_code ec;
        std::string temp = std::filesystem::temp_directory_path(ec).string();
        if (ec)
            temp = "/tmp";
        catalogueLogger().openLog(joinPath(temp, "AppInfoExtractor").c_str(), false);
    }

    Configuration cfg;
    if (!readConfiguration(configPath, cfg))
        return false;

    DeviceConfiguration input;
    input.setDeviceProperty(kHardwareID, cfg.hardwareId);
    input.setDeviceProperty(kFlashSizeKB, cfg.flashSize);
    auto platform = std::make_unique<PlatformModule>(cfg.hardwareId, 0);
    platform->version().assign(cfg.platformVersion, 4);
    platform->setValid(true);
    platform->refreshName();
    input.setOsModule(platform.release()); // the configuration owns platform modules

    PackageDB db;
    db.loadPackageSources(cfg.descriptorFolder.c_str(), cfg.deviceInfoPath.c_str(), cfg.hardwareId);
    db.selectPackageSources(&input, true);

    // Sets or clears the flag on the package and on all its module entries, so that the two levels
    // agree.
    auto requireAll = [](Package* p, bool on) {
        p->setFlag(kFlagRequired, on);
        for (int i = 0; i < p->getModuleEntryCount(); ++i)
            p->getModuleEntry(i)->setFlag(kFlagRequired, on);
    };
    // Exclusion runs first, so a hidden package in both lists ends up required. Unknown ids are
    // skipped without a message.
    for (const auto& id : cfg.exclude)
        if (Package* p = db.findPackage(id))
            requireAll(p, false);
    // Hidden packages get the required flag before the default selection is made; visible ones are
    // selected after it, by the loop further down.
    for (const auto& id : cfg.select)
        if (Package* p = db.findPackage(id); p && p->getFlag(kFlagHidden))
            requireAll(p, true);
    db.markInstalledModules(input);
    db.applyDefaultSelection(input);
    for (const auto& id : cfg.select)
        if (Package* p = db.findPackage(id); p && !p->getFlag(kFlagHidden))
            p->select(true);
    db.refreshSelection();

    // Unresolved dependencies end the run only when the database has a real target; otherwise the
    // result is built in spite of them.
    if (Package* unresolved = db.findUnresolvedPackage(); unresolved && db.hasRealTarget()) {
        for (const auto& d : unresolved->dependencies())
            if (!d.resolved)
                APPLOG(kLogError, "Unresolved package %s.", d.id.c_str());
        APPLOG(kLogError, "Unable to continue.");
        return false;
    }

    DeviceConfiguration result;
    result.clearModules();
    result.clearGroupRecords();
    db.buildResult(result);
    std::vector<std::string> groupNames;
    for (ModuleGroupRecordBuilder* g : result.getGroupRecords())
        groupNames.emplace_back(g->getGroupName());

    // Filled first and handed over at the end; until then an exception must free what they hold,
    // as a list of plain pointers does not delete its objects.
    std::list<AppInfo*> newApps;
    std::list<ModuleInfo*> newModules;
    try {
        for (const auto& name : groupNames) {
            Package* p = db.findPackage(name);
            if (!p || p->isSelected() == 0) {
                APPLOG(kLogNotable, "Discarding package %s.", name.c_str());
                continue;
            }
            auto info = std::make_unique<PackageAppInfo>();
            auto builder = packageToGroupRecord(db, *p);
            if (!builder)
                continue;
            info->setBuilder(std::move(builder));
            // Adds a path only for an entry that is loaded and whose first module exists and does
            // not stay out of groups.
            for (int i = 0; i < p->getModuleEntryCount(); ++i) {
                ModuleEntry* e = p->getModuleEntry(i);
                if (!db.isLoaded(*e))
                    continue;
                LoaderModule* m = e->getModule(0);
                if (m && !m->staysOutOfGroups())
                    info->addModulePath(m->path());
            }
            // push_back can throw while allocating; until it returns, info still owns the object,
            // so release must come second.
            newApps.push_back(info.get());
            info.release(); // held by the list from here on
        }
        for (LoaderModule* m : result.getModules())
            if (m) {
                auto info = std::make_unique<PackageModuleInfo>(m->path(), m->kind());
                newModules.push_back(info.get());
                info.release(); // held by the list from here on
            }
    } catch (...) {
        freeList(newApps);
        freeList(newModules);
        throw;
    }
    // Splicing moves the list nodes without allocating, so it cannot fail between the two lists;
    // earlier entries of the caller stay in front.
    apps.splice(apps.end(), newApps);
    modules.splice(modules.end(), newModules);
    return true;
}

} // namespace modcatalog

extern "C" {

bool GetAppInfosEx(const char* configPath, const char* logPath, std::list<AppInfo*>& apps,
                   std::list<ModuleInfo*>& modules) {
    // Nothing is thrown across the library boundary: an exhausted memory or
    // another failure of the run is logged and reported as false.
    try {
        return modcatalog::DeviceAppInfoExtractor::run(configPath, logPath, apps, modules);
    } catch (const std::exception& e) {
        MCLOG(modcatalog::kSource, modcatalog::kTag, modcatalog::kLogError, "Run failed: %s", e.what());
    } catch (...) {
        MCLOG(modcatalog::kSource, modcatalog::kTag, modcatalog::kLogError, "Run failed.");
    }
    return false;
}

bool GetAppInfos(const char* configPath, const char* logPath, std::list<AppInfo*>& apps) {
    // Receives the modules the caller did not ask for; they are freed here whatever the result.
    std::list<ModuleInfo*> modules;
    bool ok = GetAppInfosEx(configPath, logPath, apps, modules);
    FreeModuleInfos(modules);
    return ok;
}

// Deletion happens inside the library, so the objects are freed by the same side that allocated
// them.
void FreeAppInfos(std::list<AppInfo*>& apps) { modcatalog::freeList(apps); }

void FreeModuleInfos(std::list<ModuleInfo*>& modules) { modcatalog::freeList(modules); }
}
