// The value types: parsing, value texts, integer views, help forms, and the
// option factory by type name.
#include "module/ApplicationState.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"
#include "module/PathOption.h"
#include "util/test/RecordingServices.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace tarnel {
namespace {

using testing::RecordingServicesFixture;

class OptionTypesTest : public RecordingServicesFixture {
protected:
    // The default name "x" appears in the expected messages of the parse table. The unique_ptr
    // takes ownership of the option that createOption returns.
    std::unique_ptr<Option> make(const std::string& type, const std::string& name = "x") {
        return std::unique_ptr<Option>(createOption(type, name));
    }
};

// One row of the parse table. A null valueText turns the row into a rejection test, and only then
// is the error text used.
struct ParseCase {
    const char* type;
    bool preset;           // set the option to presetText first
    const char* presetText;
    const char* text;
    const char* valueText; // nullptr: BadOptionValueException expected
    const char* error;     // the exception's message when valueText is null
};

// Less obvious rows: "untrue" contains "true"; a lone "!" inverts the present value, with an unset
// bool counting as false; 4294967295 is 2^32 - 1 and wraps to -1; 2KB is 2 * 1024; "'ab'" takes
// the first character, 97. Floats print six significant digits, so 1234567.0 shows as 1.23457e+06.
// Enumeration errors name the enumeration type, not the option.
const ParseCase kParseCases[] = {
    // bool: words anywhere, '!' inverts, nothing else.
    {"bool", false, "", "", "true", nullptr},
    {"bool", false, "", "false", "false", nullptr},
    {"bool", false, "", "!false", "true", nullptr},
    {"bool", false, "", "!true", "false", nullptr},
    {"bool", false, "", "!!false", "false", nullptr},
    {"bool", false, "", "untrue", "true", nullptr},
    {"bool", false, "", " true ", "true", nullptr},
    {"bool", false, "", "!", "true", nullptr},
    {"bool", true, "true", "!", "false", nullptr},
    {"bool", true, "true", "! !", "true", nullptr},
    {"bool", false, "", "1", nullptr, "Bad value \"1\" for option \"x\""},
    {"bool", false, "", "yes", nullptr, "Bad value \"yes\" for option \"x\""},
    {"bool", false, "", "TRUE", nullptr, "Bad value \"TRUE\" for option \"x\""},
    // int: parseNumber's forms and a quoted character.
    {"int", false, "", "16", "16", nullptr},
    {"int", false, "", "0x10", "16", nullptr},
    {"int", false, "", "-5", "-5", nullptr},
    {"int", false, "", "2KB", "2048", nullptr},
    {"int", false, "", "4294967295", "-1", nullptr},
    {"int", false, "", "'A'", "65", nullptr},
    {"int", false, "", "'ab'", "97", nullptr},
    {"int", false, "", "''", nullptr, "Bad value \"''\" for option \"x\""},
    {"int", false, "", "abc", nullptr, "Bad value \"abc\" for option \"x\""},
    {"int", false, "", "", nullptr, "Option \"x\" requires a value"},
    // float: the longest leading number.
    {"float", false, "", "2.5abc", "2.5", nullptr},
    {"float", false, "", "  -0.125", "-0.125", nullptr},
    {"float", false, "", "1234567.0", "1.23457e+06", nullptr},
    {"float", false, "", "abc", nullptr, "Bad value \"abc\" for option \"x\""},
    // char: the first non-blank character.
    {"char", false, "", " b", "b", nullptr},
    {"char", false, "", "xyz", "x", nullptr},
    {"char", false, "", "   ", nullptr, "Bad value \"   \" for option \"x\""},
    // string: the whole text, lines and all.
    {"string", false, "", "two\nlines", "two\nlines", nullptr},
    {"string", false, "", "", "", nullptr},
    // enumeration: a member name.
    {"enum:OptionTypesColour", false, "", "green", "green", nullptr},
    {"enum:OptionTypesColour", false, "", "green extra", "green", nullptr},
    {"enum:OptionTypesColour", false, "", "purple", nullptr,
     "Bad value \"purple\" for option \"OptionTypesColour\""},
    {"enum:OptionTypesColour", false, "", "", nullptr, "Option \"OptionTypesColour\" requires a value"},
};

// Adds GetParam() to the shared fixture, so that each table row runs as a test with its own option
// and event queue.
class OptionParseTest : public OptionTypesTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(OptionParseTest, ParsesOrRejectsWithTheExactText) {
    // Done for every row, whatever its type, because the enumeration must exist before make() asks
    // for it; an unknown one throws BadEnumerationTypeException.
    Enumeration::create("OptionTypesColour");
    for (const char* member : {"red", "green", "blue"}) {
        Enumeration::addMember("OptionTypesColour", member);
    }
    const ParseCase& c = GetParam();
    auto option = make(c.type);
    if (c.preset) {
        option->setFromText(c.presetText);
    }
    // Throws away the event of the preset value, so that the count at the end covers only the
    // rejected text.
    events.drain();
    if (c.valueText != nullptr) {
        option->setFromText(c.text);
        EXPECT_EQ(option->getValueText(), c.valueText);
        return;
    }
    try {
        option->setFromText(c.text);
        FAIL() << "accepted \"" << c.text << "\"";
    } catch (const BadOptionValueException& exception) {
        EXPECT_EQ(exception.getMessage(), c.error);
    }
    // The rejected text changed nothing and fired nothing.
    EXPECT_EQ(option->isSet(), c.preset);
    // Parsing has to succeed before anything is stored or queued. Together with the check above,
    // this shows that a bad text leaves no trace.
    EXPECT_EQ(events.drain(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionParseTest, ::testing::ValuesIn(kParseCases));

// One row gives a text to parse, the integer it must read as, an integer to write back, and the
// text that must follow.
struct IntViewCase {
    const char* type;
    const char* text;
    int intValue;
    int written;           // passed to setIntValue
    const char* afterText; // value text afterwards
};

// Floats cut towards zero, so -2.7 reads as -2, and 1e30 is held at the largest int. The char 0xC8
// is read as signed: 200 - 256 = -56. Writing 0x141 to a char keeps the low byte 0x41, 'A'. Any
// non-zero integer makes a bool true.
const IntViewCase kIntViewCases[] = {
    {"bool", "true", 1, 0, "false"},
    {"bool", "false", 0, 7, "true"},
    {"int", "12", 12, -3, "-3"},
    {"float", "2.7", 2, 3, "3"},
    {"float", "-2.7", -2, -1, "-1"},
    {"float", "1e30", 2147483647, 0, "0"},
    {"char", "\xC8", -56, 0x141, "A"},
};

class OptionIntViewTest : public OptionTypesTest, public ::testing::WithParamInterface<IntViewCase> {};

// The read comes first because the write replaces the parsed value.
TEST_P(OptionIntViewTest, ReadsAndWritesTheIntegerView) {
    const IntViewCase& c = GetParam();
    auto option = make(c.type);
    option->setFromText(c.text);
    EXPECT_EQ(option->getIntValue(), c.intValue);
    option->setIntValue(c.written);
    EXPECT_EQ(option->getValueText(), c.afterText);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionIntViewTest, ::testing::ValuesIn(kIntViewCases));

TEST_F(OptionTypesTest, StringAndPathOptionsHaveNoIntegerView) {
    for (const char* type : {"string", "path"}) {
        auto option = make(type, "name");
        option->setFromText("12");
        try {
            option->getIntValue();
            FAIL() << type;
        } catch (const BadOptionCastException& exception) {
            // The message names the option's own type, not int, as the target of the cast.
            EXPECT_EQ(exception.getMessage(), std::string("Illegal cast of option \"name\" to ") + type + ".");
        }
        EXPECT_THROW(option->setIntValue(3), BadOptionCastException);
        // Only the last two characters are compared, because a path option resolves "12" against
        // the current path and may put a folder in front. The refused write must leave the value
        // alone.
        EXPECT_EQ(option->getValueText().substr(option->getValueText().size() - 2), "12");
    }
}

TEST_F(OptionTypesTest, FactoryKnowsTypeNamesInAnyCase) {
    struct Case {
        const char* type;
        const char* typeName;
    } cases[] = {{"bool", "bool"}, {"INT", "int"},       {"Float", "float"},
                 {"char", "char"},  {"STRING", "string"}, {"path", "path"}};
    // Whatever case was asked for, the option reports its type name in lower case. A new option is
    // unset and has no parent.
    for (const Case& c : cases) {
        auto option = make(c.type, "n");
        EXPECT_EQ(option->getTypeName(), c.typeName) << c.type;
        EXPECT_FALSE(option->isSet());
        EXPECT_EQ(option->getParent(), nullptr);
    }
    try {
        // Enumeration options report the type name "enumeration", but the factory does not accept
        // it. They are made with "enum:" followed by the name of an existing enumeration.
        make("enumeration");
        FAIL();
    } catch (const ClassNotFoundException& exception) {
        EXPECT_EQ(exception.getMessage(), "Allocator had no class named OptionType<enumeration> registered");
    }
    EXPECT_THROW(make("enum:NoSuchEnumerationHere"), BadEnumerationTypeException);
}

TEST_F(OptionTypesTest, UnsetOptionsRefuseEveryRead) {
    auto option = make("int", "n");
    EXPECT_THROW(option->getValueText(), OptionNotSetException);
    EXPECT_THROW(option->getIntValue(), OptionNotSetException);
    // Comparing needs a present value too, so asking an unset option whether it differs is an
    // error, not a "yes".
    EXPECT_THROW(option->differsFrom("1"), OptionNotSetException);
    EXPECT_THROW(optionCast<int>(*option).getValue(), OptionNotSetException);
    // The exception to the rule: the command line value of an unset option is empty, so help can
    // be built for options nobody has set.
    EXPECT_EQ(option->getCommandLineValue("n"), "");
    try {
        option->requireSet();
    } catch (const OptionNotSetException& exception) {
        EXPECT_EQ(exception.getMessage(), "Attempt to access unset option \"n\".");
    }
}

// Help for a bool describes what using the switch would do, so both the syntax and the description
// depend on the present value.
TEST_F(OptionTypesTest, BoolHelpFormsShowTheSwitchThatChangesTheValue) {
    OptionType<bool> sound("sound");
    sound.setDescriptionText("Enable sound");
    sound.setHelpText("Plays tones.");
    EXPECT_EQ(sound.getCommandLineValue("sound"), "");
    sound.setFromText("true");
    // While the value is true, the form with false as second argument offers the switch that turns
    // it off. With true the plain name is given.
    EXPECT_EQ(sound.getCommandLineSyntax("sound", false), "/no-sound");
    EXPECT_EQ(sound.getCommandLineSyntax("sound", true), "/sound");
    // Shows the present value as a switch, so it is the opposite of the syntax above: "/sound"
    // while sound is on.
    EXPECT_EQ(sound.getCommandLineValue("sound"), "/sound");
    // A description starting with "Enable" is turned into "Disable" while the option is on.
    EXPECT_EQ(sound.getDescription(), "Disable sound. Plays tones.");

    OptionType<bool> window("window");
    window.setDescriptionText("Show the window");
    window.setHelpText("At start.");
    window.setFromText("true");
    // Other descriptions get "Do not" in front and a small first letter; once the value is false
    // they appear unchanged.
    EXPECT_EQ(window.getDescription(), "Do not show the window. At start.");
    window.setFromText("false");
    EXPECT_EQ(window.getDescription(), "Show the window. At start.");
    EXPECT_EQ(window.getCommandLineSyntax("window", false), "/window");
    EXPECT_EQ(window.getCommandLineValue("window"), "/no-window");

    // This option is never set and has no description, so the help text has to stand alone,
    // without a leading separator.
    OptionType<bool> bare("bare");
    bare.setHelpText("Only help.");
    EXPECT_EQ(bare.getDescription(), "Only help.");
}

TEST_F(OptionTypesTest, BoolGivenByShortNameWithoutTextIsInverted) {
    OptionType<bool> flag("flag");
    // The second argument tells that the option was given by its short name. Empty text then flips
    // the value: unset becomes true, and true becomes false.
    flag.setFromUserText("", true);
    EXPECT_EQ(flag.getValueText(), "true");
    flag.setFromUserText("", true);
    EXPECT_EQ(flag.getValueText(), "false");
    // Given by its long name, the empty text means true, so repeating the switch does not flip it.
    flag.setFromUserText("", false);
    EXPECT_EQ(flag.getValueText(), "true");
    // The flag stays clear on an ordinary option, since it has no instances to replace.
    EXPECT_FALSE(flag.hasFlag(Option::instancesReplaced));
}

// The second argument chooses between a blank and "=" before the value, but of the types asked
// with true only int and string use the blank; float, char and path keep "=". The int form links
// to a help page on number formats.
TEST_F(OptionTypesTest, CommandLineSyntaxPerType) {
    struct Case {
        const char* type;
        bool separate;
        const char* syntax;
    } cases[] = {
        {"int", true, "/c {<a href=\"help:int\">int</a>}"},
        {"int", false, "/c={<a href=\"help:int\">int</a>}"},
        {"float", true, "/c={float}"},
        {"char", true, "/c={char}"},
        {"string", true, "/c {string}"},
        {"string", false, "/c={string}"},
        {"path", true, "/c={path}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.type)->getCommandLineSyntax("c", c.separate), c.syntax) << c.type;
    }
}

// The " - " appears only when both parts are there, and with neither the result is empty.
TEST_F(OptionTypesTest, DescriptionJoinsDescriptionAndHelp) {
    auto option = make("string");
    EXPECT_EQ(option->getDescription(), "");
    option->setDescriptionText("Name");
    EXPECT_EQ(option->getDescription(), "Name");
    option->setHelpText("More.");
    EXPECT_EQ(option->getDescription(), "Name - More.");
}

TEST_F(OptionTypesTest, EnumerationOptionShowsItsMembers) {
    Enumeration::create("OptionTypesSkin");
    Enumeration::addMember("OptionTypesSkin", "a");
    Enumeration::addMember("OptionTypesSkin", "b");
    // Made after the members were added, so its description can list them.
    auto option = make("enum:OptionTypesSkin", "skin");
    option->setDescriptionText("Skin");
    EXPECT_EQ(option->getCommandLineSyntax("skin", true), "/skin={value}");
    EXPECT_EQ(option->getDescription(), "Skin<br><i>{value}=a | b</i>");
    EXPECT_EQ(option->getTypeName(), "enumeration");
    // Members are numbered from 0 in the order they were added, so 1 selects "b".
    option->setIntValue(1);
    EXPECT_EQ(option->getValueText(), "b");
    EXPECT_EQ(optionCast<Enumeration>(*option).getValue().getType(), "OptionTypesSkin");
    // Its clone is a plain enumeration option with the same value.
    std::unique_ptr<Option> clone(option->clone());
    // The clone loses the special class and with it the "{value}" placeholder: its syntax falls
    // back to the general "{enumeration}". The value carries over.
    EXPECT_EQ(dynamic_cast<EnumerationOption*>(clone.get()), nullptr);
    EXPECT_EQ(clone->getValueText(), "b");
    EXPECT_EQ(clone->getCommandLineSyntax("skin", true), "/skin={enumeration}");
}

TEST_F(OptionTypesTest, EnumerationAssignComparesMemberValuesOnly) {
    Enumeration::create("OptionTypesA");
    Enumeration::addMember("OptionTypesA", "zero");
    Enumeration::addMember("OptionTypesA", "one");
    auto option = make("enum:OptionTypesA");
    // The typed view is needed because assign() takes an Enumeration, while make() returns the
    // general Option.
    auto& typed = optionCast<Enumeration>(*option);
    typed.assign(Enumeration("OptionTypesA").setValue(1));
    EXPECT_EQ(events.drain(), 1u);
    // A separately built Enumeration with the same member value counts as equal, so nothing is
    // queued. The first assign fired because the option was unset.
    typed.assign(Enumeration("OptionTypesA").setValue(1));
    EXPECT_EQ(events.drain(), 0u);
}

TEST_F(OptionTypesTest, DirectoryTypeListsProfileFilesOnce) {
    testing::TemporaryFolder folder("tarnel-dir-type-");
    // Only a.conf and b.conf become members. The leading underscore and the other extension keep
    // the remaining two out.
    for (const char* file : {"a.conf", "_base.conf", "b.conf", "notes.txt"}) {
        folder.write(std::string("etc/profile/skins/") + file, "<x/>");
    }
    // Must come before make(), which looks for "etc/profile/skins/" below this root.
    setResourceRoot(Path(folder.path()));
    auto option = make("dir:skins", "skin");
    EXPECT_EQ(Enumeration::listMembers("skins"), "a | b");
    // With both files gone, a second reading of the folder would find no members. The unchanged
    // list shows that the first result is kept for the type.
    std::filesystem::remove(folder.path() + "etc/profile/skins/b.conf");
    std::filesystem::remove(folder.path() + "etc/profile/skins/a.conf");
    auto again = make("dir:skins", "skin2");
    EXPECT_EQ(Enumeration::listMembers("skins"), "a | b");
}

TEST_F(OptionTypesTest, ProfilesPackedOutOfNameOrderAreNumberedByName) {
    testing::TemporaryFolder folder("tarnel-dir-order-");
    // Not in alphabetical order on purpose: numbering by position in the archive would make "zulu"
    // the first member.
    const std::vector<std::string> packed = {"zulu", "alpha", "mike", "bravo"};
    std::string members;
    for (const std::string& name : packed) {
        folder.write("content/etc/profile/handheld/" + name + ".conf", "<x/>");
        members += " etc/profile/handheld/" + name + ".conf";
    }
    const std::string archive = folder.path() + "packed.dat";
    // zip stores the files in the order given. Changing into "content" first makes the entry names
    // begin with "etc/profile". The ASSERT ends the test if the command fails, for instance where
    // zip is not installed.
    ASSERT_EQ(std::system(("cd '" + folder.path() + "content' && zip -q '" + archive + "'" + members).c_str()), 0);
    // The root is the archive's path with "#" at its end, so the profiles come from the packed
    // file and not from the folder they were written to.
    setResourceRoot(Path(archive + "#"));
    auto option = make("dir:handheld", "handheld");
    // Filled by findType() when the type is known; creating the option above is what defined it.
    EnumerationDefinition handhelds;
    ASSERT_TRUE(Enumeration::findType("handheld", &handhelds));
    std::vector<std::string> byValue;
    // Goes through the members by their numbers, so the list below is the numbering itself: alpha
    // first, zulu last.
    for (const auto& [value, name] : handhelds.byValue)
        byValue.push_back(name);
    EXPECT_EQ(byValue, (std::vector<std::string>{"alpha", "bravo", "mike", "zulu"}));
}

// A relative path is made absolute when it is set, so the result no longer depends on the current
// path at the time of reading.
TEST_F(OptionTypesTest, PathOptionResolvesAgainstTheCurrentPath) {
    OptionType<Path> path("file");
    EXPECT_THROW(path.getValueText(), OptionNotSetException);
    Path::pushCurrentPath("/sim/");
    // Only the first line of the text counts; "second line" is dropped.
    path.setFromText("rel/x.cfg\nsecond line");
    // Popped before the checks, so "/sim/" in the result can only come from the time of setting.
    Path::popCurrentPath();
    EXPECT_EQ(path.getValueText(), "/sim/rel/x.cfg");
    EXPECT_EQ(events.drain(), 1u);
    // Parsed again under another current path, the text stays the same.
    path.setFromText(path.getValueText());
    EXPECT_EQ(path.getValueText(), "/sim/rel/x.cfg");
    // The stored path is already absolute and is not resolved again. The text equals the present
    // one, so no event follows.
    EXPECT_EQ(events.drain(), 0u);
}

TEST_F(OptionTypesTest, PathAssignIgnoresOneClosingSeparator) {
    OptionType<Path> path("folder");
    path.assign(Path("/a"));
    EXPECT_EQ(events.drain(), 1u);
    // "/a" and "/a/" count as the same path, so nothing is queued and the first spelling stays.
    path.assign(Path("/a/"));
    EXPECT_EQ(events.drain(), 0u);
    EXPECT_EQ(path.getValueText(), "/a");

    OptionType<Path> fresh("fresh");
    // An empty path is still a value. Assigning it to an unset option marks the option as set and
    // fires, even though there is no text to compare.
    fresh.assign(Path());
    EXPECT_TRUE(fresh.isSet());
    EXPECT_EQ(events.drain(), 1u);
}

} // namespace
} // namespace tarnel
