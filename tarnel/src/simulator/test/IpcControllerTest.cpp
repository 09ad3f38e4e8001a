// The remote-control server driven by a client of plain sockets: built-in
// commands, events raised by class name, replies and notices to listeners,
// and the datagrams it must drop.
#include "simulator/IpcController.h"

#include "RawClient.h"

#include "device/BatteryLevelEvent.h"
#include "platform/Mailslot.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// The server carries out commands while the test thread waits in a client's receive, so the
// recorded calls are written on another thread and the list is locked on both sides.
class RecordingWindows : public RemoteWindowCommands {
public:
    void show(bool show) override { add(show ? "show" : "hide"); }
    void raise() override { add("raise"); }
    void lower() override { add("lower"); }
    void allowFocusChange() override { add("allow focus change"); }
    // Returns a copy made under the lock, so a test can compare it while further commands arrive.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RemoteControl : public testing::RecordingServicesFixture {
protected:
    RemoteControl() : controller_(std::make_unique<IpcController>("session1", windows_)) {}
    ~RemoteControl() override { controller_.reset(); }

    std::string base() const { return dir_.base(); }
    std::string server() const { return base() + "/server/session1"; }
    IpcServer& ipc() { return controller_->server(); }

    // A client registered as listener.
    std::unique_ptr<RawClient> listener(const std::string& name) {
        // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and so cannot
        // stand in a function that returns one. A failed registration is reported and the client
        // is still handed back.
        auto client = std::make_unique<RawClient>(base(), name);
        EXPECT_TRUE(client->listen(server()));
        return client;
    }
    // Sends a command that gets a reply, so that once the reply is here
    // every earlier command has been carried out.
    void sync(const RawClient& client) {
        // The client must already be a listener, since that is how the answer reaches it. The
        // answer goes to the other listeners as well, so a test with several must read it from
        // each before it expects a later notice there. An unread reply to an earlier command would
        // arrive first and fail the comparison.
        EXPECT_TRUE(client.send(server(), "SyncMarker"));
        EXPECT_EQ(client.receive(), "Controller: Unknown command");
    }

    platform::test::ScopedRuntimeDir dir_;
    RecordingWindows windows_;
    // Declared last, so it is built after the runtime folder and the windows it works with and
    // destroyed before them.
    std::unique_ptr<IpcController> controller_;
};

TEST_F(RemoteControl, ServerSlotIsNamedByTheId) {
    EXPECT_TRUE(ipc().isServing());
    EXPECT_EQ(ipc().path(), server());
    EXPECT_EQ(log.count("Creating mailslot " + server()), 1u);
}

struct ReplyCase {
    const char* command;
    const char* reply;
};

// A command needs a name before its parenthesis, or it is a syntax error. The name must match as a
// whole: "Sh" and "ShowWindowX" are unknown. Case matters for Listen but not for the event names,
// so "listen" is unknown while "batterylevelevent" is recognised and then lacks its argument.
const ReplyCase kReplies[] = {
    {"Foo", "Controller: Unknown command"},
    {"listen(\"/tmp/x\")", "Controller: Unknown command"},
    {"Sh", "Controller: Unknown command"},
    {"ShowWindowX(false)", "Controller: Unknown command"},
    {"(1)", "Controller: Syntax error"},
    {"  ", "Controller: Syntax error"},
    {"Listen", "Controller: Bad serialization (Insufficient arguments)"},
    {"Listen()", "Controller: Bad serialization (Insufficient arguments)"},
    {"Listen(\"\")", "Controller: Bad serialization (Insufficient arguments)"},
    {"KeyDownEvent()", "Controller: Bad serialization (Insufficient arguments)"},
    {"batterylevelevent", "Controller: Bad serialization (Insufficient arguments)"},
};

