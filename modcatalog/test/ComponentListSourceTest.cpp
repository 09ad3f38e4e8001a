/*
 * Checks how component lists, text files made of tagged lines, are parsed, listed and loaded, and
 * how the small text helpers treat edge input. Some tests call the parsing functions directly on
 * strings. Others write a list into the fixture's folder, add it to the fixture's database as a
 * source, and then either ask that source for its packages or load the whole database. Module
 * files, the target device and the sources must be in place before the load; afterwards results
 * are read from the root package and from the source's error fields.
 */
#include "modcatalog/Libraries/LoaderLib/ComponentListSource.h"

#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include "CatalogueFixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace modcatalog {
namespace {

using test::CatalogueFixture;
using Names = std::vector<std::string>;

// Writes a component list into the fixture's folder and adds it as a source
// open to every device and version.
PackageSource* componentList(CatalogueFixture& f, const std::string& file, const std::string& text) {
    // The returned pointer is still used after f.load, when tests read the source's error code,
    // line and text.
    return f.db.addPackageSource(f.dir.write(file, text), 0, 0, 0, 0, false);
}

TEST(ComponentList, TagLines) {
    // The tag comes back in lower case with its brackets, the value with outer blanks removed. A
    // line is refused when the closing bracket is missing, when nothing stands between the
    // brackets, or when it does not begin with the opening character passed as the last argument.
    std::string tag, value;
    EXPECT_TRUE(parseTagLine("  <Display_Name>   My App  ", tag, value, '<'));
    EXPECT_EQ(tag, "<display_name>");
    EXPECT_EQ(value, "My App");
    EXPECT_FALSE(parseTagLine("<display_name My App", tag, value, '<'));
    EXPECT_FALSE(parseTagLine("<>x", tag, value, '<'));
    EXPECT_FALSE(parseTagLine("", tag, value, '<'));
    EXPECT_FALSE(parseTagLine("<a>", tag, value, '{'));
}

TEST(ComponentList, FileEntries) {
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t flags;
        const char* moduleName;
    };
    // The first two rows share the option small and the bit 8: 40 is 32 + 8 and 24 is 16 + 8. A
    // blank after a comma is accepted, but an empty option after a trailing comma is refused,
    // while a wholly blank list means no flags. The module name loses its folder and only its last
    // extension, so v1.2.cod gives v1.2, and a leading dot does not start an extension.
    const Case cases[] = {{"[small,mobitex]app.dll", true, 40, "app"}, {"[small, large]x\\lib.cod", true, 24, "lib"},
                          {"[small,]a.dll", false, 0, ""},            {"[tiny]a.dll", false, 0, ""},
                          {"[ ]a.dll", true, 0, "a"},                 {".hidden", true, 0, ".hidden"},
                          {"dir/v1.2.cod", true, 0, "v1.2"},          {"[small", false, 0, ""}};
    for (const auto& c : cases) {
        auto e = parseFileEntry("/f/", c.text);
        ASSERT_EQ(e.has_value(), c.valid) << c.text;
        // A refused text has no entry, so reading flags or name from it would be invalid.
        if (!e)
            continue;
        EXPECT_EQ(e->flags, c.flags) << c.text;
        EXPECT_EQ(e->moduleName, c.moduleName) << c.text;
    }
    // Folder and file are joined with a backslash even when the folder already ends in a slash, so
    // both separators appear in the path.
    EXPECT_EQ(parseFileEntry("/f/", "a.dll")->path, "/f/\\a.dll");
}

TEST(ComponentList, ListsTheFirstDisplayNameAndLastVersion) {
    CatalogueFixture f;
    // The nested component repeats both tags on purpose: its display name must not replace First,
    // while its version 2 does replace 1. The blank first line and the blanks around First must
    // not matter.
    PackageSource* s = componentList(f, "c.PKI",
                                     "\n<display_name> First \n<version>1\n"
                                     "<component>\n<display_name>Second\n<version>2\n");
    EXPECT_EQ(s->sourceKind(), 1);
    std::vector<PackageIdentity> ids;
    ASSERT_EQ(s->listPackages(ids), 0);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].id, "First");
    EXPECT_EQ(ids[0].version, "2");

    PackageSource* noName = componentList(f, "n.pki", "<version>1\n");
    EXPECT_EQ(noName->listPackages(ids), sourceCode(Status::SourceNoId));
    PackageSource* notTag = componentList(f, "t.pki", "<display_name>A\nplain\n");
    EXPECT_EQ(notTag->listPackages(ids), 0) << "an id was already found";
    // The bad line comes first here, before an id is known, so the error is returned instead of
    // the success seen for t.pki.
    PackageSource* broken = componentList(f, "b.pki", "<display_name A\n");
    EXPECT_EQ(broken->listPackages(ids), sourceCode(Status::SourceNotTagLine));
    // Adding a path without a file still yields a source object; the failure shows when the source
    // is listed, and its code can then be read from errorCode as well.
    PackageSource* absent = f.db.addPackageSource(f.dir.file("absent.pki"), 0, 0, 0, 0, false);
    EXPECT_EQ(absent->listPackages(ids), sourceCode(Status::SourceUnreadable));
    EXPECT_EQ(absent->errorCode(), sourceCode(Status::SourceUnreadable));
}

