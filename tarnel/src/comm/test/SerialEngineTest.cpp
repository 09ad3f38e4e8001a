// The serial engine and the serial interfaces' modules on a running
// simulated device: kernel threads 5 and 6 made by the engines, fake host
// ports, and device threads 17 and 19 that call the engine and receive its
// notices through their task queues.
#include "FakeSerialPort.h"

#include "comm/SerialApiHelper.h"
#include "comm/SerialApis.h"

#include "kernel/HandheldMessage.h"
#include "kernel/test/SchedulerFixture.h"
#include "module/ModuleInfo.h"
#include "module/Enumeration.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarnel::test {

namespace {

// Marks a message as a call from the test. It must differ from the engines' device numbers, 5 and
// 122 here, or a notice would be taken for a call.
constexpr std::uint32_t kCallDevice = 200;

// One message from an engine as a device thread received it, with word2 taken from the message's
// subMessage. Comparison covers all three values, so tests can compare whole lists including their
// order.
struct Notice {
    std::uint32_t device;
    std::uint32_t event;
    std::uint32_t word2;
    bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Notice& notice) {
    // The stream is set back to decimal after each hexadecimal value. A notice prints as {5,
    // 0x503, 0x0}.
    return out << "{" << notice.device << ", 0x" << std::hex << notice.event << std::dec << ", 0x" << std::hex
               << notice.word2 << std::dec << "}";
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

class SerialEngineTest : public SchedulerFixture {
protected:
    SerialEngineTest() {
        Enumeration::defineMember("ThreadId", "THREAD_17", 17);
        build();
        require("SerialPortFactory");
        // Made before any engine, because an engine creates and opens its host port while it is
        // being constructed.
        factory.emplace(ImplementationInfoTemplate<FakeSerialPorts>::instance().getOptionSet());
        // Both threads run the same body and are told apart inside it by their kernel thread id.
        for (ThreadId device : {17, 19}) {
            scheduler().createThread(device, [this] { deviceThread(); }, "", 0);
        }
    }
    ~SerialEngineTest() override {
        // Comes first, since the simulation's threads may still be using the engines that the next
        // line destroys.
        shutDown();
        engines.clear();
    }

    SerialApiHelper& addEngine(int port, int device) {
        // If the constructor throws, nothing is added. The reference returned stays valid when
        // more engines follow, because the vector moves its pointers and not the engines.
        engines.push_back(std::make_unique<SerialApiHelper>(port, device));
        return *engines.back();
    }

    // The body of the device threads: runs the calls the test hands them and
    // keeps every other message as a notice.
    void deviceThread() {
        for (;;) {
            HandheldMessage message{};
            // Waits without holding mutex_; otherwise an idle device thread would block the test
            // in callOn and notices.
            messages().receive(&message);
            const ThreadId self = currentKernelThreadId();
            if (message.device == kCallDevice) {
                std::function<int()> call;
                {
                    std::lock_guard lock(mutex_);
                    // Copied out so that the call runs without the lock. It may block for long, as
                    // waitForData does, while the test and the other device thread need the lock.
                    call = calls_[message.event];
                }
                // Runs on the device thread itself, which is what makes the engine see thread 17
                // or 19 as the caller when it checks the owner.
                const int result = call();
                std::lock_guard lock(mutex_);
                results_[message.event] = result;
                // Wakes all waiters, because calls to both threads share this condition variable
                // and each waiter looks for its own id.
                changed_.notify_all();
            } else {
                std::lock_guard lock(mutex_);
                // Filed under the receiving thread, so a test can check who was notified and who
                // was not.
                notices_[self].push_back({message.device, message.event, message.subMessage});
                changed_.notify_all();
            }
        }
    }

    // Runs `call` on device thread `thread` and returns its result (0 for
    // a call without one).
    template <typename Call>
    int on(ThreadId thread, Call call) {
        // A call without a result is wrapped to return 0, so that callOn needs to handle only one
        // kind of function.
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            return callOn(thread, [call] {
                call();
                return 0;
            });
        } else {
            return callOn(thread, [call] { return static_cast<int>(call()); });
        }
    }
    // Hands a call to a device thread and waits for its result. The call is stored before the
    // message is posted, because the thread may look it up at once. As the caller waits until the
    // call has ended, lambdas may capture the test's locals by reference. It must not be used from
    // the target thread, which would then wait for itself.
    int callOn(ThreadId thread, std::function<int()> call) {
        std::uint32_t id;
        {
            std::lock_guard lock(mutex_);
            id = nextCall_++;
            calls_[id] = std::move(call);
        }
        HandheldMessage message{kCallDevice, id, 0, 0, 0, 0, 0};
        messages().post(static_cast<std::uint8_t>(thread), &message);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_.count(id) != 0; });
        return results_[id];
    }

    std::vector<Notice> notices(ThreadId thread) {
        // Returns a copy, so a test compares a list that cannot change meanwhile.
        std::lock_guard lock(mutex_);
        return notices_[thread];
    }
    // Waits until `thread` has received `count` notices.
    bool noticesReach(ThreadId thread, std::size_t count) {
        // Satisfied by more notices than asked for, so a test that expects an exact list calls
        // settle before comparing, if a surplus notice could still be on its way.
        return eventually([&] { return notices(thread).size() >= count; });
    }
    // Everything fired and posted so far has been handled: the event thread
    // has run its queue and both engines' threads have processed their
    // messages (a call on thread 19 runs after them, being lower priority).
    void settle() {
        // The order matters: events are turned into messages for the engines first. The other way
        // round, the call on 19 could end before the last of those messages was posted.
        onEventThread([] {});
        on(19, [] {});
    }

    // Optional, because it is made in the constructor's body, after build and require.
    std::optional<FakeSerialPorts> factory;
    std::vector<std::unique_ptr<SerialApiHelper>> engines;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t nextCall_ = 0;
    std::map<std::uint32_t, std::function<int()>> calls_;
    std::map<std::uint32_t, int> results_;
    std::map<ThreadId, std::vector<Notice>> notices_;
};

