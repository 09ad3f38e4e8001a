// The catalogue library as the VM library uses it: loaded with dlopen, its
// exports looked up by name, its lists walked and handed back.
#include "modcatalog/AppInfo.h"

#include "CatalogueLibrary.h"
#include "TestSupport.h"

#include <boost/crc.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace modcatalog {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

// The description behind the pseudo target device. Its radio is "mobitex", so org.other.game,
// which asks for "datatac", fails its match and leaves the record that the main test looks for in
// the log.
const char* kDeviceXml = R"(<devicesrc>
  <languagekeys><lang keycodfile="net_kov_keys_de">07</lang></languagekeys>
  <osfiles><os JVMLevel="1.2" radio="mobitex" model="zephra-colour">80000503</os></osfiles>
</devicesrc>)";

// The entries exercise different selection rules: a dependency (net.kov.lib), a language-bound
// file set, a radio and a platform condition, an unnamed, a hidden and an excluded application,
// and one whose module file is never written. Changing an entry shifts the names, module counts
// and log records expected below.
const char* kDescriptor = R"xml(<loader>
  <application id="net.kov.app"><name>App %_platformVersion:V2%</name><version>%_appsVersion%</version>
    <language langid="9"><name>App (en)</name></language>
    <requires id="net.kov.lib"/>
    <fileset><files>app.cod</files></fileset>
    <fileset langid="7"><files>app_de.cod</files></fileset>
  </application>
  <application id="org.other.tool"><vendor>Other</vendor><fileset><files>tool.cod, Tool2.COD</files></fileset></application>
  <application id="org.other.game" radio="datatac"><fileset><files>game.cod</files></fileset></application>
  <application id="org.other.later"><fileset _platformVersion="[4.3,]"><files>later.cod</files></fileset></application>
  <application id="org.other.unselected"><fileset><files>unselected.cod</files></fileset></application>
  <application id="org.other.hidden"><hidden>true</hidden><fileset><files>hidden.cod</files></fileset></application>
  <application id="org.other.excluded"><required>true</required><fileset><files>excluded.cod</files></fileset></application>
  <application id="org.other.missing"><fileset><files>absent.cod</files></fileset></application>
  <library id="net.kov.lib"><fileset><files>lib.cod, dup.cod</files></fileset></library>
</loader>)xml";

using Library = test::CatalogueLibrary;

// Reads a little-endian word whatever the byte order of the host: the bytes AB 76 D2 7A give
// 0x7AD276AB. The top byte is converted to unsigned before the shift, because a value of 0x80 or
// more shifted by 24 does not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Writes a complete input for the library: the device description, descriptor and modules under
// pkx, and sim.xml one level above. Tests pass the path of sim.xml as the log path too, which puts
// the log in the folder that logText searches.
struct Catalogue {
    TempDir dir;
    std::string config;

    explicit Catalogue(const std::string& extraConfig = "", const char* hardwareId = "0x80000503",
                       const char* descriptor = kDescriptor) {
        dir.write("pkx/device.xml", kDeviceXml);
        dir.write("pkx/app.pkx", descriptor);
        for (const char* name : {"app", "app_de", "tool", "game", "later", "unselected", "hidden", "excluded", "lib"})
            dir.write(std::string("pkx/") + name + ".cod", test::codModule(std::string("mod_") + name, "4.2.0.7"));
        // The descriptor spells this file Tool2.COD. The lower-case name on disk makes the test
        // cover a lookup that ignores case.
        dir.write("pkx/tool2.cod", test::codModule("mod_tool2", "4.2.0.7"));
        dir.write("pkx/dup.cod", test::codModule("mod_lib", "9.9")); // same module name as lib.cod
        // Names four applications. net.kov.lib is left out on purpose, so it can reach the result
        // only as a requirement of net.kov.app, and org.other.missing is named although its
        // absent.cod does not exist.
        config = dir.write("sim.xml", "<SimulatorConfiguration hardwareid=\"" + std::string(hardwareId) +
                                          "\" flashSize=\"65536\" platformVersion=\"4.2.0.64\">"
                                          "<PKXSources>" + dir.file("pkx") + "</PKXSources>"
                                          "<Application>net.kov.app</Application><Application>org.other.tool</Application>"
                                          "<Application>org.other.hidden</Application><Application>org.other.missing</Application>"
                                          "<ApplicationExclude>org.other.excluded</ApplicationExclude>" +
                                          extraConfig + "</SimulatorConfiguration>");
    }
    // Finds the log by the start of its name, since the logger adds a suffix beginning with "-("
    // to the given path. The search does not enter subfolders, and an empty result means that no
    // log was found, which the unload test relies on.
    std::string logText() const {
        for (auto& e : test::fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("sim.xml-(", 0) == 0)
                return test::readText(e.path().string());
        return "";
    }
};

