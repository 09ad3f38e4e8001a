// The posting lines of the devices, each registered by the subsystem that
// owns the device: every subsystem library linked as the program links it,
// a message of each device logs its own line from its own source unit.
#include "kernel/HandheldMessage.h"
#include "util/LogPrint.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

class PostingLogTest : public testing::RecordingServicesFixture {};

TEST_F(PostingLogTest, EachDeviceLogsItsOwnLine) {
    struct Case {
        std::uint32_t device;
        const char* text;
        const char* source;
        int line;  // 0: the line is the unit's own affair
    };
    const Case cases[] = {
        {1, "Posting DEVICE_SYSTEM::7( 1, 5, 6 )", "src/device/LogDeviceMessage", 20},
        {2, "Posting DEVICE_KEYPAD::7( 1, 5, 6 )", "src/input/LogInputMessage", 20},
        {3, "Posting DEVICE_RTC::7( 1, 5, 6 )", "src/clock/LogClockMessage", 0},
        {4, "Posting DEVICE_TIMER( 7, 1, 5, 6 )", "src/clock/LogClockMessage", 0},
        {5, "Posting DEVICE_SERIAL::7( 1, 5, 6 )", "src/comm/LogCommMessage", 0},
        {6, "Posting DEVICE_RADIO::7( 1, 5, 6 )", "src/network/LogNetworkMessage", 0},
        {7, "Posting DEVICE_HOLSTER::7( 1, 5, 6 )", "src/peripheral/LogPeripheralMessage", 20},
        {9, "Posting DEVICE_SIM::7( 1, 5, 6 )", "src/network/LogNetworkMessage", 0},
        {10, "Posting DEVICE_ALERT::7( 1, 5, 6 )", "src/audio/LogAudioMessage", 0},
        {11, "Posting DEVICE_PERIPHERAL::7( 1, 5, 6 )", "src/peripheral/LogPeripheralMessage", 26},
        {14, "Posting DEVICE_USB::7( 1, 5, 6 )", "src/comm/LogCommMessage", 0},
        {15, "Posting DEVICE_EXPANSION::7( 1, 5, 6 )", "src/peripheral/LogPeripheralMessage", 32},
        {16, "Posting DEVICE_SMARTCARD::7( 1, 5, 6 )", "src/peripheral/LogPeripheralMessage", 38},
        {21, "Posting DEVICE_AUDIO::7( 1, 5, 6 )", "src/audio/LogAudioMessage", 0},
        {24, "Posting DEVICE_MELODY::7( 1, 5, 6 )", "src/audio/LogAudioMessage", 0},
        {25, "Posting DEVICE_BLUETOOTH::7( 1, 5, 6 )", "src/network/LogNetworkMessage", 0},
        {119, "Posting DEVICE_DISPLAY::7( 1, 5, 6 )", "src/display/LogDisplayMessage", 20},
        {120, "Posting DEVICE_BRN_SERIAL::7( 1, 5, 6 )", "src/comm/LogCommMessage", 0},
        {122, "Posting DEVICE_SERIAL_DEBUG::7( 1, 5, 6 )", "src/comm/LogCommMessage", 0},
        // Without a logger: the kernel's generic line.
        {8, "Posting 8::7( 1, 5, 6 )", "src/kernel/DefaultMessageApi", 118},
        {124, "Posting 124::7( 1, 5, 6 )", "src/kernel/DefaultMessageApi", 118},
    };
    for (const Case& c : cases) {
        const std::size_t before = log.entries().size();
        // Words 3 and 4 are not shown.
        logPostedMessage(HandheldMessage{c.device, 7, 1, 3, 4, 5, 6});
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), before + 1) << c.text;
        const auto& entry = entries.back();
        EXPECT_EQ(entry.level, 0);
        EXPECT_EQ(entry.text, c.text);
        EXPECT_EQ(entry.file, c.source) << c.text;
        if (c.line != 0) {
            EXPECT_EQ(entry.line, c.line) << c.text;
        }
    }
}

} // namespace
} // namespace tarnel