TEST_F(SerialEngineTest, TheEngineOpensItsHostPortAt9600_8N1OnThread5) {
    // Thread numbers follow the order of construction and not the port or device number: the first
    // engine gets 5, the second gets 6 although its device is 122.
    SerialApiHelper& engine = addEngine(1, 5);
    EXPECT_EQ(engine.threadId(), 5);
    EXPECT_EQ(scheduler().threadState(5), RealTimeScheduler::Ready);
    EXPECT_TRUE(factory->port(0).isOpen());
    // Construction alone opens the port and applies these settings; no device thread has called
    // open yet.
    EXPECT_EQ(factory->port(0).settingsCalls(), (std::vector<std::string>{"9600 8 0 1"}));
    SerialApiHelper& second = addEngine(2, 122);
    EXPECT_EQ(second.threadId(), 6);
}

TEST_F(SerialEngineTest, AThirdEngineReportsNotEnoughSerialThreads) {
    addEngine(1, 5);
    addEngine(2, 122);
    // Threads 5 and 6 are taken, so this engine finds no slot. The problem is reported as a kernel
    // failure and not thrown, so addEngine still returns.
    addEngine(3, 5);
    ASSERT_FALSE(failures.reports().empty());
    EXPECT_EQ(failures.reports().back().text, "Not enough serial threads");
    EXPECT_EQ(failures.reports().back().code, 302);
}

TEST_F(SerialEngineTest, AnEngineBuiltAgainTakesOverTheParkedThreadOfItsSlot) {
    // The host port refuses to open, so the engine's constructor throws. The slot must be free
    // again afterwards, as the next engine gets thread 5.
    factory->failNextOpen = true;
    EXPECT_THROW(addEngine(4, 5), SerialException);
    SerialApiHelper& engine = addEngine(1, 5);
    EXPECT_EQ(engine.threadId(), 5);
    // The engine goes but its kernel thread stays parked; the engine built next must take it over,
    // as creating a second thread 5 would show up in the failure reports.
    engines.clear();
    SerialApiHelper& rebuilt = addEngine(1, 5);
    EXPECT_EQ(rebuilt.threadId(), 5);
    EXPECT_TRUE(failures.reports().empty()) << "no second thread 5";
    start();
    on(19, [&] { return rebuilt.open(9600, 8, 0, 1); });
    // Index 2, because the port that failed was 0 and that of the destroyed engine was 1. The
    // notice shows that the thread taken over now serves the new engine.
    factory->port(2).arrive(bytesOf("x"));
    ASSERT_TRUE(noticesReach(19, 1));
}

