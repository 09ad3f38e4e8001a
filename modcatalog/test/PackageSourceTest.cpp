/*
 * Writes small XML descriptors and module files to disk, loads them and checks which packages,
 * entries, dependencies and target device come out. A source is parsed as soon as it is added and
 * keeps its error code, so the tests can inspect it before any load. Loading then matches
 * attributes against the target device, resolves file names to modules and drops packages that end
 * up with none. The tests pass 3 to load where a system element has to supply an OS image and the
 * target device, and 4 for ordinary applications and libraries. A target device needed for
 * conditions must therefore exist before the load call.
 */
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"

#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include "CatalogueFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace modcatalog {
namespace {

using test::CatalogueFixture;
using Names = std::vector<std::string>;

TEST(XMLPackageSource, RefusesMalformedDescriptors) {
    CatalogueFixture f;
    PackageSource* syntax = f.source("bad.pkx", "<loader>\n  <application id=\"a\">\n</loader>");
    EXPECT_EQ(syntax->errorCode(), sourceCode(Status::SourceSyntax));
    EXPECT_EQ(syntax->errorLine(), 3);
    EXPECT_GE(static_cast<XMLPackageSource*>(syntax)->errorColumn(), 0);
    // Well-formed XML, but tag names are case-sensitive and <Loader> is not accepted as the root.
    PackageSource* root = f.source("root.pkx", "<Loader><application id=\"a\"/></Loader>");
    EXPECT_EQ(root->errorCode(), sourceCode(Status::SourceBadRoot));
    // A file that can't be read still yields a source object, which carries the error code in
    // place of a null pointer.
    PackageSource* missing = f.db.addPackageSource(f.dir.file("absent.pkx"), 0, 1, 0, 0, false);
    EXPECT_EQ(missing->errorCode(), sourceCode(Status::SourceUnreadable));
    std::vector<PackageIdentity> ids;
    // The parse error sticks: listing and loading return the same code again and do not work on
    // the rejected document.
    EXPECT_EQ(root->listPackages(ids), sourceCode(Status::SourceBadRoot));
    EXPECT_EQ(root->loadPackages(f.db, 4), sourceCode(Status::SourceBadRoot));
    std::string log = test::catalogueLog();
    EXPECT_NE(log.find("Syntax error in \"" + f.dir.file("bad.pkx") + "\": line 3, column"), std::string::npos);
    EXPECT_NE(log.find("Semantic error in \"" + f.dir.file("root.pkx") + "\": root tag is not <loader>"),
              std::string::npos);
}

TEST(XMLPackageSource, ListsDeclaredPackagesInDocumentOrder) {
    CatalogueFixture f;
    PackageSource* s = f.source("l.pkx", R"(<loader>
      <application id="top"><name>Top</name><version>1.0</version>
        <application id="nested"/></application>
      <system><library id="syslib"/><application id="sysapp"/></system>
      <library id="lib"/>
    </loader>)");
    std::vector<PackageIdentity> ids;
    ASSERT_EQ(s->listPackages(ids), 0);
    Names order;
    for (const auto& i : ids)
        order.push_back(i.id);
    // The system element's children come first though it is written second, and inside it the
    // application precedes the library written before it. The nested application is not listed.
    EXPECT_EQ(order, (Names{"sysapp", "syslib", "top", "lib"}));
    EXPECT_EQ(ids[2].name, "Top");
    EXPECT_EQ(ids[2].version, "1.0");

    PackageSource* noId = f.source("n.pkx", "<loader><application><name>x</name></application>"
                                            "<application id=\"ok\"/></loader>");
    // The vector still holds four identities from the call above, so a size of 1 shows that
    // listing replaces its contents. It also shows that a missing id is reported without leaving
    // the list empty.
    EXPECT_EQ(noId->listPackages(ids), sourceCode(Status::SourceNoId));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(noId->loadPackages(f.db, 4), sourceCode(Status::SourceNoId));
}

TEST(XMLPackageSource, PackagesWithTextsFlagsAndModules) {
    CatalogueFixture f;
    f.cod("a.cod", "net_kov_a", "1.0");
    f.cod("b.cod", "net_kov_b", "1.0");
    f.cod("sub/c.cod", "net_kov_c", "2.0");
    // The raw string keeps both backslashes in sub\\c.cod, so the loader has to accept
    // backslashes, even doubled, as path separators. The commas around that name must not produce
    // empty file names.
    f.source("app.pkx", R"(<loader>
      <application id="net.kov.app">
        <vendor>Kov</vendor>
        <language langid="0x07"><name>Anwendung</name><description>Beschreibung</description></language>
        <hidden>yes</hidden>
        <requires id="net.kov.lib" version="2.0"/>
        <fileset Java="1.2" langid="9"><files>a.cod, b.cod</files></fileset>
        <fileset><directory>sub</directory><files>c.cod</files></fileset>
      </application>
      <library id="net.kov.lib"><fileset><files>,sub\\c.cod,</files></fileset></library>
      <library id="net.kov.shown"><hidden>false</hidden><fileset><files>a.cod</files></fileset></library>
      <application id="net.kov.empty"><fileset><files>absent.cod</files></fileset></application>
    </loader>)");
    f.load(4);
    Package* app = f.package("net.kov.app");
    ASSERT_NE(app, nullptr);
    // The only name element sits inside a language element, so there is no neutral name and the id
    // stands in for it. The text in language 0x07 is stored separately.
    EXPECT_EQ(app->getText(kTextName), "net.kov.app") << "named by its id";
    EXPECT_EQ(app->getText(kTextVendor), "Kov");
    EXPECT_EQ(app->getLocalizedText(kTextName, 7), "Anwendung");
    EXPECT_FALSE(app->getFlag(kFlagHidden)) << "a hidden text other than true/false leaves the default";
    EXPECT_FALSE(app->getFlag(kFlagRequired));
    ASSERT_EQ(app->dependencies().size(), 1u);
    EXPECT_EQ(app->dependencies()[0].id, "net.kov.lib");
    EXPECT_EQ(app->dependencies()[0].version, "2.0");
    // Entries follow the order of the filesets and of the files within each, which the index-based
    // checks below rely on.
    EXPECT_EQ(f.moduleNames(app), (Names{"net_kov_a", "net_kov_b", "net_kov_c"}));
    // A version is packed with the major number in the upper 16 bits and the minor in the lower:
    // 1.2 becomes 0x10000 + 2. The attribute belongs to its fileset, so entry 2, from the second
    // fileset, keeps language 0.
    EXPECT_EQ(app->getModuleEntry(0)->getValue(kValueJavaLevel), 0x10002);
    EXPECT_EQ(app->getModuleEntry(0)->getValue(kValueLanguageId), 9);
    EXPECT_EQ(app->getModuleEntry(2)->getValue(kValueLanguageId), 0);
    EXPECT_EQ(app->parent(), &f.db.rootPackage());

    Package* lib = f.package("net.kov.lib");
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->getFlag(kFlagHidden)) << "libraries are hidden by default";
    EXPECT_EQ(f.moduleNames(lib), Names{"net_kov_c"}) << "the same file gives the same module";
    EXPECT_FALSE(f.package("net.kov.shown")->getFlag(kFlagHidden));
    // Its only file does not exist, so the package has no modules and is dropped. That is not an
    // error for the rest of the descriptor.
    EXPECT_EQ(f.package("net.kov.empty"), nullptr);
    std::string log = test::catalogueLog();
    EXPECT_NE(log.find("Discarding empty package \"net.kov.empty\""), std::string::npos);
    EXPECT_NE(log.find("Retaining package \"net.kov.app\" (3 modules)"), std::string::npos);
    // The automatic version is the one most modules share: 1.0 occurs twice and 2.0 once, hence
    // 2/3.
    EXPECT_NE(log.find("Autoversion for \"net.kov.app\" is 1.0 (2/3 modules)"), std::string::npos);
}

