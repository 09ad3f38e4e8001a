/*
 * Tests the controller library from outside, through its flat and C++ functions, against a fake
 * simulator living in the same process. FakeServer receives commands on its own thread, records
 * them and writes replies to the slots announced by Listen, so a test can check both what was sent
 * and what came back. Each test gets its own runtime folder, which keeps its slots apart from
 * those of real programs. Because the library's connection is process-wide, the fixture
 * disconnects after each test. Tests that expect a reply call HasResponse first, as only that
 * announces the reply slot before the command is handled.
 */
#include "controller/TarnelController.h"

#include "platform/Mailslot.h"
#include "platform/PlatformError.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnel::platform::Mailslot;
using tarnel::platform::MailslotKind;
using tarnel::platform::MailslotReceiver;
using tarnel::platform::MailslotSender;

// Undoes the escapes of the Listen argument: a quoted argument runs to the
// closing quote, backslash escapes give the next character ("\n" a newline).
std::string unquote(std::string_view arg) {
    bool quoted = !arg.empty() && arg.front() == '"';
    if (quoted)
        arg = arg.substr(1, arg.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is. Otherwise the
        // pair gives one character: a\"b becomes a"b.
        if (arg[i] == '\\' && i + 1 < arg.size()) {
            char c = arg[++i];
            out += c == 'n' ? '\n' : c;
        } else {
            out += arg[i];
        }
    }
    return out;
}

// A stand-in for the simulator's remote-control server: records every
// command, opens the reply slot named by "Listen( path )" (only inside the
// client folder) and answers "Echo(x)" with "Controller: x" and "Repeat(n)"
// with n letters.
class FakeServer {
public:
    // The slot is open before the constructor returns, so a test may connect straight away. The
    // thread starts in the body, when all the members it uses have been built.
    explicit FakeServer(const std::string& session) : slot_(MailslotKind::Server, session) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer() {
        // The interrupt makes the waiting receive return without a value, which ends run();
        // without it the join would wait forever.
        slot_.interrupt();
        thread_.join();
    }
    // Returns a copy made under the lock, since the server thread may be appending at the same
    // time.
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // Waits (without a tight bound) until `count` commands have arrived.
    std::vector<std::string> waitForCommands(std::size_t count) {
        // Gives up after 2000 pauses of 5 ms, about 10 seconds, and then returns what did arrive,
        // so the caller's comparison shows the difference.
        for (int i = 0; i < 2000; ++i) {
            auto got = commands();
            if (got.size() >= count)
                return got;
            std::this_thread::sleep_for(5ms);
        }
        return commands();
    }

private:
    void run() {
        std::array<char, Mailslot::kMaxMessage> buffer {};
        while (auto n = slot_.receive(buffer)) {
            const char* nul = static_cast<const char*>(std::memchr(buffer.data(), '\0', *n));
            std::string text(buffer.data(), nul ? static_cast<std::size_t>(nul - buffer.data()) : *n);
            {
                // The lock covers only the record. The listeners need none, as they are used by
                // the server thread alone until it is joined.
                std::lock_guard lock(mutex_);
                commands_.push_back(text);
            }
            // Handled after it was recorded, so a test that has received the reply finds the
            // command in commands() without waiting.
            handle(text);
        }
    }
    void handle(const std::string& text) {
        // The prefix has 8 characters and the closing " )" has 2: "Listen( /a )" is 12 long, so 2
        // characters from position 8 give "/a". A length above 10 means the path is not empty.
        if (text.rfind("Listen( ", 0) == 0 && text.size() > 10) {
            std::string path = unquote(text.substr(8, text.size() - 10));
            // A slot that cannot be opened is skipped, as the real server does.
            try {
                // A path that yields no client id adds no listener, and the command goes
                // unanswered.
                if (auto id = Mailslot::clientIdOf(path))
                    listeners_.push_back(std::make_unique<MailslotSender>(MailslotKind::Client, *id));
            } catch (const tarnel::platform::PlatformError&) {
            }
            return;
        }
        std::string reply;
        // For "Echo(hello)", 11 characters long, 5 are taken from position 5, which drops the
        // closing bracket. The number in "Repeat(200)" needs no such cut, as stoul stops at the
        // bracket.
        if (text.rfind("Echo(", 0) == 0)
            reply = "Controller: " + text.substr(5, text.size() - 6);
        else if (text.rfind("Repeat(", 0) == 0)
            reply = std::string(std::stoul(text.substr(7)), 'r');
        else
            return;
        // Like the real server, a listener that is gone stays in the list
        // and the others still get the reply.
        for (auto& l : listeners_) {
            try {
                l->send(std::span<const char>(reply.c_str(), reply.size() + 1));
            } catch (const tarnel::platform::PlatformError&) {
            }
        }
    }

