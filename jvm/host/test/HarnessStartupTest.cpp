// The VM library's start-up over the export harness: the real library,
// loaded as the simulator loads it, against fake exports.
#include "jvm/host/test/ExportHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace tarnel::jvm::test {
namespace {

constexpr std::uint64_t kNativeRootKey = 0x19B94F3C56CFD6ABull;
const char* const kExitLine =
    "JvmHostExit: Unable to complete link.  Please rerun and look at the debug output for details";
const char* const kCantLoad = "Can't load 'net_kov_app_manager': Module 'net_kov_app_manager' not found.";

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own that holds the module file beside a link to
// the library: the start-up reads ".cod" files from the library's folder,
// whatever the working folder is.
struct LibraryFolder {
    explicit LibraryFolder(const std::string& module)
        : path(std::filesystem::temp_directory_path() / ("vm-app-manager-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(module, path / "net_kov_app_manager.cod");
        std::filesystem::create_symlink(JVM_LIBRARY, library());
    }
    ~LibraryFolder() { std::filesystem::remove_all(path); }
    std::string library() const { return (path / "libJvmTarnelSimulator.so").string(); }
    std::filesystem::path path;
};

class HarnessStartup : public ::testing::Test {
protected:
    // The library's debug file goes into a folder of the test's own.
    void SetUp() override {
        harness().resetDevice();
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-debug-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        debugFolder = pattern;
        debugFile = (debugFolder / "vm-debug.log").string();
    }
    void TearDown() override {
        if (!debugFolder.empty()) {
            std::filesystem::remove_all(debugFolder);
        }
    }
    static ExportHarness& harness() { return ExportHarness::instance(); }

    // Runs the library to its end (or to its wait for messages, false).
    bool run(std::vector<std::string> parameters, const std::string& library = JVM_LIBRARY) {
        parameters.insert(parameters.begin(), "JvmDebugFile:" + debugFile);
        const std::string error = harness().start(parameters, library);
        EXPECT_EQ(error, "");
        return harness().waitUntilEndedOrIdle();
    }

    std::vector<std::uint16_t> rootRecords() {
        std::vector<std::uint16_t> roots;
        for (std::uint16_t r : harness().recordsOf("VMPersist")) {
            std::uint32_t tag;
            std::memcpy(&tag, harness().recordBytes(r), 4);
            if (tag == 0xFFFF4445) roots.push_back(r);
        }
        return roots;
    }
    static std::uint64_t rootKey(std::uint16_t r) {
        std::uint64_t key;
        std::memcpy(&key, harness().recordBytes(r) + 164, 8);
        return key;
    }
    static std::string eventLogBytes() {
        std::string all;
        for (std::uint16_t r : harness().recordsOf("VMEventLog"))
            all.append(reinterpret_cast<const char*>(harness().recordBytes(r)), harness().records[r].size);
        return all;
    }

