// Reading a catalogue costs time linear in its size. The benchmark writes
// generated catalogues of 1x, 4x and 16x the base size (descriptors with
// applications of several modules each, half of the module file names
// written in another letter case than the files, as descriptors made for a
// case-insensitive file system are), runs the catalogue library on each as
// the VM library does (GetAppInfosEx through the loaded library) and prints
// the time of each size and its growth against 1x. Linear reading shows
// growth near 4 and 16; a quadratic step shows 16 and 256.
//
//   bench_catalogue_scale [BASE_APPLICATIONS]   (default 150)
#include "modcatalog/AppInfo.h"
#include "platform/DynamicLibrary.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kModulesPerApplication = 4;
constexpr int kApplicationsPerDescriptor = 25;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A catalogue folder of `applications` applications; returns the
// configuration's path.
std::string writeCatalogue(const fs::path& root, int applications) {
    fs::create_directories(root / "pkx");
    writeFile(root / "pkx" / "device.xml",
              "<devicesrc><languagekeys><lang keycodfile=\"net_kov_keys_en\">09</lang></languagekeys>"
              "<osfiles><os JVMLevel=\"1.2\">80000503</os></osfiles></devicesrc>");
    std::string config = "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\" "
                         "platformVersion=\"4.2.0.64\"><PKXSources>" +
                         (root / "pkx").string() + "</PKXSources>";
    std::string descriptor;
    int descriptors = 0;
    for (int a = 0; a < applications; ++a) {
        if (a % kApplicationsPerDescriptor == 0)
            descriptor = "<loader>\n";
        std::string id = "net.kov.bench.app" + std::to_string(a);
        descriptor += "<application id=\"" + id + "\"><fileset><files>";
        for (int m = 0; m < kModulesPerApplication; ++m) {
            std::string name = "mod_" + std::to_string(a) + "_" + std::to_string(m);
            tarnel::tools::CodeModuleSpec spec;
            spec.name = name;
            spec.version = "4.2.0." + std::to_string(m);
            spec.code.assign(32, 0x11);
            writeFile(root / "pkx" / (name + ".cod"), tarnel::tools::writeCodeModule(spec));
            std::string written = name + ".cod";
            if (m % 2 == 1)
                std::transform(written.begin(), written.end(), written.begin(), ::toupper);
            descriptor += (m ? ", " : "") + written;
        }
        descriptor += "</files></fileset></application>\n";
        config += "<Application>" + id + "</Application>";
        if (a % kApplicationsPerDescriptor == kApplicationsPerDescriptor - 1 || a + 1 == applications)
            writeFile(root / "pkx" / ("part" + std::to_string(descriptors++) + ".pkx"), descriptor + "</loader>\n");
    }
    config += "</SimulatorConfiguration>";
    writeFile(root / "sim.xml", config);
    return (root / "sim.xml").string();
}

struct Catalogue {
    tarnel::platform::DynamicLibrary library;
    GetAppInfosExFn getAppInfosEx = nullptr;
    FreeAppInfosFn freeAppInfos = nullptr;
    FreeModuleInfosFn freeModuleInfos = nullptr;
};

// The best of a few runs, in seconds; the count of applications found.
double timeRead(const Catalogue& c, const std::string& config, const std::string& log, std::size_t& found) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::list<AppInfo*> apps;
        std::list<ModuleInfo*> modules;
        auto start = std::chrono::steady_clock::now();
        c.getAppInfosEx(config.c_str(), log.c_str(), apps, modules);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        found = apps.size();
        c.freeAppInfos(apps);
        c.freeModuleInfos(modules);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int base = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    Catalogue c;
    c.library = tarnel::platform::DynamicLibrary::open(MODCATALOG_LIBRARY);
    if (!c.library) {
        std::fprintf(stderr, "%s\n", c.library.error().c_str());
        return 1;
    }
    c.getAppInfosEx = c.library.function<GetAppInfosExFn>("GetAppInfosEx");
    c.freeAppInfos = c.library.function<FreeAppInfosFn>("FreeAppInfos");
    c.freeModuleInfos = c.library.function<FreeModuleInfosFn>("FreeModuleInfos");
    if (!c.getAppInfosEx || !c.freeAppInfos || !c.freeModuleInfos) {
        std::fprintf(stderr, "%s\n", c.library.error().c_str());
        return 1;
    }

    std::string pattern = (fs::temp_directory_path() / "catalogue-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = pattern;
    std::printf("%-6s %12s %10s %12s %8s\n", "size", "applications", "found", "seconds", "growth");
    double reference = 0;
    for (int factor : {1, 4, 16}) {
        fs::path root = scratch / ("x" + std::to_string(factor));
        std::string config = writeCatalogue(root, base * factor);
        std::size_t found = 0;
        double seconds = timeRead(c, config, (root / "log").string(), found);
        if (factor == 1)
            reference = seconds;
        std::printf("%-6s %12d %10zu %12.4f %8.2f\n", (std::to_string(factor) + "x").c_str(), base * factor, found,
                    seconds, seconds / reference);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
