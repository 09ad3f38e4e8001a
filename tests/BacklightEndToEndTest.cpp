// The backlights through the real tarnel program: the recording handheld
// library switches both backlights on first; the holster event and a
// key-up of the power key, sent by remote control, switch them off and on
// again. Every change reaches the application as a DEVICE_SYSTEM message
// with event 0x140. Both handhelds have both backlights. The holster also
// switches the display off, which the on-time counters record: the library
// then finds their NVRAM record.
#include "RecordingSession.h"

namespace tarnel::test {
namespace {

// Device, event, changed types, on (words 0 to 3).
using Change = std::array<std::uint32_t, 4>;

class BacklightEndToEndTest : public RecordingSession, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { startSession("backlight", GetParam()); }

    // The first `count` changes; a later one is not this test's.
    std::vector<Change> waitForChanges(std::size_t count) {
        std::vector<Change> changes;
        for (const Message& m : waitForRecorded(count, 1, 0x140)) {
            if (changes.size() < count) {
                changes.push_back({m[0], m[1], m[2], m[3]});
            }
        }
        return changes;
    }
};

TEST_P(BacklightEndToEndTest, TheHolsterSwitchesTheBacklightsOffAndThePowerKeyOnAgain) {
    EXPECT_EQ(waitForChanges(1), (std::vector<Change>{{1, 0x140, 3, 1}}));
    ASSERT_TRUE(send("HolsterEvent(true)"));
    EXPECT_EQ(waitForChanges(2), (std::vector<Change>{{1, 0x140, 3, 1}, {1, 0x140, 3, 0}}));
    const std::vector<Message> onTime = waitForRecorded(1, 0, 0x200D);
    ASSERT_EQ(onTime.size(), 1u);
    EXPECT_EQ(onTime[0][2], 8u) << "the on-time record after the display went off";
    ASSERT_TRUE(send("KeyUpEvent(POWER)"));
    EXPECT_EQ(waitForChanges(3), (std::vector<Change>{{1, 0x140, 3, 1}, {1, 0x140, 3, 0}, {1, 0x140, 3, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Handhelds, BacklightEndToEndTest, ::testing::Values("zephra-classic", "zephra-colour"),
                         [](const auto& info) {
                             return std::string(info.param) == "zephra-classic" ? "Classic" : "Colour";
                         });

} // namespace
} // namespace tarnel::test
