/*
 * Creates headset events from text and compares the resulting event or error with a fixed
 * description: the event name ignores case and blanks around the argument are skipped, but the
 * argument itself must be lower case.
 */
#include "audio/HeadsetEvent.h"

#include "kernel/test/EventTextCases.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

const EventTextCase kCases[] = {
    {"HeadsetEvent(true)", "HeadsetEvent: HeadsetEvent(true)"},
    {"HEADSETEVENT( false )", "HeadsetEvent: HeadsetEvent(false)"},
    {"HeadsetEvent(TRUE)", "error: Bad serialization: Bad argument (TRUE)"},
    {"HeadsetEvent()", "error: Bad serialization (Insufficient arguments)"},
};

TEST_P(EventTextTest, HeadsetEventFromText) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headset, EventTextTest, ::testing::ValuesIn(kCases));

} // namespace
} // namespace tarnel
