// Task message queues on a running simulated device: order, senders,
// blocking, in-place scans and the posting log of task 19.
#include "SchedulerFixture.h"

#include "kernel/HandheldMessage.h"
#include "kernel/Semaphore.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {
namespace {

// Fills the leading fields by position, that is device, event and subMessage, and zeroes the four
// remaining words, so that tests name just the values they check.
HandheldMessage message(std::uint32_t device, std::uint32_t event, std::uint32_t sub = 0) {
    return HandheldMessage{device, event, sub, 0, 0, 0, 0};
}

// Turns a device address, as scan() writes it to its out parameter, into a host pointer. It points
// at the queued message itself and not at a copy, so a write through it changes what the receiver
// gets.
HandheldMessage* at(std::uint32_t address) {
    return platform::DeviceArena::global().toPointerAs<HandheldMessage>(address);
}

// The constructor only builds the device. Each test calls start() itself, so it can post messages
// or create threads before anything runs.
class MessageQueueTest : public SchedulerFixture {
protected:
    MessageQueueTest() { build(); }

    // Polls instead of looking once, because a kernel thread reaches its blocking call some time
    // after start() returns.
    bool blocked(ThreadId id) {
        return eventually([&] { return scheduler().threadState(id) == RealTimeScheduler::Blocked; });
    }

    // Guards `received`, which kernel threads append to while the test thread reads it.
    std::mutex mutex;
    std::vector<std::string> received;
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(text);
    }
    // Returns a copy made under the lock, so that the caller can compare it while threads go on
    // noting.
    std::vector<std::string> notes() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    // Posts events 1, 2 and 3 of `device` to task 19, in that order.
    void postEventsOneToThree(std::uint32_t device) {
        for (std::uint32_t event : {1u, 2u, 3u}) {
            HandheldMessage m = message(device, event);
            messages().post(19, &m);
        }
    }
};