TEST(XMLPackageSource, FileListSeparators) {
    CatalogueFixture f;
    f.cod("a.cod", "A");
    f.cod("b.cod", "B");
    f.cod("c.cod", "C");
    // Blanks stand before and after commas, and the list ends in a comma and a blank. Untrimmed
    // names would find no file, and the trailing separator must not add a fourth name.
    f.source("s.pkx", R"(<loader>
      <application id="three"><fileset><files>a.cod, b.cod ,c.cod, </files></fileset></application>
    </loader>)");
    f.load(4);
    ASSERT_NE(f.package("three"), nullptr);
    EXPECT_EQ(f.moduleNames(f.package("three")), (Names{"A", "B", "C"}));
}

// Both versions have two modules. 1.0 wins although the 2.0 files come first in the descriptor, so
// document order does not settle the tie. The result is visible because the placeholder in the
// name is replaced by the automatic version.
TEST(XMLPackageSource, AutoVersionPrefersTheFirstOfEqualCounts) {
    CatalogueFixture f;
    f.cod("a.cod", "A", "2.0");
    f.cod("b.cod", "B", "2.0");
    f.cod("c.cod", "C", "1.0");
    f.cod("d.cod", "D", "1.0");
    f.source("v.pkx", R"(<loader><application id="v"><name>V %_appsVersion%</name>
      <fileset><files>a.cod b.cod</files></fileset><fileset><files>c.cod d.cod</files></fileset>
    </application></loader>)");
    f.load(4);
    ASSERT_NE(f.package("v"), nullptr);
    EXPECT_EQ(f.package("v")->getText(kTextName), "V 1.0");
}