    MailslotReceiver slot_;
    std::vector<std::unique_ptr<MailslotSender>> listeners_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

class Controller : public ::testing::Test {
protected:
    // With a time-out of 0 a failing connect makes one attempt and does not pause.
    void SetUp() override { TarnelSetTimeout(0); }
    // Connection and time-out belong to the process, so they would otherwise carry over into the
    // next test; 10 is the library's default.
    void TearDown() override {
        TarnelDisconnect();
        TarnelSetTimeout(10);
    }
    static void useRuntimeDir(const std::string& dir) { tarnel::platform::test::ScopedRuntimeDir::use(dir); }
    static double secondsSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    // Declared before root_, which is initialised from it.
    tarnel::platform::test::ScopedRuntimeDir dir_;
    const std::string root_ = dir_.root();
};

TEST_F(Controller, CallsBeforeConnectFail) {
    EXPECT_EQ(TarnelSendCommand("Exit"), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Not connected");
    char buf[128] = "untouched";
    tarnel::controller::SetTimeout(0);
    // The failed connect replaces the last error, so the "Not connected" checked next must come
    // from TarnelGetResponse and not from the earlier send.
    EXPECT_FALSE(tarnel::controller::Connect("absent"));
    EXPECT_EQ(TarnelGetResponse(buf), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Not connected");
    EXPECT_STREQ(buf, "untouched");
    EXPECT_FALSE(tarnel::controller::Connect("absent"));
    EXPECT_EQ(TarnelHasResponse(), 0);  // leaves the last error alone
    EXPECT_STREQ(TarnelGetLastError(), "There is no Tarnel instance running with session name \"absent\".");
}

TEST_F(Controller, ConnectWithoutServerFailsAfterItsAttempts) {
    struct Case { int timeout; double atLeast; };
    // Two attempts a second, each failed one followed by a 500 ms pause; a
    // time-out of 0 or below makes one attempt.
    const Case cases[] = {{0, 0.0}, {-5, 0.0}, {1, 0.95}};
    for (const Case& c : cases) {
        TarnelSetTimeout(c.timeout);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TarnelConnect("nobody"), 0) << c.timeout;
        double took = secondsSince(start);
        // Only the lower bound is checked: an upper one would judge the
        // machine's speed, not the attempts.
        EXPECT_GE(took, c.atLeast) << c.timeout;
        EXPECT_STREQ(TarnelGetLastError(),
                     "There is no Tarnel instance running with session name \"nobody\".");
    }
}

TEST_F(Controller, SessionNamesThatAreNoSlotNameNeverConnect) {
    // A live server makes the test stricter: "../server/real" could reach its slot if the name
    // were used in a path unchecked.
    FakeServer server("real");
    for (const char* name : {"", "..", "../server/real", "a/b"}) {
        EXPECT_EQ(TarnelConnect(name), 0) << name;
        EXPECT_EQ(std::string(TarnelGetLastError()),
                  "There is no Tarnel instance running with session name \"" + std::string(name) + "\".");
    }
}

TEST_F(Controller, ConnectWaitsForAServerThatStartsLater) {
    TarnelSetTimeout(30);
    std::unique_ptr<FakeServer> server;
    std::thread starter([&] {
        // Attempts at about 0 and 500 ms come too early, so the connect can succeed only by trying
        // again after the slot appears.
        std::this_thread::sleep_for(700ms);
        server = std::make_unique<FakeServer>("late");
    });
    EXPECT_EQ(TarnelConnect("late"), 1);
    // Joining first makes sure that the pointer has been assigned before this thread reads it.
    starter.join();
    EXPECT_EQ(TarnelSendCommand("Exit"), 1);
    EXPECT_EQ(server->waitForCommands(1), std::vector<std::string>{"Exit"});
}

TEST_F(Controller, ConnectWhileConnectedSucceedsForAnyName) {
    FakeServer server("one");
    ASSERT_EQ(TarnelConnect("one"), 1);
    // The name is not even looked at while a connection is open; the command below still reaches
    // "one".
    EXPECT_EQ(TarnelConnect("some other name"), 1);
    EXPECT_EQ(TarnelSendCommand("ShowWindow"), 1);
    EXPECT_EQ(server.waitForCommands(1), std::vector<std::string>{"ShowWindow"});
}

TEST_F(Controller, FirstHasResponseRegistersTheListenerOnce) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    EXPECT_EQ(TarnelHasResponse(), 0);
    EXPECT_EQ(TarnelHasResponse(), 0);
    ASSERT_EQ(TarnelSendCommand("Echo(hello)"), 1);
    std::string reply;
    // Waits for the reply, by which time the server has recorded both commands, so commands() can
    // be read directly below.
    ASSERT_TRUE(tarnel::controller::GetResponse(reply));
    EXPECT_EQ(reply, "Controller: hello");
    // The reply slot is named after the process id, which makes its path predictable here.
    std::string clientPath = root_ + "/tarnel/client/" + std::to_string(::getpid());
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"Listen( " + clientPath + " )", "Echo(hello)"}));
}

