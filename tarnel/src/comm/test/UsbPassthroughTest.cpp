// The USB remote keyboard's passthrough against a fake device manager:
// which handheld's channel it holds, what each packet becomes, and that it
// ends promptly.
#include "comm/UsbPassthrough.h"

#include "kernel/test/KernelTestSupport.h"
#include "platform/test/FakeDeviceManager.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tarnel {
namespace {

using platform::DeviceStatus;
using platform::test::FakeDevice;
using platform::test::FakeDeviceManager;

using test::waitUntil;

TEST(KeyPacketTest, EveryKeyCodeTranslates) {
    struct Case {
        std::uint8_t key;
        std::uint8_t state;
        KeyPacket packet;
    };
    // Each packet is kind, roll amount, key code. Lower case letters become upper case ones, so
    // 0x61 and 0x41 both give 65. For keys, state 1 is down and the other states listed, 0 and 2,
    // are up. Keys 1 and 2 are rolls of +1 and -1 whatever their state, which is why {2, 7} still
    // rolls. Codes 0, 0x80 and 255 give key code 0 but are still delivered as packets.
    const Case cases[] = {
        {0x61, 1, {KeyPacket::keyDown, 0, 65}}, {0x61, 0, {KeyPacket::keyUp, 0, 65}},
        {0x61, 2, {KeyPacket::keyUp, 0, 65}},   {0x41, 1, {KeyPacket::keyDown, 0, 65}},
        {0x7A, 1, {KeyPacket::keyDown, 0, 90}}, {0x31, 1, {KeyPacket::keyDown, 0, 49}},
        {250, 1, {KeyPacket::keyDown, 0, 256}}, {0x80, 1, {KeyPacket::keyDown, 0, 0}},
        {255, 0, {KeyPacket::keyUp, 0, 0}},     {1, 0, {KeyPacket::roll, 1, 0}},
        {1, 1, {KeyPacket::roll, 1, 0}},        {2, 1, {KeyPacket::roll, -1, 0}},
        {2, 7, {KeyPacket::roll, -1, 0}},       {3, 1, {KeyPacket::keyDown, 0, 259}},
        {4, 1, {KeyPacket::keyDown, 0, 262}},   {5, 0, {KeyPacket::keyUp, 0, 257}},
        {17, 1, {KeyPacket::keyDown, 0, 263}},  {20, 1, {KeyPacket::keyDown, 0, 266}},
        {27, 1, {KeyPacket::keyDown, 0, 27}},   {0, 1, {KeyPacket::keyDown, 0, 0}},
    };
    for (const Case& c : cases) {
        // The casts print the bytes as numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(translateKeyPacket(c.key, c.state), c.packet) << int(c.key) << "/" << int(c.state);
    }
}

class UsbPassthroughTest : public testing::RecordingServicesFixture {
protected:
    // The connector has to be in place before the passthrough starts, since that is when its
    // thread looks for a manager. It hands out the same fake that the test keeps, so both see one
    // set of devices.
    void SetUp() override {
        manager = std::make_shared<FakeDeviceManager>();
        platform::setDeviceManagerConnector([this] { return manager; });
    }
    void TearDown() override {
        // The passthrough goes first because its callback uses the mutex and the key list. Both
        // are declared after it and would be destroyed before it if this were left to the
        // fixture's own destruction. The connector is cleared next, as it has captured the
        // fixture.
        passthrough.reset();
        platform::setDeviceManagerConnector({});
    }
    // Returns once the manager has recorded the listing, which happens on the passthrough's
    // thread. A handheld attached afterwards is therefore found by its attach notice and not by
    // the scan. For one attached before, the channel may not be open yet when this returns, so
    // those tests also wait for holdsChannel.
    void start() {
        passthrough.emplace([this](const KeyPacket& packet) {
            // The callback may run on another thread than the one that takes the keys.
            std::lock_guard<std::mutex> lock(mutex);
            keys.push_back(packet);
        });
        ASSERT_TRUE(passthrough->start("KOV_UsbKeyCtrl"));
        // The start-up scan has listed the handhelds.
        ASSERT_TRUE(waitUntil([&] {
            std::vector<std::string> calls = manager->calls();
            return std::find(calls.begin(), calls.end(), "list") != calls.end();
        }));
    }
    // Swapping empties the list, so a call returns just the packets that came since the one
    // before.
    std::vector<KeyPacket> takeKeys() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<KeyPacket> taken;
        taken.swap(keys);
        return taken;
    }
    std::size_t logged(const std::string& text) { return log.count(text); }

