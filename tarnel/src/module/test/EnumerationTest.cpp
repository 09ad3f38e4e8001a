// Named enumerations: the registry, the value type and the definition files
// ("BEGIN ENUM" blocks) read from the data archive.
#include "module/OptionSet.h"
#include "module/Enumeration.h"
#include "module/PathOption.h"
#include "util/TextHelpers.h"
#include "util/test/RecordingServices.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

namespace tarnel {

// Checks the enumeration registry through its static calls, the value type built on it, and the
// reader that fills it from definition text. The plain tests register members by hand and look
// them up both ways, by name and by value. The table feeds small texts to the reader and counts
// the errors it logs, while the archive tests pack files with zip and let loadEnumerations find
// them through options. Key supplies a C++ enum whose registered name the value type has to derive
// by itself.
struct Key {
    enum KeyType { Up, Down };
};

namespace {

using testing::RecordingServicesFixture;

class EnumerationTest : public RecordingServicesFixture {};

TEST_F(EnumerationTest, MembersAddedOneByOneAreNumberedInOrder) {
    Enumeration::create("T");
    for (const char* name : {"a", "b", "c"}) {
        Enumeration::addMember("T", name);
    }
    EXPECT_EQ(Enumeration::getValue("T", "c"), 2);
    EXPECT_EQ(Enumeration::getName("T", 1), "b");
    EXPECT_EQ(Enumeration::listMembers("T"), "a | b | c");
    EXPECT_TRUE(Enumeration::hasMember("T", "a"));
    EXPECT_FALSE(Enumeration::hasMember("T", "d"));
    EXPECT_FALSE(Enumeration::hasMember("Unknown", "a"));
}

// ZERO is defined first and has the lower value, yet ONE is listed first.
TEST_F(EnumerationTest, ListingFollowsNameOrderNotValues) {
    Enumeration::create("Bits");
    Enumeration::defineMember("Bits", "ZERO", 0);
    Enumeration::defineMember("Bits", "ONE", 1);
    EXPECT_EQ(Enumeration::listMembers("Bits"), "ONE | ZERO");
    // A second member with the same value names it from then on.
    Enumeration::defineMember("Bits", "UNO", 1);
    EXPECT_EQ(Enumeration::getName("Bits", 1), "UNO");
    // Both names still resolve to 1; the way back from a value to a name keeps just the newest
    // one.
    EXPECT_EQ(Enumeration::getValue("Bits", "ONE"), 1);
}

// Everything up to the last "::" is dropped before the lookup, and a name may also match once its
// last three characters are cut off: KeyTypeXyz becomes KeyType. A single colon separates nothing,
// case counts, and Abc would shrink to an empty name.
TEST_F(EnumerationTest, LookupUsesTheLastPartAndTriesWithoutThreeCharacters) {
    Enumeration::create("KeyType");
    Enumeration::addMember("KeyType", "Up");
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"KeyType", true},  {"Key::KeyType", true}, {"KeyTypeXyz", true}, {"enum:KeyType", false},
        {"keytype", false}, {"Ab", false},          {"", false},           {"Abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Enumeration::exists(c.name), c.found) << c.name;
    }
    EXPECT_EQ(Enumeration::getValue("Key::KeyType", "Up"), 0);
}

// X::T7 does find T7, but the message repeats the caller's spelling. The constructor differs: it
// takes an "enum:" prefix off before it looks, which exists() does not do.
TEST_F(EnumerationTest, FailuresNameTheTypeAsGiven) {
    Enumeration::create("T7");
    Enumeration::addMember("T7", "only");
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { Enumeration::getName("T7", 7); }, "The enumeration T7 has no member with the value 7"},
        {[] { Enumeration::getName("T7", -3); }, "The enumeration T7 has no member with the value -3"},
        {[] { Enumeration::getValue("X::T7", "none"); }, "The enumeration X::T7 has no member named none"},
        {[] { Enumeration::getValue("Nothing", "x"); }, "There is no enumeration named Nothing"},
        {[] { Enumeration e("enum:Missing"); }, "There is no enumeration named Missing"},
        {[] { Enumeration("T7").setName("other"); }, "Bad value \"other\" for option \"T7\""},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached when the call did not throw. The failure is recorded without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << c.message;
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.getMessage(), c.message);
        }
    }
}

