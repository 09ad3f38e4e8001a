/*
 * Creates battery events from text and compares the result, or the error message, with the
 * expected line. The cases feed a parameterised test shared from the kernel's test support.
 */
#include "device/BatteryChargingEvent.h"
#include "device/BatteryLevelEvent.h"

#include "kernel/test/EventTextCases.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

// The second case shows three rules at once: the event name is matched without regard to case, a
// surplus argument is dropped, and the level is not limited to a range, so -5 stays -5.
const EventTextCase kCases[] = {
    {"BatteryLevelEvent(40)", "BatteryLevelEvent: BatteryLevelEvent(40)"},
    {"batterylevelevent(-5, 7)", "BatteryLevelEvent: BatteryLevelEvent(-5)"},
    {"BatteryLevelEvent(full)", "error: Bad serialization: Bad argument (full)"},
    {"BatteryLevelEvent", "error: Bad serialization (Insufficient arguments)"},
    {"BatteryLevel(40)", "error: Allocator had no class named BatteryLevel registered"},
    {"BatteryChargingEvent(true)", "BatteryChargingEvent: BatteryChargingEvent(true)"},
    {"BatteryChargingEvent(false)", "BatteryChargingEvent: BatteryChargingEvent(false)"},
    // Only the words true and false are booleans.
    {"BatteryChargingEvent(1)", "error: Bad serialization: Bad argument (1)"},
    {"BatteryChargingEvent()", "error: Bad serialization (Insufficient arguments)"},
};

TEST_P(EventTextTest, BatteryEventsFromText) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Battery, EventTextTest, ::testing::ValuesIn(kCases));

} // namespace
} // namespace tarnel