TEST_F(RemoteControl, AnswersBadCommandsWithTheirNotice) {
    auto client = listener("replies");
    for (const ReplyCase& c : kReplies) {
        // One receive for one send keeps each reply paired with its command; an extra or absent
        // reply would shift those that follow.
        ASSERT_TRUE(client->send(server(), c.command));
        EXPECT_EQ(client->receive(), c.reply) << c.command;
    }
}

TEST_F(RemoteControl, NoticesAreWrittenWithTheirNul) {
    auto client = listener("nul");
    ASSERT_TRUE(client->send(server(), "Foo"));
    // The text has 27 characters and the NUL makes 28. The explicit length is needed because a
    // string built from the literal alone would stop before the NUL.
    EXPECT_EQ(client->receiveBytes(), std::string("Controller: Unknown command\0", 28));
}

// The levels of the battery level events that reach their handlers (before
// the event thread runs, the shell delivers fired events on drain).
class BatteryLevels {
public:
    BatteryLevels()
        : connection_(BatteryLevelEvent::connect(
              [this](const BatteryLevelEvent& e) {
                  std::lock_guard lock(mutex_);
                  levels_.push_back(e.level);
              },
              50)) {}
    std::vector<int> heard() {
        std::lock_guard lock(mutex_);
        return levels_;
    }

private:
    std::mutex mutex_;
    std::vector<int> levels_;
    // Declared last, so the handler is disconnected before the list and the mutex it uses are
    // destroyed.
    boost::signals2::scoped_connection connection_;
};

TEST_F(RemoteControl, RaisesACreatableEventByClassNameWithoutAReply) {
    BatteryLevels levels;
    auto client = listener("events");
    ASSERT_TRUE(client->send(server(), "BatteryLevelEvent(50)"));
    // The event command has no answer to wait for, so the marker shows that it was carried out. It
    // also proves the silence: a reply to the event would be received in place of the marker's.
    // Only then does drain deliver the event to the handler.
    sync(*client);
    events.drain();
    EXPECT_EQ(levels.heard(), std::vector<int>{50});
}

struct WindowCase {
    const char* command;
    const char* call;
};

// Names are accepted in any mix of cases, and ShowWindow without an argument, with or without
// parentheses, means show.
const WindowCase kWindowCommands[] = {
    {"ShowWindow(false)", "hide"}, {"ShowWindow", "show"},         {"showwindow(true)", "show"},
    {"ShowWindow()", "show"},      {"RaiseWindow", "raise"},       {"LOWERWINDOW", "lower"},
    {"AllowFocusChange", "allow focus change"},
};

TEST_F(RemoteControl, WindowCommandsReachTheMainWindow) {
    auto client = listener("windows");
    std::vector<std::string> expected;
    for (const WindowCase& c : kWindowCommands) {
        ASSERT_TRUE(client->send(server(), c.command));
        expected.push_back(c.call);
    }
    sync(*client);
    EXPECT_EQ(windows_.calls(), expected);
}

