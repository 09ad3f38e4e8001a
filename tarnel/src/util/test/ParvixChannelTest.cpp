/*
 * Checks the debug-print channel from both of its ends: what it writes to the session log file and
 * what it puts into the ring shared with a viewer. A test logs through a real ParvixChannel, then
 * ParvixDecoder turns the bytes of the file or of ParvixTestViewer's ring back into texts, which
 * are compared with those expected. The fixture supplies a session name, a temporary folder and a
 * shell that queues calls for the UI thread; the test's own thread counts as that thread. A viewer
 * must exist before the channel tries to link, so the order of construction in each test matters.
 */
#include "FunctionWithResult.h"
#include "ParvixChannel.h"
#include "ParvixDecoder.h"
#include "ParvixTestViewer.h"
#include "RecordingServices.h"
#include "TemporaryFolder.h"
#include "Services.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::ParvixTestViewer;

// The settings list this id under "test/Messages", so kSource is found by its ending and not as a
// whole path.
constexpr int kFileId = 7;
constexpr const char* kSource = "src/test/Messages";

// The recording shell, except that calls handed to the UI thread wait
// until the test runs them.
using testing::QueuingShell;

// The channel's print takes a va_list; this lets the tests log with plain arguments.
void logTo(ParvixChannel& channel, int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    channel.print(level, file, line, format, args);
    va_end(args);
}

// One message of the fixed set: how it is logged and what a reader gets back.
struct Message {
    // Together with kFileId the key under which the decoder finds the format, so two messages with
    // different formats must not share a line.
    int line;
    const char* format; // as the viewer knows it for (kFileId, line)
    std::function<void(ParvixChannel&)> log;
    std::string expected;
};

