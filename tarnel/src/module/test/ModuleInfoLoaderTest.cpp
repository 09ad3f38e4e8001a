// Module definition files: definitions of test-only modules declared as the
// program's modules are, and module elements of settings files.
#include "ConfigTestSupport.h"

#include "module/Module.h"
#include "module/ModuleInfoLoader.h"
#include "module/OptionSet.h"
#include "module/OptionValues.h"
#include "module/XmlHelpers.h"

#include <gtest/gtest.h>

namespace tarnel {

// Checks how XML definition files fill the records of registered modules and how settings elements
// then change them. The four modules declared here are registered in the usual way, so the loader
// finds them by name. The fixture wraps a test's XML in the root element, writes it to the data
// folder and loads it, and it can turn a thrown exception into plain text for comparison. A table
// pins the text for each kind of bad definition, and the last tests cover settings elements and
// the hook that selects an implementation when one of its options changes.
class CfgDisplayApi : public GlobalInterface<CfgDisplayApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class CfgDefaultDisplay : public Implementation<CfgDefaultDisplay, CfgDisplayApi> {
public:
    explicit CfgDefaultDisplay(OptionSet&) {}
};
class CfgPanelApi : public GlobalInterface<CfgPanelApi> {
public:
    using GlobalInterface::GlobalInterface;
};
// Neither an interface nor an implementation; definition files nevertheless describe it with the
// type "implementation".
class CfgClock : public GlobalModule<CfgClock> {
public:
    explicit CfgClock(OptionSet&) {}
};

TARNEL_REGISTER_INTERFACE(CfgDisplayApi);
TARNEL_REGISTER_IMPLEMENTATION(CfgDefaultDisplay);
TARNEL_REGISTER_INTERFACE(CfgPanelApi);
TARNEL_REGISTER_GLOBAL_MODULE(CfgClock);

namespace testing {
namespace {

class ModuleInfoLoaderTest : public ConfigFixture {
protected:
    // Overwrites the same file on each call, so a test may load several definitions one after the
    // other. Modules keep what an earlier load gave them unless the new one changes it.
    void load(const std::string& body) {
        dataFile("etc/modules.conf", "<tarnel-module-definitions>" + body + "</tarnel-module-definitions>");
        loadModuleDefinitionFile("etc/modules.conf");
    }
    // Gives the text of whatever load() throws. XML errors are compared by getText() and other
    // exceptions by getMessage(), which is why one handler looks at the dynamic type. A load that
    // succeeds returns "no failure", so a missing exception shows up as a plain mismatch of
    // strings.
    std::string failure(const std::string& body) {
        try {
            load(body);
        } catch (const Exception& error) {
            if (auto* bad = dynamic_cast<const BadXmlDataException*>(&error)) {
                return bad->getText();
            }
            return error.getMessage();
        }
        return "no failure";
    }
};

// The last two definitions name no registered module and are skipped whole, so neither their bogus
// type nor the bogus child raises an error. An empty name counts as unknown too, while a missing
// name attribute is refused, as the failure table shows. The content of the implements element is
// not checked either.
TEST_F(ModuleInfoLoaderTest, DefinesDescriptionOrderOptionsAndDefaults) {
    load(R"(<!-- c -->
      <module-definition name="CfgDisplayApi" type="interface">
        <description>  The   display </description>
        <requirements><start-after>all</start-after><start-before>all</start-before>
          <required-module>CfgPanelApi</required-module><start-before>CfgClock</start-before></requirements>
        <options><option name="width" type="int"><default>160</default></option></options>
        <required><description>Needs a display</description><default>true</default></required>
        <implements>anything</implements>
      </module-definition>
      <module-definition name="CfgDefaultDisplay" type="implementation">
        <selected><default>true</default></selected>
        <description></description>
      </module-definition>
      <module-definition name="NotInThisBuild" type="bogus"><bogus/></module-definition>
      <module-definition name="" type="bogus"/>)");
    ModuleInfo& display = findModuleInfo("CfgDisplayApi");
    // Runs of spaces shrink to one and the ends are trimmed.
    EXPECT_EQ(display.getDescription(), "The display");
    // Both "all" elements are present, and start-before decides: the module lands in phase 0.
    EXPECT_EQ(display.getPhase(), 0);
    EXPECT_EQ(display.getRequires().count(&findModuleInfo("CfgPanelApi")), 1u);
    // A start-before is stored on the other module, as a start-after that points back to this one.
    EXPECT_EQ(findModuleInfo("CfgClock").getStartAfter().count(&display), 1u);
    // Nothing has set width, so its default of 160 is what shows.
    EXPECT_EQ(display.getOptionSet().findOption("width").getValueText(), "160");
    EXPECT_EQ(display.getRequiredOption().getValueText(), "true");
    EXPECT_EQ(display.getRequiredOption().getDescriptionText(), "Needs a display");
    EXPECT_EQ(findImplementationInfo("CfgDefaultDisplay").getSelectedOption().getValueText(), "true");
}

struct ModuleFailure {
    std::string body;
    std::string text;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside
// ModuleFailure. Without it, a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ModuleFailure& c, std::ostream* out) {
    *out << c.text;
}

class ModuleDefinitionFailureTest : public ModuleInfoLoaderTest,
                                    public ::testing::WithParamInterface<ModuleFailure> {};

// The body is loaded inside a correct root element, so the failure can come from nothing but the
// body itself.
TEST_P(ModuleDefinitionFailureTest, FailsWithTheFilesText) {
    EXPECT_EQ(failure(GetParam().body), GetParam().text);
}

// Plain text is reported as a tag called text. The name is checked before the type, and a type
// that is known but belongs to the other kind of module has a message of its own. A
// required-module that names an implementation is told apart from one that names nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModuleDefinitionFailureTest,
    ::testing::Values(
        ModuleFailure{"some text", "Unknown tag <text>"},
        ModuleFailure{"<module/>", "Unknown tag <module>"},
        ModuleFailure{"<module-definition type=\"interface\"/>", "<module-definition> tag missing a name"},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\"/>", "<module-definition> tag has a missing type"},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"thing\"/>",
                      "<module-definition> tag has invalid type \"thing\""},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"implementation\"/>",
                      "CfgPanelApi is an interface, but it's type tag is set to \"implementation\"."},
        ModuleFailure{"<module-definition name=\"CfgDefaultDisplay\" type=\"interface\"/>",
                      "CfgDefaultDisplay is an implementation, but it's type tag is set to \"interface\"."},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><colour/></module-definition>",
                      "Unknown tag <colour>"},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><requirements><x/></requirements>"
                      "</module-definition>",
                      "Illegal <x> tag within <requirements> tag."},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><requirements>"
                      "<start-after>Nowhere</start-after></requirements></module-definition>",
                      "<start-after> Module does not exist."},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><selected/></module-definition>",
                      "<selected> tag specified for an Interface."},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><requirements>"
                      "<required-module>CfgDefaultDisplay</required-module></requirements></module-definition>",
                      "An implementation, CfgDefaultDisplay, was specified in a <required-module> tag. Only "
                      "interfaces can be specified."},
        ModuleFailure{"<module-definition name=\"CfgPanelApi\" type=\"interface\"><requirements>"
                      "<required-module>Nowhere</required-module></requirements></module-definition>",
                      "Unknown interface Nowhere specified in a <required-module> tag."}));