// A thousand LowerWindow commands used to queue a thousand calls on the UI
// thread, each a round trip to the display: an Exit behind them waited for
// half a minute. However many commands come, one call waits; it applies the
// last visibility and the last raise or lower.
struct CoalescedCase {
    const char* name;
    std::vector<std::string> commands;
    std::vector<std::string> applied;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter, so a failure shows the case's name instead of the raw bytes of the struct.
void PrintTo(const CoalescedCase& c, std::ostream* out) {
    *out << c.name;
}

class CoalescedWindows : public ::testing::TestWithParam<CoalescedCase> {};

TEST_P(CoalescedWindows, AFloodOfWindowCommandsQueuesOneCallOnTheUiThread) {
    RecordingWindows target;
    std::vector<std::function<void()>> queued;
    // The first argument takes the place of the UI thread's queue: it keeps the calls and runs
    // none, so the whole sequence arrives before anything is applied.
    CoalescedWindowCommands commands([&queued](std::function<void()> call) { queued.push_back(std::move(call)); },
                                     target);
    for (const std::string& command : GetParam().commands) {
        if (command == "show" || command == "hide")
            commands.show(command == "show");
        else if (command == "raise")
            commands.raise();
        else
            commands.lower();
    }
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(target.calls(), GetParam().applied);
    // The next command queues a call again.
    commands.raise();
    ASSERT_EQ(queued.size(), 2u);
    queued.back()();
    std::vector<std::string> all = GetParam().applied;
    // The second call applies the new raise alone. If the first call left its visibility or order
    // pending, they would show up here again.
    all.push_back("raise");
    EXPECT_EQ(target.calls(), all);
}

// Visibility is applied before the order, whichever came first: raise then show gives show, raise.
// A hide cancels a raise that came before it, but a lower that comes after the hide is still
// applied. For show, hide, show the last visibility wins and one show remains.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CoalescedWindows,
    ::testing::Values(CoalescedCase{"AThousandLowers", std::vector<std::string>(1000, "lower"), {"lower"}},
                      CoalescedCase{"RaiseThenShow", {"raise", "show"}, {"show", "raise"}},
                      CoalescedCase{"RaiseThenHide", {"raise", "hide"}, {"hide"}},
                      CoalescedCase{"HideThenLower", {"hide", "lower"}, {"hide", "lower"}},
                      CoalescedCase{"ShowHideShow", {"show", "hide", "show"}, {"show"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After 100,000 random datagrams the simulator used to run at most of a
// core for minutes on what they had queued. While the bound of fired events
// waits for the event thread, a further event command is refused.
TEST_F(RemoteControl, AFloodOfEventCommandsIsRefusedWithANoticeWhileTheBoundWaits) {
    BatteryLevels levels;
    // Fired events wait for a busy UI thread (before the event thread runs,
    // they go there).
    testing::QueuingShell busy;
    Services::setShell(&busy);
    // Puts the fixture's shell back even when an ASSERT leaves the test early. It is declared
    // after the queuing shell, so it runs before that shell is destroyed and Services is not left
    // pointing at it.
    struct Restore {
        testing::RecordingShell& shell;
        ~Restore() { Services::setShell(&shell); }
    } restore{shell};
    auto client = listener("flood");
    for (int i = 0; i < IpcServer::kMaxWaitingEvents; ++i)
        ASSERT_TRUE(client->send(server(), "BatteryLevelEvent(50)"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client->send(server(), "BatteryLevelEvent(10)"));
        // Commands are handled in order, so the first notice also shows that the earlier ones have
        // been taken in and fill the bound. Every refused command gets its own notice, while the
        // log has a single line for all three.
        EXPECT_EQ(client->receive(), "Controller: Too many commands are waiting; this one is dropped");
    }
    EXPECT_EQ(log.count("Too many commands are waiting; commands are dropped"), 1u);
    // Two steps are needed: the UI calls pass on the events that were held back, and drain
    // completes their delivery. The list then holds the level 50 once for each place in the bound
    // and no 10, so refused events are dropped, not postponed.
    busy.runUiCalls();
    events.drain();
    EXPECT_EQ(levels.heard(), std::vector<int>(IpcServer::kMaxWaitingEvents, 50));
    // Delivery has freed the bound, so this event is accepted. The sync must come before the UI
    // calls run, or the event might not be queued yet.
    ASSERT_TRUE(client->send(server(), "BatteryLevelEvent(40)"));
    sync(*client);
    busy.runUiCalls();
    events.drain();
    EXPECT_EQ(levels.heard().size(), static_cast<std::size_t>(IpcServer::kMaxWaitingEvents) + 1);
    EXPECT_EQ(levels.heard().back(), 40);
}

struct ExitCase {
    const char* command;
    int code;
};

// The fixture is not itself a parameterised test class, so the parameter comes in through the
// separate interface.
class RemoteExit : public RemoteControl, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RemoteExit, AsksForShutdownWithTheLowByteOfTheCode) {
    RawClient client(base(), "exit");
    ASSERT_TRUE(client.send(server(), GetParam().command));
    // This client does not listen, so there is no reply to wait for. The loop polls for up to 2000
    // times 10 ms, 20 seconds, and ends as soon as a code is recorded.
    for (int i = 0; i < 2000 && shell.shutdownCodes().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shell.shutdownCodes(), std::vector<int>{GetParam().code});
}

// 257 is 0x101, whose low byte is 1. Without an argument the code is 0.
INSTANTIATE_TEST_SUITE_P(Codes, RemoteExit,
                         ::testing::Values(ExitCase {"Exit", 0}, ExitCase {"exit(257)", 1}, ExitCase {"Exit(3)", 3},
                                           ExitCase {"EXIT()", 0}));

TEST_F(RemoteControl, DropsOversizedAndUnterminatedDatagramsAndKeepsServing) {
    auto client = listener("drops");
    // One byte over the limit, and it starts with a complete "Exit" and its NUL. A server that cut
    // the datagram to size and read up to the NUL would shut down, which the check for shutdown
    // codes would show.
    std::string oversized(1025, 'x');
    oversized.replace(0, 4, "Exit");
    oversized[4] = '\0';
    ASSERT_TRUE(client->sendBytes(server(), oversized));
    ASSERT_TRUE(client->sendBytes(server(), "ShowWindow(false)"));  // no NUL
    sync(*client);
    EXPECT_TRUE(shell.shutdownCodes().empty());
    EXPECT_TRUE(windows_.calls().empty());
    EXPECT_EQ(log.count("Dropped a command of more than 1024 bytes"), 1u);
    EXPECT_EQ(log.count("Dropped a command without its terminating NUL"), 1u);
}

TEST_F(RemoteControl, ACommandOfExactly1024BytesIsCarriedOut) {
    auto client = listener("full");
    // 4 + 1018 + 1 characters make 1023, and the NUL that send appends brings the datagram to
    // exactly the limit.
    std::string command = "Foo(" + std::string(1018, 'a') + ")";
    ASSERT_EQ(command.size() + 1, 1024u);
    ASSERT_TRUE(client->send(server(), command));
    EXPECT_EQ(client->receive(), "Controller: Unknown command");
}

TEST_F(RemoteControl, ListenAcceptsOnlyClientSocketsOfTheOwnUser) {
    auto client = listener("good");
    std::string plainFile = base() + "/client/plain";
    std::ofstream(plainFile) << "keep";
    // A regular file in the client folder, a server's slot, a name that does not exist, a path
    // with ".." that leads to a real listener's socket, and a file elsewhere. The fourth shows
    // that the path's form counts, not just what it leads to.
    const std::string refused[] = {plainFile, base() + "/server/session1", base() + "/client/absent",
                                   base() + "/client/../client/good", "/etc/passwd"};
    for (const std::string& path : refused) {
        ASSERT_TRUE(client->send(server(), "Listen(\"" + path + "\")"));
    }
    // Refusals are logged but not answered, so the marker's reply is the first thing the client
    // receives, and the log is complete by then.
    sync(*client);
    for (const std::string& path : refused)
        EXPECT_EQ(log.count("Could not open " + path), 1u) << path;
    std::string kept;
    std::ifstream(plainFile) >> kept;
    // The content survives, so the refused path was not opened in a way that empties the file.
    EXPECT_EQ(kept, "keep");
}

TEST_F(RemoteControl, NoticesGoToEveryListenerInRegistrationOrder) {
    auto first = listener("first");
    auto second = listener("second");
    sync(*first);
    // The second listener also gets the reply to the first one's marker; it has to be read here or
    // it would precede the notices below.
    EXPECT_EQ(second->receive(), "Controller: Unknown command");
    ipc().notify("System", "exit");
    ipc().notify("Vibrator", "on");
    ipc().notify("", "ignored");
    for (RawClient* client : {first.get(), second.get()}) {
        EXPECT_EQ(client->receive(), "System: exit");
        EXPECT_EQ(client->receive(), "Vibrator: on");
        EXPECT_EQ(client->receive(200ms), std::nullopt);
    }
}

TEST_F(RemoteControl, AListenerRegisteredTwiceIsKeptOnce) {
    auto twice = listener("twice");
    ASSERT_TRUE(twice->listen(server()));
    sync(*twice);
    ipc().notify("System", "exit");
    EXPECT_EQ(twice->receive(), "System: exit");
    // A second entry for the same path would deliver the notice twice; the wait gives such a copy
    // time to arrive.
    EXPECT_EQ(twice->receive(200ms), std::nullopt);
    EXPECT_EQ(log.count("Listener already registered"), 1u);
}

TEST_F(RemoteControl, AClientThatComesBackUnderItsNameHearsNoticesAgain) {
    auto stays = listener("stays");
    auto client = listener("returning");
    sync(*client);
    EXPECT_EQ(stays->receive(), "Controller: Unknown command");
    for (int i = 0; i < 3; ++i) {
        // Needed before the assignment: its right side runs first, so the new client would
        // otherwise be created under the name while the old one still held it.
        client.reset();
        client = listener("returning");
        sync(*client);
        EXPECT_EQ(stays->receive(), "Controller: Unknown command");
    }
    ipc().notify("System", "exit");
    EXPECT_EQ(client->receive(), "System: exit");
    EXPECT_EQ(stays->receive(), "System: exit");
}

// The descriptors of the process, counted in its descriptor folder.
std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own while it walks the folder. Both counts include
    // it, so it cancels out in the comparison.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(RemoteControl, ListenersThatCameAndWentKeepNoDescriptor) {
    auto stays = listener("stays");
    sync(*stays);
    // Counted once the first listener is registered, so that its descriptors belong to the
    // baseline.
    const std::size_t before = openDescriptors();
    // Far fewer than the descriptor limit, far more than a leak can hide in.
    for (int i = 0; i < 200; ++i) {
        RawClient passing(base(), "passing" + std::to_string(i));
        ASSERT_TRUE(passing.listen(server()));
        sync(passing);
        EXPECT_EQ(stays->receive(), "Controller: Unknown command");
    }
    auto last = listener("last");
    sync(*last);
    EXPECT_EQ(stays->receive(), "Controller: Unknown command");
    // The last client is still open and may add descriptors of its own, hence the small allowance.
    // One descriptor left behind by each of the 200 passing clients would far exceed it.
    EXPECT_LE(openDescriptors(), before + 4);
    ipc().notify("Vibrator", "off");
    EXPECT_EQ(stays->receive(), "Vibrator: off");
    EXPECT_EQ(last->receive(), "Vibrator: off");
}

TEST_F(RemoteControl, HardLinkOfTheServersOwnSlotIsNoListener) {
    auto client = listener("honest");
    const std::string link = base() + "/client/mirror";
    // The link lies in the client folder and leads to a real socket, so its path alone does not
    // give it away. Accepted as a listener, it would feed the server its own notices as commands,
    // each answered with a further notice.
    ASSERT_EQ(::link(server().c_str(), link.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(client->send(server(), "Listen(\"" + link + "\")"));
    sync(*client);
    sync(*client);  // a notice read back as a command would be carried out by now
    EXPECT_EQ(log.count("Refused listener " + link + ": it is the server's own slot"), 1u);
    EXPECT_EQ(log.count("Command: Controller: Unknown command"), 0u);
    EXPECT_EQ(client->receive(200ms), std::nullopt);
}

// Two simulators, each given a hard link of the other's slot as its
// listener, answered each other's notices for ever.
TEST_F(RemoteControl, HardLinkOfAnotherServersSlotIsNoListener) {
    auto client = listener("honest");
    // Kept open for the whole test, so the link leads to a live slot and a notice sent to it could
    // be read below.
    platform::MailslotReceiver other(platform::MailslotKind::Server, "other-simulator");
    const std::string link = base() + "/client/other-mirror";
    ASSERT_EQ(::link(other.path().c_str(), link.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(client->send(server(), "Listen(\"" + link + "\")"));
    sync(*client);
    EXPECT_EQ(log.count("Refused listener " + link + ": it is a server's slot"), 1u);
    ipc().notify("Vibrator", "off");
    EXPECT_EQ(client->receive(), "Vibrator: off");
    char buffer[64];
    EXPECT_EQ(other.receive(buffer, 200ms), std::nullopt) << "a notice reached the other server";
}

// The whole argument must be readable: "3x" is refused, not taken as 3.
const ReplyCase kBadArguments[] = {
    {"Exit(abc)", "Controller: Bad serialization: Bad argument (abc)"},
    {"exit(3x)", "Controller: Bad serialization: Bad argument (3x)"},
    {"ShowWindow(maybe)", "Controller: Bad serialization: Bad argument (maybe)"},
    {"BatteryLevelEvent(full)", "Controller: Bad serialization: Bad argument (full)"},
};

TEST_F(RemoteControl, ACommandWithAnUnreadableArgumentIsAnsweredAndDoesNothing) {
    BatteryLevels levels;
    auto client = listener("bad-arguments");
    for (const ReplyCase& c : kBadArguments) {
        ASSERT_TRUE(client->send(server(), c.command));
        EXPECT_EQ(client->receive(), c.reply) << c.command;
    }
    sync(*client);
    // Delivers whatever was fired, so an event raised in spite of its bad argument would be heard
    // by the check below.
    events.drain();
    EXPECT_TRUE(shell.shutdownCodes().empty());
    EXPECT_TRUE(windows_.calls().empty());
    EXPECT_TRUE(levels.heard().empty());
}

TEST_F(RemoteControl, AStalledListenerNeverHoldsUpANotice) {
    auto stalled = listener("stalled");
    sync(*stalled);
    // The client reads nothing more from here on, so its socket's queue fills up. A send that
    // waited for room would hang the test in this loop; instead the notice fails and is logged.
    for (int i = 0; i < 5000; ++i)
        controller_->notify("Audio", "alert started");
    EXPECT_GE(log.count("Error notifying listener"), 1u);
}

TEST_F(RemoteControl, ListenerThatWentAwayIsLoggedAndTheOthersStillHearNotices) {
    auto gone = listener("gone");
    auto stays = listener("stays");
    sync(*stays);
    // The listener stays registered after its socket is gone. It was registered first, so the
    // failure comes before the other listener's turn and must not end the round.
    gone.reset();
    controller_->notify("Buzzer", "alert stopped");
    EXPECT_EQ(stays->receive(), "Buzzer: alert stopped");
    EXPECT_EQ(log.count("Error notifying listener"), 1u);
}

TEST_F(RemoteControl, ASecondServerWithTheSameIdRunsWithoutRemoteControl) {
    // The name is taken by the fixture's controller. The start still returns an object, so callers
    // can notify and stop it without asking whether it serves.
    auto second = IpcServer::start("session1", windows_);
    EXPECT_FALSE(second->isServing());
    EXPECT_EQ(log.count("Error creating mailslot"), 1u);
    second->notify("System", "exit");  // no listeners, nothing happens
    second->stop();
    // The id differs here, so it is the existing controller, not a clash of names, that makes the
    // constructor throw.
    EXPECT_THROW(IpcController("session2", windows_), InstanceAlreadySetException);
}

TEST_F(RemoteControl, AnUnsafeIdIsRefused) {
    for (const char* id : {"../x", "a/b", ""}) {
        // The id becomes the last part of the slot's path, so "../x" would leave the server folder
        // and "a/b" would point into a subfolder. Here too the start returns an object that can be
        // stopped.
        IpcServer::start(id, windows_)->stop();
    }
    EXPECT_EQ(log.count("Error creating mailslot"), 3u);
}

} // namespace
} // namespace tarnel
