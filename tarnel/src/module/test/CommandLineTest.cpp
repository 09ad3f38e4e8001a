// The command line and its help pages. The command-line table is built once
// per process, so every test here shares one definitions file.
#include "ConfigTestSupport.h"

#include "module/ApplicationState.h"
#include "module/CommandLine.h"
#include "module/CommandLineHelp.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "util/TextHelpers.h"
#include "module/XmlHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnel::testing {
namespace {

// The entries cover the cases the tests tell apart: long and short names, a console-only target in
// two spellings, a target that does not exist, `set` blocks in place of a target, and "empty",
// which has neither. The category "int" shares its name with a fixed help topic. Since the table
// outlives a test, a change here affects the whole group.
const char* const kDefinitions = R"(<command-line-option-definitions>
  <category name="general">
    <description>General options</description>
    <option name="help" option="global::show-help"/>
    <option name="x" short-name="y" option="global::x"/>
    <option name="flag" short-name="f" option="global::flag"/>
    <option name="level" option="global::level"/>
    <option name="c" option="global::config-files::file"/>
    <option name="secret" target="console" option="global::x"/>
    <option name="hidden" target="Console" option="global::x"/>
    <option name="gone" option="global::does-not-exist"/>
    <option name="session" option="profile::session-name"/>
    <option name="depth" option="Display::depth"/>
  </category>
  <category name="blocks">
    <option name="big" type="int"><description>Big &lt;zoom&gt;</description><help>Sets the zoom</help>
      <set><global::level><use/></global::level></set></option>
    <option name="fast" type="bool"><set><global::flag>true</global::flag></set></option>
    <option name="empty"/>
  </category>
  <category name="int"/>
</command-line-option-definitions>)";

// The base constructor has already written an empty definitions file and cleared the option sets.
// This one replaces the file before a test can ask for the table, and defines the target options
// again for each test.
class CommandLineTest : public ConfigFixture {
protected:
    CommandLineTest() {
        dataFile("etc/command-line.conf", kDefinitions);
        // "does-not-exist" is left out on purpose: the tests of missing targets depend on it.
        DefineOptions(OptionSet::getGlobalSet(), *parseDefinitions(R"(<d>
            <option name="show-help" type="string"><description>Help</description></option>
            <option name="x" type="string"><description>The x</description></option>
            <option name="flag" type="bool"><description>Enable the flag</description></option>
            <option name="level" type="int"/></d>)"));
        DefineOptions(OptionSet::getProfileSet(),
                      *parseDefinitions(R"(<d><option name="session-name" type="string"/></d>)"));
    }

    // The first entry is already a switch; no program name goes before it. The pointers refer to
    // the by-value parameter and are valid only until parse returns.
    ParsedCommandLine parse(std::vector<std::string> arguments) {
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        return ParsedCommandLine(static_cast<int>(argv.size()), argv.data());
    }
};

struct ParseCase {
    std::vector<std::string> arguments;
    std::string value;
};

// googletest finds this overload by the argument's type and uses it to name a failing case. The
// brackets make an empty argument visible: "/x" followed by "" prints as [/x][].
void PrintTo(const ParseCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) {
        *out << "[" << argument << "]";
    }
}

class ArgumentFormTest : public CommandLineTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ArgumentFormTest, GivesTheNameAndTheValue) {
    ParsedCommandLine parsed = parse(GetParam().arguments);
    EXPECT_EQ(parsed.errors, "");
    // This has to be an ASSERT, because the next line indexes the first element.
    ASSERT_EQ(parsed.assignments[GlobalTarget].size(), 1u);
    const CommandLineAssignment& assignment = parsed.assignments[GlobalTarget][0];
    EXPECT_EQ(assignment.name, "x");
    EXPECT_EQ(assignment.target, "global::x");
    EXPECT_EQ(assignment.value, GetParam().value);
}