// 150 characters, too many for one record. The alphabet repeats, so a piece that is lost or out of
// place shows in the text read back.
const std::string kLong = [] {
    std::string s;
    for (int i = 0; i < 150; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}();

// The text the host's own formatter gives, for conversions whose output depends on the C library.
// The buffer cuts it at 255 characters.
std::string hostFormatted(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::vector<Message> fixedMessages() {
    // The lambdas below outlive this function, so they capture big and size by value. 1 << 40 is
    // 1099511627776, which 32 bits cannot hold.
    const long long big = 1LL << 40;
    const std::size_t size = 123456789012ULL;
    return {
        {10, "Thread creation error (%d)", [](auto& c) { logTo(c, 1, kSource, 10, "Thread creation error (%d)", 3); },
         "Thread creation error (3)"},
        {11, "Creating %(ThreadId)", [](auto& c) { logTo(c, 0, kSource, 11, "Creating %(ThreadId)", 19); },
         "Creating EVENT_THREAD"},
        {12, "Magic key: 0x%[!%02x], %(SPECIAL_KEYS)",
         [](auto& c) { logTo(c, 0, kSource, 12, "Magic key: 0x%[!%02x], %(SPECIAL_KEYS)", 27); },
         "Magic key: 0x1b, ESCAPE"},
        {13, "%u %x %X %c %d", [](auto& c) { logTo(c, 0, kSource, 13, "%u %x %X %c %d", 4000000000u, 0x66, 0xABCDE, 'z', -5); },
         "4000000000 66 ABCDE z -5"},
        {14, "%s", [](auto& c) { logTo(c, 0, kSource, 14, "%s", kLong.c_str()); }, kLong},
        {15, "Lines: %s", [](auto& c) { logTo(c, 0, kSource, 15, "Lines: %s", "\nfirst\nsecond"); },
         "Lines: first\nsecond"},
        {16, "%lld bytes", [big](auto& c) { logTo(c, 1, kSource, 16, "%lld bytes", big); },
         std::string(kSource) + ": 1099511627776 bytes"},
        {17, "%zu and %ld", [size, big](auto& c) { logTo(c, 0, kSource, 17, "%zu and %ld", size, static_cast<long>(big)); },
         std::string(kSource) + ": 123456789012 and 1099511627776"},
        {18, "Setting plastics zoom to %f", [](auto& c) { logTo(c, 0, kSource, 18, "Setting plastics zoom to %f", 1.5); },
         std::string(kSource) + ": Setting plastics zoom to 1.500000"},
        {19, "%d %d %d %d %d %d", [](auto& c) { logTo(c, 0, kSource, 19, "%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6); },
         std::string(kSource) + ": 1 2 3 4 5 6"},
        {20, "Fatal at %(ThreadId)", [](auto& c) { logTo(c, 2, "src/other/Unknown", 20, "Fatal at %(ThreadId)", 19); },
         "src/other/Unknown: Fatal at 19"},
        {21, "ends with %", [](auto& c) { logTo(c, 1, kSource, 21, "ends with %"); }, "Bad format string"},
        {22, "%p", [](auto& c) { logTo(c, 0, kSource, 22, "%p", static_cast<void*>(&c)); }, ""},
        {23, "100%% of %d", [](auto& c) { logTo(c, 0, kSource, 23, "100%% of %d", 0); }, "100% of 0"},
    };
}

// A session name of the test's own, valid as a file and shared-memory name.
std::string sessionFor(std::string testName) {
    // The name of a parameterized test contains a '/', which a session name may not:
    // "IsNeitherFollowedNorWritten/Fifo" becomes "IsNeitherFollowedNorWritten-Fifo". The cast is
    // needed because isalnum is undefined for negative char values.
    for (char& c : testName)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    // The process id keeps test runs going on at the same time from meeting in one shared memory.
    return "parvix-test-" + std::to_string(::getpid()) + "-" + testName;
}

class ParvixChannelTest : public ::testing::Test {
protected:
    ParvixChannelTest()
        : session_(sessionFor(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          services_(nullptr, nullptr, nullptr, &shell_),
          decoder_([](const std::string& type, int value) -> std::optional<std::string> {
              if (type == "ThreadId" && value == 19)
                  return "EVENT_THREAD";
              if (type == "SPECIAL_KEYS" && value == 27)
                  return "ESCAPE";
              return std::nullopt;
          }) {
        // A record carries a file id and a line instead of its format, so the decoder has to be
        // given the formats before it can render anything.
        for (const Message& m : fixedMessages())
            decoder_.addSource(kFileId, m.line, m.format);
    }
    // `show`: link at construction.
    ParvixChannel::Settings settings(bool show = false) {
        ParvixChannel::Settings s;
        s.show = show;
        s.sessionName = session_;
        // The log lies in the fixture's temporary folder, so a test can prepare something under
        // the same name before it builds the channel.
        s.logPath = (dir_ / (session_ + ".log")).string();
        s.fileIds = {{"test/Messages", kFileId}};
        s.build = {0x01020304, "builder", "Dec 17 2026", "19:00:00"};
        s.arguments = {"tarnel", "/session-name=" + session_};
        // Collects fatal reports as "file:line". The callback holds a pointer to the fixture, so a
        // channel must not outlive it.
        s.ownFatal = [this](const std::string& file, int line) { fatals_.push_back(file + ":" + std::to_string(line)); };
        return s;
    }
    // The channel usually still has the file open when this reads it, so the tests also rely on an
    // entry being in the file once print has returned.
    Bytes fileBytes(const ParvixChannel& channel) const {
        std::ifstream in(channel.logPath(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> fileTexts(const ParvixChannel& channel) const {
        return decoder_.texts(ParvixDecoder::readFile(fileBytes(channel)));
    }
    // The ring has no leading magic of its own as the file has, hence readEntries and not
    // readFile.
    std::vector<std::string> ringTexts(ParvixTestViewer& viewer) const {
        return decoder_.texts(ParvixDecoder::readEntries(viewer.received()));
    }
    // The texts that every session begins with, taken from the arguments in the settings. The
    // synchronisation entries and the session record come earlier in the file but do not appear
    // among the decoder's texts.
    std::vector<std::string> startTexts() const {
        return {"Dumping command-line arguments:", "tarnel", "/session-name=" + session_};
    }
    // Logs the fixed set and returns the texts a reader must get back.
    std::vector<std::string> logFixedSet(ParvixChannel& channel) {
        std::vector<std::string> expected = startTexts();
        for (const Message& m : fixedMessages()) {
            m.log(channel);
            expected.push_back(m.line == 22 ? std::string(kSource) + ": " + hostFormatted("%p", &channel)
                                            : m.expected);
        }
        return expected;
    }

    // The order of these members matters: the constructor's services use shell_, and dir_ is taken
    // from folder_, so each must come after what it uses. Destruction runs in reverse, which
    // removes the services before the shell.
    std::string session_;
    testing::TemporaryFolder folder_{"tarnel-parvix-"};
    fs::path dir_ = folder_.path();
    QueuingShell shell_;
    ScopedServices services_;
    ParvixDecoder decoder_;
    std::vector<std::string> fatals_;
};

TEST_F(ParvixChannelTest, SessionLogReadsBackToTheMessages) {
    ParvixChannel channel(settings());
    const std::vector<std::string> expected = logFixedSet(channel);
    EXPECT_EQ(fileTexts(channel), expected);
    // The fatal message that went the text path reported the channel's own line.
    EXPECT_EQ(fatals_, std::vector<std::string>{"src/util/WParvix:288"});
}

TEST_F(ParvixChannelTest, FileStartsWithMagicSynchronisationAndSessionRecord) {
    ParvixChannel channel(settings());
    const auto entries = ParvixDecoder::readFile(fileBytes(channel));
    // The entries are read by index below, so a shorter file has to end the test here.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].tick, parvix::kMagic);
    EXPECT_FALSE(entries[1].record);
    EXPECT_EQ(entries[2].tick, 0u);
    EXPECT_FALSE(entries[2].record);
    ASSERT_TRUE(entries[3].record);
    // The build number is printed as eight hex digits, and the time 19:00:00 loses its seconds.
    EXPECT_EQ(decoder_.render(0, *entries[3].record).text, "session 01020304 builder Dec 17 2026 19:00");
}

TEST_F(ParvixChannelTest, LongTextIsCutIntoContinuationRecords) {
    ParvixChannel channel(settings());
    logTo(channel, 0, kSource, 14, "%s", kLong.c_str());
    const auto entries = ParvixDecoder::readFile(fileBytes(channel));
    ASSERT_GE(entries.size(), 3u);
    std::vector<std::pair<int, std::size_t>> pieces;
    for (auto it = entries.end() - 3; it != entries.end(); ++it)
        pieces.emplace_back(it->record->line(), it->record->payload().size());
    const std::vector<std::pair<int, std::size_t>> expected = {{14, 65}, {412, 61}, {412, 24}};
    EXPECT_EQ(pieces, expected);
}

TEST_F(ParvixChannelTest, HugeTextIsWrittenWithoutRecursion) {
    ParvixChannel channel(settings());
    // At the piece sizes of the test above this makes more than 32,000 continuation records, so
    // one nested call for each would go very deep into the stack.
    const std::string huge(2'000'000, 'x');
    logTo(channel, 0, kSource, 14, "%s", huge.c_str());
    EXPECT_EQ(fileTexts(channel).back(), huge);
}

TEST_F(ParvixChannelTest, ViewerLinkedFromTheStartGetsTheSameTexts) {
    // With show set the channel links in its constructor, so the viewer has to be there first.
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings(true));
    ASSERT_TRUE(channel.isLinked());
    const std::vector<std::string> expected = logFixedSet(channel);
    EXPECT_EQ(ringTexts(viewer), expected);
    EXPECT_EQ(fileTexts(channel), expected);
}

TEST_F(ParvixChannelTest, LateViewerGetsTheReplayStartingWithSynchronisationEntries) {
    ParvixChannel channel(settings());
    const std::vector<std::string> expected = logFixedSet(channel);
    ParvixTestViewer viewer(session_);
    // The messages so far are in the file alone; linking copies them into the ring. The message
    // logged next goes to both, which shows that the replay and the live entries join without a
    // gap or a repeat.
    channel.connect(true);
    ASSERT_TRUE(channel.isLinked());
    logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 4);
    const Bytes ring = viewer.received();
    const auto entries = ParvixDecoder::readEntries(ring);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].tick, parvix::kMagic);
    EXPECT_FALSE(entries[0].record);
    std::vector<std::string> all = expected;
    all.push_back("Thread creation error (4)");
    EXPECT_EQ(decoder_.texts(entries), all);
    // The replay is the file after its magic, byte for byte; only the tick
    // of the entry written after the link may differ (11 bytes: lead, type,
    // tick and a 5-byte record).
    const Bytes file = fileBytes(channel);
    ASSERT_EQ(ring.size(), file.size() - 4);
    EXPECT_TRUE(std::equal(file.begin() + 4, file.end() - 11, ring.begin()));
}

TEST_F(ParvixChannelTest, AutoConnectLinksWithoutShow) {
    ParvixTestViewer viewer(session_);
    auto s = settings();
    // show stays false here, so the link can come from autoConnect alone.
    s.autoConnect = true;
    ParvixChannel channel(s);
    EXPECT_TRUE(channel.isLinked());
    EXPECT_EQ(ringTexts(viewer), startTexts());
}

TEST_F(ParvixChannelTest, DisablingStopsAfterTheNotice) {
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings(true));
    // The notice is the last thing written before the channel goes quiet, so it is expected in
    // both the file and the ring.
    channel.setEnabled(false);
    logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 1);
    channel.showMemory(kSource, 30, "abc", 3);
    channel.connect(true); // does nothing while disabled
    std::vector<std::string> expected = startTexts();
    expected.push_back("Logging disabled by call to KovParvixLogging");
    EXPECT_EQ(fileTexts(channel), expected);
    EXPECT_EQ(ringTexts(viewer), expected);
    // The one handshake is that of the constructor; the connect call made while disabled added
    // none.
    EXPECT_EQ(viewer.handshakes(), 1);

    // Enabling writes no notice, and the link from before still works: the next message reaches
    // the ring without another connect.
    channel.setEnabled(true);
    logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 2);
    expected.push_back("Thread creation error (2)");
    EXPECT_EQ(fileTexts(channel), expected);
    EXPECT_EQ(ringTexts(viewer), expected);
}

TEST_F(ParvixChannelTest, GetParvixLogIsNotImplemented) {
    ParvixChannel channel(settings());
    // Whatever the arguments, the result is 0 and the call leaves a message in the log.
    EXPECT_EQ(channel.getParvixLog(1, 2, 3, 4), 0);
    EXPECT_EQ(fileTexts(channel).back(), "EngDataGetParvixLog NYI");
}

TEST_F(ParvixChannelTest, MemoryRecordWithoutASourceIdUsesIdZero) {
    ParvixChannel channel(settings());
    const std::uint8_t block[] = {1, 0x66, 3};
    channel.showMemory("src/other/Unknown", 55, block, sizeof block);
    const auto entries = ParvixDecoder::readFile(fileBytes(channel));
    ASSERT_TRUE(entries.back().record);
    EXPECT_EQ(entries.back().record->fileId(), 0);
    // Without an id the line means nothing to a reader, so 55 is written as 0 too. The bytes
    // themselves are kept and read back as two hex digits each.
    EXPECT_EQ(entries.back().record->line(), 0);
    EXPECT_EQ(fileTexts(channel).back(), "01 66 03");
}

TEST_F(ParvixChannelTest, ConnectOffTheUiThreadIsHandedOver) {
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings());
    // Joining the thread first makes sure that the call is already queued when the link is
    // checked. Nothing may change until the test runs the queue, and the same holds for unlinking
    // below.
    std::thread([&] { channel.connect(true); }).join();
    EXPECT_FALSE(channel.isLinked());
    EXPECT_EQ(shell_.runUiCalls(), 1u);
    EXPECT_TRUE(channel.isLinked());
    std::thread([&] { channel.connect(false); }).join();
    EXPECT_TRUE(channel.isLinked());
    shell_.runUiCalls();
    EXPECT_FALSE(channel.isLinked());
}

TEST_F(ParvixChannelTest, ConnectHandedOverAfterDestructionDoesNothing) {
    ParvixTestViewer viewer(session_);
    {
        ParvixChannel channel(settings());
        std::thread([&] { channel.connect(true); }).join();
    }
    // The queued call still runs, hence the count of 1, but it has to notice that its channel is
    // gone. A handshake would mean that it went on to link.
    EXPECT_EQ(shell_.runUiCalls(), 1u);
    EXPECT_EQ(viewer.handshakes(), 0);
}

TEST_F(ParvixChannelTest, NoViewerStaysUnlinkedSilently) {
    ParvixChannel channel(settings());
    EXPECT_FALSE(channel.tryConnect());
    // A missing viewer is an ordinary case and leaves no message, unlike a viewer whose memory is
    // refused.
    EXPECT_EQ(fileTexts(channel), startTexts());
}

TEST_F(ParvixChannelTest, SilentViewerTimesOut) {
    // The last option keeps the viewer from answering. The memory itself is fit for use, so
    // tryConnect gets as far as waiting and must give up by itself.
    ParvixTestViewer viewer(session_, {parvix::kSharedSize, 0600, false});
    ParvixChannel channel(settings());
    EXPECT_FALSE(channel.tryConnect());
    EXPECT_FALSE(channel.isLinked());
}

// A viewer whose shared memory the channel must not use. `what` becomes the name of the test case,
// and `reason` is a part of the warning expected.
struct RefusedViewer {
    const char* what;
    std::size_t size;
    mode_t mode;
    bool foreignOwner;
    const char* reason;
};

class ParvixChannelRefusalTest : public ParvixChannelTest, public ::testing::WithParamInterface<RefusedViewer> {};

TEST_P(ParvixChannelRefusalTest, RefusesUntrustedMemoryWithOneWarning) {
    const RefusedViewer& c = GetParam();
    // This viewer would answer a handshake, so a count of 0 shows that the channel checks the
    // memory before it makes contact.
    ParvixTestViewer viewer(session_, {c.size, c.mode, true});
    auto s = settings();
    // The memory always belongs to the user running the test, so the test changes the owner that
    // the channel expects instead.
    if (c.foreignOwner)
        s.viewerOwner = platform::SharedMemory::currentUser() + 1;
    ParvixChannel channel(s);
    EXPECT_FALSE(channel.tryConnect());
    EXPECT_FALSE(channel.isLinked());
    EXPECT_EQ(viewer.handshakes(), 0);
    const auto texts = fileTexts(channel);
    // Exactly one text more than at the start: the refusal is logged once.
    ASSERT_EQ(texts.size(), startTexts().size() + 1);
    EXPECT_NE(texts.back().find("src/util/WParvix: Not linking to the debug-print viewer: "), std::string::npos)
        << texts.back();
    EXPECT_NE(texts.back().find(c.reason), std::string::npos) << texts.back();
}

// Each case breaks one condition and keeps the other two: one byte too few, a different owner, or
// write permission for the group.
INSTANTIATE_TEST_SUITE_P(Cases, ParvixChannelRefusalTest,
                         ::testing::Values(RefusedViewer{"tooSmall", parvix::kSharedSize - 1, 0600, false, "smaller"},
                                           RefusedViewer{"otherOwner", parvix::kSharedSize, 0600, true, "another user"},
                                           RefusedViewer{"groupWritable", parvix::kSharedSize, 0660, false,
                                                         "writable by other users"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ParvixChannelTest, WriteIndexFromTheViewerIsMasked) {
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings(true));
    // The index lies in memory that the viewer can write too, so its value may be anything. Used
    // as it stands, 0xFFFFFFF0 would put the next entry far beyond the ring.
    viewer.word(parvix::kWriteIndexOffset).store(0xFFFFFFF0u);
    logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 1);
    EXPECT_LT(viewer.word(parvix::kWriteIndexOffset).load(), parvix::kRingSize);
}

TEST_F(ParvixChannelTest, FlushWaitsForTheViewer) {
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings(true));
    channel.flush();
    EXPECT_EQ(viewer.flushes(), 1);
    // The flush word is back at 0 when flush returns, so the request does not stay pending.
    EXPECT_EQ(viewer.word(parvix::kFlushOffset).load(), 0u);
}