    std::shared_ptr<FakeDeviceManager> manager;
    std::optional<UsbPassthrough> passthrough;
    std::mutex mutex;
    std::vector<KeyPacket> keys;
};

TEST_F(UsbPassthroughTest, TheFirstGrantingHandheldIsUsedAndItsKeysArrive) {
    auto refusing = std::make_shared<FakeDevice>("one", false);
    auto first = std::make_shared<FakeDevice>("two");
    auto second = std::make_shared<FakeDevice>("three");
    manager->attach(refusing);
    manager->attach(first);
    manager->attach(second);
    start();
    ASSERT_TRUE(waitUntil([&] { return passthrough->holdsChannel(); }));
    // The scan tries the handhelds in the order they were attached: the refusal makes it go on,
    // and the first grant ends it, so the third is never asked.
    EXPECT_EQ(refusing->openedChannels(), (std::vector<std::string>{"KOV_UsbKeyCtrl"}));
    EXPECT_EQ(first->openedChannels(), (std::vector<std::string>{"KOV_UsbKeyCtrl"}));
    EXPECT_TRUE(second->openedChannels().empty());
    EXPECT_EQ(logged("Opening Channel Failed"), 1u);
    // The refusal is shown to the user once, even though the next handheld then grants the
    // channel.
    ASSERT_EQ(shell.dialogues().size(), 1u);
    EXPECT_EQ(shell.dialogues()[0].text, "Could not a connect to USB.");
    EXPECT_EQ(shell.dialogues()[0].caption, "Warning");

    // The last packet has four bytes, of which the first two are used and the rest ignored. State
    // 9 with key 2 is still a roll of -1.
    for (const auto& packet : std::vector<std::vector<std::uint8_t>>{
             {0x61, 1}, {0x61, 0}, {250, 1}, {0x80, 1}, {1, 0}, {1, 1}, {2, 9}, {0x31, 1, 0xFF, 0xFF}}) {
        EXPECT_EQ(first->send(packet).code, DeviceStatus::kOk);
    }
    EXPECT_EQ(takeKeys(), (std::vector<KeyPacket>{{KeyPacket::keyDown, 0, 65},
                                                  {KeyPacket::keyUp, 0, 65},
                                                  {KeyPacket::keyDown, 0, 256},
                                                  {KeyPacket::keyDown, 0, 0},
                                                  {KeyPacket::roll, 1, 0},
                                                  {KeyPacket::roll, 1, 0},
                                                  {KeyPacket::roll, -1, 0},
                                                  {KeyPacket::keyDown, 0, 49}}));
    // The log has the key as received, 97 and not the translated 65, and has it for the press and
    // the release alike, hence two lines.
    EXPECT_EQ(logged("Key pressed is (97)"), 2u);
    EXPECT_EQ(logged("Key pressed is (49)"), 1u);
}

TEST_F(UsbPassthroughTest, ShortPacketsAreDroppedWithALogLine) {
    auto device = std::make_shared<FakeDevice>("one");
    manager->attach(device);
    start();
    ASSERT_TRUE(waitUntil([&] { return passthrough->holdsChannel(); }));
    // The sender is told kOk even though the packet is dropped; the log line is the trace that
    // remains. Two bytes, key and state, are the least a packet needs.
    EXPECT_EQ(device->send({0x61}).code, DeviceStatus::kOk);
    EXPECT_EQ(device->send({}).code, DeviceStatus::kOk);
    EXPECT_TRUE(takeKeys().empty());
    EXPECT_EQ(logged("Dropped a key packet of 1 bytes"), 1u);
    EXPECT_EQ(logged("Dropped a key packet of 0 bytes"), 1u);
}

TEST_F(UsbPassthroughTest, AHandheldAttachedLaterIsTakenUpAndAThirdIgnored) {
    start();
    EXPECT_FALSE(passthrough->holdsChannel());
    auto late = std::make_shared<FakeDevice>("late");
    manager->attach(late);
    // There is no wait here: the attach notice must have been handled by the time attach returns.
    EXPECT_TRUE(passthrough->holdsChannel());
    EXPECT_EQ(late->send({0x62, 1}).code, DeviceStatus::kOk);
    EXPECT_EQ(takeKeys(), (std::vector<KeyPacket>{{KeyPacket::keyDown, 0, 66}}));
    auto another = std::make_shared<FakeDevice>("another");
    manager->attach(another);
    EXPECT_TRUE(another->openedChannels().empty());
}