// The value starts after the first "=", so "/x=a=b" gives "a=b"; without "=" the next argument is
// taken, even an empty one. "/no-x" gives the text "false" although x is a string option. A value
// with a leading dash is accepted only in the "=" form; the error cases below hold its
// counterpart.
INSTANTIATE_TEST_SUITE_P(Forms, ArgumentFormTest,
                         ::testing::Values(ParseCase{{"/x=1"}, "1"}, ParseCase{{"-x=1"}, "1"}, ParseCase{{"--x=1"}, "1"},
                                           ParseCase{{"/x", "1"}, "1"}, ParseCase{{"-x", "1"}, "1"},
                                           ParseCase{{"/x=a=b"}, "a=b"}, ParseCase{{"/x="}, ""},
                                           ParseCase{{"/x", ""}, ""}, ParseCase{{"/no-x"}, "false"},
                                           ParseCase{{"/x=-5"}, "-5"}));

struct ErrorCase {
    std::vector<std::string> arguments;
    std::string errors;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) {
        *out << "[" << argument << "]";
    }
}

class ArgumentErrorTest : public CommandLineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ArgumentErrorTest, CollectsTheErrors) {
    EXPECT_EQ(parse(GetParam().arguments).errors, GetParam().errors);
}

// In the first case "-5" is read as a switch of its own, and x without a value is no error. An
// empty argument is passed over, so three arguments give two errors. A plain word after an unknown
// switch is taken as its value: "/bogus word" reports only "/bogus". Names are case-sensitive, a
// "no-" form takes no value, and "/-" is not a valid prefix.
INSTANTIATE_TEST_SUITE_P(
    Errors, ArgumentErrorTest,
    ::testing::Values(ErrorCase{{"/x", "-5"}, "Unknown option: -5\n"}, ErrorCase{{"/no-x=1"}, "Unknown option: /no-x=1\n"},
                      ErrorCase{{"/X=1"}, "Unknown option: /X=1\n"}, ErrorCase{{"/", "-", ""}, "Unknown option: /\nUnknown option: -\n"},
                      ErrorCase{{"word"}, "Unknown option: word\n"},
                      ErrorCase{{"/bogus", "word", "/x=1"}, "Unknown option: /bogus\n"},
                      ErrorCase{{"/secret=1"}, "Unknown option: /secret=1\n"},
                      ErrorCase{{"/-x=1"}, "Unknown option: /-x=1\n"}));

// Only the exact spelling "console" keeps an entry out of the table; "Console" stays in. "empty"
// is missing because it defines nothing to set. The last check shows that building the table also
// registers the "help" link scheme.
TEST_F(CommandLineTest, ConsoleTargetsAreExcludedExactly) {
    EXPECT_EQ(getCommandLineOptions().count("secret"), 0u);
    EXPECT_EQ(getCommandLineOptions().count("hidden"), 1u);
    EXPECT_TRUE(getCommandLineOptions().at("y").isShortName);
    EXPECT_FALSE(getCommandLineOptions().at("x").isShortName);
    EXPECT_EQ(getCommandLineOptions().count("empty"), 0u);
    EXPECT_TRUE(hasUrlScheme("help"));
}

// The files are there straight after parsing, with no call of apply. Both ways of giving the value
// are used, and the names are sorted so that the test does not depend on the set's order.
TEST_F(CommandLineTest, ConfigFilesBecomeInstancesAtOnce) {
    ParsedCommandLine parsed = parse({"/c", "a.conf", "/c=b.conf"});
    OptionSet& files = parsed.getConfigFiles();
    ASSERT_EQ(files.getOptions().size(), 2u);
    std::vector<std::string> names;
    for (const auto& [name, option] : files.getOptions()) {
        names.push_back(Path(option->getValueText()).getFileName());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.conf", "b.conf"}));
}

// Three arguments make two switches, and each switch yields its own node, in command-line order.
// The value travels in `extra` as a std::string; any_cast throws if another type is stored there.
TEST_F(CommandLineTest, SetSwitchesGiveOneNodePerArgument) {
    ParsedCommandLine parsed = parse({"/big=3", "/big", "7"});
    ASSERT_EQ(parsed.setNodes.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(parsed.setNodes[0].extra), "3");
    EXPECT_EQ(std::any_cast<std::string>(parsed.setNodes[1].extra), "7");
    // The start folder when the table was built (the first test's).
    EXPECT_TRUE(endsWith(parsed.setNodes[0].path, "/start/", true)) << parsed.setNodes[0].path;
    EXPECT_EQ(xmlName(parsed.setNodes[0].element), "set");
}

// A value that does not fit its option is noted in `errors` and the assignments after it are still
// made. "/f" carries no value, and the unset flag becomes true.
TEST_F(CommandLineTest, ApplyCollectsBadValuesAndGoesOn) {
    ParsedCommandLine parsed = parse({"/level=lots", "/x=ok", "/f"});
    parsed.apply(GlobalTarget);
    EXPECT_EQ(parsed.errors, "Bad value \"lots\" for option /level\n");
    EXPECT_EQ(getOptionByFullName("global::x").getValueText(), "ok");
    EXPECT_EQ(getOptionByFullName("global::flag").getValueText(), "true") << "a short bool name inverts";
}

// Unlike a bad value, a missing target throws and ends the run, so the later "/x" is never
// assigned. FAIL returns from the test when nothing is thrown.
TEST_F(CommandLineTest, ApplyStopsAtATargetThatDoesNotExist) {
    ParsedCommandLine parsed = parse({"/gone=1", "/x=later"});
    try {
        parsed.apply(GlobalTarget);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.getMessage(), "Unknown option global::does-not-exist in command-line.conf");
    }
    EXPECT_FALSE(getOptionByFullName("global::x").isSet());
}