TEST_F(EnumerationTest, ValueReadsAndWritesMemberNames) {
    Enumeration::create("KeyType");
    // The order must match Key's enumerators: Up gets 0 and Down gets 1, as in the C++ enum.
    Enumeration::addMember("KeyType", "Up");
    Enumeration::addMember("KeyType", "Down");
    Enumeration value(Key::Down);
    EXPECT_EQ(value.getType(), "Key::KeyType");
    std::ostringstream out;
    out << value;
    EXPECT_EQ(out.str(), "Down");
    // Extraction has to stop at the space, since no member is called "Up rest".
    std::istringstream in("Up rest");
    in >> value;
    EXPECT_EQ(value.getValue(), 0);
    EXPECT_EQ(Enumeration::ofType<Key::KeyType>().getType(), "Key::KeyType");
    value.setValue(42);
    EXPECT_EQ(value.getValue(), 42) << "setValue stores any value";
}

struct FileCase {
    const char* text;
    // Null, like member, in rows that read no member back; those rows check the error count alone.
    const char* enumeration;
    const char* member;
    int value;       // expected value, when member is given
    int fatalErrors; // fatal log entries expected
};

// A missing END line is no error, as F7 shows, so the one error of F3 comes from the missing space
// in "B",5. F5 has two: the trailing space after 1 and the indent before "G". A trailing space
// after BEGIN ENUM keeps the F4 block from opening, and the F6 block closes although END names
// another enumeration; lines outside a block are skipped silently. 0x1Fu is 16 + 15 = 31, and 010
// is decimal 10, not octal 8.
const FileCase kFileCases[] = {
    {"BEGIN ENUM \"F1\"\n\"IDLE\", 0x1Fu\nEND ENUM \"F1\"\n", "F1", "IDLE", 31, 0},
    {"BEGIN ENUM \"F2\"\r\n\"A\", -3\r\nEND ENUM \"F2\"\r\n", "F2", "A", -3, 0},
    {"BEGIN ENUM \"F3\"\n\"B\",5\n\"C\", 6\n", "F3", "C", 6, 1},
    {"\"B\",5\nno block here\n", nullptr, nullptr, 0, 0},
    {"BEGIN ENUM \"F4\" \n\"D\", 1\n", nullptr, nullptr, 0, 0},
    {"BEGIN ENUM \"F5\"\n\"E\", 1 \n  \"G\", 2\n\"H\", 3", "F5", "H", 3, 2},
    {"BEGIN ENUM \"F6\"\nEND ENUM \"other\"\n\"I\", 1\n", nullptr, nullptr, 0, 0},
    {"BEGIN ENUM \"F7\"\n\"J\", 010\n", "F7", "J", 10, 0},
};

class EnumerationFileTest : public RecordingServicesFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(EnumerationFileTest, ReadsBlocksLineByLine) {
    const FileCase& c = GetParam();
    std::istringstream in(c.text);
    readEnumerationDefinitions(in);
    if (c.member != nullptr) {
        EXPECT_EQ(Enumeration::getValue(c.enumeration, c.member), c.value);
    }
    std::size_t fatal = 0;
    for (const auto& entry : log.entries()) {
        // Searching backwards from position 0 makes rfind a test for a prefix; the whole condition
        // then adds 0 or 1.
        fatal += entry.level == 2 && entry.text.rfind("There was an error parsing the following Parvix line:\n", 0) == 0;
    }
    EXPECT_EQ(fatal, static_cast<std::size_t>(c.fatalErrors));
}

// Failing rows are reported by their index in the table, counted from 0, so index 2 is the F3 row.
INSTANTIATE_TEST_SUITE_P(Table, EnumerationFileTest, ::testing::ValuesIn(kFileCases));