TEST(CatalogueLibrary, ExportsAreFoundByName) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    EXPECT_NE(lib.getAppInfos, nullptr);
    EXPECT_NE(lib.getAppInfosEx, nullptr);
    EXPECT_NE(lib.freeAppInfos, nullptr);
    EXPECT_NE(lib.freeModuleInfos, nullptr);
}

TEST(CatalogueLibrary, ApplicationsForTheTargetDevice) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    Catalogue c;
    std::list<AppInfo*> apps;
    std::list<ModuleInfo*> modules;
    // The log text is attached to the assertion because the function itself reports no more than
    // true or false.
    ASSERT_TRUE(lib.getAppInfosEx(c.config.c_str(), c.config.c_str(), apps, modules)) << c.logText();

    Names names;
    std::map<std::string, Names> paths;
    for (AppInfo* a : apps) {
        ASSERT_NE(a, nullptr);
        names.push_back(a->getName());
        // Paths are reduced to file names because the folder in front of them differs between
        // runs.
        for (int i = 0; i < a->getModuleCount(); ++i)
            paths[a->getName()].push_back(test::fs::path(a->getModulePath(unsigned(i))).filename().string());
        // The index one past the end and the largest unsigned value must both give null instead of
        // reading outside the module list.
        EXPECT_EQ(a->getModulePath(unsigned(a->getModuleCount())), nullptr);
        EXPECT_EQ(a->getModulePath(unsigned(-1)), nullptr);
        // The size pointer is required: without it the caller gets no record, since it could not
        // know the length.
        EXPECT_EQ(a->getGroupRecord(nullptr), nullptr);
        std::uint32_t size = 0, again = 0;
        const std::uint8_t* record = a->getGroupRecord(&size);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(size % 4, 0u);
        EXPECT_EQ(le32(record), 0x7AD276ABu);
        boost::crc_32_type crc;
        crc.process_bytes(record + 12, size - 12);
        // The second word covers the bytes from offset 12 on, so the first three words are outside
        // the checksum. Boost's CRC-32 inverts its final value and the record stores it without
        // that inversion, hence the complement. For a record of just 12 bytes the checksum would
        // be 0 and the stored word 0xFFFFFFFF.
        EXPECT_EQ(le32(record + 4), ~crc.checksum()) << a->getName();
        // A second call must return the same buffer and size, not a fresh copy.
        EXPECT_EQ(a->getGroupRecord(&again), record);
        EXPECT_EQ(again, size);
    }
    // The comparison includes the order: the three applications named in the configuration come
    // first and the library pulled in by a requirement follows. The application with the missing
    // module file has dropped out.
    EXPECT_EQ(names, (Names{"net.kov.app", "org.other.tool", "org.other.hidden", "net.kov.lib"}));
    EXPECT_EQ(paths["net.kov.app"], Names{"app.cod"}) << "the German module needs a German device";
    EXPECT_EQ(paths["org.other.tool"], (Names{"tool.cod", "tool2.cod"}));
    EXPECT_EQ(paths["net.kov.lib"], Names{"lib.cod"}) << "the duplicate module is dropped";

    AppInfo* app = apps.front();
    EXPECT_STREQ(app->getLocalizedName(12), "App 4.2") << "neutral name, expanded for the target";
    EXPECT_STREQ(app->getLocalizedName(9), "App 4.2") << "the device has no English: only neutral texts are written";
    EXPECT_STREQ(app->getLocalizedVersion(9), "4.2.0.7") << "the package's own auto version";

    // A multiset keeps repeated kinds, so the count below can show that all five modules are Java
    // modules. A plain set would hold a single entry.
    std::multiset<int> kinds;
    for (ModuleInfo* m : modules) {
        ASSERT_NE(m, nullptr);
        kinds.insert(m->getKind());
    }
    EXPECT_EQ(modules.size(), 5u) << "app, tool, tool2, hidden, lib";
    EXPECT_EQ(kinds.count(ModuleInfo::kJava), 5u);

    // Both lists go back to the library that filled them. The free functions also empty the lists,
    // which leaves no dangling pointers for the caller to walk.
    lib.freeAppInfos(apps);
    lib.freeModuleInfos(modules);
    EXPECT_TRUE(apps.empty());
    EXPECT_TRUE(modules.empty());

    // The log has to be read while lib is still in scope, because unloading the library removes
    // it.
    std::string log = c.logText();
    EXPECT_NE(log.find("Application to select #1 \"net.kov.app\"."), std::string::npos);
    EXPECT_NE(log.find("Application to exclude #1 \"org.other.excluded\"."), std::string::npos);
    EXPECT_NE(log.find("Creating pseudo target device"), std::string::npos);
    EXPECT_NE(log.find("Duplicate module: \"mod_lib\" found at"), std::string::npos);
    EXPECT_NE(log.find("Discarding empty package \"org.other.missing\""), std::string::npos)
        << "a descriptor naming a missing module file";
    EXPECT_NE(log.find("\"application (org.other.game)\" match failed for attribute \"radio\""), std::string::npos);
}