TEST(ComponentList, LoadsComponentsAndNestedComponents) {
    CatalogueFixture f;
    // Both a.dll files have the same base name but carry different module names, so the order
    // check below can tell which file took which entry.
    f.cod("a.dll", "A");
    f.cod("sub/a.dll", "A_SUB");
    f.cod("n.cod", "N");
    f.cod("m.cod", "M");
    // The list ends without closing its second nested component, which must still load as a
    // package of its own.
    componentList(f, "app.pki",
                  "<display_name>Comp\n<description>Desc\n<version>3.0\n"
                  "<file>sub\\a.dll\n<file>a.dll\n<screen_size>Large\n"
                  "<component>\n<display_name>Nested\n<file>n.cod\n</component>\n"
                  "<component>\n<display_name>Nested2\n<file>m.cod\n");
    f.load(4);
    Package* top = nullptr;
    // The package is looked for among the root's children by its id text, because findPackage does
    // not return it.
    for (int i = 0; i < f.db.rootPackage().getSubPackageCount(); ++i)
        if (f.db.rootPackage().getSubPackage(i)->getText(kTextId) == "Comp")
            top = f.db.rootPackage().getSubPackage(i);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(f.db.findPackage("Comp"), nullptr) << "legacy packages are not registered";
    EXPECT_EQ(top->getText(kTextDescription), "Desc");
    EXPECT_EQ(top->getText(kTextVersion), "3.0");
    // sub\a.dll is listed first and takes the key a, so the second file gets a1 and A_SUB comes
    // before A.
    EXPECT_EQ(f.moduleNames(top), (Names{"A_SUB", "A"})) << "entries a and a1, in key order";
    ASSERT_EQ(top->getSubPackageCount(), 2);
    EXPECT_EQ(top->getSubPackage(0)->getText(kTextName), "Nested");
    EXPECT_EQ(top->getSubPackage(1)->getText(kTextName), "Nested2");
}

TEST(ComponentList, DefaultFileIsTheListsBaseName) {
    CatalogueFixture f;
    f.cod("Tool.DLL", "TOOL");
    // With no file line, the list's own name supplies the module: Tool.pki leads to Tool.DLL.
    componentList(f, "Tool.pki", "<display_name>Tool\n");
    PackageSource* missing = componentList(f, "Gone.pki", "<display_name>Gone\n");
    f.load(4);
    Package* tool = f.db.rootPackage().getSubPackageCount() > 0 ? f.db.rootPackage().getSubPackage(0) : nullptr;
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(f.moduleNames(tool), Names{"TOOL"});
    // The failure stays with its own source: Gone.pki reports it while Tool.pki, loaded in the
    // same run, still yields its package.
    EXPECT_EQ(missing->errorCode(), sourceCode(Status::SourceMissingModule));
    EXPECT_EQ(missing->errorText(), f.dir.path().string() + "/\\Gone.DLL");
}

// One failing list with the error code and line it must produce. A negative line means that the
// line number is not checked.
struct ErrorCase {
    const char* name;
    const char* text;
    int code;
    int line;
};