TEST_F(SerialEngineTest, OpenDropsAndRaisesDsrAroundTheSettingsAndTakesOwnership) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    EXPECT_EQ(on(19, [&] { return engine.open(115200, 7, 2, 2); }), 1);
    EXPECT_EQ(engine.owner(), 19);
    // DSR is lowered before the settings change and raised after it. Exactly two entries also show
    // that construction did not touch the line.
    EXPECT_EQ(factory->port(0).dsrCalls(), (std::vector<bool>{false, true}));
    EXPECT_EQ(factory->port(0).settingsCalls().back(), "115200 7 2 2");
    EXPECT_EQ(log.count("19 opening COM1"), 1u);

    // Another thread takes the port without a check; the old owner is refused.
    EXPECT_EQ(on(17, [&] { return engine.open(9600, 8, 0, 1); }), 1);
    EXPECT_EQ(on(19, [&] { return engine.readChar(); }), -1);
    EXPECT_EQ(log.count("19 called serial API on port owned by 17"), 1u);
}

// The calls refused to a thread that does not own the port, with what they
// answer; refused calls change nothing on the host port.
TEST_F(SerialEngineTest, CallsFromAnotherThreadAreRefused) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(17, [&] { return engine.open(9600, 8, 0, 1); });
    // Taken after the owner's open, which adds entries of its own; the refused calls below must
    // add none.
    const std::size_t settingsBefore = factory->port(0).settingsCalls().size();
    const std::size_t dsrBefore = factory->port(0).dsrCalls().size();
    std::uint8_t buffer[4] = {'a', 'b', 'c', 0};
    struct Case {
        const char* name;
        std::function<int()> call;
        int refused;
    };
    // The last four calls return nothing, and their 0 comes from the lambda. For these the log
    // lines and the unchanged host port are the real evidence of the refusal.
    const Case cases[] = {
        {"readChar", [&] { return engine.readChar(); }, -1},
        {"readBuffer", [&] { return engine.readBuffer(buffer, 4); }, -1},
        {"sendChar", [&] { return engine.sendChar('x'); }, -1},
        {"sendBuffer", [&] { return engine.sendBuffer(buffer, 3); }, -1},
        {"configure", [&] { engine.configure(19200, 8, 0, 1); return 0; }, 0},
        {"setDsr", [&] { engine.setDsr(1); return 0; }, 0},
        {"stopMessages", [&] { engine.stopMessages(true); return 0; }, 0},
        {"close", [&] { engine.close(); return 0; }, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(on(19, c.call), c.refused) << c.name;
    }
    EXPECT_EQ(log.count("19 called serial API on port owned by 17"), std::size(cases));
    EXPECT_EQ(engine.owner(), 17);
    EXPECT_EQ(factory->port(0).settingsCalls().size(), settingsBefore);
    EXPECT_EQ(factory->port(0).dsrCalls().size(), dsrBefore);
    EXPECT_TRUE(factory->port(0).writtenBytes().empty());
}

TEST_F(SerialEngineTest, OneBurstGivesOneRxAvailableAndTheBytesAreReadInOrder) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // The owner gets -2 for an empty queue, which is distinct from the -1 of a caller that does
    // not own the port.
    EXPECT_EQ(on(19, [&] { return engine.readChar(); }), -2) << "nothing queued";
    // This burst has 51 bytes, and the next adds 1. Of the 52, the reads take 5 and then 1, which
    // leaves 46 for the last read although it asks for 64.
    factory->port(0).arrive(bytesOf("hello, serial world: more than 32 bytes arrive here"));
    ASSERT_TRUE(noticesReach(19, 1));
    factory->port(0).arrive(bytesOf("!"));
    settle();
    EXPECT_EQ(notices(19), (std::vector<Notice>{{5, 0x503, 0}})) << "the queue was not empty: no second notice";
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer.data(), 5); }), 5);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
    EXPECT_EQ(on(19, [&] { return engine.readChar(); }), ',');
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer.data(), 64); }), 46);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 46), " serial world: more than 32 bytes arrive here!");
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(nullptr, 4); }), 0);
    // The count in the line shows that the notice was posted after the whole burst was queued, not
    // after its first part.
    EXPECT_EQ(log.count("Posting COMM_RX_AVAILABLE to 19 (51 bytes)"), 1u);
}

