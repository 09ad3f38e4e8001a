/*
 * Drives the WParvix log module from end to end. The fixture prepares options, enumeration members
 * and a definition file, build() creates the module, LogPrint and ShowMemory write records, and
 * ParvixDecoder turns the session log or the bytes caught by a test viewer back into text to
 * compare. Options and enumerations are shared by the whole process, so the fixture assigns its
 * options afresh for each test and uses a session name and folder of its own. Settings meant for
 * start-up must be in place before build(); later option changes act when the events are drained.
 * The last tests run readFileIds alone on text.
 */
#include "module/Enumeration.h"
#include "LogPrint.h"
#include "ParvixDecoder.h"
#include "ParvixTestViewer.h"
#include "module/PathOption.h"
#include "RecordingServices.h"
#include "TemporaryFolder.h"
#include "module/WParvix.h"

#include "module/ModuleInfo.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using test::ParvixTestViewer;

// Joins the two sides of a round trip: the definition file ties src/test/Messages to the member
// TEST_MESSAGES, which has this value, and the decoder's formats are registered under the same
// value. If they differed, the records could not be matched to their formats.
constexpr int kFileId = 7;

template <typename T>
OptionType<T>& ensureOption(OptionSet& set, const std::string& name) {
    // An option that already exists, perhaps from an earlier test, is reused and keeps its old
    // value until the caller assigns one. Its type must then be T, as the cast below relies on it.
    if (!set.containsOption(name, false))
        set.addOption(std::make_shared<OptionType<T>>(name));
    return optionCast<T>(set.findOption(name));
}

OptionSet& ensureSet(OptionSet& parent, const std::string& name) {
    if (!parent.containsSet(name))
        parent.addSet(std::make_shared<OptionSet>(name));
    return parent.findSet(name);
}

// The decoder's lookup for names such as %(ThreadId). An unknown type or value becomes an empty
// result, so the exception does not break off the decoding.
std::optional<std::string> memberName(const std::string& type, int value) {
    try {
        return Enumeration::getName(type, value);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// The options the log module reads, a definition file with the file id of
// "src/test/Messages", and a start folder of the test's own.
class WParvixTest : public testing::RecordingServicesFixture {
protected:
    WParvixTest() : decoder_(memberName) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name becomes part of a file name, so each character other than a letter or
        // digit turns into '-'. The cast matters because isalnum is undefined for negative char
        // values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        // The process id keeps test programs running at the same time apart. The same name selects
        // the log file, session_ + ".log", and the viewer.
        session_ = "wparvix-test-" + std::to_string(::getpid()) + "-" + name;
        shell.startFolder = folder_.path();

        // Must come before build(): the definition file names this member, and an unknown one
        // raises an exception.
        Enumeration::defineMember("fileid", "TEST_MESSAGES", kFileId);
        Enumeration::defineMember("ThreadId", "EVENT_THREAD", 19);
        const fs::path definitions = dir_ / "test.pvx";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a module reads it. After C++ unescaping the file holds src\\test\\Messages with doubled
        // backslashes, which readFileIds turns into src/test/Messages.
        std::ofstream(definitions) << "BEGIN FILE \"TEST_MESSAGES\", \"Messages.cpp\", \"src\\\\test\\\\Messages\"\r\n";
        ensureOption<Path>(ensureSet(OptionSet::getGlobalSet(), "parvix-files"), "a").assign(Path(definitions.string()));
        ensureOption<std::string>(OptionSet::getProfileSet(), "session-name").assign(session_);
        setOptions(false, false, false);
        findModuleInfo("Log").setRequired(true);
        // Handles whatever the set-up queued, so that none of it runs in the middle of a test.
        events.drain();

        decoder_.addSource(kFileId, 10, "Thread creation error (%d)");
        decoder_.addSource(kFileId, 11, "Creating %(ThreadId)");
        decoder_.addSource(kFileId, 14, "%s");
        decoder_.addMemorySource(kFileId, 30);
    }
    // Runs before the members are destroyed, so events still queued are handled while the folder
    // and decoder exist.
    ~WParvixTest() override {
        events.drain();
    }

    void setOptions(bool show, bool failOnAssert, bool autoConnect) {
        OptionSet& logOptions = findModuleInfo("Log").getOptionSet();
        ensureOption<bool>(logOptions, "show").assign(show);
        ensureOption<bool>(logOptions, "fail-on-assert").assign(failOnAssert);
        ensureOption<bool>(findModuleInfo("WParvix").getOptionSet(), "auto-connect").assign(autoConnect);
    }
    std::unique_ptr<WParvix> build() {
        return std::make_unique<WParvix>(findModuleInfo("WParvix").getOptionSet());
    }
    // Most tests call this while the module is still alive, so they depend on records reaching the
    // file without waiting for its destructor.
    std::vector<std::string> fileTexts() const {
        std::ifstream in(dir_ / (session_ + ".log"), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return decoder_.texts(ParvixDecoder::readFile(bytes));
    }
    // The texts after the dump of the command line.
    static std::vector<std::string> afterArguments(const std::vector<std::string>& texts) {
        EXPECT_FALSE(texts.empty());
        // EXPECT_FALSE lets the function go on, so this return keeps front() away from an empty
        // vector.
        if (texts.empty())
            return {};
        EXPECT_EQ(texts.front(), "Dumping command-line arguments:");
        // Without a "MARK" the result is empty, and the caller's comparison fails. With texts
        // {dump, argument, MARK, a} it is {a}.
        auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t == "MARK"; });
        return std::vector<std::string>(first == texts.end() ? first : first + 1, texts.end());
    }
    std::vector<std::string> assertionReports() const {
        std::vector<std::string> out;
        for (const auto& r : failures.reports())
            out.push_back(r.file + ":" + std::to_string(r.line) + (r.text.empty() ? "" : " " + r.text));
        return out;
    }

    std::string session_;
    testing::TemporaryFolder folder_{"tarnel-wparvix-"};
    // Has to stay below folder_: members are initialized in order of declaration, and this one
    // reads folder_.path().
    fs::path dir_ = folder_.path();
    ParvixDecoder decoder_;
};