// GoogleTest finds this function by argument type and prints the case name instead of the bytes of
// the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ComponentListErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ComponentListErrorTest, FailsWithCodeAndLine) {
    const ErrorCase& c = GetParam();
    CatalogueFixture f;
    f.cod("a.cod", "A");
    // Must be set before the load, so that the files conditioned on mobitex and datatac are both
    // skipped and the list is left without modules.
    f.db.setTargetDevice(std::make_unique<TargetDevice>(nullptr, false)); // defines no radio
    PackageSource* s = componentList(f, "e.pki", c.text);
    f.load(4);
    EXPECT_EQ(s->errorCode(), c.code) << c.name;
    if (c.line >= 0) {
        EXPECT_EQ(s->errorLine(), c.line) << c.name;
    }
    // A failing list leaves no package behind, even when one of its files, such as a.cod, could be
    // loaded.
    EXPECT_EQ(f.db.rootPackage().getSubPackageCount(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ComponentListErrorTest,
    ::testing::Values(ErrorCase{"not a tag line", "<display_name>E\n\nplain text\n", sourceCode(Status::SourceNotTagLine), 3},
                      ErrorCase{"unknown tag", "<display_name>E\n<icon>x\n", sourceCode(Status::SourceUnknownTag), 2},
                      ErrorCase{"bad options", "<display_name>E\n<file>[tiny]a.cod\n", sourceCode(Status::SourceBadOptions), 2},
                      ErrorCase{"only file missing", "<display_name>E\n<file>b.cod\n", sourceCode(Status::SourceMissingModule), -1},
                      ErrorCase{"plain file missing", "<display_name>E\n<file>a.cod\n<file>b.cod\n", sourceCode(Status::SourceMissingModule), -1},
                      ErrorCase{"all files skipped", "<display_name>E\n<file>[mobitex]a.cod\n<file>[datatac]a.cod\n",
                                sourceCode(Status::SourceNoModules), -1},
                      ErrorCase{"blank after nested", "<display_name>E\n<file>a.cod\n<component>\n<display_name>N\n"
                                                      "<file>a.cod\n</component>\n\n",
                                sourceCode(Status::SourceBadNesting), 7},
                      ErrorCase{"closing after nested", "<display_name>E\n<file>a.cod\n<component>\n"
                                                        "<display_name>N\n<file>a.cod\n</component>\n</component>\n",
                                sourceCode(Status::SourceBadNesting), 7}));

TEST(ComponentList, ConditionsNeedTheTargetsProperties) {
    CatalogueFixture f;
    f.cod("m.cod", "M");
    f.cod("d.cod", "D");
    f.db.setTargetDevice(std::make_unique<TargetDevice>(nullptr, false));
    // The option mobitex matches the value Mobitex in spite of the capital letter. With these two
    // properties both conditions of m.cod hold, while datatac fails and d.cod is left out without
    // making the list fail.
    f.db.getTargetDevice()->define("radio", "Mobitex");
    f.db.getTargetDevice()->define("model", "zephra-colour");
    componentList(f, "c.pki", "<display_name>C\n<file>[mobitex,large]m.cod\n<file>[datatac]d.cod\n");
    f.load(4);
    ASSERT_EQ(f.db.rootPackage().getSubPackageCount(), 1);
    EXPECT_EQ(f.moduleNames(f.db.rootPackage().getSubPackage(0)), Names{"M"});
}

TEST(ComponentList, OverlongLineEndsTheFile) {
    // The second line has 6 + 600 = 606 characters. Reading stops there, so neither that line nor
    // the valid version line after it is returned.
    std::string text = "<display_name>A\n<file>" + std::string(600, 'x') + "\n<version>9\n";
    EXPECT_EQ(componentListLines(text), Names{"<display_name>A"});
}

TEST(TextRoutines, Table) {
    EXPECT_EQ(trim(" \t\v\f\r\nx y \n"), "x y");
    EXPECT_EQ(trimLeft("  \n"), "");
    EXPECT_EQ(trimRight("a  "), "a");
    // The comparison gives exactly -1, 0 or 1, and a text that is a prefix of the other sorts
    // first.
    EXPECT_EQ(compareNoCase("ABC", "abd"), -1);
    EXPECT_EQ(compareNoCase("ab", "ABC"), -1);
    EXPECT_EQ(compareNoCase("b", "A"), 1);
    EXPECT_EQ(compareNoCase("Same", "sAME"), 0);
    EXPECT_EQ(tailFrom("hello", 2), "llo");
    // A start at the end of the text or a negative start gives an empty text.
    EXPECT_EQ(tailFrom("hello", 5), "");
    EXPECT_EQ(tailFrom("hello", -1), "");
    EXPECT_EQ(headBefore("key=value", "="), "key");
    // A separator at the very start counts as no cut, so the whole text is returned, whereas a
    // missing separator gives an empty text.
    EXPECT_EQ(headBefore("=value", "="), "=value");
    EXPECT_EQ(headBefore("novalue", "="), "");
    EXPECT_EQ(headBefore("", "="), "");
    std::string s = "MiXeD";
    toLowerCase(s);
    EXPECT_EQ(s, "mixed");
}

} // namespace
} // namespace modcatalog