TEST_F(SerialEngineTest, AFullQueueGivesOneOverrunNoticeUntilTheDeviceReads) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // Fills the queue to its last byte, which is not yet an overrun.
    factory->port(0).arrive(std::vector<std::uint8_t>(2048, 'a'));
    ASSERT_TRUE(noticesReach(19, 1));
    settle();
    EXPECT_EQ(factory->port(0).purgeCount(), 0) << "2048 bytes fit";
    // With the queue full, these bytes cause one purge of the host port and one notice 0x502 with
    // code 4. The ten that follow find the queue still full and cause neither.
    factory->port(0).arrive(std::vector<std::uint8_t>(10, 'b'));
    ASSERT_TRUE(noticesReach(19, 2));
    factory->port(0).arrive(std::vector<std::uint8_t>(10, 'c'));
    settle();
    EXPECT_EQ(notices(19), (std::vector<Notice>{{5, 0x503, 0}, {5, 0x502, 4}}));
    EXPECT_EQ(factory->port(0).purgeCount(), 1);
    EXPECT_EQ(log.count("Overrun on serial receive buffer"), 1u);

    // Reading ends the episode: the next overflow is noticed again.
    std::vector<std::uint8_t> buffer(16);
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer.data(), 16); }), 16);
    // The read made room for 16 bytes, so 20 overflow again and give a new notice. There is no
    // further 0x503, because the queue was not empty when they came, and the single byte
    // afterwards is silent once more.
    factory->port(0).arrive(std::vector<std::uint8_t>(20, 'd'));
    ASSERT_TRUE(noticesReach(19, 3));
    factory->port(0).arrive(std::vector<std::uint8_t>(1, 'e'));
    settle();
    EXPECT_EQ(notices(19), (std::vector<Notice>{{5, 0x503, 0}, {5, 0x502, 4}, {5, 0x502, 4}}));
}

TEST_F(SerialEngineTest, AThresholdOfZeroOrLessPostsOnlyWhenDataIsQueued) {
    SerialApiHelper& engine = addEngine(1, 122);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // An empty queue holds 0 bytes, which would meet a threshold of 0 or -5 in a plain comparison,
    // so the engine has to check for queued data as well.
    for (int threshold : {0, -5}) {
        EXPECT_EQ(engine.setNotifyThreshold(threshold), 1);
        // A receive event without bytes (the far end's bytes were purged).
        SerialRxEvent(&factory->port(0).handle()).fire();
        settle();
        EXPECT_TRUE(notices(19).empty()) << threshold;
    }
    // The threshold is still -5, and one byte is enough for a notice.
    factory->port(0).arrive(bytesOf("x"));
    ASSERT_TRUE(noticesReach(19, 1));
    EXPECT_EQ(notices(19).front(), (Notice{122, 0x503, 0}));
}

TEST_F(SerialEngineTest, TheThresholdIsBelowTheQueueSize) {
    SerialApiHelper& engine = addEngine(1, 122);
    // The limit is exclusive: 2048, the size of the queue, is refused with -3, and 2047 is the
    // highest value accepted.
    EXPECT_EQ(engine.setNotifyThreshold(2048), -3);
    EXPECT_EQ(engine.setNotifyThreshold(4096), -3);
    EXPECT_EQ(engine.setNotifyThreshold(2047), 1);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // Called from the test's own thread while 19 owns the port, and still accepted: the threshold
    // is not tied to the owner.
    EXPECT_EQ(engine.setNotifyThreshold(3), 1);
    factory->port(0).arrive(bytesOf("ab"));
    settle();
    EXPECT_TRUE(notices(19).empty()) << "two bytes are below the threshold";
    std::uint8_t buffer[2];
    // Empties the queue, so that the next burst is counted from 0. Its three bytes meet the
    // threshold of 3 exactly, and that is enough for a notice.
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer, 2); }), 2);
    factory->port(0).arrive(bytesOf("abc"));
    ASSERT_TRUE(noticesReach(19, 1));
}