TEST(XMLPackageSource, NestedApplications) {
    CatalogueFixture f;
    f.cod("n.cod", "N");
    f.cod("l.cod", "L");
    // The outer application has no fileset of its own and survives through inner's module. The
    // file n.cod exists, so the application inside the library is missing because libraries are
    // not searched for nested ones, not because it would be empty.
    f.source("n.pkx", R"(<loader>
      <application id="outer"><name>Outer</name><vendor>V</vendor>
        <application id="inner"><name></name><required>true</required>
          <fileset><files>n.cod</files></fileset></application>
      </application>
      <library id="lib"><fileset><files>l.cod</files></fileset>
        <application id="never"><fileset><files>n.cod</files></fileset></application></library>
    </loader>)");
    f.load(4);
    Package* outer = f.package("outer");
    ASSERT_NE(outer, nullptr) << "retained with its nested package's modules";
    ASSERT_EQ(outer->getSubPackageCount(), 1);
    Package* inner = outer->getSubPackage(0);
    EXPECT_EQ(inner->getText(kTextId), "inner");
    EXPECT_EQ(inner->getText(kTextName), "Outer") << "an empty name inherits the parent's";
    // The inner application has no vendor element at all, so absent texts are inherited as well as
    // empty ones.
    EXPECT_EQ(inner->getText(kTextVendor), "V");
    EXPECT_TRUE(outer->getFlag(kFlagRequired)) << "a required sub-package makes its package required";
    EXPECT_EQ(f.package("never"), nullptr);
}

TEST(XMLPackageSource, SystemApplicationsAndParameters) {
    CatalogueFixture f;
    f.cod("s.cod", "net_kov_zp_s", "4.2.0.10");
    f.source("sys.pkx", R"(<loader>
      <application id="zsys" syslangid="0x0409"><apptype>Zephra_System</apptype>
        <parameters><RAMBlocks1K>12</RAMBlocks1K><MinFileSysSectors>3</MinFileSysSectors></parameters>
        <fileset><files>s.cod</files></fileset></application>
    </loader>)");
    f.load(4);
    Package* p = f.package("zsys");
    ASSERT_NE(p, nullptr);
    // The application type alone sets both flags, as the descriptor has no required element. The
    // system flag also reaches the module entries.
    EXPECT_TRUE(p->getFlag(kFlagSystem));
    EXPECT_TRUE(p->getFlag(kFlagRequired));
    EXPECT_EQ(p->getValue(kValueSystemLanguageId), 0x0409);
    EXPECT_EQ(p->getValue(kValueRamBlocks1K), 12);
    // A parameter left out stays at -1, which keeps it apart from a real 0.
    EXPECT_EQ(p->getValue(kValueRamBlocks4K), -1);
    EXPECT_EQ(p->getValue(kValueMinFileSysSectors), 3);
    EXPECT_TRUE(p->getModuleEntry(0)->getFlag(kFlagSystem));
}

