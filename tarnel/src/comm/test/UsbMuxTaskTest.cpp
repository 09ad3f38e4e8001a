// The multiplexer task message by message: connection changes become
// multiplexer switchings and USB_STATE_CHANGE notices, the driver's data
// notices reach the multiplexer or go back to the driver, and messages
// that do not belong are logged or refused.
#include "comm/CommonUsbMuxApi.h"

#include "common/firmware/usb/test/ScriptedHost.h"
#include "kernel/HandheldMessage.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

using namespace usb_driver;
using usb_mux::testing::ScriptedHost;

// Stands in for what the task calls outside itself. Driver calls and failures are kept as text in
// call order, while notices to the application go to a list of their own, so a case can show that
// one kind happened and the other did not.
class RecordingCalls : public UsbMuxTask::Calls {
public:
    std::vector<std::string> calls;
    std::vector<std::uint32_t> states;

    void startUsb() override { calls.push_back("start"); }
    void setWriteDone() override { calls.push_back("write done"); }
    void setReadDone() override { calls.push_back("read done"); }
    // A state notice must carry device 14 and event 0xE04 whatever the change; the state itself
    // travels in subMessage, so that alone is recorded.
    void postToApplication(const HandheldMessage& message) override {
        EXPECT_EQ(message.device, 14u);
        EXPECT_EQ(message.event, 0xE04u);
        states.push_back(message.subMessage);
    }
    // The cases hand messages straight to UsbMuxTask::handle, so a fetch from the queue means the
    // task has strayed into its loop.
    void getMessage(HandheldMessage&) override { FAIL() << "not used"; }
    void catastrophicFailure(const char* text) override { calls.push_back(std::string("failure ") + text); }
};

HandheldMessage driverMessage(std::uint32_t event, std::uint32_t pipe = kMuxPipe) {
    return HandheldMessage{kDevice, event, pipe, 0, 0, 0, 0};
}

class UsbMuxTaskTest : public testing::RecordingServicesFixture {
protected:
    ScriptedHost host;
    RecordingCalls calls;

    void send(std::uint32_t event, std::uint32_t pipe = kMuxPipe) { UsbMuxTask::handle(driverMessage(event, pipe), calls); }
};

TEST_F(UsbMuxTaskTest, ConnectingGivesConnectedResetOn) {
    send(USB_CONNECT);
    send(USB_MUX_RESET);
    send(USB_MUX_ON);
    // The notices follow the order of the messages, one for one.
    EXPECT_EQ(calls.states, (std::vector<std::uint32_t>{kConnected, kMuxOffReset, kMuxOn}));
    EXPECT_TRUE(host.readPosted());
    send(USB_MUX_RESET);
    send(USB_DISCONNECT);
    // The list is never emptied, so it still begins with the first three states. Written as
    // numbers it also pins the values sent: connected 1, reset 8, on 2, and 4 for the disconnect.
    EXPECT_EQ(calls.states, (std::vector<std::uint32_t>{1, 8, 2, 8, 4}));
}

TEST_F(UsbMuxTaskTest, ReconnectingClosesChannelsLeftOpen) {
    send(USB_MUX_ON);
    usb_mux::ChannelParameters params{usb_mux::kParametersVersion, 16, 0, 64, 1, 64, 1, 0};
    int handle = -1;
    ASSERT_EQ(usb_mux::usbRegisterChannel("left", &handle, &params), 0u);
    // The host asks for the channel by name after it is registered and before the near side opens
    // it.
    ASSERT_TRUE(host.writeControl(usb_mux::testing::openRequest("left")));
    ASSERT_EQ(usb_mux::usbOpenChannel(handle), 0u);
    // Empties the notices that opening produced, so that the single one found after the reset can
    // come from nothing else.
    host.takeNotices();
    send(USB_MUX_RESET);
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], usb_mux::USB_CHANNEL_CLOSED);
    EXPECT_EQ(usb_mux::channelState(handle), usb_mux::kDead);
}

TEST_F(UsbMuxTaskTest, DataNoticesByPipe) {
    struct Case {
        std::uint32_t event;
        std::uint32_t pipe;
        std::vector<std::string> calls;
    };
    // On pipe 2 the done notices go back to the driver, on pipe 3 nothing happens, and on pipe 1 a
    // data notice is a catastrophic failure. The last row shows that the event counts before the
    // pipe: 0x7C99 is unknown, so even pipe 1 raises no failure.
    const Case cases[] = {
        {USB_HOST_WRITE, 2, {"write done"}},
        {USB_HOST_READ, 2, {"read done"}},
        {USB_HOST_WRITE, 3, {}},
        {USB_PACKET_RECEIVED, 3, {}},
        {USB_PACKET_RECEIVED, 1, {"failure INVALID CHANNEL"}},
        {USB_PACKET_SENT, 1, {"failure INVALID CHANNEL"}},
        {USB_HOST_READ, 1, {"failure INVALID CHANNEL"}},
        {0x7C99, 1, {}},
    };
    for (const Case& c : cases) {
        calls.calls.clear();
        send(c.event, c.pipe);
        EXPECT_EQ(calls.calls, c.calls) << std::hex << c.event << " pipe " << c.pipe;
    }
    EXPECT_TRUE(calls.states.empty());
}

TEST_F(UsbMuxTaskTest, PacketNoticesReachTheMultiplexer) {
    send(USB_MUX_ON);
    // Counted after switching on, which may already have started reads, so that the increase
    // belongs to the echo request.
    int reads = host.readsStarted;
    ASSERT_TRUE(host.writeControl(usb_mux::testing::control(usb_mux::ECHO_REQUEST, 0, 0, 1)));
    EXPECT_EQ(host.readsStarted, reads + 1);
    // The echo request makes the multiplexer send a packet of its own without a channel being
    // open.
    ASSERT_TRUE(host.inFlight().has_value());
    // The scripted host reports the packet sent itself; the task's notice of
    // a send with nothing in flight concerns no channel.
    send(USB_PACKET_SENT);
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(UsbMuxTaskTest, MessagesOfOtherDevicesAreLoggedAndSkipped) {
    // The event would switch the multiplexer on if the device were kDevice, so the empty state
    // list shows that the device is checked first.
    UsbMuxTask::handle(HandheldMessage{14, USB_MUX_ON, 2, 0, 0, 0, 0}, calls);
    EXPECT_EQ(log.count("Message doesn't belong here"), 1u);
    EXPECT_TRUE(calls.states.empty());
    // A refused message leaves the task able to handle the next one.
    send(USB_CONNECT);
    EXPECT_EQ(calls.states, std::vector<std::uint32_t>{kConnected});
}

} // namespace
} // namespace tarnel
