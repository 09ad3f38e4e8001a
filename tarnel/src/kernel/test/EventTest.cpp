/*
 * Checks how events reach their handlers: the order of delivery, vetoes and failures, filtering by
 * source, module handlers, and the thread a handler runs on. Small event classes form an
 * inheritance chain, and handlers write names into a shared journal whose contents prove who ran
 * and when. Tests that call dispatch deliver on the calling thread; those that fire go through the
 * UI thread or, once startEventThread has run, the event thread. The latter end by redirecting
 * events to the UI thread.
 */
#include "KernelTestSupport.h"

#include "kernel/Event.h"
#include "kernel/EventThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

using test::KernelServices;

// A class chain like the key events': Down -> Key -> Pad -> Event.
class PadEvent : public EventTemplate<PadEvent, Event> {};
class KeyishEvent : public EventTemplate<KeyishEvent, PadEvent> {
public:
    KeyishEvent() = default;
    explicit KeyishEvent(int c) : code(c) {}
    int code = 0;
};
// The inherited constructors pass an int down to KeyishEvent, so DownEvent(7) has code 7.
class DownEvent : public EventTemplate<DownEvent, KeyishEvent> {
public:
    using EventTemplate::EventTemplate;
};
class OtherEvent : public EventTemplate<OtherEvent, Event> {};

using test::Journal;

class EventFixture : public ::testing::Test {
protected:
    KernelServices kernel;
    Journal journal;
    // Declared last and so destroyed first: the handlers are disconnected before the journal and
    // kernel services they use go away.
    std::vector<boost::signals2::scoped_connection> connections;

    template <typename E>
    void listen(const std::string& name, int priority) {
        // The name is captured by value because the handler outlives this call; equal names could
        // not be told apart in the journal.
        connections.emplace_back(E::connect([this, name](const E&) { journal.add(name); }, priority));
    }
};

TEST_F(EventFixture, SerialsCountUpAndClonesKeepThem) {
    OtherEvent first;
    OtherEvent second;
    EXPECT_EQ(second.serial, first.serial + 1);
    // A clone is the same event, not a new one, so it keeps the serial instead of drawing the
    // next; the copy constructor below does the same.
    auto copy = first.clone();
    auto* typed = dynamic_cast<OtherEvent*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->serial, first.serial);
    EXPECT_EQ(OtherEvent(second).serial, second.serial);
}

TEST_F(EventFixture, HandlersRunByPriorityThenUpTheClassChain) {
    listen<Event>("Event", 20);
    listen<PadEvent>("Pad", 50);
    listen<KeyishEvent>("Key 80", 80);
    listen<KeyishEvent>("Key 20", 20);
    listen<DownEvent>("Down 50a", 50);
    listen<DownEvent>("Down 20", 20);
    listen<DownEvent>("Down 50b", 50);
    listen<OtherEvent>("Other", 10);

    DownEvent event(7);
    EXPECT_TRUE(event.dispatch());
    // The event's own class comes first, then each base in turn; priority sorts only within one
    // class, so "Key 80" still precedes "Event" at 20. Equal priorities keep their order of
    // connection (50a, 50b), and "Other", though lowest at 10, is outside the chain.
    EXPECT_EQ(journal.get(),
              (std::vector<std::string>{"Down 20", "Down 50a", "Down 50b", "Key 20", "Key 80", "Pad", "Event"}));
}

TEST_F(EventFixture, VetoStopsDeliveryWithoutReport) {
    // Priority 20 puts the veto ahead of all the others. It silences the later handler of the same
    // class as well as those of the base classes, and dispatch returns false.
    connections.emplace_back(DownEvent::connect([](const DownEvent&) { throw EventVetoException(); }, 20));
    listen<DownEvent>("Down 50", 50);
    listen<KeyishEvent>("Key", 50);
    listen<Event>("Event", 50);

    DownEvent event;
    EXPECT_FALSE(event.dispatch());
    EXPECT_TRUE(journal.get().empty());
    EXPECT_TRUE(kernel.failures.reports().empty());
}

