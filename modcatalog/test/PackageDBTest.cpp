/*
 * Runs the package catalogue from descriptor files on disk to the device configuration that comes
 * out at the end. `loadPackageSources` scans a folder and reads the device description,
 * `selectPackageSources` works out a target from the connected configuration and keeps the
 * packages that fit it, and marking, default selection and `buildResult` then turn those into
 * modules and group records. `SelectionFixture` packs the first two steps into `run`, so modules
 * and device state must be in place before it is called. The earlier tests take the helpers, the
 * source list and the module cache on their own; the last one checks how a package becomes a group
 * record.
 */
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"
#include "modcatalog/Libraries/LoaderLib/PackageToGroupRecord.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include "CatalogueFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace modcatalog {
namespace {

using test::CatalogueFixture;
using test::FakeModule;
using Names = std::vector<std::string>;

// Each `lang` names the module whose presence on a device signals that language id, and each `os`
// holds a hardware id in hexadecimal. The second `os`, 1a00, has neither a JVM level nor a radio
// and serves the device kind 1 test.
const char* kDeviceXml = R"(<devicesrc>
  <languagekeys><lang keycodfile="net_kov_keys_de">07</lang><lang keycodfile="net_kov_keys_en">09</lang></languagekeys>
  <osfiles><os JVMLevel="1.3" radio="mobitex">80000503</os><os>1a00</os></osfiles></devicesrc>)";

TEST(PackageDBRoutines, PathsAndPackedVersions) {
    // Four components of 16 bits, highest first, with missing ones zero. A hexadecimal version is
    // marked by an upper half of all ones and keeps its value in the lower half.
    EXPECT_EQ(parsePackedVersion("4.2.1"), 0x0004000200010000ull);
    EXPECT_EQ(parsePackedVersion("0x12"), 0xFFFFFFFF00000012ull);
    EXPECT_EQ(parsePackedVersion(nullptr), 0u);
    char buffer[32];
    EXPECT_TRUE(formatPackedVersion(0x0000000000000001ull, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "0.0.0.1");
    EXPECT_TRUE(formatPackedVersion(0xFFFF000100020003ull, buffer, sizeof buffer));
    // The top component prints as a signed number, so 0xFFFF comes out as -1.
    EXPECT_STREQ(buffer, "-1.1.2.3");
    std::strcpy(buffer, "keep");
    EXPECT_FALSE(formatPackedVersion(0x0001000200030004ull, buffer, 7));
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("", "b"), "b");
    EXPECT_EQ(joinPath("C:\\a\\", "\\b"), "C:\\a\\b");
    std::string dir, name;
    splitPath("/x/y/z.pkx", &dir, &name);
    EXPECT_EQ(dir, "/x/y");
    EXPECT_EQ(name, "z.pkx");
    std::vector<std::uint32_t> values;
    // The doubled and the trailing separator add no values, but the leading one in ",7" below
    // yields a 0. Each call replaces the list's old contents.
    EXPECT_EQ(splitNumberList(".", "4..2.", 10, values), 2);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(splitNumberList(",", ",7", 16, values), 2);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{0, 7}));
    EXPECT_EQ(splitNumberList(",", "", 10, values), 0);
}

