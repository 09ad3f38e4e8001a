/*
 * Creates events from text and compares a description of the outcome, which is either the event
 * written back as text or the error message.
 */
#include "peripheral/HolsterEvent.h"
#include "peripheral/LocationEvent.h"

#include "kernel/test/EventTextCases.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

// Surplus arguments are dropped, as the 9 after the two coordinates shows, and an empty argument
// counts as a missing one. The lower-case name still finds its class, and 4294967295 is the
// largest value a coordinate can hold.
const EventTextCase kCases[] = {
    {"HolsterEvent(true)", "HolsterEvent: HolsterEvent(true)"},
    {"HolsterEvent(false, true)", "HolsterEvent: HolsterEvent(false)"},
    {"HolsterEvent(yes)", "error: Bad serialization: Bad argument (yes)"},
    {"HolsterEvent", "error: Bad serialization (Insufficient arguments)"},
    {"LocationEvent(12, 34)", "LocationEvent: LocationEvent(12, 34)"},
    {"locationevent(4294967295, 0, 9)", "LocationEvent: LocationEvent(4294967295, 0)"},
    {"LocationEvent(north, 34)", "error: Bad serialization: Bad argument (north)"},
    {"LocationEvent(12)", "error: Bad serialization (Insufficient arguments)"},
    {"LocationEvent(, 34)", "error: Bad serialization (Insufficient arguments)"},
};

TEST_P(EventTextTest, PeripheralEventsFromText) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Peripheral, EventTextTest, ::testing::ValuesIn(kCases));

} // namespace
} // namespace tarnel
