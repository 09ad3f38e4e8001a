// A descriptor folder with its device configuration and package database,
// for tests of the readers and the selection.
#pragma once

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"

#include "TestSupport.h"

namespace modcatalog::test {

struct CatalogueFixture {
    TempDir dir;
    DeviceConfiguration config;
    PackageDB db{0};

    explicit CatalogueFixture(std::uint32_t hardwareId = 0x80000503, std::uint32_t flashKB = 65536) {
        config.setDeviceProperty(kHardwareID, hardwareId);
        config.setDeviceProperty(kFlashSizeKB, flashKB);
    }

    std::string cod(const std::string& file, const std::string& name, const std::string& version = "1.0") {
        return dir.write(file, codModule(name, version));
    }
    PackageSource* source(const std::string& file, const std::string& text) {
        return db.addPackageSource(dir.write(file, text), 0, 1, 0, 0, false);
    }
    // Chooses the sources' packages and loads them with one mode word.
    void load(int mode) {
        db.setConfiguration(&config);
        db.collectPackages();
        for (auto& [path, s] : db.sources())
            s->loadPackages(db, mode);
    }
    Package* package(const std::string& id) { return db.findPackage(id); }
    std::vector<std::string> moduleNames(const Package* p) const {
        std::vector<std::string> names;
        for (int i = 0; i < p->getModuleEntryCount(); ++i)
            names.push_back(p->getModuleEntry(i)->getModule(0)->name());
        return names;
    }
};

} // namespace modcatalog::test