TEST(CatalogueLibrary, GetAppInfosAppendsAndFreeSkipsNulls) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    Catalogue c;
    // The null entry serves two checks: it must still be in front after the call, and freeing must
    // step over it. The expected size of 5 is this entry plus the four applications of the
    // previous test.
    std::list<AppInfo*> apps{nullptr};
    ASSERT_TRUE(lib.getAppInfos(c.config.c_str(), c.config.c_str(), apps));
    EXPECT_EQ(apps.front(), nullptr) << "the library only appends";
    EXPECT_EQ(apps.size(), 5u);
    lib.freeAppInfos(apps);
    EXPECT_TRUE(apps.empty());
    // Freeing a list that is already empty must do nothing.
    lib.freeAppInfos(apps);
}

// One configuration that must be refused, with a piece of text that the log must then contain.
struct FailureCase {
    const char* name;
    const char* configText; // null: no file
    const char* message;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CatalogueFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CatalogueFailureTest, ReportsFalseAndLeavesTheListsAlone) {
    const FailureCase& c = GetParam();
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    TempDir dir;
    // For a case without text, dir.file supplies just the path, so the library is given a file
    // that does not exist.
    std::string config = c.configText ? dir.write("sim.xml", c.configText) : dir.file("sim.xml");
    // The log sits beside the configuration of the first run of the process;
    // later runs keep that log open, so look in the one the logger writes.
    std::string log = dir.file("sim.xml");
    std::list<AppInfo*> apps;
    std::list<ModuleInfo*> modules;
    // The result, both lists and the log are checked together, so a refusal must be reported, must
    // add nothing and must state its reason.
    EXPECT_FALSE(lib.getAppInfosEx(config.c_str(), log.c_str(), apps, modules)) << c.name;
    EXPECT_TRUE(apps.empty());
    EXPECT_TRUE(modules.empty());
    std::string text;
    for (auto& e : test::fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("sim.xml-(", 0) == 0)
            text = test::readText(e.path().string());
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << "\n" << text;
}

// The cases fail at successive stages: reading the file, parsing it, finding the root element,
// then checking its attributes. The last two give a valid flash size, so the hardware id alone
// causes the refusal. No name generator is passed, so the tests are numbered and the case names
// may contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Configurations, CatalogueFailureTest,
    ::testing::Values(
        FailureCase{"missing", nullptr, "Failed to read from file \""},
        FailureCase{"malformed", "<SimulatorConfiguration hardwareid=\"1\">", "file contains invalid xml data."},
        FailureCase{"wrong root", "<Simulator hardwareid=\"1\"/>", "No SimulatorConfiguration found in the xml data."},
        FailureCase{"no hardware id", "<SimulatorConfiguration flashSize=\"1024\"/>",
                    "Invalid hardware or flashsize found in the xml configuration."},
        FailureCase{"zero hardware id", "<SimulatorConfiguration hardwareid=\"0x0\" flashSize=\"1024\"/>",
                    "Invalid hardware or flashsize found in the xml configuration."}));