TEST_F(Controller, HasResponseSeesAWaitingReply) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    ASSERT_EQ(TarnelHasResponse(), 0);
    ASSERT_EQ(TarnelSendCommand("Echo(x)"), 1);
    bool seen = false;
    // The reply comes from another thread, so it is polled for, up to about 10 seconds.
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = TarnelHasResponse() == 1;
        if (!seen)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seen);
    char buf[128];
    ASSERT_EQ(TarnelGetResponse(buf), 1);
    EXPECT_STREQ(buf, "Controller: x");
    // Reading the reply took it out of the slot, so nothing waits any more.
    EXPECT_EQ(TarnelHasResponse(), 0);
}

TEST_F(Controller, LongRepliesAreWholeOrCutToTheFlatBuffer) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    TarnelHasResponse();
    ASSERT_EQ(TarnelSendCommand("Repeat(200)"), 1);
    std::string reply;
    ASSERT_TRUE(tarnel::controller::GetResponse(reply));
    EXPECT_EQ(reply, std::string(200, 'r'));

    ASSERT_EQ(TarnelSendCommand("Repeat(200)"), 1);
    // One byte more than the function may write; the last keeps its mark if the limit of 128 is
    // respected.
    std::array<char, 129> buf;
    buf.fill('#');
    ASSERT_EQ(TarnelGetResponse(buf.data()), 1);
    EXPECT_EQ(std::string(buf.data()), std::string(127, 'r'));
    EXPECT_EQ(buf[128], '#') << "wrote past the 128-byte buffer";
}

TEST_F(Controller, FormattedCommandsAreSentWhole) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    struct Case { std::size_t length; };
    // 127 characters fit the small buffer; 128 and more take the large one.
    const Case cases[] = {{1}, {127}, {128}, {600}, {1023}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The digit 7 supplies the last character, so the formatted text has exactly the wanted
        // length.
        std::string filler(c.length - 1, 'f');
        ASSERT_EQ(TarnelSendFormattedCommand("%s%d", filler.c_str(), 7), 1) << c.length;
        expected.push_back(filler + "7");
    }
    EXPECT_EQ(server.waitForCommands(expected.size()), expected);
}