// Pattern registration results, in the order the calls are made.
TEST_F(SerialEngineTest, PatternRegistrationAnswersItsResultCodes) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    const std::uint8_t abcd[4] = {0x41, 0x42, 0x43, 0x44};
    const std::uint8_t withZero[4] = {0x41, 0x42, 0, 0};
    const std::uint8_t wxyz[4] = {'W', 'X', 'Y', 'Z'};
    struct Case {
        ThreadId thread;
        std::function<int()> call;
        int result;
    };
    // The rows build on each other. Registering gives -1 for a pattern with a zero byte, 0 for a
    // new one, 1 when the caller has it already and 2 when another thread has it. Removing gives 4
    // when done, 6 when the pattern is not registered and 7 when it belongs to another thread. A
    // null pattern gives 5 and removes those of the caller: afterwards 19's pattern is gone, while
    // 17's can still be removed.
    const Case cases[] = {
        {19, [&] { return engine.registerNotifyPattern(withZero); }, -1},
        {19, [&] { return engine.registerNotifyPattern(abcd); }, 0},
        {19, [&] { return engine.registerNotifyPattern(abcd); }, 1},
        {17, [&] { return engine.registerNotifyPattern(abcd); }, 2},
        {17, [&] { return engine.deregisterNotifyPattern(abcd); }, 7},
        {17, [&] { return engine.deregisterNotifyPattern(wxyz); }, 6},
        {17, [&] { return engine.registerNotifyPattern(wxyz); }, 0},
        {19, [&] { return engine.deregisterNotifyPattern(nullptr); }, 5},
        {19, [&] { return engine.deregisterNotifyPattern(abcd); }, 6},
        {17, [&] { return engine.deregisterNotifyPattern(wxyz); }, 4},
    };
    int index = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(on(c.thread, c.call), c.result) << "case " << index;
        ++index;
    }
    // The first byte of a pattern is the lowest of the number, so 41 42 43 44 is shown as
    // 44434241.
    EXPECT_EQ(log.count("Registered pattern 44434241 for 19"), 1u);
    EXPECT_EQ(log.count("Deregistered pattern 5A595857 for 17"), 1u);
}

TEST_F(SerialEngineTest, AThirteenthPatternDropsTheFirstRegistered) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    std::vector<std::array<std::uint8_t, 4>> patterns;
    // Gives 13 different patterns, from "PATb" to "PATn", none with a zero byte, which would be
    // refused.
    for (std::uint8_t i = 1; i <= 13; ++i) {
        patterns.push_back({'P', 'A', 'T', static_cast<std::uint8_t>('a' + i)});
    }
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(on(19, [&] { return engine.registerNotifyPattern(patterns[i].data()); }), 0) << i;
    }
    // There is room for 12. The answer 3 says that the new pattern pushed out the oldest, so
    // removing pattern 0 then gives 6, while pattern 1 is still there and gives 4.
    EXPECT_EQ(on(19, [&] { return engine.registerNotifyPattern(patterns[12].data()); }), 3);
    EXPECT_EQ(on(19, [&] { return engine.deregisterNotifyPattern(patterns[0].data()); }), 6) << "dropped";
    EXPECT_EQ(on(19, [&] { return engine.deregisterNotifyPattern(patterns[1].data()); }), 4);
}

TEST_F(SerialEngineTest, APatternIsNotifiedOnAClosedPortOnly) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    const std::uint8_t abcd[4] = {0x41, 0x42, 0x43, 0x44};
    EXPECT_EQ(on(19, [&] { return engine.registerNotifyPattern(abcd); }), 0);
    // The pattern is found in the middle of a burst. On a closed port the bytes are searched but
    // not kept: the read at the end of the test gets 4 bytes and none of these 8.
    factory->port(0).arrive(bytesOf("xxABCDyy"));
    ASSERT_TRUE(noticesReach(19, 1));
    settle();
    // The notice 0x506 carries the pattern itself, first byte lowest, so the receiver can tell
    // which one was seen.
    EXPECT_EQ(notices(19), (std::vector<Notice>{{5, 0x506, 0x44434241}}));
    EXPECT_EQ(log.count("Sending COMM_PATTERN_NOTIFY message to 19"), 1u);

    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    factory->port(0).arrive(bytesOf("ABCD"));
    ASSERT_TRUE(noticesReach(19, 2));
    settle();
    EXPECT_EQ(notices(19).back(), (Notice{5, 0x503, 0})) << "queued, no pattern notice";
    std::uint8_t buffer[8];
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer, 8); }), 4);
}