TEST(XMLPackageSource, SystemElementAcceptsTheFirstFittingImage) {
    // The device's hardware id and flash size decide which OS image fits. The size counts in
    // kilobytes: 65536 / 1024 gives the 64M looked up below.
    CatalogueFixture f(0x80000503, 65536);
    test::ArmImageSpec other;
    other.hardwareId = 0x80000103;
    f.dir.write("other.bin", test::armImage(other));
    test::ArmImageSpec mine;
    f.dir.write("small.bin", test::armImage(mine));
    // Set after small.bin is written, so only mine.bin and second.bin carry this version. Those
    // two are identical, and the file name alone tells which was taken.
    mine.legacyVersion = 0x01050000;
    f.dir.write("mine.bin", test::armImage(mine));
    f.dir.write("second.bin", test::armImage(mine));
    f.cod("app1.cod", "net_kov_zp_app1", "4.2.0.9");
    f.cod("app2.cod", "net_kov_zp_app2", "4.2.0.9");
    f.cod("lib.cod", "net_kov_lib", "1.0");
    // The images are tried in order: other.bin has a foreign hardware id, small.bin fits the
    // hardware but its flash range ends at 32M, and mine.bin is accepted. second.bin would fit too
    // but comes too late.
    f.source("sys.pkx", R"(<loader><system>
      <osfiles>
        <os>other.bin</os>
        <os _flashSize="[1M,32M]">small.bin</os>
        <os JVMLevel="1.1" radio="mobitex" _ignored="x">mine.bin</os>
        <os>second.bin</os>
      </osfiles>
      <application id="sysapp"><fileset><files>app1.cod</files></fileset></application>
      <application id="sysapp2"><fileset><files>app2.cod</files></fileset></application>
      <library id="syslib" radio="mobitex"><fileset><files>lib.cod</files></fileset></library>
      <library id="notmine" radio="datatac"><fileset><files>lib.cod</files></fileset></library>
    </system></loader>)");
    f.load(3);
    TargetDevice* t = f.db.getTargetDevice();
    ASSERT_NE(t, nullptr);
    // On the accepted image a plain attribute such as radio becomes a property of the device,
    // while names starting with an underscore are not copied. The library conditions further down
    // are then tested against that property.
    EXPECT_STREQ(t->lookup("radio"), "mobitex");
    EXPECT_EQ(t->lookup("_ignored"), nullptr);
    EXPECT_STREQ(t->lookup("_flashSize"), "64M");
    // The top two bytes of 0x01050000 are 1 and 5, giving 1.5.
    EXPECT_STREQ(t->lookup("_platformVersion"), "1.5") << "the legacy version's two significant parts";
    EXPECT_STREQ(t->lookup("_appsVersion"), "4.2.0.9");
    ModuleEntry* os = t->ownerEntry();
    EXPECT_EQ(os->getModule(0)->name(), "mine.bin");
    // JVMLevel 1.1 is packed like the Java level: 1 in the upper half and 1 in the lower.
    EXPECT_EQ(os->getValue(kValueJvmLevel), 0x10001);
    EXPECT_TRUE(os->getFlag(kFlagRequired));
    Package* app = f.package("sysapp");
    ASSERT_NE(app, nullptr);
    // The OS image's entry is placed ahead of the retained application's own modules, so selecting
    // or resolving that package covers the image too.
    EXPECT_EQ(f.moduleNames(app), (Names{"mine.bin", "net_kov_zp_app1"}));
    EXPECT_TRUE(app->getFlag(kFlagSystem));
    EXPECT_EQ(f.package("sysapp2"), nullptr) << "applications after the first retained one wait for another pass";
    // Retaining one application ends the search for applications but not for libraries. The other
    // library is left out by its radio attribute, since its file exists.
    EXPECT_NE(f.package("syslib"), nullptr);
    EXPECT_EQ(f.package("notmine"), nullptr);
}

TEST(XMLPackageSource, ConditionsAgainstTheTargetDevice) {
    // One application for the Mobitex radio, one for every other.
    auto addRadioApplications = [](CatalogueFixture& c) {
        c.cod("a.cod", "A");
        c.cod("b.cod", "B");
        c.source("c.pkx", R"(<loader>
      <application id="mob" radio="mobitex"><fileset><files>a.cod</files></fileset></application>
      <application id="notmob" radio="~mobitex"><fileset><files>b.cod</files></fileset></application>
    </loader>)");
    };
    CatalogueFixture f;
    addRadioApplications(f);
    f.load(4);
    EXPECT_NE(f.package("mob"), nullptr) << "without a target device every condition holds";
    EXPECT_NE(f.package("notmob"), nullptr);

    CatalogueFixture g;
    addRadioApplications(g);
    // This device defines no properties at all. A plain pattern then fails, while one negated with
    // ~ holds because the value is not mobitex.
    g.db.setTargetDevice(std::make_unique<TargetDevice>(nullptr, false));
    g.load(4);
    EXPECT_EQ(g.package("mob"), nullptr) << "an undefined property fails a plain pattern";
    EXPECT_NE(g.package("notmob"), nullptr);
    EXPECT_NE(test::catalogueLog().find("\"application (mob)\" match failed for attribute \"radio\" with value "
                                        "\"mobitex\""),
              std::string::npos);
}