TEST_F(ParvixChannelTest, WithoutLogFileRecordsStillReachTheRing) {
    ParvixTestViewer viewer(session_);
    auto s = settings(true);
    // The folder does not exist, so the log cannot be opened; logging must go on with the ring
    // alone.
    s.logPath = (dir_ / "missing-folder" / "x.log").string();
    ParvixChannel channel(s);
    EXPECT_FALSE(channel.hasLogFile());
    logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 5);
    const auto entries = ParvixDecoder::readEntries(viewer.received());
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.front().record); // no synchronisation entries without a file
    std::vector<std::string> expected = startTexts();
    expected.push_back("Thread creation error (5)");
    EXPECT_EQ(decoder_.texts(entries), expected);
}

// The log of the run before used to be truncated and written again, which
// the file system writes out when the file is closed: the exit waited for
// the disk. The old file is replaced by a new one; another name of the old
// file (a hard link) keeps what it held.
TEST_F(ParvixChannelTest, TheLogOfTheRunBeforeIsReplacedSoTheExitNeverWaitsForItsWriteOut) {
    const fs::path log = dir_ / (session_ + ".log");
    const fs::path kept = dir_ / "earlier.log";
    std::ofstream(log) << "the run before";
    fs::create_hard_link(log, kept);
    {
        ParvixChannel channel(settings());
        ASSERT_TRUE(channel.hasLogFile());
        logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 5);
        EXPECT_EQ(decoder_.texts(ParvixDecoder::readFile(fileBytes(channel))).back(), "Thread creation error (5)");
    }
    // Had the old file been truncated in place, this second name would show the new log. A link
    // count of 1 below confirms that the log is now a file of its own.
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the run before");
    EXPECT_EQ(fs::hard_link_count(log), 1u);
}