TEST_F(EventFixture, FailingHandlerIsReportedOnceAndNextEventIsDelivered) {
    connections.emplace_back(OtherEvent::connect(
        [](const OtherEvent& event) {
            if (event.sourceId == 1) {
                throw Exception("handler broke");
            }
        },
        20));
    listen<OtherEvent>("later", 50);

    OtherEvent failing;
    failing.sourceId = 1;
    // Unlike a veto, a failure leaves the result true; it shows only in the report.
    EXPECT_TRUE(failing.dispatch());
    EXPECT_EQ(kernel.failures.reports(), (std::vector<std::string>{"ignorable in an event handler: handler broke"}));
    EXPECT_TRUE(journal.get().empty());  // the rest of that delivery is skipped

    OtherEvent next;
    EXPECT_TRUE(next.dispatch());
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"later"}));
    EXPECT_EQ(kernel.failures.reports().size(), 1u);
}

TEST_F(EventFixture, FilteredConnectionsHearOnlyTheirSource) {
    connections.emplace_back(OtherEvent::connect(17, [this](const OtherEvent&) { journal.add("17"); }, 50));
    // Only the two events from source 17 are heard; 0 is no wildcard on the event's side.
    for (std::uint32_t source : {16u, 17u, 0u, 17u}) {
        OtherEvent event;
        event.sourceId = source;
        event.dispatch();
    }
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"17", "17"}));
}

// A module handling two classes, one of them through the class's own
// handler and pad events through its Event handler.
class TwoClassModule : public EventTemplate<KeyishEvent, PadEvent>::Handler,
                       public EventTemplate<Event, EventBase>::Handler {
public:
    explicit TwoClassModule(Journal& journal) : journal_(journal) {
        EventTemplate<KeyishEvent, PadEvent>::Handler::connect(*this, 50);
        // The module has no PadEvent handler of its own, so these events fall back to its Event
        // handler.
        EventTemplate<PadEvent, Event>::Handler::connect(*this, 50);
        EventTemplate<OtherEvent, Event>::Handler::connectFiltered(5, *this, 50);
    }
    void handle(const KeyishEvent& event) override { journal_.add("key " + std::to_string(event.code)); }
    void handle(const Event&) override { journal_.add("event"); }

private:
    Journal& journal_;
};

TEST_F(EventFixture, ModuleHandlersFindTheirClassAndEndWithTheModule) {
    {
        TwoClassModule module(journal);
        DownEvent(3).dispatch();  // its KeyishEvent handler, then its Event handler via PadEvent
        PadEvent().dispatch();
        OtherEvent other;
        other.sourceId = 5;
        other.dispatch();
        other.sourceId = 6;
        other.dispatch();
    }
    // DownEvent(3) gives "key 3" and "event", the PadEvent one "event", and source 5 the last;
    // source 6 is filtered out.
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"key 3", "event", "event", "event"}));
    DownEvent(4).dispatch();
    OtherEvent().dispatch();
    // Still four entries: the module's connections ended with it.
    EXPECT_EQ(journal.get().size(), 4u);
}

class KeyOnlyModule : public EventTemplate<KeyishEvent, PadEvent>::Handler {
public:
    void handle(const KeyishEvent&) override {}
};

TEST_F(EventFixture, HandlerOfAnotherClassFailsAtDelivery) {
    KeyOnlyModule module;
    // This compiles although the module handles neither OtherEvent nor Event; the mismatch is
    // found only when an event is delivered.
    EventTemplate<OtherEvent, Event>::Handler::connect(module, 50);
    EXPECT_TRUE(OtherEvent().dispatch());
    EXPECT_EQ(kernel.failures.reports(),
              (std::vector<std::string>{
                  "ignorable in an event handler: Handler registered for an event which it does not handle."}));
}