TEST(PackageDBRoutines, VersionPatterns) {
    struct Case {
        const char* pattern;
        std::uint64_t version;
        bool accepted;
    };
    const std::uint64_t v = parsePackedVersion("4.2.1.7");
    const Case cases[] = {{"", v, true},          {"0", v, true},           {"5", v, false},
                          {"4", v, true},         {"4.2", v, true},         {"4.3", v, false},
                          {"4.2.1.7", v, true},   {"4.2.1.6", v, false},    {"4.2.1", v, true},
                          {"4.1", v, false},      {"3", v, false},          {"4.258", parsePackedVersion("4.2"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(versionPatternAccepts(c.pattern, c.version), c.accepted) << c.pattern;
}

TEST(PackageDB, SourcesAreKeyedByFullPathIgnoringCase) {
    CatalogueFixture f;
    std::string path = f.dir.write("App.pkx", "<loader/>");
    PackageSource* a = f.db.addPackageSource(path, 0, 1, 0, 0, false);
    // The same path in another case finds the existing source and adds 0x1234 to it. From then on
    // the source refuses other ids such as 0x99, while a query for 0 still passes.
    PackageSource* b = f.db.addPackageSource(f.dir.file("APP.PKX"), 0x1234, 1, 0, 0, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(f.db.sources().size(), 1u);
    EXPECT_TRUE(a->acceptsHardwareId(0x1234));
    EXPECT_FALSE(a->acceptsHardwareId(0x99));
    EXPECT_TRUE(a->acceptsHardwareId(0));
    EXPECT_EQ(f.db.findPackageSource(f.dir.file("app.pkx")), a);
}

TEST(PackageDB, ScanFindsDescriptorsButNotComponentLists) {
    CatalogueFixture f;
    f.dir.write("a.pkx", "<loader/>");
    f.dir.write("B.PKX", "<loader/>");
    f.dir.write("c.pki", "<display_name>C\n");
    f.dir.write("bad.pkx", "<loader>");
    EXPECT_TRUE(f.db.loadPackageSources(f.dir.path().c_str(), nullptr, 0));
    // a.pkx, B.PKX and bad.pkx: the extension is matched in either case, and a descriptor with
    // broken XML is still listed. The component list c.pki is left out until it is added by hand,
    // and is then of kind 1.
    EXPECT_EQ(f.db.sources().size(), 3u);
    PackageSource* pki = f.db.addPackageSource(f.dir.file("c.PKI"), 0, 0, 0, 0, false);
    EXPECT_EQ(pki->sourceKind(), 1);

    test::TempDir empty;
    PackageDB db;
    // An empty folder makes the call fail, and the missing device description is logged as well.
    EXPECT_FALSE(db.loadPackageSources(empty.path().c_str(), empty.file("device.xml").c_str(), 0));
    EXPECT_NE(test::catalogueLog().find("Error loading device info file from: " + empty.file("device.xml")),
              std::string::npos);
}

TEST(PackageDB, ModuleCacheAndDuplicates) {
    CatalogueFixture f;
    std::string first = f.cod("first.cod", "same");
    // Module names are compared without regard to case, so this second file counts as a duplicate
    // and the first one found stays.
    std::string second = f.cod("second.cod", "SAME");
    LoaderModule* m = f.db.getModule(first, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(f.db.getModule(first, 0), m);
    EXPECT_EQ(f.db.getModule(second, 0), nullptr);
    // With the file gone, a null can no longer come from reading it again: the refusal itself is
    // remembered for that path.
    std::remove(second.c_str());
    EXPECT_EQ(f.db.getModule(second, 0), nullptr) << "answered from the cache";
    EXPECT_NE(test::catalogueLog().find("Duplicate module: \"SAME\" found at \"" + second + "\" discarded (\"" + first +
                                        "\" retained)"),
              std::string::npos);
    EXPECT_EQ(f.db.getModule(f.dir.file("absent.cod"), 0), nullptr);
}

TEST(PackageDB, ModuleKindChoosesTheReaders) {
    CatalogueFixture f;
    test::ArmImageSpec s;
    std::string arm = f.dir.write("os.bin", test::armImage(s));
    // A second copy is needed because the null for os.bin is cached by path, and asking for it
    // again with kind 2 would return that null.
    std::string armCopy = f.dir.write("os2.bin", test::armImage(s));
    EXPECT_EQ(f.db.getModule(arm, 1), nullptr) << "device kind 1 never tries the OS image readers";
    LoaderModule* m = f.db.getModule(armCopy, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind(), kArmModule);
}

TEST(PackageDB, TwoDescriptorsOfOneIdLoadFromTheLastPath) {
    CatalogueFixture f;
    f.cod("a.cod", "A");
    f.cod("b.cod", "B");
    f.source("one.pkx", "<loader><application id=\"p\"><fileset><files>a.cod</files></fileset></application></loader>");
    f.source("two.pkx", "<loader><application id=\"p\"><fileset><files>b.cod</files></fileset></application></loader>");
    f.load(4);
    ASSERT_NE(f.package("p"), nullptr);
    // The later descriptor replaces the earlier one whole; the file sets are not merged, so A is
    // gone.
    EXPECT_EQ(f.moduleNames(f.package("p")), Names{"B"});
    EXPECT_EQ(f.db.collectedPackages().at("p").sourcePath, f.dir.file("two.pkx"));
}

// A device description, descriptors and an input configuration for the
// selection steps.
struct SelectionFixture : CatalogueFixture {
    explicit SelectionFixture(std::uint32_t hardwareId = 0x80000503) : CatalogueFixture(hardwareId, 65536) {
        auto* os = new PlatformModule(hardwareId, 0);
        os->setName("ZephraOS");
        os->version().assign("4.2.0.64", 4);
        os->setValid(true);
        config.setOsModule(os);
    }
    // Files are written first, then scanned, then matched against `config`. A test can add its own
    // sources beforehand, and the scan of the same folder picks up whatever it wrote there.
    void run(const std::string& descriptor, const char* device = kDeviceXml) {
        dir.write("device.xml", device);
        dir.write("app.pkx", descriptor);
        db.loadPackageSources(dir.path().c_str(), dir.file("device.xml").c_str(), 0);
        db.selectPackageSources(&config, true);
    }
};

TEST(PackageSelection, PseudoTargetFromTheDeviceDescription) {
    SelectionFixture f;
    FakeModule zpA("net_kov_zp_a", "4.2.0.10"), zpB("NET_KOV_ZP_b", "4.2.0.10"), zpC("net_kov_zp_c", "4.2.0.9"),
        other("other", "9.9");
    for (LoaderModule* m : {static_cast<LoaderModule*>(&zpA), static_cast<LoaderModule*>(&zpB),
                            static_cast<LoaderModule*>(&zpC), static_cast<LoaderModule*>(&other)})
        f.config.addDeviceModule(m);
    f.cod("a.cod", "A");
    f.run("<loader><application id=\"a\" radio=\"mobitex\" _flashSize=\"[64M,]\" _appsVersion=\"[4.2.0.10,]\">"
          "<fileset><files>a.cod</files></fileset></application></loader>");
    TargetDevice* t = f.db.getTargetDevice();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(f.db.hasRealTarget());
    EXPECT_STREQ(t->lookup("_flashSize"), "64M");
    EXPECT_STREQ(t->lookup("_platformVersion"), "4.2.0.64");
    EXPECT_STREQ(t->lookup("_appsVersion"), "4.2.0.10");
    EXPECT_STREQ(t->lookup("_zephraVersion"), "4.2.0.10");
    EXPECT_STREQ(t->lookup("radio"), "mobitex");
    // JVMLevel "1.3" is packed with the major number in the upper 16 bits and the minor in the
    // lower.
    EXPECT_EQ(t->ownerEntry()->getValue(kValueJvmLevel), 0x10003);
    EXPECT_NE(f.db.findPackage("a"), nullptr);
    EXPECT_NE(test::catalogueLog().find("Autoversion for \"net_kov_zp_*\" modules is 4.2.0.10 (2/3 modules)"),
              std::string::npos);
    EXPECT_EQ(f.db.getJvmLevel(), 0x10003u);
    f.db.collectLanguageIds();
    EXPECT_TRUE(f.db.selectedLanguageIds().empty()) << "no key-code module on the device";
}

TEST(PackageSelection, AppsVersionTiePrefersTheFirstText) {
    DeviceConfiguration c;
    FakeModule a("net_kov_zp_a", "4.2.0.9"), b("net_kov_zp_b", "4.2.0.10");
    c.addDeviceModule(&a);
    c.addDeviceModule(&b);
    PackageDB db;
    std::string out;
    ASSERT_TRUE(db.getZPAppsVersionFromDeviceConfig(out, &c));
    EXPECT_EQ(out, "4.2.0.10");
    DeviceConfiguration none;
    EXPECT_FALSE(db.getZPAppsVersionFromDeviceConfig(out, &none));
    // The failed call clears the text left by the one before.
    EXPECT_EQ(out, "");
}

TEST(PackageSelection, UnknownDeviceGetsNoTargetAndNoApplications) {
    // This id is not in the device description. The application sets no conditions of its own, so
    // it is dropped purely for want of a target.
    SelectionFixture f(0x80000777);
    f.cod("a.cod", "A");
    f.run("<loader><application id=\"a\"><fileset><files>a.cod</files></fileset></application></loader>");
    EXPECT_EQ(f.db.getTargetDevice(), nullptr);
    EXPECT_EQ(f.db.findPackage("a"), nullptr);
    EXPECT_NE(test::catalogueLog().find("Device info for hardwareID 0x80000777 could not be found."),
              std::string::npos);
}

TEST(PackageSelection, DeviceKindOneMakesNoPseudoTarget) {
    // 0x1A00 is listed in the description, so here it is the device kind, not a missing entry,
    // that leaves the target null. `hasRealTarget` is true even so, and the application is still
    // not kept.
    SelectionFixture f(0x1A00);
    f.cod("a.cod", "A");
    f.run("<loader><application id=\"a\"><fileset><files>a.cod</files></fileset></application></loader>");
    EXPECT_EQ(f.db.getTargetDevice(), nullptr);
    EXPECT_TRUE(f.db.hasRealTarget());
    EXPECT_EQ(f.db.findPackage("a"), nullptr);
}

TEST(PackageSelection, SourcesRestrictedToOtherDevicesAreDiscarded) {
    SelectionFixture f;
    std::string path = f.dir.write("other.pkx", "<loader/>");
    // Registered before `run`, whose scan meets the same file again; the restriction to 0x1234
    // outlives that, and the selection for 0x80000503 drops the source.
    f.db.addPackageSource(path, 0x1234, 1, 0, 0, false);
    f.run("<loader/>");
    EXPECT_EQ(f.db.findPackageSource(path), nullptr);
    EXPECT_NE(test::catalogueLog().find("Discarding package source \"" + path + "\""), std::string::npos);
}

TEST(PackageSelection, DefaultSelectionResultAndLanguages) {
    SelectionFixture f;
    // The German key module makes 7 the only selected language. "mod_b" is on the device as 1.0
    // while the catalogue holds 2.0, which sets up an upgrade.
    FakeModule keysDe("net_kov_keys_de", "1.0"), installed("mod_b", "1.0");
    f.config.addDeviceModule(&keysDe);
    f.config.addDeviceModule(&installed);
    f.cod("a.cod", "mod_a");
    f.cod("a2.cod", "mod_a2");
    f.cod("a_fr.cod", "mod_a_fr");
    f.cod("b.cod", "mod_b", "2.0");
    f.cod("c.cod", "mod_c");
    f.run(R"(<loader>
      <application id="req"><required>true</required><fileset><files>a.cod a2.cod</files></fileset>
        <fileset langid="12"><files>a_fr.cod</files></fileset></application>
      <application id="inst"><fileset><files>b.cod</files></fileset></application>
      <application id="plain"><fileset><files>c.cod</files></fileset></application>
    </loader>)");
    // Installed modules are marked before the defaults are applied, since "inst" is not required
    // and is chosen only because its module is already on the device.
    f.db.markInstalledModules(f.config);
    f.db.applyDefaultSelection(f.config);
    EXPECT_EQ(f.db.selectedLanguageIds(), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(f.config.languageIds(), (std::vector<std::uint32_t>{7}));
    ModuleEntry* b = f.db.findPackage("inst")->getModuleEntry(0);
    // Slot 1 of an entry holds the module found on the device.
    EXPECT_EQ(b->getModule(1), &installed);
    EXPECT_EQ(b->getAction(f.db, false), 3) << "newer than the installed module";
    // Neither required nor installed, so it stays in the catalogue unselected and is missing from
    // the result below.
    EXPECT_EQ(f.db.findPackage("plain")->isSelected(), 0);
    EXPECT_EQ(f.db.findUnresolvedPackage(), nullptr);

    DeviceConfiguration result;
    f.db.buildResult(result);
    Names modules, groups;
    for (LoaderModule* m : result.getModules())
        modules.push_back(m->name());
    for (ModuleGroupRecordBuilder* g : result.getGroupRecords())
        groups.push_back(g->getGroupName());
    EXPECT_EQ(modules, (Names{"mod_a", "mod_a2", "mod_b"})) << "the French module needs a French device";
    EXPECT_EQ(groups, (Names{"req", "inst"})) << "one record per application";
    ASSERT_NE(result.osModule(), nullptr);
    EXPECT_EQ(result.osModule()->kind(), kPlatformModule);
    std::uint32_t level = 0;
    // The level travels from the device description into the result as a device property.
    EXPECT_TRUE(result.getDeviceProperty(kJVMLevel, level));
    EXPECT_EQ(level, 0x10003u);

    DeviceConfiguration second;
    f.db.buildResult(second);
    EXPECT_NE(second.osModule(), result.osModule()) << "each result owns its own platform module";
}

TEST(PackageSelection, UnresolvedDependencyIsFound) {
    SelectionFixture f;
    f.cod("a.cod", "mod_a");
    f.run("<loader><application id=\"a\"><required>true</required><requires id=\"ghost\"/>"
          "<fileset><files>a.cod</files></fileset></application></loader>");
    f.db.applyDefaultSelection(f.config);
    // The package returned is the one that has the unmet requirement, not the missing "ghost". It
    // is marked required so that the default selection picks it.
    EXPECT_EQ(f.db.findUnresolvedPackage(), f.db.findPackage("a"));
}

TEST(PackageToGroupRecord, FlagsParentDependenciesTextsAndModules) {
    CatalogueFixture f;
    f.cod("n.cod", "mod_n");
    f.cod("n_de.cod", "mod_n_de");
    f.cod("blank.cod", "   ");
    f.cod("hidden.cod", "mod_hidden");
    f.source("g.pkx", R"(<loader>
      <application id="top"><name>Top</name>
        <application id="nested"><name>Nested</name><required>true</required><hidden>true</hidden>
          <language langid="9"><name>Nested (en)</name></language>
          <language langid="7"><name>Verschachtelt</name></language>
          <requires id="top"/><requires id="lib"/><requires id="lib"/>
          <fileset><files>n.cod blank.cod</files></fileset>
          <fileset langid="7"><files>n_de.cod</files></fileset>
        </application>
      </application>
    </loader>)");
    f.load(4);
    Package* nested = f.package("nested");
    ASSERT_NE(nested, nullptr);
    // No default selection runs in this test, so the module entry is selected by hand.
    nested->getModuleEntry(0)->select(true);
    // The caller owns the record that is returned, hence the unique_ptr.
    std::unique_ptr<ModuleGroupRecordBuilder> b(packageToGroupRecord(f.db, *nested));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->getGroupName(), "nested");
    // Three flags, 1 + 2 + 4 = 7; "top", which is only required, gives 1 further down.
    EXPECT_EQ(b->getFlags(), 7u) << "required, hidden, nested";
    // The parent comes first as an implied dependency, and the descriptor's own `requires` on
    // "top" is not added a second time. The doubled "lib" is kept twice.
    EXPECT_STREQ(b->getDependency(0), "top");
    EXPECT_STREQ(b->getDependency(1), "lib");
    EXPECT_STREQ(b->getDependency(2), "lib");
    EXPECT_EQ(b->getDependency(3), nullptr);
    EXPECT_STREQ(b->getLocalizedName(0), "Nested");
    // The English name was never written to the record, so the lookup falls back to the neutral
    // one.
    EXPECT_STREQ(b->getLocalizedName(9), "Nested") << "language 9 is not on the device";
    EXPECT_STREQ(b->getModule(0), "mod_n");
    EXPECT_EQ(b->getModule(1), nullptr) << "blank names and other languages' modules are left out";
    int size = 0;
    b->finish(&size);
    EXPECT_EQ(size % 4, 0);

    std::unique_ptr<ModuleGroupRecordBuilder> top(packageToGroupRecord(f.db, *f.package("top")));
    EXPECT_EQ(top->getFlags(), 1u) << "top level: required because its sub-package is";
    EXPECT_EQ(top->getDependency(0), nullptr);
}

} // namespace
} // namespace modcatalog