// Here the descriptor supplies an operating system image and there is no device.xml. The needed
// package "sys" exists and stands between two that do not, which shows that the check goes on
// after the first failure and reports both missing names without blaming the one it found.
TEST(CatalogueLibrary, UnresolvedDependencyOnARealTargetStopsTheRun) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    TempDir dir;
    test::ArmImageSpec os;
    dir.write("os.bin", test::armImage(os));
    dir.write("a.cod", test::codModule("mod_a", "1.0"));
    dir.write("app.pkx", R"(<loader><system><osfiles><os>os.bin</os></osfiles>
      <application id="sys"><fileset><files>a.cod</files></fileset></application></system>
      <application id="needy"><requires id="ghost.one"/><requires id="sys"/><requires id="ghost.two"/>
        <fileset><files>a.cod</files></fileset></application></loader>)");
    // Without <PKXSources> the descriptors are taken from the folder of the configuration file,
    // which is why app.pkx is written beside it.
    std::string config = dir.write("sim.xml", "<SimulatorConfiguration hardwareid=\"80000503\" flashSize=\"0\">"
                                              "<Application>needy</Application></SimulatorConfiguration>");
    std::list<AppInfo*> apps;
    EXPECT_FALSE(lib.getAppInfos(config.c_str(), config.c_str(), apps));
    EXPECT_TRUE(apps.empty());
    std::string log;
    for (auto& e : test::fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("sim.xml-(", 0) == 0)
            log = test::readText(e.path().string());
    EXPECT_NE(log.find("Unresolved package ghost.one."), std::string::npos) << log;
    EXPECT_NE(log.find("Unresolved package ghost.two."), std::string::npos);
    // A resolved requirement must not be listed among the unresolved ones.
    EXPECT_EQ(log.find("Unresolved package sys."), std::string::npos);
    EXPECT_NE(log.find("Unable to continue."), std::string::npos);
}

// A package declared by two descriptors at different versions: the one in
// the descriptor whose path sorts last is loaded, the other is ignored.
TEST(CatalogueLibrary, ConflictingDeclarationsKeepTheLastSource) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    TempDir dir;
    dir.write("device.xml", kDeviceXml);
    dir.write("old.cod", test::codModule("mod_old", "1.0"));
    dir.write("new.cod", test::codModule("mod_new", "2.0"));
    // The two descriptors declare the same id with different versions and modules, so the version
    // and the file name checked at the end both show which one was loaded.
    dir.write("a.pkx", "<loader><application id=\"p\"><version>1.0</version><fileset><files>old.cod</files></fileset>"
                       "</application></loader>");
    dir.write("b.pkx", "<loader><application id=\"p\"><version>2.0</version><fileset><files>new.cod</files></fileset>"
                       "</application></loader>");
    std::string config = dir.write("sim.xml", "<SimulatorConfiguration hardwareid=\"80000503\" flashSize=\"65536\">"
                                              "<Application>p</Application></SimulatorConfiguration>");
    // Without a log path the log goes to the temporary folder and is kept.
    const char* oldTemp = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string savedTemp = oldTemp ? oldTemp : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    std::list<AppInfo*> apps;
    bool ok = lib.getAppInfos(config.c_str(), nullptr, apps);
    // The environment is restored before the first assertion. A failed ASSERT leaves the test at
    // once and would otherwise let later tests run with TMPDIR pointing into this test's folder.
    if (oldTemp)
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(ok);
    bool tempLog = false;
    // With a null log path the name starts with "AppInfoExtractor-(" instead of the
    // configuration's file name.
    for (auto& e : test::fs::directory_iterator(dir.path()))
        tempLog |= e.path().filename().string().rfind("AppInfoExtractor-(", 0) == 0;
    EXPECT_TRUE(tempLog);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_STREQ(apps.front()->getLocalizedVersion(0), "2.0");
    ASSERT_EQ(apps.front()->getModuleCount(), 1);
    EXPECT_EQ(test::fs::path(apps.front()->getModulePath(0)).filename(), "new.cod");
    lib.freeAppInfos(apps);
}

// Copies the names in list order, so the result stays usable after the list has been freed. The
// list must not contain null entries.
Names appNames(const std::list<AppInfo*>& apps) {
    Names names;
    for (AppInfo* a : apps)
        names.push_back(a->getName());
    return names;
}

// Fault: a configuration named without a folder ("sim.xml") and without
// <PKXSources> looked for its descriptors in the file-system root.
TEST(CatalogueLibrary, ConfigurationWithoutAFolderReadsTheCurrentFolder) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    TempDir dir;
    dir.write("device.xml", kDeviceXml);
    dir.write("app.cod", test::codModule("mod_app", "4.2.0.7"));
    dir.write("app.pkx", "<loader><application id=\"net.kov.here\"><fileset><files>app.cod</files></fileset>"
                         "</application></loader>");
    dir.write("sim.xml", "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\">"
                         "<Application>net.kov.here</Application></SimulatorConfiguration>");
    // The working folder belongs to the whole process, so it is put back right after the call and
    // before any check. Both paths passed to the library are bare file names, which leaves the
    // current folder as the one place to look.
    std::string before = test::fs::current_path().string();
    test::fs::current_path(dir.path());
    std::list<AppInfo*> apps;
    bool ok = lib.getAppInfos("sim.xml", "sim.xml", apps);
    test::fs::current_path(before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(appNames(apps), Names{"net.kov.here"});
    lib.freeAppInfos(apps);
}