TEST_F(SerialEngineTest, StoppedMessagesStillQueueAndWakeTheWaiterUntilClose) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    on(19, [&] { engine.stopMessages(true); });
    factory->port(0).arrive(bytesOf("quiet"));
    // Returns only if the bytes were queued and the waiter was woken, although no notice was
    // posted. Otherwise the test would hang here.
    on(19, [&] { engine.waitForData(); });
    // With the data above, this tries the four sources of notices while they are stopped: received
    // bytes, DTR, a line error and an empty transmitter.
    factory->port(0).setDtr(true);
    SerialErrorEvent(&factory->port(0).handle(), SerialErrorEvent::parity).fire();
    SerialTxEmptyEvent(&factory->port(0).handle()).fire();
    settle();
    EXPECT_TRUE(notices(19).empty());
    std::uint8_t buffer[8];
    EXPECT_EQ(on(19, [&] { return engine.readBuffer(buffer, 8); }), 5);

    on(19, [&] { engine.close(); });
    EXPECT_EQ(factory->port(0).settingsCalls().back(), "9600 8 0 1");
    EXPECT_EQ(log.count("19 closed serial port"), 1u);
    // No call to stopMessages comes before the next event, so a notice for it can only mean that
    // close ended the stop.
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    SerialErrorEvent(&factory->port(0).handle(), SerialErrorEvent::parity).fire();
    ASSERT_TRUE(noticesReach(19, 1));
    EXPECT_EQ(notices(19).front(), (Notice{5, 0x502, 2})) << "close cleared the stop";
}

TEST_F(SerialEngineTest, LineEventsBecomeNoticesForTheOwner) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    factory->port(0).setDtr(true);
    ASSERT_TRUE(noticesReach(19, 1));
    // For the kinds 0 to 3 the code in the notice is 5 less the kind: break 5, overrun 4, framing
    // 3, parity 2. The unknown kind 9 is posted too, with code 0.
    for (int kind : {0, 1, 2, 3, 9}) {
        SerialErrorEvent(&factory->port(0).handle(), kind).fire();
    }
    ASSERT_TRUE(noticesReach(19, 6));
    EXPECT_EQ(notices(19), (std::vector<Notice>{{5, 0x501, 1},
                                                {5, 0x502, 5},
                                                {5, 0x502, 4},
                                                {5, 0x502, 3},
                                                {5, 0x502, 2},
                                                {5, 0x502, 0}}));
    EXPECT_EQ(log.count("Posting COMM_RX_ERROR( 5 ) to 19"), 1u);
}

TEST_F(SerialEngineTest, TxEmptyIsPostedOnceWhileOneIsQueuedForTheOwner) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    // Thread 17 owns the port and then waits for data, so its notices stay
    // queued.
    std::thread owner([&] {
        on(17, [&] {
            engine.open(9600, 8, 0, 1);
            engine.waitForData();
        });
    });
    // Both conditions are needed. Thread 17 is also blocked while it is idle and waits for a
    // message, so only together with the ownership does the state show that it has reached
    // waitForData.
    ASSERT_TRUE(eventually([&] {
        return engine.owner() == 17 && scheduler().threadState(17) == RealTimeScheduler::Blocked;
    }));
    // Three events lead to one message: while the first is still in the owner's queue, the engine
    // posts no second.
    for (int i = 0; i < 3; ++i) {
        SerialTxEmptyEvent(&factory->port(0).handle()).fire();
    }
    // Works although 17 is blocked, since settle makes its call on thread 19.
    settle();
    EXPECT_EQ(log.count("Posting COMM_TX_EMPTY to 17"), 1u);
    EXPECT_NE(findQueuedMessage(17, 5, 0x504), nullptr);
    // These bytes release waitForData. Thread 17 then goes back to its queue and receives the two
    // messages in the order they were posted.
    factory->port(0).arrive(bytesOf("go"));
    owner.join();
    ASSERT_TRUE(noticesReach(17, 2));
    EXPECT_EQ(notices(17), (std::vector<Notice>{{5, 0x504, 0}, {5, 0x503, 0}}));
}

