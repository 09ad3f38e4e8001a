// Fuzz target: legacy component lists (".pki").
#include "FuzzMain.h"

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "tools/modfile/ModuleFileWriter.h"

// Runs one list through the whole path: register the source, attach the configuration, collect the
// packages, set a target device, then load each source.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser writes the module once per process rather than for every input. The
    // seed list names app.dll, so its file entries have a real module to refer to.
    static bool written = [] {
        tarnel::tools::CodeModuleSpec spec;
        spec.name = "app";
        spec.version = "1.0";
        auto bytes = tarnel::tools::writeCodeModule(spec);
        tarnel::fuzz::writeScratch("app.dll", bytes.data(), bytes.size());
        return true;
    }();
    (void)written;
    std::string path = tarnel::fuzz::writeScratch("list.pki", data, size);
    // Declared before the database, which receives its address; locals are destroyed in reverse
    // order, so the configuration outlives it.
    modcatalog::DeviceConfiguration config;
    config.setDeviceProperty(modcatalog::kHardwareID, 0x80000503);
    modcatalog::PackageDB db;
    db.addPackageSource(path, 0, 0, 0, 0, false);
    db.setConfiguration(&config);
    db.collectPackages();
    auto* target = db.setTargetDevice(std::make_unique<modcatalog::TargetDevice>(nullptr, false));
    // The property is set before the loading loop so that it is in place when the packages are
    // read.
    target->define("radio", "mobitex");
    for (auto& [p, s] : db.sources())
        s->loadPackages(db, 4);
    return 0;
}

namespace {

// Valid inputs that the plain driver mutates.
std::vector<std::string> seeds() {
    // Shows file entries with and without a bracketed condition, and one component with a file
    // beside one without.
    return {"<display_name>App\n<version>1.0\n<description>d\n<screen_size>large\n<file>[small,mobitex]app.dll\n"
            "<file>app.dll\n<component>\n<display_name>N\n<file>app.dll\n</component>\n<component>\n"
            "<display_name>M\n</component>\n"};
}

} // namespace

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) { return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds()); }
#endif
