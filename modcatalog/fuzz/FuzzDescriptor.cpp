// Fuzz target: application descriptors (".pkx"), loaded into a database
// with a target device, in the system pass and the application pass.
#include "FuzzMain.h"

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <fstream>

namespace {
// Writes the two modules that the seed descriptor lists, a.cod and b.cod, once per process. Both
// come from the same spec with only the name changed, so they share a version.
void ensureModules() {
    static bool written = [] {
        tarnel::tools::CodeModuleSpec spec;
        spec.name = "net_kov_zp_a";
        spec.version = "4.2.0.1";
        auto bytes = tarnel::tools::writeCodeModule(spec);
        tarnel::fuzz::writeScratch("a.cod", bytes.data(), bytes.size());
        spec.name = "b";
        bytes = tarnel::tools::writeCodeModule(spec);
        tarnel::fuzz::writeScratch("b.cod", bytes.data(), bytes.size());
        return true;
    }();
    (void)written;
}
} // namespace

// Each input gets a fresh configuration and database, so nothing in them carries over from one run
// to the next; only the module files stay on disk. As the database is given the configuration's
// address, the configuration is declared first and destroyed last.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ensureModules();
    std::string path = tarnel::fuzz::writeScratch("app.pkx", data, size);
    modcatalog::DeviceConfiguration config;
    config.setDeviceProperty(modcatalog::kHardwareID, 0x80000503);
    config.setDeviceProperty(modcatalog::kFlashSizeKB, 65536);
    modcatalog::PackageDB db;
    db.addPackageSource(path, 0, 1, 0, 0, false);
    db.setConfiguration(&config);
    db.collectPackages();
    // The mode is the outer loop, so every source finishes mode 3 before any source starts mode
    // 20, and mode 4 comes last.
    for (int mode : {3, 20, 4})
        for (auto& [p, s] : db.sources())
            s->loadPackages(db, mode);
    // A mutated descriptor may leave the database without a target device after these passes. One
    // is then made by hand and mode 4 is run again, so that loading against a target is exercised
    // for such inputs too.
    if (!db.getTargetDevice()) {
        auto* target = db.setTargetDevice(std::make_unique<modcatalog::TargetDevice>(nullptr, false));
        target->define("_flashSize", "64M");
        target->define("_platformVersion", "4.2.0.1");
        for (auto& [p, s] : db.sources())
            s->loadPackages(db, 4);
    }
    // Comes after the fallback, so the selection is refreshed with a target device set either way.
    db.refreshSelection();
    return 0;
}

namespace {

// Valid inputs that the plain driver mutates.
std::vector<std::string> seeds() {
    // One descriptor covers many features at once: a system section, an application nested in
    // another, a required library that is defined only at the end, a localised name, and ranges
    // with open, closed and missing bounds.
    return {R"xml(<loader><directory>.</directory>
<system><osfiles><os _flashSize="[1M,]" JVMLevel="1.1">os.bin</os></osfiles>
<application id="s"><fileset><files>a.cod</files></fileset></application></system>
<application id="net.kov.app" radio="~datatac"><name>App %_appsVersion:V2%</name>
<language langid="0x07"><name>Anwendung</name></language><hidden>false</hidden>
<requires id="lib" version="1"/><fileset Java="1.2" langid="9" _flashSize="[16M,64M]"><files>a.cod, b.cod</files></fileset>
<application id="nested"><apptype>zephra_system</apptype><parameters><RAMBlocks1K>4</RAMBlocks1K></parameters>
<fileset _platformVersion="[4.0,5.0)"><files>b.cod</files></fileset></application></application>
<library id="lib"><fileset><files>b.cod</files></fileset></library></loader>)xml"};
}

} // namespace

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) { return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds()); }
#endif