// A name counts only for the kind of set its target belongs to: "x" is global, so asking for it as
// a profile name gives false.
TEST_F(CommandLineTest, NamesOfKindsForTheSettingsReaders) {
    EXPECT_TRUE(isCommandLineName("x", GlobalTarget));
    EXPECT_FALSE(isCommandLineName("x", ProfileTarget));
    EXPECT_TRUE(isCommandLineName("session", ProfileTarget));
    EXPECT_FALSE(isCommandLineName("gone", GlobalTarget)) << "its target does not exist";
    EXPECT_FALSE(isCommandLineName("depth", ModuleTarget));
    EXPECT_TRUE(hasCommandLineTarget("y"));
    // Comparing addresses proves that the short name leads to the same option object, not to a
    // copy with equal text.
    EXPECT_EQ(&getCommandLineTarget("y"), &getOptionByFullName("global::x"));
}

TEST_F(CommandLineTest, ABrokenDefinitionsFileIsNotAValidConfigurationFile) {
    for (const char* content : {"<wrong-root/>", "<command-line-option-definitions>", ""}) {
        dataFile("etc/command-line.conf", content);
        try {
            loadCommandLineDefinitions();
            ADD_FAILURE() << content;
        } catch (const BadXmlDataException& error) {
            EXPECT_EQ(error.getText(), error.getPath() + " is not a valid configuration file.");
            EXPECT_EQ(error.getLine(), 0);
        }
    }
    std::filesystem::remove(folder.path() + "data/etc/command-line.conf");
    EXPECT_THROW(loadCommandLineDefinitions(), FileNotFoundException);
}

class CommandLineHelpTest : public CommandLineTest {};

TEST_F(CommandLineHelpTest, ACategoryWithoutANameFailsTheIndex) {
    dataFile("etc/command-line.conf",
             "<command-line-option-definitions><!-- comments are no categories --><category name=\"a\"/>\n"
             "<category/></command-line-option-definitions>");
    try {
        buildCommandLineHelpIndex();
        FAIL();
    } catch (const BadXmlDataException& error) {
        EXPECT_EQ(error.getText(), "<category> tag missing a name");
        EXPECT_EQ(error.getLine(), 2);
    }
}

// A category's link shows its description, or its name where it has none, as "blocks" and "int"
// do. An empty topic gives the index.
TEST_F(CommandLineHelpTest, IndexListsTheCategories) {
    setProgramArguments({"tarnel"});
    EXPECT_EQ(buildCommandLineHelpPage(""),
              "Select a help category:<ul><li><a href=\"help:general\">General options</a>"
              "<li><a href=\"help:blocks\">blocks</a><li><a href=\"help:int\">int</a></ul><br>");
    getCommandLineOptions(); // registers the "help" link scheme
    EXPECT_EQ(openLink("help:"), buildCommandLineHelpIndex());
}