    std::filesystem::path debugFolder;
    std::string debugFile;
};

TEST_F(HarnessStartup, FirstStartOnEmptyFlashLogsItsStartAndCreatesTheNativeTableRoots) {
    ASSERT_TRUE(run({"JvmNoCode", "JvmLinkAppsAndExit"}));
    const std::vector<std::string> order = {"Random Seed", "VMBreakpoints", "VMByteCode", "ModuleGroups",
                                            "VMByteData",  "VMFixups",      "VMClsRefs",  "VMPersist",
                                            "VMEventLog",  "VMPersistInts", "VMDirtyBits", "VMClassTable"};
    ASSERT_GE(harness().openedDatabases.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(harness().openedDatabases.begin(), harness().openedDatabases.begin() + 12),
              order);
    EXPECT_FALSE(harness().misalignedLcdConfig);

    const std::string debug = readWholeFile(debugFile);
    // The reset report line of the previous run's status.
    const std::size_t report0 = debug.find("\tVM: ");
    ASSERT_NE(report0, std::string::npos) << debug;
    EXPECT_NE(debug.find(" gc=", report0), std::string::npos);
    EXPECT_NE(debug.find(" native=", report0), std::string::npos);
    EXPECT_NE(debug.find("\tVM:INITo="), std::string::npos);
    EXPECT_NE(debug.find(std::string("\t") + kCantLoad + "\n"), std::string::npos);
    // The debug file ends with the report's text; the exit line goes to standard error.
    const std::string report = "Unable to complete link.  Please rerun and look at the debug output for details";
    EXPECT_EQ(debug.substr(debug.size() - report.size()), report);
    EXPECT_NE(harness().standardError.find(kExitLine), std::string::npos) << harness().standardError;
    EXPECT_NE(harness().standardError.find("Error: " + report), std::string::npos);
    EXPECT_TRUE(harness().storageModeRequested);

    const std::string log = eventLogBytes();
    EXPECT_NE(log.find("System Startup"), std::string::npos);
    EXPECT_NE(log.find("VM:INITo="), std::string::npos);
    EXPECT_NE(log.find("JvmHostExit: Unable to complete link."), std::string::npos);

    const auto roots = rootRecords();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(rootKey(roots[0]), kNativeRootKey);
    EXPECT_EQ(rootKey(roots[1]), kNativeRootKey + 1);
}

TEST_F(HarnessStartup, SecondStartOverTheSameFlashPassesTheNativeTableCheck) {
    ASSERT_TRUE(run({"JvmNoCode", "JvmLinkAppsAndExit"}));
    const auto firstRoots = rootRecords();
    ASSERT_TRUE(run({"JvmNoCode", "JvmLinkAppsAndExit"}));
    EXPECT_EQ(rootRecords(), firstRoots);
    EXPECT_EQ(harness().standardError.find("NHNE"), std::string::npos);
    EXPECT_NE(harness().standardError.find("VM:FSNHv=2"), std::string::npos);
    EXPECT_NE(harness().standardError.find(kExitLine), std::string::npos);
}

// A stored checksum that differs from the library's tables: "NHNE", the
// screen of error 543, and the Reset command ends the run.
TEST_F(HarnessStartup, ChangedNativeTableStopsWithError543) {
    ASSERT_TRUE(run({"JvmNoCode", "JvmLinkAppsAndExit"}));
    const auto roots = rootRecords();
    ASSERT_EQ(roots.size(), 2u);
    std::uint8_t* root = harness().recordBytes(roots[0]);
    const std::uint32_t other = 0x01020304;
    std::memcpy(root + 36 + 4, &other, 4);  // slot 1 written and committed
    root[5] = 0;

    // The check runs inside the VM's creation, before debug mode is set: the
    // screen cannot continue, and Reset ends the run as a catastrophic failure.
    EXPECT_FALSE(run({"JvmNoCode"}));
    auto shown = [](const char* text) {
        const auto& texts = harness().screenTexts;
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(shown("JVM Error 543"));
    EXPECT_TRUE(shown("Reset"));
    harness().post({2, 0x206, 1, 0, 0, 0, 0});  // roll up: Continue
    harness().post({2, 0x201, 13, 0, 0, 0, 0});
    EXPECT_FALSE(harness().waitUntilEndedOrIdle());
    EXPECT_TRUE(shown("Continue"));
    EXPECT_TRUE(shown("Cannot continue; must reset"));  // 30 characters a line
    EXPECT_TRUE(shown("device"));
    harness().post({2, 0x201, 13, 0, 0, 0, 0});  // Reset is selected again
    EXPECT_TRUE(harness().waitUntilEndedOrIdle());
    EXPECT_NE(harness().standardError.find("VM:NHNEv="), std::string::npos);
    EXPECT_NE(harness().standardError.find("JVM Error 543"), std::string::npos);
    EXPECT_EQ(harness().catastrophicFailure, "JVM Error 543");
}

TEST_F(HarnessStartup, WithoutLinkAndExitTheCodeScreenShows507AndWaits) {
    EXPECT_FALSE(run({"JvmNoCode"}));
    EXPECT_NE(std::find(harness().screenTexts.begin(), harness().screenTexts.end(), "507"),
              harness().screenTexts.end());
    harness().stop();
    EXPECT_NE(harness().standardError.find(kCantLoad), std::string::npos);
    EXPECT_EQ(harness().standardError.find("JvmHostExit"), std::string::npos);
}

// The code screen's picture reaches the screen as an LCD bitmap record the
// simulator can draw: monochrome, 55 x 55, a frame round a warning sign.
TEST_F(HarnessStartup, TheCodeScreensPictureIsAMonochromeBitmapRecord) {
    EXPECT_FALSE(run({"JvmNoCode"}));
    harness().stop();
    ASSERT_EQ(harness().pictures.size(), 1u);
    const std::string& picture = harness().pictures[0];
    ASSERT_EQ(picture.size(), 55u * 56u) << picture;
    auto at = [&picture](int x, int y) { return picture[static_cast<std::size_t>(y) * 56 + x]; };
    for (int i = 0; i < 55; ++i) {
        EXPECT_EQ(at(i, 0), '#') << "top edge at " << i;
        EXPECT_EQ(at(i, 54), '#') << "bottom edge at " << i;
        EXPECT_EQ(at(0, i), '#') << "left edge at " << i;
        EXPECT_EQ(at(54, i), '#') << "right edge at " << i;
    }
    EXPECT_EQ(at(1, 1), '.');
    EXPECT_EQ(at(27, 8), '#');   // the sign's tip
    EXPECT_EQ(at(27, 30), '#');  // its bar
    EXPECT_EQ(at(27, 38), '.');  // the gap above its dot
    EXPECT_EQ(at(27, 41), '#');  // its dot
}

// The library's folder holds the written, unlinked application manager:
// the first start installs it, loads and links it and runs its entry to
// the end (its line printed through the bound native), then shows the
// run's result and waits. A second start over the same flash installs
// nothing, finds the module linked and runs it again.
TEST_F(HarnessStartup, AnInstalledApplicationManagerLinksAndItsEntryRunsToTheEnd) {
    const std::string ran = "net_kov_app_manager: entry ran to the end";
    LibraryFolder folder(APP_MANAGER_COD);
    debugFile = (folder.path / "debug.log").string();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        EXPECT_FALSE(run({}, folder.library()));
        harness().stop();
        const std::string lines = harness().standardError;
        EXPECT_EQ(lines.find("Can't load"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("CMM: add net_kov_app_manager(") != std::string::npos, start == 0) << lines;
        EXPECT_EQ(lines.find("VM:LINK net_kov_app_manager\n") != std::string::npos, start == 0) << lines;
        const std::size_t line = lines.find(ran);
        EXPECT_NE(line, std::string::npos) << lines;
        EXPECT_EQ(lines.find(ran, line + 1), std::string::npos) << lines;
        const auto& texts = harness().screenTexts;
        EXPECT_NE(std::find(texts.begin(), texts.end(), "JVM Error 500"), texts.end());
        EXPECT_NE(readWholeFile(debugFile).find("\t" + ran + "\n"), std::string::npos);
    }
}

// The start-up loads the application manager and checks the persistent
// store before the link pass and the run: the load's link, the store
// check's lines, the code check, then the entry's line.
TEST_F(HarnessStartup, TheStoreIsCheckedAfterTheLoadAndBeforeTheRun) {
    LibraryFolder folder(APP_MANAGER_COD);
    debugFile = (folder.path / "debug.log").string();
    EXPECT_FALSE(run({}, folder.library()));
    harness().stop();
    const std::string lines = harness().standardError;
    std::size_t at = 0;
    for (const char* line : {"VM:LINK net_kov_app_manager\n", "VM:+VS\n", "VM:-VS\n", "VM:PSIDv=", "CMM: no CRC\n",
                             "net_kov_app_manager: entry ran to the end"}) {
        const std::size_t next = lines.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << " after " << at << "\n" << lines;
        at = next;
    }
}

// The catalogue's application groups load before the ".cod" files of the
// library's folder: the application manager comes in through its group
// (listed in the manifest), and the same file in the library's folder is
// then found installed already.
TEST_F(HarnessStartup, ACataloguesGroupsLoadBeforeTheLibraryFoldersCodeFiles) {
    LibraryFolder folder(APP_MANAGER_COD);
    debugFile = (folder.path / "debug.log").string();
    std::filesystem::create_symlink(MODCATALOG_LIBRARY, folder.path / "libmodcatalog.so");
    const std::filesystem::path pkx = folder.path / "pkx";
    std::filesystem::create_directories(pkx);
    std::filesystem::copy_file(APP_MANAGER_COD, pkx / "net_kov_app_manager.cod");
    writeFile(pkx / "device.xml",
              "<devicesrc><languagekeys><lang keycodfile=\"net_kov_keys_de\">07</lang></languagekeys><osfiles><os JVMLevel=\"1.2\" radio=\"mobitex\" model=\"zephra-colour\">80000503</os>"
              "</osfiles></devicesrc>");
    writeFile(pkx / "manager.pkx",
              "<loader><application id=\"net.kov.manager\"><name>Manager</name><fileset>"
              "<files>net_kov_app_manager.cod</files></fileset></application></loader>");
    const std::filesystem::path config = folder.path / "sim.xml";
    writeFile(config, "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\" "
                      "platformVersion=\"4.2.0.64\"><PKXSources>" + pkx.string() + "</PKXSources>"
                      "<Application>net.kov.manager</Application></SimulatorConfiguration>");

    EXPECT_FALSE(run({"JvmPkxConfigFile:" + config.string()}, folder.library()));
    harness().stop();
    const std::string lines = harness().standardError;
    const std::size_t group = lines.find("Loading group: net.kov.manager\n");
    const std::size_t install = lines.find("CMM: add net_kov_app_manager(");
    ASSERT_NE(group, std::string::npos) << lines;
    ASSERT_NE(install, std::string::npos) << lines;
    EXPECT_LT(group, install);
    EXPECT_EQ(lines.find("CMM: add net_kov_app_manager(", install + 1), std::string::npos) << lines;
    EXPECT_NE(lines.find("net_kov_app_manager: entry ran to the end"), std::string::npos) << lines;
    EXPECT_EQ(readWholeFile((config.string() + ".manifest").c_str()), (pkx / "net_kov_app_manager.cod").string() + "\r\n");
}

// With the link-and-exit option a loadable application manager is linked,
// and the run ends with the option's exit line before any Java code runs.
TEST_F(HarnessStartup, LinkAndExitLinksTheApplicationManagerAndEndsWithoutRunningIt) {
    LibraryFolder folder(APP_MANAGER_COD);
    debugFile = (folder.path / "debug.log").string();
    ASSERT_TRUE(run({"JvmLinkAppsAndExit"}, folder.library()));
    const std::string lines = harness().standardError;
    const std::size_t link = lines.find("VM:LINK net_kov_app_manager\n");
    const std::size_t exit = lines.find("JvmHostExit: JvmLinkAppsAndExit\n");
    ASSERT_NE(link, std::string::npos) << lines;
    ASSERT_NE(exit, std::string::npos) << lines;
    EXPECT_LT(link, exit);
    EXPECT_EQ(lines.find("entry ran"), std::string::npos) << lines;
    EXPECT_TRUE(harness().storageModeRequested);
}

// Faulty application managers stop the start-up: one without an entry point
// on the error screen 103 after linking, one naming a class it lacks at its
// load, which the code screen shows as 561 while the start-up waits to try
// again.
TEST_F(HarnessStartup, FaultyApplicationManagersStopTheStartUpOnTheirScreens) {
    const struct {
        const char* variant;
        std::vector<std::string> lines, screens;
    } cases[] = {
        {"no-entry", {"VM:LINK net_kov_app_manager\n", "JVM Error 103\nCannot find starting address"},
         {"JVM Error 103", "Cannot find starting address"}},
        {"missing-class",
         {"Class 'net.kov.app.Missing' not found.\n",
          "Linker error: 'VerifyError' for net_kov_app_manager\n",
          "Can't load 'net_kov_app_manager': Class 'net.kov.app.Missing' not found.\n"},
         {"561"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        harness().resetDevice();
        LibraryFolder folder(std::string(APP_MANAGER_VARIANTS) + "/" + c.variant + "/net_kov_app_manager.cod");
        debugFile = (folder.path / "debug.log").string();
        EXPECT_FALSE(run({}, folder.library()));
        harness().stop();
        const std::string lines = harness().standardError;
        for (const std::string& line : c.lines) EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        EXPECT_EQ(lines.find("entry ran"), std::string::npos) << lines;
        const auto& texts = harness().screenTexts;
        for (const std::string& screen : c.screens)
            EXPECT_NE(std::find(texts.begin(), texts.end(), screen), texts.end()) << screen;
    }
}

} // namespace
} // namespace tarnel::jvm::test

namespace tarnel::jvm::test {
namespace {

// The random pool at start-up: an application manager declaring the crypto
// classes links, `cryInit` seeds the pool once, the device gets one
// authentication seed and "Random Seed" keeps one record of the marker and
// 256 bytes. A second start over the same flash seeds from that record and
// leaves a different one.
TEST_F(HarnessStartup, TheStartSeedsThePoolAndLeavesOneRandomSeedRecord) {
    LibraryFolder folder(std::string(APP_MANAGER_VARIANTS) + "/crypto/net_kov_app_manager.cod");
    debugFile = (folder.path / "debug.log").string();
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        EXPECT_FALSE(run({}, folder.library()));
        harness().stop();
        EXPECT_NE(harness().standardError.find("net_kov_app_manager: entry ran to the end"), std::string::npos)
            << harness().standardError;
        EXPECT_EQ(harness().authenticationSeeds.size(), 1u);
        harness().authenticationSeeds.clear();
        const auto records = harness().recordsOf("Random Seed");
        ASSERT_EQ(records.size(), 1u);
        const std::uint8_t* bytes = harness().recordBytes(records[0]);
        ASSERT_EQ(harness().records[records[0]].size, 260u);
        std::uint32_t marker;
        std::memcpy(&marker, bytes, 4);
        EXPECT_EQ(marker, 0xFFFF5EEDu);
        seeds.emplace_back(bytes + 4, bytes + 260);
    }
    EXPECT_NE(seeds[0], seeds[1]);
}

} // namespace
} // namespace tarnel::jvm::test