// A priority post does not jump the queue: 11 still comes second. It only raises priorityCount(),
// which reads 1, 1 and 0 before the three receives, because 11 is the one priority message and
// leaves with the second of them.
TEST_F(MessageQueueTest, MessagesArriveInOrderAndPriorityOnlyCounts) {
    HandheldMessage a = message(1, 10), b = message(1, 11), c = message(1, 12);
    // Posted before thread 19 is created, so the queue has to hold messages for a task that does
    // not run yet.
    messages().post(19, &a);
    messages().postPriority(19, &b);
    messages().post(19, &c);
    scheduler().createThread(19, [&] {
        for (int i = 0; i < 3; ++i) {
            // Read before receive(), so the count still includes the message about to be taken.
            int count = messages().priorityCount();
            HandheldMessage out{};
            messages().receive(&out);
            note(std::to_string(out.event) + "/" + std::to_string(count));
        }
        note("peek " + std::to_string(messages().peek()));
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return notes().size() == 4; }));
    EXPECT_EQ(notes(), (std::vector<std::string>{"10/1", "11/1", "12/0", "peek 0"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// receive() returns the id of the posting thread: 1 for the test's own thread, 2 for the event
// thread and 8 for kernel thread 8.
TEST_F(MessageQueueTest, ATaskBlocksWhileItsQueueIsEmptyAndLearnsTheSender) {
    scheduler().createThread(19, [&] {
        for (int i = 0; i < 3; ++i) {
            HandheldMessage out{};
            std::uint8_t sender = messages().receive(&out);
            note(std::to_string(out.event) + " from " + std::to_string(sender));
        }
    }, "", 0);
    // Starts with nothing to acquire, so thread 8 posts only once the test releases it.
    Semaphore go(100, 0);
    scheduler().createThread(8, [&] {
        go.acquire();
        HandheldMessage m = message(119, 3);
        messages().post(19, &m);
    }, "", 0);
    start();
    // Without this wait the empty notes below would prove nothing, as thread 19 might not have
    // reached receive() yet.
    ASSERT_TRUE(blocked(19));
    EXPECT_TRUE(notes().empty());
    HandheldMessage fromUi = message(2, 1);
    messages().post(19, &fromUi);
    // Each post waits for its note before the next sender acts, which fixes the order of the three
    // lines.
    ASSERT_TRUE(eventually([&] { return notes().size() == 1; }));
    onEventThread([&] {
        HandheldMessage fromEvent = message(2, 2);
        messages().post(19, &fromEvent);
    });
    ASSERT_TRUE(eventually([&] { return notes().size() == 2; }));
    std::thread([&] { go.release(); }).join();
    ASSERT_TRUE(eventually([&] { return notes().size() == 3; }));
    EXPECT_EQ(notes(), (std::vector<std::string>{"1 from 1", "2 from 2", "3 from 8"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// A cursor of 0 starts at the oldest message, and each call returns the cursor to pass next. Three
// messages give 1, 2 and 3, then 0 at the end.
TEST_F(MessageQueueTest, ScanWalksTheQueueInPlace) {
    start();
    postEventsOneToThree(3);
    std::uint32_t out = 0;
    std::vector<std::uint32_t> seen;
    std::int32_t cursor = 0;
    for (std::int32_t expected : {1, 2, 3}) {
        cursor = messages().scan(19, cursor, &out);
        EXPECT_EQ(cursor, expected);
        seen.push_back(at(out)->event);
    }
    // The call that finds the end must leave the out address as it was.
    std::uint32_t unchanged = out;
    EXPECT_EQ(messages().scan(19, cursor, &out), 0);
    EXPECT_EQ(out, unchanged);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(failures.reports().empty());

    // Starting over with 0 is allowed at any point. The walk then stands at 2, so passing 5 does
    // not continue it: the call reports a failure and returns 0.
    EXPECT_EQ(messages().scan(19, 0, &out), 1);
    EXPECT_EQ(messages().scan(19, 1, &out), 2);
    EXPECT_EQ(messages().scan(19, 5, &out), 0);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Stored message queue pointers not supported");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(MessageQueueTest, AChangeThroughAScanPointerIsWhatTheTaskReceivesAndScansSurviveReceives) {
    Semaphore go(100, 0);
    scheduler().createThread(19, [&] {
        for (int i = 0; i < 2; ++i) {
            // Holds the task back from receive(), so the messages stay queued while the test scans
            // and alters the first. One release lets one message through; the second round waits
            // here until shutDown().
            go.acquire();
            HandheldMessage out{};
            messages().receive(&out);
            note(std::to_string(out.device) + ":" + std::to_string(out.event));
        }
    }, "", 0);
    start();
    postEventsOneToThree(4);
    std::uint32_t out = 0;
    ASSERT_EQ(messages().scan(19, 0, &out), 1);
    // The device OS withdraws a timer message this way.
    at(out)->device = 0;
    at(out)->event = 0xFFFFFFFFu;
    std::thread([&] { go.release(); }).join();
    ASSERT_TRUE(eventually([&] { return notes().size() == 1; }));
    EXPECT_EQ(notes()[0], "0:4294967295");
    // The message the cursor stood on is gone; the walk goes on with the next.
    ASSERT_EQ(messages().scan(19, 1, &out), 2);
    // Cursors keep counting from where the walk began and are not renumbered after a receive:
    // event 2 now heads the queue but is still reached as cursor 2.
    EXPECT_EQ(at(out)->event, 2u);
    ASSERT_EQ(messages().scan(19, 2, &out), 3);
    EXPECT_EQ(at(out)->event, 3u);
    EXPECT_EQ(messages().scan(19, 3, &out), 0);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// updateOrPost() returns true when it posted the fresh message and false when the callback
// accepted a waiting one.
TEST_F(MessageQueueTest, UpdateOrPostChangesTheNewestWaitingMessageOrPostsOne) {
    start();
    postEventsOneToThree(7);
    auto events = [this] {
        std::vector<std::uint32_t> seen;
        std::uint32_t out = 0;
        for (std::int32_t cursor = messages().scan(19, 0, &out); cursor != 0;
             cursor = messages().scan(19, cursor, &out)) {
            // Packs device and event into one number: device 7 with event 0x701 gives 0x7701,
            // device 9 with event 5 gives 0x9005.
            seen.push_back(at(out)->device * 0x1000 + at(out)->event);
        }
        return seen;
    };
    const HandheldMessage fresh = message(9, 5);
    // Returning false leaves the message alone and true accepts it. All three waiting messages are
    // of device 7, so the result shows which one is offered first.
    auto holsterUpdate = [](HandheldMessage& waiting) {
        if (waiting.device != 7) {
            return false;
        }
        waiting.event = 0x701;
        return true;
    };
    EXPECT_FALSE(messages().updateOrPost(19, holsterUpdate, fresh));
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x7001, 0x7002, 0x7701})) << "the newest one changes";
    EXPECT_TRUE(messages().updateOrPost(19, [](HandheldMessage& waiting) { return waiting.device == 9; }, fresh));
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x7001, 0x7002, 0x7701, 0x9005})) << "none waited: posted";
    // The message posted by the previous call is now found, so the queue stays at four.
    EXPECT_FALSE(messages().updateOrPost(19, [](HandheldMessage& waiting) { return waiting.device == 9; }, fresh));
    EXPECT_EQ(events().size(), 4u);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// The first thread scans to 1, the second walks to 3, then the first continues from 1 and must get
// 2. With one cursor shared between them, that last call would no longer match the walk and would
// be reported.
TEST_F(MessageQueueTest, ThreadsWithPseudoIdZeroKeepTheirOwnCursors) {
    start();
    postEventsOneToThree(3);
    // Two host threads that are not kernel threads take turns.
    std::binary_semaphore turnA{0}, turnB{0}, done{0};
    std::vector<std::int32_t> a, b;
    std::thread first([&] {
        std::uint32_t out = 0;
        a.push_back(messages().scan(19, 0, &out));
        turnB.release();
        turnA.acquire();
        a.push_back(messages().scan(19, a.back(), &out));
        done.release();
    });
    std::thread second([&] {
        std::uint32_t out = 0;
        turnB.acquire();
        b.push_back(messages().scan(19, 0, &out));
        b.push_back(messages().scan(19, b.back(), &out));
        b.push_back(messages().scan(19, b.back(), &out));
        turnA.release();
    });
    // Both threads must have ended before `a` and `b` are read, since no lock guards them.
    first.join();
    second.join();
    EXPECT_EQ(a, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(b, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(failures.reports().empty());
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// Thread 8 may scan the queue of 19 without a report, but not the other way round. The refused
// direction is reported and the scan still completes, returning 0 for a queue that is empty by
// then.
TEST_F(MessageQueueTest, ScanningAHigherPriorityQueueIsFailure335AndGoesOn) {
    HandheldMessage m = message(3, 7);
    messages().post(8, &m);
    messages().post(19, &m);
    // Starts at -1, which neither scan is expected to return, so a scan that never ran is not
    // mistaken for an empty queue.
    std::int32_t fromApp = -1, fromLcd = -1;
    scheduler().createThread(8, [&] {
        std::uint32_t out = 0;
        fromLcd = messages().scan(19, 0, &out);
        note("8");
        HandheldMessage received{};
        messages().receive(&received);
    }, "", 0);
    scheduler().createThread(19, [&] {
        std::uint32_t out = 0;
        fromApp = messages().scan(8, 0, &out);
        note("19");
    }, "", 0);
    start();
    // Each thread stores its scan result before it notes, so two notes mean that both results are
    // set.
    ASSERT_TRUE(eventually([&] { return notes().size() == 2; }));
    EXPECT_EQ(fromLcd, 1);
    EXPECT_EQ(fromApp, 0) << "the LCD thread took its message first";
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].title, "Device Error (DE335)");
    EXPECT_EQ(failures.reports()[0].text, "Can't Scan Higher Priority Queue!");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(MessageQueueTest, PeekOnANewTaskAndYield) {
    start();
    EXPECT_FALSE(messages().peek());
    EXPECT_EQ(messages().priorityCount(), 0);
    messages().yield();
    EXPECT_EQ(messages().currentTaskId(), 1);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// One post and the log line expected from it. When `text` is empty, `source` and `line` are not
// compared.
struct LogCase {
    std::uint8_t task;
    HandheldMessage message;
    const char* text;  // empty: nothing logged
    const char* source;
    int line;
};

// A posting logger that a device subsystem could register.
void logTestDeviceMessage(const HandheldMessage& message) {
    // The event number replaces %(EVENT), and the three values are subMessage, word5 and word6.
    // Source and line differ from the kernel's own, which shows which logger wrote the entry.
    logPostingLine(message, "src/test/LogTestMessage", 7, "Posting DEVICE_TEST::%(EVENT)( %d, %d, %d )");
}

// Only the kernel is linked here, so only the device registered below has
// a logger of its own; every other device gets the kernel's generic lines.
TEST_F(MessageQueueTest, PostsToTask19AreLoggedByTheirDevicesLogger) {
    const PostingLoggerRegistration registration{23, logTestDeviceMessage};
    // Posts to task 8 log nothing, even for device 23. In the generic lines, devices up to 127
    // print as device::event with the event signed, so 0xFFFFFFFF shows as -1. From 0x80 on, the
    // device is printed in hex and the event becomes the first value in the brackets.
    const LogCase cases[] = {
        {19, {23, 265, 1, 0, 0, 2, 3}, "Posting DEVICE_TEST::265( 1, 2, 3 )", "src/test/LogTestMessage", 7},
        {8, {23, 265, 0, 0, 0, 0, 0}, "", "", 0},
        {8, {1, 265, 0, 0, 0, 0, 0}, "", "", 0},
        {19, {8, 1, 2, 0, 0, 3, 4}, "Posting 8::1( 2, 3, 4 )", "src/kernel/DefaultMessageApi", 118},
        {19, {0, 0xFFFFFFFF, 0, 0, 0, 0, 0}, "Posting 0::-1( 0, 0, 0 )", "src/kernel/DefaultMessageApi", 118},
        {19, {124, 0x7C01, 0, 0, 0, 0, 0}, "Posting 124::31745( 0, 0, 0 )", "src/kernel/DefaultMessageApi", 118},
        {19, {127, 1, 2, 0, 0, 3, 4}, "Posting 127::1( 2, 3, 4 )", "src/kernel/DefaultMessageApi", 118},
        {19, {0x80, 1, 2, 0, 0, 3, 4}, "Posting DEVICE_USER(0x80)( 1, 2, 3, 4 )", "src/kernel/DefaultMessageApi", 114},
        {19, {0xFFFFFFFF, 1, 2, 0, 0, 3, 4}, "Posting DEVICE_USER(0xFFFFFFFF)( 1, 2, 3, 4 )",
         "src/kernel/DefaultMessageApi", 114},
    };
    for (const LogCase& c : cases) {
        // Remembers the log's length, so that only entries added by this post are examined.
        std::size_t before = log.entries().size();
        messages().post(c.task, &c.message);
        auto entries = log.entries();
        std::vector<std::string> posted;
        std::string source;
        int line = 0;
        for (std::size_t i = before; i < entries.size(); ++i) {
            if (entries[i].text.rfind("Posting", 0) == 0) {
                posted.push_back(entries[i].text);
                source = entries[i].file;
                line = entries[i].line;
            }
        }
        if (*c.text == '\0') {
            EXPECT_TRUE(posted.empty()) << posted.front();
        } else {
            ASSERT_EQ(posted.size(), 1u) << c.text;
            EXPECT_EQ(posted[0], c.text);
            EXPECT_EQ(source, c.source);
            EXPECT_EQ(line, c.line) << c.text;
        }
    }
    // Clears the entry for device 23, so the test's logger is not left set for it.
    setPostingLogger(23, nullptr);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// The last four arguments are not stored in order: 5 and 6 land in word5 and word6, while 7 goes
// to word4 and 8 to word3. The character 'a' arrives as 97.
TEST_F(MessageQueueTest, PostMessageFillsTheWordsAndFindQueuedMessageFindsTheOldest) {
    require("MessageApi");
    start();
    EXPECT_EQ(findQueuedMessage(19, 3, 0x301), nullptr);
    ASSERT_TRUE(postMessage(19, 2, 513, 'a', 5, 6, 7, 8));
    HandheldMessage* key = findQueuedMessage(19, 2, 513);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ((std::vector<std::uint32_t>{key->device, key->event, key->subMessage, key->word3, key->word4,
                                          key->word5, key->word6}),
              (std::vector<std::uint32_t>{2, 513, 97, 8, 7, 5, 6}));
    postMessage(19, 3, 0x303, 1, 0, 0, 0, 0);
    postMessage(19, 3, 0x301, 2, 0, 0, 0, 0);
    postMessage(19, 3, 0x301, 3, 0, 0, 0, 0);
    // Two messages match, with subMessage 2 and 3, and the one posted first is returned.
    EXPECT_EQ(findQueuedMessage(19, 3, 0x301)->subMessage, 2u);
    // 0xFFFFFFFF matches any event of the device, so the earlier 0x303 message is found. The
    // device must still match, which is why device 6 gives null.
    EXPECT_EQ(findQueuedMessage(19, 3, 0xFFFFFFFFu)->subMessage, 1u);
    EXPECT_EQ(findQueuedMessage(19, 6, 0xFFFFFFFFu), nullptr);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

} // namespace
} // namespace tarnel::test