// Something planted under the session log's name in the start folder: the
// log used to follow a symbolic link and truncate the file it named.
struct PlantedLogCase {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& victim)> plant;
};

class PlantedSessionLog : public ParvixChannelTest, public ::testing::WithParamInterface<PlantedLogCase> {};

// In each case the channel must be built without a log file and still accept messages. For the
// fifo this also means that opening must not wait for a reader.
TEST_P(PlantedSessionLog, IsNeitherFollowedNorWritten) {
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "precious";
    const fs::path log = dir_ / (session_ + ".log");
    GetParam().plant(log, victim);
    {
        ParvixChannel channel(settings());
        EXPECT_FALSE(channel.hasLogFile());
        logTo(channel, 0, kSource, 10, "Thread creation error (%d)", 5);
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    // The target of the dangling link below: opening the log through that link with permission to
    // create would bring this file into being.
    EXPECT_FALSE(fs::exists(dir_ / "created-by-the-log"));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedSessionLog,
    ::testing::Values(
        PlantedLogCase{"SymbolicLinkToAFile",
                       [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); }},
        PlantedLogCase{"SymbolicLinkToAMissingFile",
                       [](const fs::path& log, const fs::path& victim) {
                           fs::create_symlink(victim.parent_path() / "created-by-the-log", log);
                       }},
        PlantedLogCase{"Fifo", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        PlantedLogCase{"Folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParvixChannelTest, HeaderFindsFileIdsBySuffix) {
    auto s = settings();
    s.fileIds = {{"src/kernel/EventThread", 40}, {"kernel/EventThread", 41}, {"src/a/B", 42}};
    ParvixChannel channel(s);
    // Two entries fit this path, and the shorter "kernel/EventThread" wins over the one that
    // equals the whole path. The backslashes count as '/'. The next check goes the other way: the
    // path asked is the ending of a longer entry.
    EXPECT_EQ(parvix::headerFileId(channel.composeHeader("src\\kernel\\EventThread", 1, 0)), 41);
    EXPECT_EQ(parvix::headerFileId(channel.composeHeader("a/B", 1, 0)), 42);
    EXPECT_EQ(parvix::headerFileId(channel.composeHeader("src/util/WParvix", 1, 0)), 1);
    EXPECT_EQ(channel.composeHeader("src/kernel/Other", 1, 0), 0u);
    EXPECT_EQ(channel.composeHeader("src/a/B", 9000, 0), parvix::composeHeader(42, 808, 4));
    // The low byte of a header is the record's whole length: 4 bytes of header and 1 of payload.
    EXPECT_EQ(channel.composeHeader("src/a/B", 1, 1) & 0xFF, 5u);
}

// The ids found once are kept: a path asked again, in either separator,
// gets the same header, a path without an id stays without one.
TEST_F(ParvixChannelTest, HeaderOfAPathAskedAgainIsTheSame) {
    auto s = settings();
    s.fileIds = {{"src/kernel/EventThread", 40}, {"src/a/B", 42}};
    ParvixChannel channel(s);
    const struct {
        const char* path;
        int id;
    } cases[] = {{"src\\kernel\\EventThread", 40}, {"src/kernel/EventThread", 40}, {"a/B", 42},
                 {"src/util/WParvix", 1}, {"src/kernel/Other", -1}};
    // The first round looks the ids up and the second meets paths already asked. An id of -1
    // stands for a path without an entry, whose header must be 0 both times.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            const std::uint32_t header = channel.composeHeader(c.path, 7, 0);
            if (c.id < 0) {
                EXPECT_EQ(header, 0u) << c.path << " round " << round;
            } else {
                EXPECT_EQ(header, parvix::composeHeader(c.id, 7, 4)) << c.path << " round " << round;
            }
        }
    }
}

TEST_F(ParvixChannelTest, SessionNamesThatCannotNameAFileAreRefused) {
    for (const char* bad : {"", "../x", "a/b", ".hidden", "a b", "x*"}) {
        auto s = settings();
        // The log path was already set from the good name, so what the constructor refuses is the
        // session name itself.
        s.sessionName = bad;
        EXPECT_THROW(ParvixChannel channel(s), Exception) << bad;
    }
}

TEST_F(ParvixChannelTest, WritersAndRelinkingOnTheUiThreadDoNotCollide) {
    ParvixTestViewer viewer(session_);
    ParvixChannel channel(settings());
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    // Four threads write while this thread links and unlinks, so entries arrive during replays as
    // well as between them.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&channel, t] {
            for (int i = 0; i < 300; ++i)
                logTo(channel, 0, kSource, 10, "Thread creation error (%d)", t * 1000 + i);
        });
    for (int i = 0; i < 5; ++i) {
        channel.connect(true);
        channel.connect(false);
    }
    for (auto& w : writers)
        w.join();
    const auto texts = fileTexts(channel);
    // The threads' messages mix in any order, so the number of texts is checked: 3 at the start
    // and 4 * 300 after, 1203 in all. A lost or torn entry would change it.
    EXPECT_EQ(texts.size(), startTexts().size() + 4 * 300);
}

} // namespace
} // namespace tarnel
