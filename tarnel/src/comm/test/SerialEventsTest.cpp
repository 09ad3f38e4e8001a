// The serial events: their class chain, their copies, and that remote
// control cannot create them by name.
#include "comm/SerialEvents.h"

#include "kernel/test/EventTextCases.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

// Both the bare and the call form are covered: "SerialErrorEvent(3)" must be reported as
// SerialErrorEvent, without its argument list. The whole message is compared, so a change of its
// wording fails these rows.
const EventTextCase kCases[] = {
    {"SerialEvent", "error: Allocator had no class named SerialEvent registered"},
    {"SerialRxEvent()", "error: Allocator had no class named SerialRxEvent registered"},
    {"SerialTxEmptyEvent", "error: Allocator had no class named SerialTxEmptyEvent registered"},
    {"SerialStatusChangedEvent", "error: Allocator had no class named SerialStatusChangedEvent registered"},
    {"SerialErrorEvent(3)", "error: Allocator had no class named SerialErrorEvent registered"},
};

TEST_P(EventTextTest, SerialEventsHaveNoTextForm) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Serial, EventTextTest, ::testing::ValuesIn(kCases));

TEST(SerialEventsTest, AnEventReachesTheHandlersOfItsClassThenOfItsBases) {
    std::vector<std::string> heard;
    // Declared after `heard`, so the scoped connections disconnect before the vector their lambdas
    // capture by reference is destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
    // All four handlers pass the same 50 and the base class connects first, so the expected
    // derived-to-base order can come from neither the number nor the order of connection.
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(SerialEvent::connect([&](const SerialEvent&) { heard.push_back("Serial"); }, 50));
    connections.emplace_back(SerialRxEvent::connect([&](const SerialRxEvent&) { heard.push_back("Rx"); }, 50));
    connections.emplace_back(
        SerialErrorEvent::connect([&](const SerialErrorEvent& e) { heard.push_back("Error " + std::to_string(e.error)); }, 50));
    SerialPortHandle handle(1);
    SerialRxEvent(&handle).emit();
    SerialErrorEvent(&handle, SerialErrorEvent::framing).emit();
    // Checked without waiting, so emit() must have run the handlers before it returns. The Rx
    // event adds three entries and skips the error handler; framing then shows as "Error 2".
    EXPECT_EQ(heard, (std::vector<std::string>{"Rx", "Serial", "Event", "Error 2", "Serial", "Event"}));
}

TEST(SerialEventsTest, AClonedErrorKeepsItsKindAndPort) {
    SerialPortHandle handle(3);
    const SerialErrorEvent original(&handle, SerialErrorEvent::parity);
    std::unique_ptr<EventBase> copy = original.clone();
    const auto* error = dynamic_cast<const SerialErrorEvent*>(copy.get());
    // Stops the test here if the clone lost its derived type, before the pointer is dereferenced.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error, 3);
    // The copy refers to the same handle object, not to a duplicate of it.
    EXPECT_EQ(error->port, &handle);
    EXPECT_EQ(error->serial, original.serial);
}

} // namespace
} // namespace tarnel