TEST_F(EventFixture, DispatchStampsAnUnfiredEventAndFireOverwritesTheTime) {
    OtherEvent event;
    EXPECT_EQ(event.time, 0u);
    event.dispatch();
    EXPECT_NE(event.time, 0u);

    std::uint32_t seen = 0;
    connections.emplace_back(OtherEvent::connect([&seen](const OtherEvent& e) { seen = e.time; }, 50));
    OtherEvent old;
    old.time = 12345;
    old.fire();  // on the UI thread before the event thread: runs at once
    EXPECT_GT(seen, 12345u);
    EXPECT_EQ(old.time, seen);
}

TEST_F(EventFixture, FireFromAnotherThreadRunsOnTheUiThreadBeforeTheEventThreadStarts) {
    std::thread::id handlerThread;
    connections.emplace_back(
        OtherEvent::connect([&handlerThread](const OtherEvent&) { handlerThread = std::this_thread::get_id(); }, 50));
    std::thread([] { OtherEvent().fire(); }).join();
    // A default id means the handler has not run: the firing thread has ended, and the event waits
    // for the UI thread to be pumped.
    EXPECT_EQ(handlerThread, std::thread::id());
    EXPECT_TRUE(kernel.shell.pumpUntil([&] { return handlerThread != std::thread::id(); }));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(EventFixture, FiredCopiesAreDispatchedOnTheEventThreadInOrder) {
    std::atomic<int> delivered{0};
    std::vector<int> codes;
    std::thread::id handlerThread;
    connections.emplace_back(KeyishEvent::connect(
        [&](const KeyishEvent& event) {
            codes.push_back(event.code);
            handlerThread = std::this_thread::get_id();
            // Counted last, so that once the test sees 2 in the atomic counter, both plain
            // variables above are written.
            ++delivered;
        },
        50));
    startEventThread();
    {
        KeyishEvent event(1);
        event.fire();
        event.code = 2;  // the caller may reuse its event at once
        event.fire();
    }
    ASSERT_TRUE(test::waitUntil([&] { return delivered == 2; }));
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    // Ends delivery on the event thread before the locals captured by the handler go out of scope.
    redirectEventsToUiThread();
}

TEST_F(EventFixture, FireAndWaitDeliversThisEventAndNestsInsideAHandler) {
    startEventThread();
    connections.emplace_back(OtherEvent::connect(
        [this](const OtherEvent&) {
            journal.add("outer begins");
            KeyishEvent inner(9);
            inner.fireAndWait();  // on the delivering thread: at once
            journal.add("outer ends");
        },
        50));
    connections.emplace_back(KeyishEvent::connect([this](const KeyishEvent& e) {
        journal.add("inner " + std::to_string(e.code));
    }, 50));
    // Fired from a separate thread, since a synchronous call from the UI thread is refused while
    // the event thread runs. The join also means delivery is complete when the journal is read.
    std::thread([] {
        OtherEvent event;
        event.fireAndWait();
        // The time appears on the caller's own event, not merely on a copy.
        EXPECT_NE(event.time, 0u);
    }).join();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"outer begins", "inner 9", "outer ends"}));
    redirectEventsToUiThread();
}

TEST_F(EventFixture, FireAndWaitWithInterruptsDisabledIsFatal) {
    startEventThread();
    std::thread([] {
        EXPECT_TRUE(setInterruptsEnabled(false));
        // The fatal log goes on (the log may be set to continue); the wait
        // that could never end is then refused.
        EXPECT_THROW(OtherEvent().fireAndWait(), test::FatalAssertion);
        // Gives back the interrupt mutex, which the event thread needs for its passes.
        setInterruptsEnabled(true);
    }).join();
    auto reports = kernel.failures.reports();
    ASSERT_FALSE(reports.empty());
    // The first report comes from fireAndWait itself, the last from the synchronous call beneath
    // it.
    EXPECT_EQ(reports.front(), "assert: Cannot fireAndWait with interrupts disabled");
    EXPECT_EQ(reports.back(), "assert: Synchronous event thread call made with interrupts disabled");
    redirectEventsToUiThread();
}

} // namespace
} // namespace tarnel