// Logs the fixed set through the LogPrint export and returns what a reader
// must get back. "MARK" (a message of the channel's own form) separates
// the messages from the start-up records.
std::vector<std::string> logFixedSet() {
    const std::string longText(150, 'q');
    LogPrint(0, "src/util/WParvix", 91, "%s", "MARK");
    LogPrint(0, "src/test/Messages", 10, "Thread creation error (%d)", 3);
    LogPrint(1, "src/test/Messages", 11, "Creating %(ThreadId)", 19);
    LogPrint(7, "src/test/Messages", 14, "%s", longText.c_str());
    // 1LL << 40 is 1099511627776, too large for 32 bits. The message is expected with its path in
    // front, although its file has an id.
    LogPrint(0, "src/test/Messages", 15, "%lld and %zu", 1LL << 40, std::size_t{5});
    // The path has no file id, so the text is expected with the path in front and %(ThreadId) as
    // the plain number 19, not EVENT_THREAD.
    LogPrint(-1, "src/other/Unknown", 16, "Unknown source %d, %(ThreadId)", 2, 19);
    LogPrint(2, "src/other/Unknown", 17, "Fatal %s", "stop");
    const unsigned char block[] = {0xAA, 0x66};
    ShowMemory("src/test/Messages", 30, "block", block, 2);
    return {"Thread creation error (3)",
            "Creating EVENT_THREAD",
            longText,
            "src/test/Messages: 1099511627776 and 5",
            "src/other/Unknown: Unknown source 2, 19",
            "src/other/Unknown: Fatal stop",
            "aa 66"};
}

