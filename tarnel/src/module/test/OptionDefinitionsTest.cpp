// Option definitions: the files' loader, the grammar of option and group
// definitions and their details, and savedOptions.
#include "ConfigTestSupport.h"

#include "module/Allocator.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/OptionValues.h"
#include "module/XmlHelpers.h"

#include <gtest/gtest.h>

namespace tarnel::testing {
namespace {

// Collects what the definition tests share: the global option set and helpers that run a
// definition text through the grammar. A test defines options from XML and then looks them up in
// the set, or compares the text of the failure.
class OptionDefinitionsTest : public ConfigFixture {
protected:
    OptionSet& global = OptionSet::getGlobalSet();

    // Applies definitions only; default values need a separate readOptionValues call on the same
    // tree.
    void define(const std::string& xml) { DefineOptions(global, *parseDefinitions(xml)); }
    // Returns the text of the grammar's exception. An accepted definition yields a fixed string,
    // so a missing failure shows up as a text mismatch, and other exception types pass through to
    // the test.
    std::string defineFailure(const std::string& xml) {
        try {
            define(xml);
        } catch (const BadXmlDataException& error) {
            return error.getText();
        }
        return "no failure";
    }
};

TEST_F(OptionDefinitionsTest, LoadXmlFileResolvesAgainstTheArchiveRootAndMarksTheRoot) {
    dataFile("etc/a.conf", "<root><x/></root>");
    NodeInfoPtr root = loadXmlFile("etc/a.conf");
    // The relative name is resolved below the data directory of the test folder, and the handle
    // keeps the full path.
    EXPECT_EQ(root->path, folder.path() + "data/etc/a.conf");
    EXPECT_FALSE(allowsDefinitions(*root));
    EXPECT_FALSE(isQuiet(*root));
    EXPECT_EQ(replacementText(*root), "");
}

TEST_F(OptionDefinitionsTest, LoadXmlFileReportsMissingAndMalformedFiles) {
    EXPECT_THROW(loadXmlFile("etc/missing.conf"), FileNotFoundException);
    dataFile("etc/bad.conf", "<root>\n<open>\n</root>\n");
    try {
        loadXmlFile("etc/bad.conf");
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getPath(), folder.path() + "data/etc/bad.conf");
        EXPECT_EQ(error.getLine(), 3);
        EXPECT_NE(error.getText().find("mismatched tag"), std::string::npos) << error.getText();
    }
}

TEST_F(OptionDefinitionsTest, DefinesOptionsGroupsFlagsAndSavedOptions) {
    define(R"(<defs>
        <!-- comment -->
        <option name="zoom" type="int" save="user"><description>Zoom</description><help>Zoom factor</help></option>
        <option name="files" type="path" multiple="true"/>
        <option name="skin" type="STRING" save="both"/>
        <option name="log" type="bool" save="never"/>
        <option name="plain" type="bool" multiple="yes"/>
        <option-group name="ports" multiple="true" type="SerialApi"><option name="speed" type="int"/></option-group>
        <option-group name="window"><option name="x" type="int"/></option-group>
      </defs>)");
    Option& zoom = global.findOption("zoom");
    EXPECT_EQ(zoom.getTypeName(), "int");
    EXPECT_EQ(zoom.getDescriptionText(), "Zoom");
    EXPECT_EQ(zoom.getHelpText(), "Zoom factor");
    EXPECT_TRUE(zoom.hasFlag(Option::saveForUser));
    EXPECT_FALSE(zoom.hasFlag(Option::saveForSession));
    EXPECT_TRUE(global.findOption("files").hasFlag(Option::isTemplate));
    // The value "yes" does not make an option a template, while "true" does for files above.
    EXPECT_FALSE(global.findOption("plain").hasFlag(Option::isTemplate));
    EXPECT_TRUE(global.findOption("skin").hasFlag(Option::saveForUser));
    EXPECT_TRUE(global.findOption("skin").hasFlag(Option::saveForSession));
    Option& log = global.findOption("log");
    EXPECT_FALSE(log.hasFlag(Option::saveForUser) || log.hasFlag(Option::saveForSession));
    // The three entries are zoom, skin and log, in the order of definition. An option with
    // save="never" is listed although it gets neither save flag; files and plain have no save
    // attribute and are left out.
    ASSERT_EQ(savedOptions().size(), 3u);
    EXPECT_EQ(savedOptions()[2]->getName(), "log");
    EXPECT_EQ(global.findSet("ports").getType(), "SerialApi");
    EXPECT_TRUE(global.findSet("ports").isTemplate());
    EXPECT_EQ(global.findSet("window").findOption("x").getFullName(), "global::window::x");

    // A second definition completes: no new type, no second entry.
    define(R"(<defs><option name="zoom" type="string" save="session"><description>Zoom level</description></option>
                <option-group name="window" multiple="true"/></defs>)");
    // For a name that already exists the type stays int and the description is replaced. The
    // repeated group likewise does not become a template through its new multiple attribute.
    EXPECT_EQ(global.findOption("zoom").getTypeName(), "int");
    EXPECT_EQ(global.findOption("zoom").getDescriptionText(), "Zoom level");
    EXPECT_EQ(savedOptions().size(), 3u);
    EXPECT_FALSE(global.findSet("window").isTemplate());
}

TEST_F(OptionDefinitionsTest, DescriptionsWithCaseFalseOrWithoutContentAreIgnored) {
    define(R"(<defs><option name="a" type="bool"><description>First</description>
        <description case="false">Second</description><description case="False">Third</description>
        <help></help><help>  use   <use/> here </help></option></defs>)");
    // Only the exact spelling "false" makes a description be skipped, so "False" counts and Third
    // replaces First.
    EXPECT_EQ(global.findOption("a").getDescriptionText(), "Third");
    // The empty help changes nothing. In the second one the text pieces on either side of the
    // inner tag are trimmed separately and joined without a space: "use" and "here" give
    // "usehere".
    EXPECT_EQ(global.findOption("a").getHelpText(), "usehere");
}

struct DefinitionFailure {
    std::string xml;
    std::string text;
};

// Shows the expected message as the name of a failing case.
void PrintTo(const DefinitionFailure& c, std::ostream* out) {
    *out << c.text;
}

// The base is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OptionDefinitionFailureTest : public OptionDefinitionsTest,
                                    public ::testing::WithParamInterface<DefinitionFailure> {};

TEST_P(OptionDefinitionFailureTest, FailsWithTheGrammarsText) {
    EXPECT_EQ(defineFailure(GetParam().xml), GetParam().text);
}

// The order of the checks matters here: an unknown tag without a name is reported for the missing
// name, and only a named one as illegal. A comment inside a description counts as a child tag,
// though one directly under defs is accepted.
INSTANTIATE_TEST_SUITE_P(
    Grammar, OptionDefinitionFailureTest,
    ::testing::Values(
        DefinitionFailure{"<defs><option type=\"bool\"/></defs>", "<option> tag missing a name"},
        DefinitionFailure{"<defs><bogus/></defs>", "<bogus> tag missing a name"},
        DefinitionFailure{"<defs><bogus name=\"x\"/></defs>", "Illegal <bogus> tag within <defs> tag"},
        DefinitionFailure{"<defs><option name=\"x\"/></defs>", "<option> element missing a type"},
        DefinitionFailure{"<defs><option name=\"x\" type=\"bogus\"/></defs>", "Unknown option type \"bogus\""},
        DefinitionFailure{"<defs><option name=\"x\" type=\"bool\"><description><!-- c --></description></option></defs>",
                          "<description> tag cannot have child tags."},
        DefinitionFailure{"<defs><option name=\"x\" type=\"bool\"><color>red</color></option></defs>",
                          "Illegal <color> tag within <options> tag"},
        DefinitionFailure{"<defs><option name=\"x\" type=\"bool\"><auto-require-module/></option></defs>",
                          "auto-require-module not valid for option x"},
        DefinitionFailure{"<defs><option name=\"x\" type=\"bool\"><auto-select-module/></option></defs>",
                          "auto-select-module not valid for option x"}));

TEST_F(OptionDefinitionsTest, DefaultsTakeTheLastDefaultAndStopAtADefaultSection) {
    NodeInfoPtr root = parseDefinitions(R"(<defs>
        <option name="a" type="int"><default>1</default><default>2</default></option>
        <option name="b" type="int"/>
        <default><b>5</b></default>
        <option name="c" type="int"><default>3</default></option>
      </defs>)");
    // Definitions come first, then values from the same tree. Option a has two defaults and ends
    // with 2, b gets 5 from the default section, and c, which follows that section, stays unset
    // despite its own default of 3.
    DefineOptions(global, *root);
    readOptionValues(global, *root, false);
    EXPECT_EQ(global.findOption("a").getValueText(), "2");
    EXPECT_EQ(global.findOption("b").getValueText(), "5");
    EXPECT_FALSE(global.findOption("c").isSet()) << "options after a default section get no default";
}

TEST_F(OptionDefinitionsTest, GlobalAndProfileDefinitionFilesCheckTheirRoots) {
    dataFile("etc/global-options.conf",
             "<global-option-definitions><option name=\"debug\" type=\"bool\"><default>true</default></option>"
             "</global-option-definitions>");
    dataFile("etc/profile-options.conf",
             "<profile-option-definitions><option name=\"session-name\" type=\"string\"><default>tarnel</default>"
             "</option></profile-option-definitions>");
    loadGlobalOptionDefinitions();
    loadProfileOptionDefinitions();
    // Loading the global definitions applies their defaults at once. The profile loader only
    // defines the options and keeps the parsed tree, so session-name exists but has no value yet.
    EXPECT_EQ(global.findOption("debug").getValueText(), "true");
    EXPECT_FALSE(OptionSet::getProfileSet().findOption("session-name").isSet()) << "read later by loadProfiles";
    ASSERT_TRUE(profileOptionDefinitions());

    // Replaces the file with one whose XML is well formed but whose root is wrong, so the failure
    // comes from the root check and not from the parser.
    dataFile("etc/global-options.conf", "<wrong/>");
    try {
        loadGlobalOptionDefinitions();
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), error.getPath() + " is not a valid global option definitions file.");
    }
    dataFile("etc/profile-options.conf", "<wrong/>");
    try {
        loadProfileOptionDefinitions();
        FAIL();
    } catch (const BadXmlDataException& error) {
        // Unlike the global message, this text does not contain the path.
        EXPECT_EQ(error.getText(), "The file is not a valid profile definitions file.");
    }
}

} // namespace
} // namespace tarnel::testing