TEST(XMLPackageSource, PathsResolveThroughDirectoriesAndLetterCase) {
    CatalogueFixture f;
    f.cod("top/mods/Deep/App.cod", "APP");
    f.cod("top/t.cod", "T");
    std::string abs = f.cod("abs/x.cod", "X");
    // Directories add up from loader to application to fileset, so the file is looked up as
    // top/MODS/deep/app.COD. The absolute name in the second fileset must ignore all of them.
    f.source("p.pkx", "<loader><directory>top</directory>"
                      "<application id=\"p\"><directory>MODS</directory>"
                      "<fileset><directory>deep</directory><files>app.COD</files></fileset>"
                      "<fileset><directory></directory><files>" + abs + "</files></fileset></application>"
                      "<application id=\"q\"><fileset><files>t.cod</files></fileset></application></loader>");
    f.load(4);
    ASSERT_NE(f.package("p"), nullptr);
    EXPECT_EQ(f.moduleNames(f.package("p")), (Names{"APP", "X"}));
    // Each part is matched without regard to case, and the module reports the spelling found on
    // disk, not the one in the descriptor.
    EXPECT_EQ(f.package("p")->getModuleEntry(0)->getModule(0)->path(), f.dir.file("top/mods/Deep/App.cod"));
    // t.cod lies directly in top, so the first application's directory must not carry over to the
    // next one.
    ASSERT_NE(f.package("q"), nullptr);
}

TEST(XMLPackageSource, OnlyRegularFilesBecomeModules) {
    CatalogueFixture f;
    // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opened
    // it before checking the file type would hang here.
    ASSERT_EQ(::mkfifo(f.dir.file("pipe.cod").c_str(), 0600), 0);
    f.source("f.pkx", "<loader><application id=\"f\"><fileset><files>pipe.cod</files></fileset></application></loader>");
    f.load(4);
    EXPECT_EQ(f.package("f"), nullptr);
}

TEST(XMLPackageSource, Routines) {
    EXPECT_EQ(parseIdNumber("0x409"), 0x409u);
    EXPECT_EQ(parseIdNumber("1033"), 1033u);
    // Only a lower-case 0x marks hexadecimal. With 0X the number is read as decimal and ends at
    // the X, giving 0.
    EXPECT_EQ(parseIdNumber("0X10"), 0u);
    EXPECT_EQ(parseIdNumber(nullptr), 0u);
    EXPECT_TRUE(isAbsolutePath("/a"));
    // Windows forms count as absolute on every platform: a leading backslash, and a drive letter
    // even with no slash after it.
    EXPECT_TRUE(isAbsolutePath("\\a"));
    EXPECT_TRUE(isAbsolutePath("C:x"));
    EXPECT_FALSE(isAbsolutePath("a/b"));
    EXPECT_FALSE(isAbsolutePath(""));
}

} // namespace
} // namespace modcatalog