TEST_F(WParvixTest, TheSessionRecordNamesTheVersionAndTheBuildUser) {
    auto log = build();
    std::ifstream in(dir_ / (session_ + ".log"), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<ParvixRecord> session;
    for (const ParvixEntry& entry : ParvixDecoder::readFile(bytes)) {
        // Entries may carry no record, so that is tested before the header is read.
        if (entry.record && entry.record->header() == parvix::kSessionHeader) {
            session = entry.record;
            break;
        }
    }
    ASSERT_TRUE(session.has_value()) << "no session record";
    // After the header: the version word, 0xC003, then ten bytes of user.
    const auto payload = session->payload();
    ASSERT_EQ(payload.size(), 36u);
    // Puts the version word together from its lowest byte up: 4C 00 01 02 gives 0x0201004C. The
    // cast keeps the shift by 24 out of the sign bit of int.
    EXPECT_EQ(payload[0] | payload[1] << 8 | payload[2] << 16 | static_cast<std::uint32_t>(payload[3]) << 24,
              0x0201004Cu);
    // Four bytes of version and two of 0xC003 come first, so the user starts at index 6.
    EXPECT_NE(payload[6], 0) << "the build user is filled in";
}

TEST_F(WParvixTest, MessagesThroughLogPrintReadBackFromTheSessionLog) {
    auto log = build();
    const auto expected = logFixedSet();
    EXPECT_EQ(afterArguments(fileTexts()), expected);
    // The set contains a message of level 2, which must raise no report while fail-on-assert is
    // off.
    EXPECT_TRUE(assertionReports().empty());
}

TEST_F(WParvixTest, TestViewerGetsTheSameTextsAsTheSessionLog) {
    // The viewer has to exist before build(), because the module links to it during construction.
    ParvixTestViewer viewer(session_);
    setOptions(true, false, false);
    auto log = build();
    ASSERT_TRUE(log->channel().isLinked());
    const auto expected = logFixedSet();
    // The viewer's bytes are read as bare entries, whereas the session log goes through readFile.
    EXPECT_EQ(afterArguments(decoder_.texts(ParvixDecoder::readEntries(viewer.received()))), expected);
    EXPECT_EQ(afterArguments(fileTexts()), expected);
}

TEST_F(WParvixTest, AutoConnectLinksWhenShowIsOff) {
    ParvixTestViewer viewer(session_);
    setOptions(false, false, true);
    auto log = build();
    EXPECT_TRUE(log->channel().isLinked());
}

TEST_F(WParvixTest, FailOnAssertReportsTheChannelsLineAndThenTheCallers) {
    setOptions(false, true, false);
    auto log = build();
    LogPrint(2, "src/other/Unknown", 12, "boom");
    LogPrint(2, "src/test/Messages", 13, "known");
    // The first message comes from a file without an id and gives two reports, the channel's own
    // and then the caller's. The second has a known file and gives only the caller's.
    const std::vector<std::string> expected = {"src/util/WParvix:288", "src/other/Unknown:12", "src/test/Messages:13"};
    EXPECT_EQ(assertionReports(), expected);
}

TEST_F(WParvixTest, ShowOptionLinksAndUnlinksOnTheEventThread) {
    ParvixTestViewer viewer(session_);
    auto log = build();
    OptionSet& logOptions = findModuleInfo("Log").getOptionSet();
    optionCast<bool>(logOptions.findOption("show")).assign(true);
    // Assigning the option does not link by itself; the change waits for the event thread, which
    // drain() stands for.
    EXPECT_FALSE(log->channel().isLinked());
    events.drain();
    EXPECT_TRUE(log->channel().isLinked());
    // A change to another option of the same set must leave the link as it is.
    optionCast<bool>(logOptions.findOption("fail-on-assert")).assign(true);
    events.drain();
    EXPECT_TRUE(log->channel().isLinked());
    optionCast<bool>(logOptions.findOption("show")).assign(false);
    events.drain();
    EXPECT_FALSE(log->channel().isLinked());
}

TEST_F(WParvixTest, LogPrintRoutesToTheModuleOnlyWhileItExists) {
    {
        auto log = build();
        LogPrint(0, "src/test/Messages", 10, "Thread creation error (%d)", 1);
    }
    // The module is gone by now, so this message must neither crash nor reach the file, whose last
    // text stays the one ending in (1).
    LogPrint(0, "src/test/Messages", 10, "Thread creation error (%d)", 2);
    EXPECT_EQ(fileTexts().back(), "Thread creation error (1)");
    EXPECT_EQ(logBackend(), nullptr);
}

TEST_F(WParvixTest, DisablingThroughTheInterfaceStopsAfterTheNotice) {
    auto log = build();
    Log& asLog = *log;
    asLog.setEnabled(false);
    LogPrint(0, "src/test/Messages", 10, "Thread creation error (%d)", 1);
    // The notice being last shows that the message logged after it was dropped.
    EXPECT_EQ(fileTexts().back(), "Logging disabled by call to KovParvixLogging");
    asLog.setEnabled(true);
    EXPECT_EQ(asLog.getParvixLog(1, 2, 3, 4), 0);
    EXPECT_EQ(fileTexts().back(), "EngDataGetParvixLog NYI");
}

TEST_F(WParvixTest, MissingDefinitionFileLeavesTheConstructor) {
    // Replaces the path set by the fixture. The next fixture assigns it again, so the missing file
    // does not affect later tests.
    optionCast<Path>(OptionSet::getGlobalSet().findSet("parvix-files").findOption("a"))
        .assign(Path((dir_ / "absent.pvx").string()));
    EXPECT_THROW(build(), FileNotFoundException);
    // A constructor that throws must leave no registered instance behind.
    EXPECT_FALSE(Singleton<Log>::hasInstance());
}

struct FileIdCase {
    // Used as the test's name, so it must be unique and hold only characters that GoogleTest
    // accepts there.
    const char* what;
    std::string text;
    std::map<std::string, int> expected;
};

class WParvixFileIdTest : public ::testing::TestWithParam<FileIdCase> {
protected:
    static void SetUpTestSuite() {
        Enumeration::defineMember("fileid", "A", 3);
        Enumeration::defineMember("fileid", "B", 4);
    }
};

TEST_P(WParvixFileIdTest, ReadsBeginFileLines) {
    std::istringstream in(GetParam().text);
    std::map<std::string, int> ids;
    WParvix::readFileIds(in, ids);
    EXPECT_EQ(ids, GetParam().expected);
}

// Carriage returns at the end of a line are dropped however many there are, but a trailing blank
// stops the line from matching. When a path occurs twice the later line wins, so "p" ends as 4,
// the value of B.
INSTANTIATE_TEST_SUITE_P(
    Cases, WParvixFileIdTest,
    ::testing::Values(
        FileIdCase{"doubledBackslashes", "BEGIN FILE \"A\", \"x\", \"src\\\\kernel\\\\Event\"", {{"src/kernel/Event", 3}}},
        FileIdCase{"carriageReturnsDropped", "BEGIN FILE \"A\", \"\", \"a/b\"\r\r\n", {{"a/b", 3}}},
        FileIdCase{"laterLineReplaces", "BEGIN FILE \"A\", \"\", \"p\"\nBEGIN FILE \"B\", \"\", \"p\"", {{"p", 4}}},
        FileIdCase{"trailingBlankIsNoMatch", "BEGIN FILE \"A\", \"\", \"p\" \n", {}},
        FileIdCase{"otherLinesIgnored", "BEGIN ENUM \"fileid\"\n\"A\", 3\nEND ENUM \"fileid\"\n", {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WParvixFileIdErrorTest, UnknownMemberRaises) {
    // Makes sure the enumeration itself exists, so that the missing member is what raises.
    Enumeration::defineMember("fileid", "A", 3);
    std::istringstream in("BEGIN FILE \"NO_SUCH_MEMBER\", \"\", \"p\"");
    std::map<std::string, int> ids;
    EXPECT_THROW(WParvix::readFileIds(in, ids), BadEnumerationMemberException);
}

} // namespace
} // namespace tarnel