TEST_F(UsbPassthroughTest, RemovingTheHeldHandheldDropsItsChannel) {
    auto held = std::make_shared<FakeDevice>("held");
    // A handheld that would refuse, so that its coming and going while another is held can be told
    // apart from losing the held one.
    auto other = std::make_shared<FakeDevice>("other", false);
    manager->attach(held);
    start();
    ASSERT_TRUE(waitUntil([&] { return passthrough->holdsChannel(); }));
    manager->attach(other);
    manager->remove(other);
    // Removing a handheld other than the held one must leave the channel alone.
    EXPECT_TRUE(passthrough->holdsChannel());
    manager->remove(held);
    EXPECT_FALSE(passthrough->holdsChannel());
    // The device's side must have been let go too, not just the passthrough's own state.
    EXPECT_FALSE(held->channelHeld());
    // A notice of a packet without a channel is refused.
    EXPECT_EQ(passthrough->packetAvailable().code, DeviceStatus::kFail);
    EXPECT_EQ(logged("Channel not initialized"), 1u);
    // Dropping the channel puts the passthrough back to looking, so the next handheld attached is
    // taken without a restart.
    auto again = std::make_shared<FakeDevice>("again");
    manager->attach(again);
    EXPECT_TRUE(passthrough->holdsChannel());
}

TEST_F(UsbPassthroughTest, ThePasswordChallengeIsRefused) {
    // Never started, so these answers depend on neither a thread nor a channel.
    UsbPassthrough idle([](const KeyPacket&) {});
    std::uint8_t answer[20] = {};
    EXPECT_EQ(idle.passwordChallenge(0x1234, answer).code, DeviceStatus::kAbort);
    EXPECT_EQ(idle.channelClosed().code, DeviceStatus::kOk);
}

TEST_F(UsbPassthroughTest, EndingWithoutAHandheldIsPromptAndWithdrawsTheRegistration) {
    start();
    passthrough.reset();
    // The registration comes before the listing, so a handheld attached between the two can still
    // be announced. It is withdrawn by the time the destructor returns.
    EXPECT_EQ(manager->calls(), (std::vector<std::string>{"register", "list", "unregister 77"}));
    EXPECT_EQ(logged("exitThreadSignal is flagged...exiting loop"), 1u);
}

TEST_F(UsbPassthroughTest, AFailingCallEndsTheThreadWithItsStatus) {
    // Has to be set before start, because the scan runs once the thread is up. The helper still
    // returns, as a failed listing is recorded like a good one.
    manager->listStatus = DeviceStatus{DeviceStatus::kFail, "list refused"};
    start();
    ASSERT_TRUE(waitUntil([&] { return !manager->registered(); }));
    // Read straight after the registration is gone, so the thread must log the status before it
    // withdraws. The line joins the status code in hexadecimal with the status's own text.
    EXPECT_EQ(logged("error (0x80004005) list refused\n"), 1u);
}

TEST_F(UsbPassthroughTest, WithoutADeviceManagerItStaysSilent) {
    // The real connection, looking in a runtime folder of the test's own.
    const platform::test::ScopedRuntimeDir runtime;
    // An empty connector brings back the real connection, which the runtime folder above keeps
    // away from any manager running on the machine.
    platform::setDeviceManagerConnector({});
    // The start helper cannot be used here: it waits for a listing on the fake manager, which is
    // not asked in this test.
    passthrough.emplace([this](const KeyPacket& packet) { keys.push_back(packet); });
    ASSERT_TRUE(passthrough->start("KOV_UsbKeyCtrl"));
    // Taken after start, whose own line is allowed, so the comparison covers the thread's life and
    // its end.
    std::size_t lines = log.entries().size();
    passthrough.reset();
    EXPECT_EQ(log.entries().size(), lines);
    EXPECT_EQ(logged("Create Thread result is GOOD"), 1u);
    EXPECT_TRUE(takeKeys().empty());
}

TEST_F(UsbPassthroughTest, NoNameStartsNothing) {
    UsbPassthrough unnamed([](const KeyPacket&) {});
    // Without a channel name start refuses before it reaches the manager, so there is no
    // registration to undo.
    EXPECT_FALSE(unnamed.start(nullptr));
    EXPECT_TRUE(manager->calls().empty());
}

} // namespace
} // namespace tarnel