// Fault: the texts of <PKXSources> and <Application> kept the white space of
// a pretty-printed configuration, so the folder was not found and the
// application ids matched no package.
TEST(CatalogueLibrary, PrettyPrintedConfigurationLosesNothing) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    Catalogue c;
    // Reuses the files of the fixture with a second configuration in which line breaks and spaces
    // surround the folder and one id, and tabs surround the other. If the folder were not trimmed
    // no package would be found; if an id were not, that application would not be selected.
    std::string config = c.dir.write("pretty.xml",
                                     "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\"\n"
                                     "                        platformVersion=\"4.2.0.64\">\n"
                                     "  <PKXSources>\n    " + c.dir.file("pkx") + "\n  </PKXSources>\n"
                                     "  <Application>\n    org.other.hidden\n  </Application>\n"
                                     "  <Application>\tnet.kov.app\t</Application>\n"
                                     "</SimulatorConfiguration>\n");
    std::list<AppInfo*> apps;
    ASSERT_TRUE(lib.getAppInfos(config.c_str(), config.c_str(), apps));
    // The names are checked with Contains because the required library is delivered as well and is
    // not the subject here.
    Names names = appNames(apps);
    EXPECT_THAT(names, ::testing::Contains("org.other.hidden"))
        << "a hidden application is delivered only when the configuration names it";
    EXPECT_THAT(names, ::testing::Contains("net.kov.app"));
    lib.freeAppInfos(apps);
}

// Run in a child process: the log lies beside the given path while the
// library is loaded and is removed when it is unloaded.
TEST(CatalogueLibrary, LogBesideTheConfigurationIsRemovedAtUnload) {
    Catalogue c;
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    // The fixture is created before the fork, so parent and child look at the same folder and the
    // parent can check it after the child has unloaded the library.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        int ok = 0;
        {
            // The inner block ends the life of lib, and with it the loaded library, before the
            // result is written to the pipe. The log is therefore looked up inside the block,
            // while it should still exist.
            Library lib;
            std::list<AppInfo*> apps;
            if (lib.handle && lib.getAppInfos(c.config.c_str(), c.config.c_str(), apps)) {
                ok = !c.logText().empty();
                lib.freeAppInfos(apps);
            }
        }
        // The child leaves through _exit, so it neither continues with the remaining tests nor
        // runs the exit handlers and flushes the buffers inherited from the parent.
        if (::write(pipeFd[1], &ok, sizeof ok) != sizeof ok)
            ok = 0;
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    int ok = 0;
    // The parent has closed its own write end, so a child that dies early makes read return 0 and
    // the assertion fails, where an open end would leave the test waiting for ever.
    ASSERT_EQ(::read(pipeFd[0], &ok, sizeof ok), ssize_t(sizeof ok));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(ok) << "the log existed while the library was loaded";
    // The check comes after waitpid, when the child has ended and its unload is complete.
    EXPECT_EQ(c.logText(), "") << "and is gone after the unload";
}

TEST(CatalogueLibrary, OnlyItsOwnSymbolsAreExported) {
    // Lists the defined dynamic symbols with C++ names demangled, which is what a program loading
    // the library can see.
    std::string cmd = std::string("nm -D --defined-only -C '") + MODCATALOG_LIBRARY + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024];
    int count = 0;
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // Takes the text after the second space, as a line has an address, a type letter and the
        // name. "0000000000001139 T GetAppInfos" has spaces at 16 and 18, so the name starts at
        // 19. Searching for the last space would cut demangled names such as "vtable for AppInfo".
        std::string symbol = s.substr(s.find(' ', s.find(' ') + 1) + 1);
        symbol.erase(symbol.find_last_not_of("\n") + 1);
        // Besides the four functions, the members of the two interface classes are accepted, and
        // so are their virtual tables and type information, which demangle to forms like "typeinfo
        // for AppInfo".
        bool own = symbol == "GetAppInfos" || symbol == "GetAppInfosEx" || symbol == "FreeAppInfos" ||
                   symbol == "FreeModuleInfos" || symbol.rfind("AppInfo::", 0) == 0 ||
                   symbol.rfind("ModuleInfo::", 0) == 0 || symbol.find(" for AppInfo") != std::string::npos ||
                   symbol.find(" for ModuleInfo") != std::string::npos;
        EXPECT_TRUE(own) << symbol;
        ++count;
    }
    ::pclose(p);
    // Guards against an empty listing: if nm failed or printed nothing, the loop would check no
    // symbol and the test would pass.
    EXPECT_GE(count, 4);
}

} // namespace
} // namespace modcatalog