// The current command line leaves out the program name, escapes markup and puts a blank after each
// argument, hence the one at the end. The unknown topic is escaped in the same way.
TEST_F(CommandLineHelpTest, FixedTopicsAndUnknownTopics) {
    setProgramArguments({"tarnel", "/help", "<b>&"});
    // Position 0 means that the page starts with this text.
    EXPECT_EQ(buildCommandLineHelpPage("int").find("All options that take an {int}"), 0u);
    EXPECT_EQ(buildCommandLineHelpPage("current-command-line"),
              "<p>All defaults are relative to the current command line:<p>/help &lt;b&gt;&amp; ");
    EXPECT_EQ(buildCommandLineHelpPage("<i>nope"), "No help category named \"&lt;i&gt;nope\".");
}

// The topic is matched without regard to case. Both names of x share one row; a flag that is on is
// offered as "/no-flag", the switch that would change it; the "help" row shows no default even
// though its option has just been set.
TEST_F(CommandLineHelpTest, CategoryTableShowsSyntaxValuesAndDescriptions) {
    setProgramArguments({"tarnel", "/help"});
    getOptionByFullName("global::flag").setFromText("true");
    getOptionByFullName("global::x").setFromText("value");
    getOptionByFullName("global::show-help").setFromText("general");
    const std::string page = buildCommandLineHelpPage("GENERAL");
    EXPECT_EQ(page.find("<table><tr><td width=\"15%\"><b>Option</b></td><td width=\"15%\"><b>Default</b></td>"
                        "<td><b>Description</b></td></tr>"),
              0u)
        << page;
    EXPECT_NE(page.find("<tr valign=\"top\"><td>/x={string}<br>/y {string}</td><td>value</td><td>The x</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>/no-flag"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>/help={string}</td><td></td><td>Help</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>/gone</td><td></td><td><i>The option \"global::does-not-exist\" is not defined.</i></td>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("secret"), std::string::npos);
    // "</table>" has 8 characters, so this checks that the page ends with it.
    EXPECT_EQ(page.rfind("</table>"), page.size() - 8);

    // With a switch besides "/help" the defaults may differ from the usual ones, and the heading
    // becomes a link to the current command line.
    setProgramArguments({"tarnel", "/help", "/x=1"});
    EXPECT_NE(buildCommandLineHelpPage("general").find("<a href=\"help:current-command-line\">Default</a>"),
              std::string::npos);
}

// A `set` switch has no option to take its default from, so that column is empty. The type gives
// the "{int}" placeholder, a bool shows the bare name, and description and help are joined by " -
// ".
TEST_F(CommandLineHelpTest, SetSwitchRows) {
    setProgramArguments({"tarnel"});
    const std::string page = buildCommandLineHelpPage("blocks");
    EXPECT_NE(page.find("<tr valign=\"top\"><td>/big={int}</td><td></td><td>Big <zoom> - Sets the zoom</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr valign=\"top\"><td>/fast</td><td></td><td></td></tr>"), std::string::npos) << page;
    EXPECT_EQ(page.find("/empty"), std::string::npos);
    EXPECT_EQ(buildCommandLineHelpPage("int").find("All options"), 0u) << "a category named int shows the fixed page";
}

// The expected names come from the definitions themselves, so an option added to either category
// is checked without a change here. "secret" has no row, so the test relies on
// isCommandLineOptionElement to leave it out.
TEST_F(CommandLineHelpTest, EveryDefinedNameHasARow) {
    setProgramArguments({"tarnel"});
    for (const std::string topic : {"general", "blocks"}) {
        const std::string page = buildCommandLineHelpPage(topic);
        NodeInfoPtr root = loadCommandLineDefinitions();
        for (wxXmlNode* category = root->element->GetChildren(); category; category = category->GetNext()) {
            if (xmlAttribute(category, "name") != topic) {
                continue;
            }
            for (wxXmlNode* element = category->GetChildren(); element; element = element->GetNext()) {
                const std::string name = xmlAttribute(element, "name");
                // "empty" defines nothing: neither a target nor a block.
                if (isCommandLineOptionElement(element) && name != "empty") {
                    EXPECT_NE(page.find("/" + name), std::string::npos) << topic << ": " << name;
                }
            }
        }
    }
}

} // namespace
} // namespace tarnel::testing