TEST_F(Controller, CommandsLongerThanAMessageAreRefused) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    // 1024 characters are the shortest refused text, since the NUL would make the message 1025
    // bytes.
    EXPECT_EQ(TarnelSendCommand(std::string(1024, 'c').c_str()), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Command too long (at most 1023 characters)");
    // Expands to 2000 characters, so the text is formatted in full and only then refused.
    EXPECT_EQ(TarnelSendFormattedCommand("%02000d", 1), 0);
    // Exit must be the first command to arrive, which shows that the refused ones were not sent,
    // not even in part.
    ASSERT_EQ(TarnelSendCommand("Exit"), 1);
    EXPECT_EQ(server.waitForCommands(1), std::vector<std::string>{"Exit"});
}

TEST_F(Controller, ReconnectRegistersTheListenerAgain) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    TarnelHasResponse();
    TarnelDisconnect();
    EXPECT_EQ(TarnelSendCommand("Exit"), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Not connected");
    ASSERT_EQ(TarnelConnect("s"), 1);
    EXPECT_EQ(TarnelHasResponse(), 0);
    ASSERT_EQ(TarnelSendCommand("Echo(again)"), 1);
    char buf[128];
    ASSERT_EQ(TarnelGetResponse(buf), 1);
    EXPECT_STREQ(buf, "Controller: again");
    auto commands = server.commands();
    // Two Listens and one Echo. The Listens are equal because the process id, and so the path, is
    // the same for both connections.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], commands[1]) << "the second connection sends Listen again";
}

TEST_F(Controller, ServerGoneIsACommunicationsError) {
    auto server = std::make_unique<FakeServer>("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    // The controller still holds its sender, so the failure comes from the send itself and not
    // from the "Not connected" check.
    server.reset();
    EXPECT_EQ(TarnelSendCommand("Exit"), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Communications error");
}

TEST_F(Controller, ReplySlotThatCannotBeCreatedIsAListenerError) {
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    // Something that is not a folder where the reply slots live.
    { std::FILE* f = std::fopen((root_ + "/tarnel/client").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // The plain file stands where the folder should be, so creating the slot fails and no Listen
    // is sent.
    EXPECT_EQ(TarnelHasResponse(), 1);  // so that GetResponse reports it
    char buf[128];
    EXPECT_EQ(TarnelGetResponse(buf), 0);
    EXPECT_STREQ(TarnelGetLastError(), "Listener error");
    EXPECT_TRUE(server.commands().empty()) << "no Listen without a reply slot";
}

TEST_F(Controller, ListenArgumentEscapesThePath) {
    // A runtime folder whose name holds a backslash and a double quote.
    std::string odd = root_ + "/we\\ird\"dir";
    fs::create_directory(odd);
    // Switched before the server starts, so that both sides place their slots under the odd
    // folder.
    useRuntimeDir(odd);
    FakeServer server("s");
    ASSERT_EQ(TarnelConnect("s"), 1);
    TarnelHasResponse();
    ASSERT_EQ(TarnelSendCommand("Echo(q)"), 1);
    char buf[128];
    ASSERT_EQ(TarnelGetResponse(buf), 1);
    EXPECT_STREQ(buf, "Controller: q");
    // In the sent text we\ird"dir appears as we\\ird\"dir, and the double quote in it causes the
    // enclosing quotes. The reply above shows that the server got the real path back.
    std::string escaped = "\"" + root_ + "/we\\\\ird\\\"dir/tarnel/client/" + std::to_string(::getpid()) + "\"";
    EXPECT_EQ(server.commands().at(0), "Listen( " + escaped + " )");
}

} // namespace