TEST_F(SerialEngineTest, AClosedPortEchoesDtrOnDsr) {
    addEngine(1, 5);
    start();
    factory->port(0).setDtr(true);
    // Settled before the next change, so that the engine has acted on the raised line before it
    // drops. Nobody has opened the port, so the answer is a change of DSR and no notice.
    settle();
    factory->port(0).setDtr(false);
    settle();
    EXPECT_EQ(factory->port(0).dsrCalls(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(notices(19).empty());
}

TEST_F(SerialEngineTest, EachEngineActsOnlyOnItsOwnPortsEvents) {
    SerialApiHelper& main = addEngine(1, 5);
    SerialApiHelper& debug = addEngine(2, 122);
    start();
    on(19, [&] { return main.open(9600, 8, 0, 1); });
    on(17, [&] { return debug.open(9600, 8, 0, 1); });
    // All the events go to the second port. They must reach only its owner, 17, and carry the
    // device number 122, with code 3 for the framing error.
    factory->port(1).setDtr(true);
    SerialErrorEvent(&factory->port(1).handle(), SerialErrorEvent::framing).fire();
    SerialTxEmptyEvent(&factory->port(1).handle()).fire();
    factory->port(1).arrive(bytesOf("debug"));
    ASSERT_TRUE(noticesReach(17, 4));
    settle();
    EXPECT_TRUE(notices(19).empty()) << "nothing for the main port's owner";
    EXPECT_EQ(notices(17), (std::vector<Notice>{{122, 0x501, 1}, {122, 0x502, 3}, {122, 0x504, 0}, {122, 0x503, 0}}));
    EXPECT_EQ(factory->port(0).reads, 0) << "the main engine never read";
}

TEST_F(SerialEngineTest, SendingGoesToTheHostPortAndAHostErrorGivesZero) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    const std::uint8_t text[] = "AT\r";
    // The literal ends in a zero, and a length of -1 sends up to it: A, T and the carriage return
    // make 3.
    EXPECT_EQ(on(19, [&] { return engine.sendBuffer(text, -1); }), 3);
    EXPECT_EQ(on(19, [&] { return engine.sendChar('Z'); }), 1);
    EXPECT_EQ(factory->port(0).writtenBytes(), bytesOf("AT\rZ"));
    factory->port(0).failWrite = true;
    // A failure of the host port gives the owner 0, in contrast to the -1 of a refused caller, and
    // is logged instead of being thrown.
    EXPECT_EQ(on(19, [&] { return engine.sendChar('Y'); }), 0);
    EXPECT_EQ(log.count("CommSendBuffer failed"), 1u);
    // The fixed value of the fake port, passed on unchanged.
    EXPECT_EQ(engine.txCount(), 7);
}

TEST_F(SerialEngineTest, SettingsAreCheckedAndDsrIsAssertedOnlyByOne) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // Parity 3 is refused by the engine before the host port is called, so the last settings
    // recorded are still those of open.
    on(19, [&] { engine.configure(4800, 8, 3, 1); });
    EXPECT_EQ(log.count("Unknown parity value"), 1u);
    EXPECT_EQ(factory->port(0).settingsCalls().back(), "9600 8 0 1");
    on(19, [&] { engine.configure(4800, 7, 1, 2); });
    EXPECT_EQ(factory->port(0).settingsCalls().back(), "4800 7 1 2");
    // Only the value 1 asserts the line, so 2 lowers it. In the list below the first two entries
    // come from open, the last two from these calls.
    on(19, [&] { engine.setDsr(2); });
    on(19, [&] { engine.setDsr(1); });
    EXPECT_EQ(factory->port(0).dsrCalls(), (std::vector<bool>{false, true, false, true}));
}

TEST_F(SerialEngineTest, AHostErrorOnReceiveEndsTheBatchWithoutNotice) {
    SerialApiHelper& engine = addEngine(1, 5);
    start();
    on(19, [&] { return engine.open(9600, 8, 0, 1); });
    // Set before the bytes arrive, because the engine's thread may read as soon as the event is
    // out.
    factory->port(0).failRead = true;
    factory->port(0).arrive(bytesOf("lost"));
    ASSERT_TRUE(eventually([&] { return log.count("Serial error on receive") == 1; }));
    // The log line alone does not prove that no notice follows; settling gives a wrong one the
    // time to arrive.
    settle();
    EXPECT_TRUE(notices(19).empty());
}

// --- The modules of the serial interfaces ---