namespace modcatalog {
namespace {

// Fault: a `requires` element's version attribute was taken for a condition
// on the target device, so with a target device (which never defines
// "version") the dependency was dropped.
TEST(XMLPackageSource, RequiresWithVersionIsKeptWhenATargetDeviceExists) {
    CatalogueFixture f;
    f.cod("a.cod", "A");
    f.source("req.pkx", R"(<loader>
      <application id="app">
        <requires id="lib.versioned" version="2.0"/>
        <requires id="lib.plain"/>
        <requires id="lib.other.radio" version="1.0" radio="datatac"/>
        <fileset><files>a.cod</files></fileset></application>
    </loader>)");
    // Must precede load, because conditions are checked while the packages are built. The radio is
    // mobitex, so the dependency that asks for datatac fails its condition.
    f.db.setTargetDevice(std::make_unique<TargetDevice>(nullptr, false))->define("radio", "mobitex");
    f.load(4);
    Package* app = f.package("app");
    ASSERT_NE(app, nullptr);
    Names ids, versions;
    // None of the required ids is declared in this descriptor; dependencies are recorded as
    // written and looked up later. One without a version attribute gets an empty string.
    for (const auto& d : app->dependencies()) {
        ids.push_back(d.id);
        versions.push_back(d.version);
    }
    EXPECT_EQ(ids, (Names{"lib.versioned", "lib.plain"})) << "other attributes remain conditions";
    EXPECT_EQ(versions, (Names{"2.0", ""}));
}

// Fault: texts of pretty-printed descriptors kept their surrounding white
// space, so file names with a line break in them found no module and an OS
// image path indented on its own line was never opened.
TEST(XMLPackageSource, PrettyPrintedFileListsAndOsPathsLoseNothing) {
    CatalogueFixture f;
    f.cod("a.cod", "A");
    f.cod("b.cod", "B");
    f.cod("c.cod", "C");
    // The line break and indentation after the comma, the break before the closing tag and the
    // tabs in the second list must all be stripped. Two files elements in one fileset add to each
    // other.
    f.source("pretty.pkx", "<loader>\n"
                           "  <application id=\"app\">\n"
                           "    <fileset>\n"
                           "      <files>\n"
                           "        a.cod,\n"
                           "        b.cod\n"
                           "      </files>\n"
                           "      <files>\tc.cod\t</files>\n"
                           "    </fileset>\n"
                           "  </application>\n"
                           "</loader>\n");
    f.load(4);
    Package* app = f.package("app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(f.moduleNames(app), (Names{"A", "B", "C"}));

    // The OS image path goes through other code than file lists, so it is checked separately, with
    // a device that the default image fits.
    CatalogueFixture g(0x80000503, 65536);
    g.dir.write("os.bin", test::armImage(test::ArmImageSpec{}));
    g.cod("s.cod", "net_kov_zp_s");
    g.source("sys.pkx", "<loader><system>\n"
                        "  <osfiles>\n"
                        "    <os>\n"
                        "      os.bin\n"
                        "    </os>\n"
                        "  </osfiles>\n"
                        "  <application id=\"sysapp\"><fileset><files> s.cod </files></fileset></application>\n"
                        "</system></loader>\n");
    g.load(3);
    ASSERT_NE(g.db.getTargetDevice(), nullptr) << "the indented OS image path is opened";
    Package* sys = g.package("sysapp");
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(g.moduleNames(sys), (Names{"os.bin", "net_kov_zp_s"}));
}

// Fault: descriptors declaring a Windows code page were refused as
// malformed ("unknown encoding").
TEST(XMLPackageSource, DescriptorsInWindows1252AndLatin1AreRead) {
    // Pairs the raw bytes put into the descriptor with the UTF-8 text expected back. A hex escape
    // swallows every hex digit after it, so a following letter from a to f would need a split
    // literal; the x used here ends the escape.
    struct Case {
        const char* encoding;
        std::string name;     // as written, one byte per character
        std::string expected; // UTF-8
    };
    // The two encodings differ between 0x80 and 0x9F: in windows-1252 0x80 is the euro sign,
    // U+20AC, or E2 82 AC in UTF-8. 0xE9 is the same in both. The spellings in mixed case show
    // that the encoding name is matched without regard to case.
    const Case cases[] = {
        {"windows-1252", "Caf\xE9 \x80 \x93x\x94", "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
        {"Windows-1252", "\x8A", "\xC5\xA0"},
        {"ISO-8859-1", "Caf\xE9", "Caf\xC3\xA9"},
        {"iso-8859-1", "\xFF", "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the package id and file name, which are the same every
        // time, from clashing.
        CatalogueFixture f;
        f.cod("a.cod", "A");
        PackageSource* s = f.source("enc.pkx", std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                                                   "\"?>\n<loader><application id=\"app\"><name>" + c.name +
                                                   "</name><fileset><files>a.cod</files></fileset></application>"
                                                   "</loader>");
        // Checked before loading, so a refused encoding shows up here as a parse error and not
        // later as a missing package.
        ASSERT_EQ(s->errorCode(), sourceCode(Status::Ok)) << c.encoding;
        f.load(4);
        Package* app = f.package("app");
        ASSERT_NE(app, nullptr) << c.encoding;
        EXPECT_EQ(app->getText(kTextName), c.expected) << c.encoding;
    }
}

} // namespace
} // namespace modcatalog