// Writes the file directly, because load() would supply the right root. The message carries the
// full path, and the line is 0 since the complaint concerns the file as a whole.
TEST_F(ModuleInfoLoaderTest, AWrongRootIsRefused) {
    dataFile("etc/modules.conf", "<modules/>");
    try {
        loadModuleDefinitionFile("etc/modules.conf");
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), folder.path() + "data/etc/modules.conf is not a valid definitions file.");
        EXPECT_EQ(error.getLine(), 0);
    }
}

// Required modules are resolved in a later pass than descriptions. When that pass fails, the
// description set before it stays; nothing is rolled back.
TEST_F(ModuleInfoLoaderTest, RequiredModuleFailureKeepsTheFirstPass) {
    EXPECT_NE(failure(R"(<module-definition name="CfgClock" type="implementation">
        <description>Clock</description><requirements><required-module>Nowhere</required-module></requirements>
      </module-definition>)"),
              "no failure");
    EXPECT_EQ(findModuleInfo("CfgClock").getDescription(), "Clock");
}

TEST_F(ModuleInfoLoaderTest, SettingsElementsSetSelectionAndOptions) {
    // The option has to be defined before a settings element can give it a value; 240 then
    // replaces the default of 1.
    load(R"(<module-definition name="CfgDisplayApi" type="interface">
        <options><option name="height" type="int"><default>1</default></option></options></module-definition>)");
    NodeInfoPtr root = parseXml("<c><CfgDisplayApi><required>false</required><height>240</height></CfgDisplayApi>"
                                "<CfgDefaultDisplay><selected>false</selected></CfgDefaultDisplay></c>");
    readModuleSettings(findModuleInfo("CfgDisplayApi"), childNamed(*root, "CfgDisplayApi"));
    readModuleSettings(findModuleInfo("CfgDefaultDisplay"), childNamed(*root, "CfgDefaultDisplay"));
    EXPECT_EQ(findModuleInfo("CfgDisplayApi").getOptionSet().findOption("height").getValueText(), "240");
    EXPECT_EQ(findModuleInfo("CfgDisplayApi").getRequiredOption().getValueText(), "false");
    EXPECT_EQ(findImplementationInfo("CfgDefaultDisplay").getSelectedOption().getValueText(), "false");

    // An interface has no selection, so this element is refused here just as it is in a definition
    // file.
    NodeInfoPtr bad = parseXml("<c><CfgPanelApi><selected>true</selected></CfgPanelApi></c>");
    EXPECT_THROW(readModuleSettings(findModuleInfo("CfgPanelApi"), childNamed(*bad, "CfgPanelApi")),
                 BadXmlDataException);
}

TEST_F(ModuleInfoLoaderTest, AutoSelectHookSelectsTheImplementation) {
    load(R"(<module-definition name="CfgDefaultDisplay" type="implementation">
        <options><option name="depth" type="int"><auto-select-module/><auto-require-module>false</auto-require-module>
        </option></options></module-definition>)");
    // Asking for no automatic requirement is merely logged; loading goes on and the selection hook
    // is still attached.
    ASSERT_EQ(log.count("No support for unsetting auto-require-module yet."), 1u);
    ImplementationInfo& display = findImplementationInfo("CfgDefaultDisplay");
    display.getOptionSet().findOption("depth").setFromText("16");
    // setFromText only queues the change of depth. The hook runs when the queue is drained, and it
    // sets the selected option.
    events.drain();
    EXPECT_TRUE(display.getSelectedOption().isSet());
    EXPECT_EQ(display.getSelectedOption().getValueText(), "true");
}

} // namespace
} // namespace testing
} // namespace tarnel