TEST_F(SerialEngineTest, TheNullModuleAnswersConstants) {
    NullSerialApi null(findModuleInfo("NullSerialApi").getOptionSet());
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::uint32_t result;
        std::uint32_t expected;
    };
    // Reading and sending answer 0xFFFFFFFF, the -1 an engine gives a caller it refuses. The
    // pattern calls answer 0 and 4, the codes an engine gives for success.
    const Case cases[] = {
        {"CommReadChar", null.commReadChar(), 0xFFFFFFFFu},
        {"CommReadBuffer", null.commReadBuffer(buffer, 4), 0xFFFFFFFFu},
        {"CommSendChar", null.commSendChar('a'), 0xFFFFFFFFu},
        {"CommSendBuffer", null.commSendBuffer(buffer, 4), 0xFFFFFFFFu},
        {"CommRegisterNotifyPattern", null.commRegisterNotifyPattern(buffer), 0},
        {"CommDeRegisterNotifyPattern", null.commDeRegisterNotifyPattern(buffer), 4},
        {"CommOpenPort", null.commOpenPort(9600, 8, 0, 1, 0, 0), 0},
        {"CommTxCount", null.commTxCount(), 0},
        {"CommGetDtr", null.commGetDtr(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
}

TEST_F(SerialEngineTest, TheDefaultModulesDriveTheirEngines) {
    // The port numbers are set before the modules are constructed, because each constructor builds
    // its engine from them.
    setIntOption("DefaultSerialApi", "port-number", 1);
    setIntOption("DefaultDebugSerialApi", "port-number", 2);
    DefaultSerialApi mainPort(findModuleInfo("DefaultSerialApi").getOptionSet());
    DefaultDebugSerialApi debugPort(findModuleInfo("DefaultDebugSerialApi").getOptionSet());
    EXPECT_EQ(mainPort.engine().port().portNumber, 1);
    EXPECT_EQ(debugPort.engine().port().portNumber, 2);
    start();
    EXPECT_EQ(on(19, [&] { return static_cast<int>(mainPort.commOpenPort(9600, 8, 0, 1, 5, 5)); }), 1);
    EXPECT_EQ(factory->port(0).settingsCalls().back(), "9600 8 0 1") << "the two further values change nothing";
    // The size is beyond the queue, and the engine's -3 comes back through the module as an
    // unsigned number.
    EXPECT_EQ(debugPort.dbSerialSetNotify(4096, 0), static_cast<std::uint32_t>(-3));
    // Thread 19 now owns both ports, so only the device number in a notice, 5 or 122, tells them
    // apart.
    EXPECT_EQ(on(19, [&] { return static_cast<int>(debugPort.dbSerialOpenPort(9600, 8, 0, 1)); }), 1);
    // The module takes a number and not a truth value: 2 stops the notices, and the 0 further down
    // lets them through again.
    on(19, [&] { mainPort.stopCommMessages(2); });
    factory->port(0).arrive(bytesOf("m"));
    factory->port(1).arrive(bytesOf("d"));
    ASSERT_TRUE(noticesReach(19, 1));
    settle();
    EXPECT_EQ(notices(19), (std::vector<Notice>{{122, 0x503, 0}})) << "the main port's notices are stopped";
    on(19, [&] { mainPort.stopCommMessages(0); });
    // These calls must leave the queues alone: the byte that arrived on each port before them is
    // still read afterwards. The main port's byte was queued although its notice was stopped.
    on(19, [&] { mainPort.commStandbyMode(1); mainPort.commEnableDtrFix(); debugPort.dbSerialStandbyMode(1); });
    std::uint8_t buffer[4];
    EXPECT_EQ(on(19, [&] { return static_cast<int>(mainPort.commReadBuffer(buffer, 4)); }), 1);
    EXPECT_EQ(on(19, [&] { return static_cast<int>(debugPort.dbSerialReadBuffer(buffer, 4)); }), 1);
}

TEST_F(SerialEngineTest, AnUnsetPortNumberEndsTheConstruction) {
    OptionSet& options = findModuleInfo("DefaultSerialApi").getOptionSet();
    // Either way the option ends up defined but without a value, so the exception expected is the
    // one for an unset option and not for a missing one.
    if (options.containsOption("port-number", false)) {
        options.lookupOption("port-number")->clearValue();
    } else {
        options.addOption(std::make_shared<OptionType<int>>("port-number"));
    }
    EXPECT_THROW(DefaultSerialApi{options}, OptionNotSetException);
}

} // namespace tarnel::test