// An enumeration comes into being with its first member, so an empty block leaves no trace. A
// later block of the same name adds to the members already there.
TEST_F(EnumerationTest, EmptyBlockRegistersNothingAndBlocksOfOneNameMerge) {
    std::istringstream first("BEGIN ENUM \"Merged\"\nEND ENUM \"Merged\"\n");
    readEnumerationDefinitions(first);
    EXPECT_FALSE(Enumeration::exists("Merged"));
    std::istringstream second("BEGIN ENUM \"Merged\"\n\"X\", 1\nEND ENUM \"Merged\"\n");
    std::istringstream third("BEGIN ENUM \"Merged\"\n\"Y\", 2\n");
    readEnumerationDefinitions(second);
    readEnumerationDefinitions(third);
    EXPECT_EQ(Enumeration::listMembers("Merged"), "X | Y");
}

// A malformed line is logged and skipped, but 12AB passes the line format and fails in the number
// conversion, whose exception leaves the reader.
TEST_F(EnumerationTest, HexadecimalLettersWithoutPrefixAreRefusedByTheNumberParser) {
    std::istringstream in("BEGIN ENUM \"Hex\"\n\"K\", 12AB\n");
    EXPECT_THROW(readEnumerationDefinitions(in), BadNumberException);
}

// Definition files inside a data archive made by zip, named by the options
// of "global::parvix-files".
class EnumerationArchiveTest : public RecordingServicesFixture {
protected:
    void SetUp() override {
        folder.write("content/etc/a.def", "BEGIN FILE \"x\", \"y\", \"z.c\"\n"
                                          "BEGIN ENUM \"ThreadId\"\n\"UI\", 1\n\"VM\", 0x13\n"
                                          "END ENUM \"ThreadId\"\n");
        folder.write("content/etc/b.def", "BEGIN ENUM \"fileid\"\n\"kernel\", 4\nEND ENUM \"fileid\"\n");
        // Zipping from inside "content" makes the entry names start with etc/, which is what the
        // options name after the "#".
        std::string command = "cd '" + folder.path() + "content' && zip -q -r ../tarnel.dat etc";
        ASSERT_EQ(std::system(command.c_str()), 0);
        files = std::make_shared<OptionSet>("parvix-files");
        OptionSet::getGlobalSet().addSet(files);
    }

    void addFile(const std::string& name, const std::string& text) {
        auto option = std::make_shared<OptionType<Path>>(name);
        option->setFromText(text);
        files->addOption(option);
    }

    // Must stay declared before archive, whose initializer calls folder.path(); members are
    // initialized in declaration order.
    testing::TemporaryFolder folder{"tarnel-enum-"};
    // The data archive packed from the folder's "content".
    std::string archive = folder.path() + "tarnel.dat";
    std::shared_ptr<OptionSet> files;
};

TEST_F(EnumerationArchiveTest, LoadsEveryFileAndLooksUpBothWays) {
    addFile("1", archive + "#etc/a.def");
    // A backslash in the entry name has to find etc/b.def as well.
    addFile("2", archive + "#etc\\b.def");
    loadEnumerations();
    EXPECT_EQ(Enumeration::getValue("ThreadId", "VM"), 19);
    EXPECT_EQ(Enumeration::getName("ThreadId", 1), "UI");
    EXPECT_EQ(Enumeration::getName("fileid", 4), "kernel");
}

TEST_F(EnumerationArchiveTest, AMissingFileOrUnsetOptionThrows) {
    addFile("1", archive + "#etc/missing.def");
    EXPECT_THROW(loadEnumerations(), FileNotFoundException);
    // Without clearing the set, the missing file would still be listed and could throw before the
    // next option is looked at.
    files->clear();
    files->addOption(std::make_shared<OptionType<Path>>("unset"));
    EXPECT_THROW(loadEnumerations(), OptionNotSetException);
    files->clear();
    files->addOption(std::make_shared<OptionType<int>>("wrong"));
    EXPECT_THROW(loadEnumerations(), BadOptionCastException);
}

} // namespace
} // namespace tarnel
