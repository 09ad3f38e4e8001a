// The catalogue library under failing allocations, loaded with dlopen as the
// VM library loads it. Its own program: every allocation of the process,
// the library's included, goes through the counting operator new below.
//
// Fault: an allocation failure inside a run was caught at the exported
// function, which then logged it, and logging allocates (the logger's tag
// filter builds a text of the tag); the second bad_alloc escaped the
// exported function into its C caller.
#include "modcatalog/AppInfo.h"

#include "CatalogueLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace {

// -1: allocations succeed. Otherwise the number of allocations that still
// succeed; every later one throws std::bad_alloc.
std::atomic<long> allowedAllocations{-1};
std::atomic<long> allocationCount{0};

void* allocate(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    long allowed = allowedAllocations.load(std::memory_order_relaxed);
    if (allowed >= 0) {
        if (allowed == 0)
            throw std::bad_alloc();
        allowedAllocations.store(allowed - 1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace modcatalog {
namespace {

using test::TempDir;

const char* kDescriptor = R"xml(<loader>
  <application id="net.kov.app"><name>App</name><requires id="net.kov.lib" version="1"/>
    <fileset><files>app.cod</files></fileset></application>
  <library id="net.kov.lib"><fileset><files>lib.cod</files></fileset></library>
</loader>)xml";

using Library = test::CatalogueLibrary;

TEST(CatalogueAllocation, NoExceptionEscapesAnExportedFunctionWhenAllocationsFail) {
    TempDir dir;
    // The logger reads its filter when the library is loaded: a filter makes
    // every record look its tag up in a set of texts.
    dir.write("home/net/kov/tarnel/registry.conf", "[HKEY_LOCAL_MACHINE/Software/Halvex/Logger]\n"
                                                   "FilterMode=dword:2\nFilterIDs=sz:SomeOtherTag\n"
                                                   "HistoryBuffer=dword:4\n");
    ::setenv("HOME", dir.file("home").c_str(), 1);
    dir.write("pkx/device.xml", "<devicesrc><languagekeys><lang keycodfile=\"k\">09</lang></languagekeys>"
                                "<osfiles><os JVMLevel=\"1.2\">80000503</os></osfiles></devicesrc>");
    dir.write("pkx/app.pkx", kDescriptor);
    dir.write("pkx/app.cod", test::codModule("mod_app", "1.0"));
    dir.write("pkx/lib.cod", test::codModule("mod_lib", "1.0"));
    std::string config = dir.write("sim.xml", "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\">"
                                              "<PKXSources>" + dir.file("pkx") + "</PKXSources>"
                                              "<Application>net.kov.app</Application></SimulatorConfiguration>");
    std::string log = dir.file("log");

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    auto run = [&](long allowed, bool& escaped) {
        std::list<AppInfo*> apps;
        std::list<ModuleInfo*> modules;
        bool ok = false;
        escaped = false;
        allowedAllocations = allowed;
        try {
            ok = lib.getAppInfosEx(config.c_str(), log.c_str(), apps, modules);
        } catch (...) {
            escaped = true;
        }
        allowedAllocations = -1;
        lib.freeAppInfos(apps);
        lib.freeModuleInfos(modules);
        return ok;
    };

    bool escaped = false;
    long before = allocationCount;
    ASSERT_TRUE(run(-1, escaped));
    const long total = allocationCount - before;
    ASSERT_GT(total, 0);
    // Fail the Nth allocation (and every later one) for N across the whole run.
    const long step = total / 400 + 1;
    for (long n = 0; n <= total; n += step) {
        run(n, escaped);
        EXPECT_FALSE(escaped) << "an exception escaped when allocation " << n << " of " << total << " failed";
        if (escaped)
            break;
    }
    EXPECT_TRUE(run(-1, escaped)) << "the library still works afterwards";
}

} // namespace
} // namespace modcatalog
