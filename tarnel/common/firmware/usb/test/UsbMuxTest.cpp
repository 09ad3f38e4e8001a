// The multiplexer through a scripted host: registration, the open and
// password handshakes, data under receive credit, the control requests and
// the packets the wire must not trust.
#include "ScriptedHost.h"

#include "common/src/EngineeringScreens.h"
#include "platform/DeviceArena.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tarnel::usb_mux::testing {
namespace {

// The arguments run MTU, transmit buffers, MRU, receive buffers, while OPEN_ACCEPT lists MTU, MRU,
// receive, transmit. parameters(1000, 2, 600, 3) is therefore sent as 1000, 600, 3, 2.
ChannelParameters parameters(std::uint16_t mtu = 1024, std::uint16_t maxTb = 2, std::uint16_t mru = 512,
                             std::uint16_t maxRb = 2) {
    return ChannelParameters{kParametersVersion, 16, 0, mtu, maxTb, mru, maxRb, 0};
}

// The data of a sent packet on channel 0 after checking its header.
Bytes controlData(const std::optional<Bytes>& packet) {
    // A function that returns a value can't use ASSERT, so the failure is recorded and an empty
    // result returned, which then fails the caller's size check.
    EXPECT_TRUE(packet.has_value());
    if (!packet) {
        return {};
    }
    EXPECT_EQ((*packet)[0], 0);
    // The length field counts the 4 header bytes too, so it must equal the size of the whole
    // packet.
    EXPECT_EQ(packetU16(*packet, 2), packet->size());
    return Bytes(packet->begin() + 4, packet->end());
}

// Notices carry device addresses, so a test has to translate its own pointer before comparing it
// with word 4.
std::uint32_t deviceAddressOf(const void* p) { return platform::DeviceArena::global().toDevice(p); }

// Base fixture for the multiplexer tests. The host member is constructed, and so installed as the
// port, before SetUp switches the multiplexer on; usbMuxOn therefore finds a port for its first
// read.
class UsbMuxTest : public tarnel::testing::RecordingServicesFixture {
protected:
    ScriptedHost host;

    // Returns the new handle, or -1 with a recorded failure if registration is refused and leaves
    // the handle untouched.
    int registerChannel(const char* name, ChannelParameters params = parameters()) {
        int handle = -1;
        EXPECT_EQ(usbRegisterChannel(name, &handle, &params), kOk) << name;
        return handle;
    }

    // Registers `name`, has the host ask for it, accepts and confirms; the
    // channel ends Open (no password) and every packet is taken.
    int openChannel(const char* name, ChannelParameters params = parameters()) {
        int handle = registerChannel(name, params);
        // True here also proves that a read was posted, since the scripted host can't write
        // without one.
        EXPECT_TRUE(host.writeControl(openRequest(name)));
        EXPECT_EQ(usbOpenChannel(static_cast<std::uint32_t>(handle)), kOk);
        // Sends off the OPEN_ACCEPT, which leaves the driver free for the answer to the
        // confirmation.
        host.takeAll();
        EXPECT_TRUE(host.writeControl(control(OPEN_CONFIRM, static_cast<std::uint8_t>(handle), 0, 0x33)));
        host.takeAll();
        EXPECT_EQ(channelState(static_cast<std::uint32_t>(handle)), kOpen);
        // The open handshake's own notices are dropped, so a test that counts notices afterwards
        // starts from none.
        host.takeNotices();
        return handle;
    }

    void SetUp() override { usbMuxOn(); }
};

// Each case breaks one rule and expects its own result code and log text. The name
// "sixteen-chars-xx" is 16 characters long and too long, while "Control Channel", at 15, passes
// the length check and fails as a duplicate. Four buffers in either direction are refused; other
// tests register three.
TEST_F(UsbMuxTest, RegistrationChecksInOrder) {
    struct Case {
        const char* name;
        ChannelParameters params;
        std::uint32_t result;
        const char* line;
    };
    ChannelParameters badVersion = parameters();
    badVersion.version = 0x0101;
    ChannelParameters badLength = parameters();
    badLength.length = 14;
    const Case cases[] = {
        {"", parameters(), kBadName, "UsbRegisterChannel: Invalid channel name"},
        {"sixteen-chars-xx", parameters(), kBadName, "UsbRegisterChannel: Invalid channel name"},
        {"Control Channel", parameters(), kBadHandle, "UsbRegisterChannel: Channel already registered"},
        {"wide", parameters(1024, 4, 512, 2), kBadBufferCount,
         "UsbRegisterChannel: Invalid maximum transmit or receive buffers (rcv: 2; trm: 4)"},
        {"deep", parameters(1024, 2, 512, 4), kBadBufferCount,
         "UsbRegisterChannel: Invalid maximum transmit or receive buffers (rcv: 4; trm: 2)"},
        {"version", badVersion, kBadParameters, nullptr},
        {"length", badLength, kBadParameters, "Invalid ChannelParameters variable length"},
    };
    for (const Case& c : cases) {
        // A call is expected to add one log entry whatever its result, and a second at level 1
        // when the refusal has a text of its own. The count must be asserted first, or back()
        // could be looking at an entry of an earlier case.
        std::size_t before = log.entries().size();
        int handle = -1;
        EXPECT_EQ(usbRegisterChannel(c.name, &handle, &c.params), c.result) << c.name;
        auto entries = log.entries();
        ASSERT_EQ(entries.size(), before + (c.line != nullptr ? 2 : 1)) << c.name;
        if (c.line != nullptr) {
            EXPECT_EQ(entries.back().text, c.line);
            EXPECT_EQ(entries.back().level, 1);
        }
    }
}

// Of the 20 table places, handle 0 belongs to the control channel, which leaves 1 to 19 for
// applications. Handles are given out in ascending order.
TEST_F(UsbMuxTest, NineteenChannelsFitAndTheTwentiethIsRefused) {
    for (int i = 1; i <= 19; ++i) {
        EXPECT_EQ(registerChannel(("app" + std::to_string(i)).c_str()), i);
    }
    int handle = -1;
    ChannelParameters params = parameters();
    EXPECT_EQ(usbRegisterChannel("one-more", &handle, &params), kTooManyChannels);
    // Freeing a handle in the middle shows that the place itself is reused: the next registration
    // gets 7, not a new number at the end.
    EXPECT_EQ(usbDeRegisterChannel(7), kOk);
    EXPECT_EQ(registerChannel("one-more"), 7);
}

TEST_F(UsbMuxTest, ControlChannelIsNamedButHasNoParameters) {
    // Exactly large enough: the control channel's name has 15 characters and a terminating zero.
    char name[16];
    EXPECT_EQ(usbGetChannelName(0, name), kOk);
    EXPECT_STREQ(name, "Control Channel");
    ChannelParameters out{};
    EXPECT_EQ(usbGetChannelParameters(0, &out), kBadHandle);
    // Handle 20 is the first one past the table, whose valid handles run from 0 to 19.
    EXPECT_EQ(usbGetChannelName(20, name), kBadHandle);
    EXPECT_EQ(usbGetChannelName(0, nullptr), kBadParameters);
    EXPECT_EQ(usbRedirectedPasswordChallenge(1, 2), 0u);
}

// Follows one channel through Est, Est2 and Open, checking at each step what goes to the host and
// what goes to the application. The identifier 0x5A from the request must come back in both
// answers.
TEST_F(UsbMuxTest, OpenHandshakeWithoutPassword) {
    int handle = registerChannel("echo", parameters(1000, 2, 600, 3));
    ASSERT_TRUE(host.writeControl(openRequest("echo", 0x5A)));
    // The host's request is answered by the application's decision, so until usbOpenChannel is
    // called there is a notice but no packet.
    EXPECT_FALSE(host.inFlight().has_value());
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    // Task 19 is the one the scripted host reports as current, so the notice goes to the task that
    // made the registration call.
    EXPECT_EQ(notices[0].task, 19);
    EXPECT_EQ(notices[0].words[0], kDeviceUsb);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_OPEN_REQUEST);
    EXPECT_EQ(notices[0].words[2], static_cast<std::uint32_t>(handle));
    EXPECT_EQ(channelState(handle), kEst);

    EXPECT_EQ(usbOpenChannel(handle), kOk);
    Bytes accept = controlData(host.take());
    // The 40 bytes are 4 of control header, 16 of name and five options of 4 bytes each, which
    // start at offset 20.
    ASSERT_EQ(accept.size(), kOpenAcceptSize);
    EXPECT_EQ(accept[0], OPEN_ACCEPT);
    EXPECT_EQ(accept[1], handle);
    EXPECT_EQ(accept[3], 0x5A);
    EXPECT_STREQ(reinterpret_cast<const char*>(&accept[4]), "echo");
    const std::uint16_t values[5] = {0, 1000, 600, 3, 2};
    // An option is a type byte, a 16-bit value and a zero byte. For i = 2 the type is at 28, the
    // MRU of 600 at 29 and 30, and the zero at 31.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(accept[20 + 4 * i], i);
        EXPECT_EQ(packetU16(accept, 21 + 4 * i), values[i]);
        EXPECT_EQ(accept[23 + 4 * i], 0);
    }
    // Accepting is not yet open: the channel waits in Est2 for the host's OPEN_CONFIRM, and
    // USB_CHANNEL_OPENED is posted after that.
    EXPECT_EQ(channelState(handle), kEst2);

    ASSERT_TRUE(host.writeControl(control(OPEN_CONFIRM, static_cast<std::uint8_t>(handle), 0, 0x5A)));
    EXPECT_EQ(controlData(host.take()), control(OPEN_COMPLETE, static_cast<std::uint8_t>(handle), 0, 0x5A));
    notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_OPENED);
    EXPECT_EQ(channelState(handle), kOpen);
}

// The credit in a QOS_REPLY fits packets delivered plus buffers waiting, less one. The first
// buffer gives 0 + 1 - 1 = 0; after one delivery the second gives 1 + 1 - 1 = 1. It is a running
// number, not the count of free buffers.
TEST_F(UsbMuxTest, ReceiveCreditCountsDeliveredPacketsAndAddedBuffers) {
    int handle = openChannel("data");
    std::uint8_t* first = deviceBuffer(512);
    std::uint8_t* second = deviceBuffer(512);
    ASSERT_EQ(usbAddReceiveBuffer(handle, first, 512), kOk);
    Bytes qos = controlData(host.take());
    ASSERT_EQ(qos.size(), kQosReplySize);
    EXPECT_EQ(qos[0], QOS_REPLY);
    EXPECT_EQ(packetU32(qos, 4), 0u);

    Bytes payload{1, 2, 3, 4, 5};
    ASSERT_TRUE(host.write(static_cast<std::uint8_t>(handle), payload));
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_RX);
    // Word 3 is the length of the data without the 4-byte header, and word 4 says which buffer was
    // filled, by its device address.
    EXPECT_EQ(notices[0].words[3], payload.size());
    EXPECT_EQ(notices[0].words[4], deviceAddressOf(first));
    EXPECT_EQ(Bytes(first, first + payload.size()), payload);

    ASSERT_EQ(usbAddReceiveBuffer(handle, second, 512), kOk);
    qos = controlData(host.take());
    EXPECT_EQ(packetU32(qos, 4), 1u);
    // Asking for the credit reports the same value without changing it, and the answer carries the
    // identifier 9 of the request.
    ASSERT_TRUE(host.writeControl(control(QOS_REQUEST, static_cast<std::uint8_t>(handle), 0, 9)));
    qos = controlData(host.take());
    EXPECT_EQ(qos[0], QOS_REPLY);
    EXPECT_EQ(qos[3], 9);
    EXPECT_EQ(packetU32(qos, 4), 1u);
}

// The application adds its receive buffers right after accepting the
// channel; the OPEN_ACCEPT waits behind a packet still with the driver.
TEST_F(UsbMuxTest, AQueuedOpenAcceptSurvivesTheBuffersAddedBehindIt) {
    int handle = registerChannel("late");
    // The unanswered echo keeps the driver busy, so the packets queued next have to wait together.
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, kNoChannel, 0, 1)));
    ASSERT_TRUE(host.inFlight().has_value());
    ASSERT_TRUE(host.writeControl(openRequest("late", 0x44)));
    ASSERT_EQ(usbOpenChannel(handle), kOk);
    // The channel is still in Est2, where buffers are already taken, so two credit reports queue
    // up behind the waiting OPEN_ACCEPT and must not overwrite it.
    ASSERT_EQ(usbAddReceiveBuffer(handle, deviceBuffer(512), 512), kOk);
    ASSERT_EQ(usbAddReceiveBuffer(handle, deviceBuffer(512), 512), kOk);
    std::vector<Bytes> sent = host.takeAll();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(controlData(sent[0])[0], ECHO_REPLY);
    Bytes accept = controlData(sent[1]);
    ASSERT_EQ(accept.size(), kOpenAcceptSize);
    EXPECT_EQ(accept[0], OPEN_ACCEPT);
    EXPECT_EQ(accept[3], 0x44);
    EXPECT_STREQ(reinterpret_cast<const char*>(&accept[4]), "late");
    for (std::size_t i = 2; i < sent.size(); ++i) {
        Bytes qos = controlData(sent[i]);
        ASSERT_EQ(qos.size(), kQosReplySize);
        EXPECT_EQ(qos[0], QOS_REPLY);
        // Both reports show 1, the credit for two buffers with nothing delivered (0 + 2 - 1). The
        // first would show 0 if its value had been fixed when it was queued.
        EXPECT_EQ(packetU32(qos, 4), 1u);
    }
}

// Two hosts' programs confirm two channels before the first answer has
// gone out: each channel gets its own OPEN_COMPLETE.
TEST_F(UsbMuxTest, AnswersForTwoChannelsQueuedTogetherStayApart) {
    const int first = registerChannel("first");
    const int second = registerChannel("second");
    for (int handle : {first, second}) {
        // The handle doubles as the identifier, so each OPEN_COMPLETE can be matched to its own
        // channel by two fields.
        ASSERT_TRUE(host.writeControl(openRequest(handle == first ? "first" : "second", static_cast<std::uint8_t>(handle))));
        ASSERT_EQ(usbOpenChannel(static_cast<std::uint32_t>(handle)), kOk);
    }
    host.takeAll();
    // Occupies the driver with an echo reply, which forces both OPEN_COMPLETE packets to be queued
    // at once; the reply is then sent[0] below.
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, kNoChannel, 0, 1)));
    ASSERT_TRUE(host.inFlight().has_value());
    for (int handle : {first, second}) {
        const auto h = static_cast<std::uint8_t>(handle);
        ASSERT_TRUE(host.writeControl(control(OPEN_CONFIRM, h, 0, h)));
    }
    std::vector<Bytes> sent = host.takeAll();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(controlData(sent[1]), control(OPEN_COMPLETE, static_cast<std::uint8_t>(first), 0, static_cast<std::uint8_t>(first)));
    EXPECT_EQ(controlData(sent[2]), control(OPEN_COMPLETE, static_cast<std::uint8_t>(second), 0, static_cast<std::uint8_t>(second)));
    EXPECT_EQ(channelState(first), kOpen);
    EXPECT_EQ(channelState(second), kOpen);
}

// The host closes the channel while the application's call is at an export
// between its checks and its queueing: the call is refused, and nothing of
// it comes back when the channel opens again.
TEST_F(UsbMuxTest, ACallThatMeetsTheChannelsCloseQueuesNothing) {
    struct Case {
        const char* name;
        std::function<std::uint32_t(int, std::uint8_t*)> call;
    };
    const Case cases[] = {
        {"add", [](int handle, std::uint8_t* buffer) { return usbAddReceiveBuffer(handle, buffer, 512); }},
        {"send", [](int handle, std::uint8_t* buffer) { return usbSendPacket(handle, buffer, 16); }},
    };
    for (const Case& c : cases) {
        setPort(&host);
        usbMuxOn();
        host.takeAll();
        const int handle = openChannel(c.name);
        const auto h = static_cast<std::uint8_t>(handle);
        // The hook fires at the first export called with interrupts enabled: reading the hardware
        // information or disabling interrupts. The scripted host clears it before running it, so
        // handling the close can't start it a second time.
        host.atNextSafePoint = [&] { ASSERT_TRUE(host.writeControl(control(CLOSE_REQUEST, h, 0, 5))); };
        // The state was right when the call began, so this result shows that it is checked again
        // after the export returns.
        EXPECT_EQ(c.call(handle, deviceBuffer(512)), kWrongState) << c.name;
        EXPECT_EQ(channelState(handle), kDead) << c.name;
        host.takeAll();
        host.takeNotices();
        ASSERT_TRUE(host.writeControl(openRequest(c.name)));
        ASSERT_EQ(usbOpenChannel(handle), kOk);
        host.takeAll();
        ASSERT_TRUE(host.writeControl(control(OPEN_CONFIRM, h, 0, 0x33)));
        host.takeAll();
        ASSERT_EQ(usbAddReceiveBuffer(handle, deviceBuffer(512), 512), kOk);
        std::vector<Bytes> sent = host.takeAll();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // One report with credit 0 proves that the buffer from the interrupted call was not kept;
        // with two buffers waiting it would be 1. Flag 1 and identifier 0 mark a report sent
        // without a request.
        EXPECT_EQ(controlData(sent[0]), control(QOS_REPLY, h, 1, 0, {0, 0, 0, 0})) << c.name;
        std::uint8_t* fresh = deviceBuffer(16);
        // The interrupted call's buffer holds 0xEE, so a left-over packet from it would be told
        // apart from this one by its contents.
        std::memset(fresh, 0x77, 16);
        ASSERT_EQ(usbSendPacket(handle, fresh, 16), kOk);
        sent = host.takeAll();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), Bytes(16, 0x77)) << c.name;
    }
}

// Which states take a receive buffer: from Est2 on.
TEST_F(UsbMuxTest, ReceiveBuffersAreTakenFromTheApplicationsAcceptOn) {
    struct Case {
        const char* name;
        bool password;
        int steps; // 0 registered, 1 asked for, 2 accepted, 3 confirmed
        std::int32_t state;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"dead", false, 0, kDead, kWrongState},   {"asked", false, 1, kEst, kWrongState},
        {"accepted", false, 2, kEst2, kOk},       {"open", false, 3, kOpen, kOk},
        {"challenged", true, 3, kAuth, kOk},
    };
    for (const Case& c : cases) {
        setPort(&host);
        usbMuxOn();
        host.takeAll();
        // Sets the device back to "no password", so a password from one case can't turn a later
        // open into a challenge.
        host.hash.fill(0xFF);
        if (c.password) {
            host.setPassword(0x42);
        }
        // Runs the handshake only as far as the case asks; with a password the same third step
        // ends in Auth instead of Open.
        int handle = registerChannel(c.name);
        if (c.steps >= 1) {
            ASSERT_TRUE(host.writeControl(openRequest(c.name))) << c.name;
        }
        if (c.steps >= 2) {
            ASSERT_EQ(usbOpenChannel(handle), kOk) << c.name;
        }
        host.takeAll();
        if (c.steps >= 3) {
            ASSERT_TRUE(host.writeControl(control(OPEN_CONFIRM, static_cast<std::uint8_t>(handle), 0, 0x33)));
            host.takeAll();
        }
        // Checked before the buffer is added, so a wrong result below can't be put down to the
        // channel having stopped in another state.
        ASSERT_EQ(channelState(handle), c.state) << c.name;
        EXPECT_EQ(usbAddReceiveBuffer(handle, deviceBuffer(512), 512), c.result) << c.name;
        std::vector<Bytes> sent = host.takeAll();
        // An accepted buffer produces exactly one credit report, while a refused one must leave
        // nothing in the queue.
        ASSERT_EQ(sent.size(), c.result == kOk ? 1u : 0u) << c.name;
        if (c.result == kOk) {
            EXPECT_EQ(controlData(sent[0])[0], QOS_REPLY) << c.name;
        }
    }
}

// The channel has an MTU of 100 and two transmit buffers. A packet holds its place from
// usbSendPacket until it is reported sent, so the one with the driver counts as well as the one
// queued behind it.
TEST_F(UsbMuxTest, SendQueueIsBoundedByMaxTransmitBuffers) {
    int handle = openChannel("tx", parameters(100, 2, 64, 1));
    std::uint8_t* buffers[3] = {deviceBuffer(100), deviceBuffer(100), deviceBuffer(100)};
    // Zero bytes is a success that queues nothing and uses no place: two real packets still fit
    // afterwards.
    EXPECT_EQ(usbSendPacket(handle, buffers[0], 0), kOk);
    EXPECT_FALSE(host.inFlight().has_value());
    // One byte above the MTU of 100 is refused, and this too leaves both places free.
    EXPECT_EQ(usbSendPacket(handle, buffers[0], 101), kBufferRefused);
    EXPECT_EQ(usbSendPacket(handle, buffers[0], 10), kOk);
    EXPECT_EQ(usbSendPacket(handle, buffers[1], 20), kOk);
    EXPECT_EQ(usbSendPacket(handle, buffers[2], 30), kBufferRefused);

    auto packet = host.take();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ((*packet)[0], handle);
    // 10 data bytes and the 4-byte header.
    EXPECT_EQ(packet->size(), 14u);
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_TX_DONE);
    EXPECT_EQ(notices[0].words[3], 10u);
    EXPECT_EQ(notices[0].words[4], deviceAddressOf(buffers[0]));
    // The packet refused a moment ago now fits, because taking the first one freed its place.
    EXPECT_EQ(usbSendPacket(handle, buffers[2], 30), kOk);
    EXPECT_EQ(host.takeAll().size(), 2u);
    EXPECT_EQ(host.takeNotices().size(), 2u);
}

TEST_F(UsbMuxTest, BuffersOutsideDeviceMemoryAreRefused) {
    int handle = openChannel("outside");
    // Ordinary heap memory has no device address, so both calls must refuse it, however large it
    // is.
    std::vector<std::uint8_t> heap(1024);
    EXPECT_EQ(usbAddReceiveBuffer(handle, heap.data(), 1024), kBufferRefused);
    // rfind with position 0 tests for the prefix alone, as the address that follows varies from
    // run to run.
    EXPECT_EQ(log.entries().back().text.rfind("MUX: Apps attempted to add buffer 0x", 0), 0u);
    EXPECT_EQ(usbSendPacket(handle, heap.data(), 10), kBufferRefused);
    EXPECT_FALSE(host.inFlight().has_value());
}

TEST_F(UsbMuxTest, ReceiveBufferMustLieInsideTheMemoryRanges) {
    int handle = openChannel("ranges");
    std::uint8_t* buffer = deviceBuffer(512);
    std::uint32_t address = deviceAddressOf(buffer);
    // The end is exclusive. A buffer of 512 bytes at address A occupies A to A + 511, so a range
    // ending at A + 511 is one byte too short.
    host.ranges[0] = address + 511; // end: the buffer's last byte is not below it
    host.ranges[1] = address;
    EXPECT_EQ(usbAddReceiveBuffer(handle, buffer, 512), kBufferRefused);
    // Shows that the refusal came after the ranges were read, and that one call reads them once.
    EXPECT_EQ(host.hardwareInfoReads, 1);
}

// Eight open channels, the control channel included, are the most.
TEST_F(UsbMuxTest, TheEighthApplicationChannelIsRefused) {
    // Seven applications' channels and the control channel make eight open at once; registering
    // the next is still allowed, and the limit applies when the host asks to open it.
    for (int i = 1; i <= 7; ++i) {
        openChannel(("open" + std::to_string(i)).c_str());
    }
    registerChannel("eighth");
    ASSERT_TRUE(host.writeControl(openRequest("eighth", 0x21)));
    Bytes reject = controlData(host.take());
    ASSERT_EQ(reject.size(), kOpenRejectSize);
    EXPECT_EQ(reject[0], OPEN_REJECT);
    EXPECT_EQ(reject[3], 0x21);
    EXPECT_EQ(packetU16(reject, 20), kTooManyOpen);
    EXPECT_EQ(log.count("OPEN_REQUEST failed: 0x8 channels alread open."), 1u);
}

// A name can fail in two ways here: it matches no registration, as the empty name does, or it
// matches a channel that is already open. The control channel falls in the second group, since it
// is registered and open from switch-on.
TEST_F(UsbMuxTest, OpenRequestRejections) {
    openChannel("busy");
    struct Case {
        std::string name;
        std::uint16_t reason;
    };
    const Case cases[] = {{"missing", kNameNotFound}, {"", kNameNotFound}, {"busy", kAlreadyOpen},
                          {"Control Channel", kAlreadyOpen}};
    for (const Case& c : cases) {
        ASSERT_TRUE(host.writeControl(openRequest(c.name)));
        Bytes reject = controlData(host.take());
        ASSERT_EQ(reject.size(), kOpenRejectSize) << c.name;
        EXPECT_EQ(packetU16(reject, 20), c.reason) << c.name;
    }
}

// Closing in Est is how an application declines a request. The host gets OPEN_REJECT with its own
// identifier 0x77 and the "no channel" handle 0xFF.
TEST_F(UsbMuxTest, ClosingBeforeOpeningRejectsTheHostsRequest) {
    int handle = registerChannel("shy");
    ASSERT_TRUE(host.writeControl(openRequest("shy", 0x77)));
    host.takeNotices();
    EXPECT_EQ(usbCloseChannel(handle), kOk);
    Bytes reject = controlData(host.take());
    ASSERT_EQ(reject.size(), kOpenRejectSize);
    EXPECT_EQ(Bytes(reject.begin(), reject.begin() + 4), (Bytes{OPEN_REJECT, 0xFF, 0, 0x77}));
    EXPECT_STREQ(reinterpret_cast<const char*>(&reject[4]), "shy");
    EXPECT_EQ(packetU16(reject, 20), kRefusedByApplication);
    // The channel was not open, so no USB_CHANNEL_CLOSED is posted to the application that
    // declined it.
    EXPECT_TRUE(host.takeNotices().empty());
    EXPECT_EQ(channelState(handle), kDead);
}

TEST_F(UsbMuxTest, ApplicationCloseSendsCloseRequestAndDiscardsItsPackets) {
    int handle = openChannel("closing");
    std::uint8_t* buffer = deviceBuffer(64);
    ASSERT_EQ(usbSendPacket(handle, buffer, 8), kOk); // with the driver
    ASSERT_EQ(usbSendPacket(handle, buffer, 9), kOk); // queued behind it
    EXPECT_EQ(usbCloseChannel(handle), kOk);
    auto notices = host.takeNotices();
    // Both discards come before the close, so the application gets its buffers back before it
    // hears that the channel is gone. The packet with the driver is reported discarded too.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_TX_DISCARDED);
    EXPECT_EQ(notices[1].words[1], USB_CHANNEL_TX_DISCARDED);
    EXPECT_EQ(notices[2].words[1], USB_CHANNEL_CLOSED);
    auto packets = host.takeAll();
    // The first packet was already with the driver and still goes out; the queued one of 9 bytes
    // is dropped, so CLOSE_REQUEST comes next.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(controlData(packets[1]), control(CLOSE_REQUEST, static_cast<std::uint8_t>(handle), 1, 0));
    EXPECT_TRUE(host.takeNotices().empty()); // no TX_DONE for the discarded packet
    EXPECT_EQ(usbCloseChannel(handle), kWrongState);
}

TEST_F(UsbMuxTest, HostCloseRequests) {
    int handle = openChannel("hostclose");
    ASSERT_TRUE(host.writeControl(control(CLOSE_REQUEST, static_cast<std::uint8_t>(handle), 0, 5)));
    EXPECT_EQ(controlData(host.take()), control(CLOSE_ACK, static_cast<std::uint8_t>(handle), 0, 5));
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_CLOSED);

    // A channel just closed, one without a registration and a number beyond the table get the same
    // CLOSE_REJECT. The number is copied from the request, so even 200 comes back.
    for (std::uint8_t dead : {static_cast<std::uint8_t>(handle), std::uint8_t{12}, std::uint8_t{200}}) {
        ASSERT_TRUE(host.writeControl(control(CLOSE_REQUEST, dead, 0, 6)));
        EXPECT_EQ(controlData(host.take()), control(CLOSE_REJECT, dead, 0, 6, {0, 0})) << int(dead);
    }
}

// The control channel can be closed like another, and from then on control packets get no answer.
// Reading goes on, and switching off and on makes the channel usable again.
TEST_F(UsbMuxTest, ClosingTheControlChannelDropsControlPacketsUntilSwitchOn) {
    ASSERT_TRUE(host.writeControl(control(CLOSE_REQUEST, 0, 0, 1)));
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    // Channel 0 belongs to no application, and its notice goes to task 0.
    EXPECT_EQ(notices[0].task, 0);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_CLOSED);
    host.takeAll();
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, 0, 0, 2)));
    EXPECT_FALSE(host.inFlight().has_value());
    EXPECT_TRUE(host.readPosted());

    usbMuxOff();
    usbMuxOn();
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, 0, 0, 3, {7})));
    EXPECT_EQ(controlData(host.take()), control(ECHO_REPLY, 0, 0, 3, {7}));
    // The echo sent while the channel was closed was dropped and not kept: no late reply follows
    // the one for identifier 3.
    EXPECT_FALSE(host.take().has_value());
}

TEST_F(UsbMuxTest, ControlRequestAnswers) {
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    // The body is length 8 and type 4, then two 32-bit values: the radio number 3 and the pin
    // 0x2100ABCD, whose bytes appear in reverse order as CD AB 00 21.
    Bytes pinReply = control(INFO_REPLY, 0xFF, 0, 4, {8, 0, 4, 0, 3, 0, 0, 0, 0xCD, 0xAB, 0x00, 0x21});
    Bytes ten = control(42, 1, 2, 3, {9, 9, 9, 9, 9, 9});
    // A rejection keeps bytes 1 to 3 of the request and then quotes its beginning, in a packet as
    // long as the request. Ten bytes in give 4 of header and the first 6 of the request.
    Bytes tenRejected = control(CODE_REJECT, 1, 2, 3);
    tenRejected.insert(tenRejected.end(), ten.begin(), ten.begin() + 6);
    const Case cases[] = {
        {"echo", control(ECHO_REQUEST, 5, 6, 7, {1, 2, 3}), control(ECHO_REPLY, 5, 6, 7, {1, 2, 3})},
        {"info pin", control(INFO_REQUEST, 0xFF, 0, 4, {0, 0, 4, 0}), pinReply},
        {"info zeros", control(INFO_REQUEST, 0xFF, 0, 1, {0, 0, 1, 0}),
         [] {
             // The stated length of 20 counts the zeros alone; with the control header and the
             // length and type fields the packet data is 4 + 4 + 20 = 28 bytes.
             Bytes b = control(INFO_REPLY, 0xFF, 0, 1, {20, 0, 1, 0});
             b.resize(28, 0);
             return b;
         }()},
        {"info one", control(INFO_REQUEST, 0xFF, 0, 1, {0, 0, 5, 0}),
         control(INFO_REPLY, 0xFF, 0, 1, {4, 0, 5, 0, 1, 0, 0, 0})},
        {"info unknown", control(INFO_REQUEST, 0xFF, 0, 1, {0, 0, 9, 0}),
         control(INFO_REPLY, 0xFF, 0, 1, {0, 0, 0, 0})},
        {"qos dead", control(QOS_REQUEST, 3, 0, 1), control(QOS_REPLY, 3, 0, 1, {0, 0, 0, 0})},
        {"unknown ten bytes", ten, tenRejected},
        {"device code from the host", control(OPEN_ACCEPT, 1, 0, 0, {5, 5}), control(CODE_REJECT, 1, 0, 0, {8, 1})},
    };
    // The requests share one multiplexer, so each answer must be taken before the next request to
    // keep the pairs together.
    for (const Case& c : cases) {
        ASSERT_TRUE(host.writeControl(c.request)) << c.what;
        EXPECT_EQ(controlData(host.take()), c.answer) << c.what;
    }
    ASSERT_TRUE(host.writeControl(control(INFO_REQUEST, 0xFF, 0, 1, {0, 0, 2, 0})));
    Bytes metrics = controlData(host.take());
    // 436 bytes of metrics after 4 bytes of control header and 4 of length and type.
    ASSERT_EQ(metrics.size(), 8u + 436u);
    EXPECT_EQ(packetU16(metrics, 4), 436);
    EXPECT_EQ(metrics.back(), 0xB0);
}

// The largest possible request has 2044 data bytes. Its rejection starts with a 4-byte header and
// so quotes the first 2040 bytes; quoting the whole request would exceed the 2048-byte packet.
TEST_F(UsbMuxTest, FullSizeUnknownRequestIsRejectedAtFullSize) {
    Bytes request(kMaxData, 0x5C);
    request[0] = 99;
    ASSERT_TRUE(host.writeControl(request));
    Bytes answer = controlData(host.take());
    ASSERT_EQ(answer.size(), kMaxData);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{CODE_REJECT, 0x5C, 0x5C, 0x5C}));
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.end()), Bytes(request.begin(), request.begin() + kMaxData - 4));
}

// A rejection from the host is not answered; the multiplexer stops USB at once, without waiting
// for a packet to be sent.
TEST_F(UsbMuxTest, CodeRejectFromTheHostStopsUsb) {
    ASSERT_TRUE(host.writeControl(control(CODE_REJECT, 0, 0, 0)));
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(host.inFlight().has_value());
}

TEST_F(UsbMuxTest, ResetHappensAfterTheAcknowledgementIsSent) {
    ASSERT_TRUE(host.writeControl(control(RESET_REQUEST, 0xFF, 0, 8)));
    // Receiving the request must not reset yet, or the acknowledgement would be lost. The stop and
    // the reset follow when take reports the RESET_ACK as sent.
    EXPECT_EQ(host.resets, 0);
    EXPECT_EQ(controlData(host.take()), control(RESET_ACK, 0xFF, 0, 8));
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(log.count("MUX: Calling RESET_DEVICE"), 1u);
}

// Starts each test one step before the challenge: "secret" is accepted and in Est2, and confirm()
// makes the multiplexer send AUTH_CHALLENGE, or AUTH_FAILED if no attempts are left.
class UsbMuxPasswordTest : public UsbMuxTest {
protected:
    int handle = -1;
    std::uint32_t challenge = 0;

    // Opens "secret" up to the challenge.
    void SetUp() override {
        // The base SetUp must come first: without usbMuxOn there is no posted read for the host to
        // write into.
        UsbMuxTest::SetUp();
        host.setPassword(0x42);
        handle = registerChannel("secret");
        ASSERT_TRUE(host.writeControl(openRequest("secret")));
        ASSERT_EQ(usbOpenChannel(handle), kOk);
        host.takeAll();
        host.takeNotices();
    }

    // Takes one packet, the direct answer to the confirmation, and leaves checking its code to the
    // caller.
    Bytes confirm() {
        EXPECT_TRUE(host.writeControl(control(OPEN_CONFIRM, static_cast<std::uint8_t>(handle), 0, 0x33)));
        return controlData(host.take());
    }
};

TEST_F(UsbMuxPasswordTest, RightDigestOpensAndClearsTheCounters) {
    host.passwordFailures = 2;
    Bytes challengePacket = confirm();
    ASSERT_EQ(challengePacket.size(), kAuthSize);
    EXPECT_EQ(challengePacket[0], AUTH_CHALLENGE);
    // Attempts left: ten less the two password failures set above.
    EXPECT_EQ(challengePacket[4], 8);
    EXPECT_EQ(packetU16(challengePacket, 6), 4);
    EXPECT_EQ(channelState(handle), kAuth);
    // The digest must be made from the challenge in the packet, because the scripted host's next
    // value changes with the failure counters.
    std::uint32_t sent = packetU32(challengePacket, 8);
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), authDigest(sent, host.hash))));
    EXPECT_EQ(controlData(host.take())[0], OPEN_COMPLETE);
    EXPECT_EQ(channelState(handle), kOpen);
    // A correct digest is passed on to the password check, and success there sets the counter back
    // from 2 to 0.
    EXPECT_EQ(host.passwordFailures, 0u);
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_OPENED);
}

// The host answers the challenge before the application has added its
// buffers: they still count, and the first packet after the open arrives.
TEST_F(UsbMuxPasswordTest, BuffersAddedDuringTheChallengeGiveTheHostItsCredit) {
    std::uint32_t sent = packetU32(confirm(), 8);
    std::uint8_t* buffer = deviceBuffer(512);
    // The channel is in Auth, not open yet, but the buffer is taken and its credit reported at
    // once.
    ASSERT_EQ(usbAddReceiveBuffer(handle, buffer, 512), kOk);
    Bytes qos = controlData(host.take());
    ASSERT_EQ(qos.size(), kQosReplySize);
    EXPECT_EQ(qos[0], QOS_REPLY);
    // Nothing delivered and one buffer waiting: 0 + 1 - 1 = 0.
    EXPECT_EQ(packetU32(qos, 4), 0u);
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), authDigest(sent, host.hash))));
    EXPECT_EQ(controlData(host.take())[0], OPEN_COMPLETE);
    host.takeNotices();
    const Bytes payload{9, 8, 7};
    ASSERT_TRUE(host.write(static_cast<std::uint8_t>(handle), payload));
    auto notices = host.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_RX);
    // The packet landed in the buffer added during the challenge, so opening the channel did not
    // clear what was waiting.
    EXPECT_EQ(notices[0].words[4], deviceAddressOf(buffer));
    EXPECT_EQ(Bytes(buffer, buffer + payload.size()), payload);
}

TEST_F(UsbMuxPasswordTest, WrongDigestCountsAndSendsANewChallenge) {
    std::uint32_t first = packetU32(confirm(), 8);
    // A digest of the right length over the right challenge but another hash, so the mismatch lies
    // in the password alone.
    Bytes wrong = authDigest(first, {});
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), wrong)));
    Bytes failed = controlData(host.take());
    ASSERT_EQ(failed.size(), kAuthSize);
    EXPECT_EQ(failed[0], AUTH_FAILED);
    // Both counters went from 0 to 1, and 10 - 1 leaves nine attempts.
    EXPECT_EQ(failed[4], 9);
    // A fresh challenge comes with each failure, so a recorded digest can't be used again.
    EXPECT_NE(packetU32(failed, 8), first);
    EXPECT_EQ(host.passwordFailures, 1u);
    EXPECT_EQ(host.authFailures, 1u);
    EXPECT_EQ(channelState(handle), kAuth);
    EXPECT_EQ(host.wipes, 0);
    EXPECT_TRUE(host.takeNotices().empty());

    // The old challenge's right digest no longer opens.
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), authDigest(first, host.hash))));
    // This digest matched the first challenge. It now counts as another wrong attempt, which
    // brings the password failures to 2.
    EXPECT_EQ(controlData(host.take())[0], AUTH_FAILED);
    // A digest of the wrong length counts nothing.
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), wrong, 19)));
    EXPECT_EQ(controlData(host.take())[0], AUTH_FAILED);
    // Still 2: the response that stated 19 bytes was answered with AUTH_FAILED but not counted.
    EXPECT_EQ(host.passwordFailures, 2u);
}

TEST_F(UsbMuxPasswordTest, AttemptsLeftTakeTheSmallerCount) {
    host.passwordFailures = 3;
    host.authLimit = 5;
    host.authFailures = 1;
    // The password count leaves 10 - 3 = 7 and the authentication count 5 - 1 = 4; the packet
    // carries the smaller.
    EXPECT_EQ(confirm()[4], 4);
}

TEST_F(UsbMuxPasswordTest, NoAttemptsLeftFailsClosesAndWipesOnceSent) {
    // With ten failures on record there is nothing left to try, so the confirmation leads straight
    // to AUTH_FAILED with 0 attempts and no challenge to answer.
    host.passwordFailures = 10;
    EXPECT_TRUE(host.writeControl(control(OPEN_CONFIRM, static_cast<std::uint8_t>(handle), 0, 0x33)));
    // The wipe waits until the packet has gone out, so the host learns of the failure first.
    EXPECT_EQ(host.wipes, 0);
    Bytes failed = controlData(host.take());
    EXPECT_EQ(failed[0], AUTH_FAILED);
    EXPECT_EQ(failed[4], 0);
    EXPECT_EQ(host.wipes, 1);
    EXPECT_EQ(channelState(handle), kDead);
}

TEST_F(UsbMuxPasswordTest, LastWrongDigestWipes) {
    // Two attempts remain from the ten. The first wrong digest leaves 1 and wipes nothing; the
    // second leaves 0 and triggers the wipe. The authentication count starts at 0 and stays the
    // larger remainder throughout.
    host.passwordFailures = 8;
    Bytes challengePacket = confirm();
    EXPECT_EQ(challengePacket[4], 2);
    Bytes wrong(kDigestSize, 0);
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), wrong)));
    EXPECT_EQ(controlData(host.take())[4], 1);
    EXPECT_EQ(host.wipes, 0);
    ASSERT_TRUE(host.writeControl(authResponse(static_cast<std::uint8_t>(handle), wrong)));
    EXPECT_EQ(controlData(host.take())[4], 0);
    EXPECT_EQ(host.wipes, 1);
    // Running out of attempts also closes the channel, where an earlier wrong digest leaves it in
    // Auth.
    EXPECT_EQ(channelState(handle), kDead);
}

TEST_F(UsbMuxTest, DuringFailureHandlingOnlyTheHarmlessRequestsAreServed) {
    registerChannel("later");
    // From here failureInProgress answers true, so the same requests take the failure path without
    // a restart.
    host.failing = true;
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, 1, 2, 3, {4})));
    EXPECT_EQ(controlData(host.take()), control(ECHO_REPLY, 1, 2, 3, {4}));
    ASSERT_TRUE(host.writeControl(control(QOS_REQUEST, 1, 0, 0x19)));
    // FAILURE_REJECT keeps the request's identifier but not its channel: the handle is 0xFF and
    // the flag 1.
    EXPECT_EQ(controlData(host.take()), control(FAILURE_REJECT, 0xFF, 1, 0x19, {0, 0}));
    ASSERT_TRUE(host.writeControl(openRequest("later")));
    Bytes reject = controlData(host.take());
    // The channel is registered, yet the host is told that the name was not found, and its
    // application gets no notice.
    EXPECT_EQ(packetU16(reject, 20), kNameNotFound);
    EXPECT_TRUE(host.takeNotices().empty());
}

TEST_F(UsbMuxTest, SwitchingOffDiscardsThenClosesAndKeepsRegistrations) {
    int a = openChannel("first");
    int b = openChannel("second");
    std::uint8_t* buffer = deviceBuffer(64);
    // One packet goes to the driver and the other waits behind it; switching off has to report
    // both as discarded.
    ASSERT_EQ(usbSendPacket(a, buffer, 4), kOk);
    ASSERT_EQ(usbSendPacket(b, buffer, 5), kOk);
    usbMuxOff();
    auto notices = host.takeNotices();
    // The notices are grouped by channel: a's discard and close, then b's, so each application
    // sees its packet returned before its close.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].words[1], USB_CHANNEL_TX_DISCARDED);
    EXPECT_EQ(notices[1].words[1], USB_CHANNEL_CLOSED);
    EXPECT_EQ(notices[2].words[1], USB_CHANNEL_TX_DISCARDED);
    EXPECT_EQ(notices[3].words[1], USB_CHANNEL_CLOSED);
    char name[16];
    // The name is still there after switching off, so the application need not register again.
    EXPECT_EQ(usbGetChannelName(a, name), kOk);
    EXPECT_STREQ(name, "first");
    host.take(); // the packet that was with the driver concerns a closed channel
    EXPECT_TRUE(host.takeNotices().empty());
}

TEST_F(UsbMuxTest, QuietChannelGetsNoNotices) {
    int handle = registerChannel("quiet");
    // The first argument 1 silences the channel's notices and 0 allows them again.
    stopUsbMessages(1, handle);
    ASSERT_TRUE(host.writeControl(openRequest("quiet")));
    EXPECT_TRUE(host.takeNotices().empty());
    stopUsbMessages(0, handle);
    // The host's request was recorded although its notice was held back, so the application can
    // still accept it. A second accept is refused, as the channel has moved on to Est2.
    EXPECT_EQ(usbOpenChannel(handle), kOk);
    EXPECT_EQ(usbOpenChannel(handle), kWrongState);
}

// Packets the wire must not trust: each is dropped, nothing is written past
// a buffer, and the next read starts.
TEST_F(UsbMuxTest, MalformedPacketsAreDropped) {
    int handle = openChannel("guarded", parameters(64, 1, 32, 1));
    // Larger than the 32 bytes offered to the multiplexer, so bytes 32 to 47 act as a guard area
    // that shows an overrun.
    std::uint8_t* buffer = deviceBuffer(48);
    ASSERT_EQ(usbAddReceiveBuffer(handle, buffer, 32), kOk);
    host.takeAll();
    struct Case {
        const char* what;
        Bytes raw;
    };
    // Takes the length stated in the header and the number of bytes really written separately, so
    // the two can disagree.
    auto raw = [](std::uint8_t channel, std::uint16_t total, std::size_t size) {
        Bytes b(size, 0xAA);
        b[0] = channel;
        b[1] = 0;
        writeU16(b.data() + 2, total);
        return b;
    };
    const Case cases[] = {
        {"channel 20", raw(20, 8, 8)},
        {"channel 255", raw(255, 8, 8)},
        {"length below the header", raw(static_cast<std::uint8_t>(handle), 3, 8)},
        {"length beyond the bytes read", raw(static_cast<std::uint8_t>(handle), 9, 8)},
        {"data longer than the buffer", raw(static_cast<std::uint8_t>(handle), 4 + 40, 44)},
        {"control beyond the bytes read", raw(0, 40, 8)},
    };
    for (const Case& c : cases) {
        // The count must rise by exactly one for each bad packet: if no new read were started, the
        // host could send nothing more.
        int reads = host.readsStarted;
        ASSERT_TRUE(host.writeRaw(c.raw)) << c.what;
        EXPECT_EQ(host.readsStarted, reads + 1) << c.what;
        EXPECT_FALSE(host.inFlight().has_value()) << c.what;
        EXPECT_TRUE(host.takeNotices().empty()) << c.what;
    }
    // Neither the first byte nor the first guard byte has changed, so the 40-byte packet was
    // refused whole and not cut to the 32 bytes that fit.
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[32], 0xEE);
    // A packet for an open channel with no buffer is dropped too.
    ASSERT_TRUE(host.write(static_cast<std::uint8_t>(handle), Bytes(32, 1)));
    ASSERT_TRUE(host.write(static_cast<std::uint8_t>(handle), Bytes(8, 2)));
    // The first packet fills the one waiting buffer, which the bad packets did not use up. The
    // second finds none and is dropped without a notice.
    EXPECT_EQ(host.takeNotices().size(), 1u);
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(UsbMuxTest, ShortControlPacketsReadAsZeroPadded) {
    // A request with a single name byte reads as the name "e" followed by zeros, and gets a normal
    // "not found" answer.
    ASSERT_TRUE(host.writeControl(Bytes{OPEN_REQUEST, 0xFF, 0, 1, 'e'}));
    Bytes reject = controlData(host.take());
    ASSERT_EQ(reject.size(), kOpenRejectSize);
    EXPECT_EQ(packetU16(reject, 20), kNameNotFound);
    // Without a whole control header there is nothing to answer.
    for (const Bytes& headless : {Bytes{}, Bytes{CODE_REJECT, 0, 0}}) {
        ASSERT_TRUE(host.writeControl(headless));
        // Three bytes are not a control header, even when the first is a known code.
        EXPECT_FALSE(host.inFlight().has_value());
    }
    // The three-byte packet began with CODE_REJECT; acting on it would have stopped USB.
    EXPECT_EQ(host.stops, 0);
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, 0, 0, 1)));
    EXPECT_TRUE(host.take().has_value());
}

TEST_F(UsbMuxTest, PacketSentBeforeAnyPacketConcernsNoChannel) {
    // Called directly, with no packet ever handed to the driver, so there is no channel to credit.
    // The echo afterwards shows that sending still works.
    handlePacketSent();
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(host.takeNotices().empty());
    ASSERT_TRUE(host.writeControl(control(ECHO_REQUEST, 0, 0, 1)));
    EXPECT_TRUE(host.take().has_value());
}

// Four packets are queued, both of a's before b's, and must leave alternately. The search for the
// next packet starts after the channel served last, so one busy channel can't hold up the other.
TEST_F(UsbMuxTest, ChannelsTakeTurnsAfterTheOneServedLast) {
    int a = openChannel("a", parameters(64, 3, 32, 1));
    int b = openChannel("b", parameters(64, 3, 32, 1));
    std::uint8_t* buffer = deviceBuffer(64);
    ASSERT_EQ(usbSendPacket(a, buffer, 1), kOk);
    ASSERT_EQ(usbSendPacket(a, buffer, 2), kOk);
    ASSERT_EQ(usbSendPacket(b, buffer, 3), kOk);
    ASSERT_EQ(usbSendPacket(b, buffer, 4), kOk);
    std::vector<int> order;
    for (const Bytes& packet : host.takeAll()) {
        // Packs the channel and the data length into one number: 3 bytes from handle 2 give 2 * 10
        // + (7 - 4) = 23.
        order.push_back(packet[0] * 10 + (packetU16(packet, 2) - 4));
    }
    EXPECT_EQ(order, (std::vector<int>{a * 10 + 1, b * 10 + 3, a * 10 + 2, b * 10 + 4}));
}

} // namespace
} // namespace tarnel::usb_mux::testing

namespace tarnel::usb_mux::testing {
namespace {

// The "USB port information" screen through the engineering-screen table.
class UsbPortScreenTest : public UsbMuxTest {
protected:
    // Asks the screen for the text of one item and column, the way the screen table's callers do:
    // by token, with a buffer given as a device address and a size.
    std::string text(std::uint32_t index, std::uint32_t column = 0) {
        std::uint32_t token = portInfoScreen();
        const eng_screens::Screen* screen = eng_screens::findScreen(token);
        EXPECT_NE(screen, nullptr);
        char* buffer = reinterpret_cast<char*>(deviceBuffer(96));
        std::uint32_t reference[4] = {token, 0, index, column};
        std::uint32_t record[2] = {deviceAddressOf(buffer), 96};
        // The result is the length of the text; negative values are errors, which are recorded
        // here and turned into an empty string.
        std::int32_t length = screen->itemData(reference, record);
        EXPECT_GE(length, 0);
        return std::string(buffer, static_cast<std::size_t>(std::max(length, 0)));
    }
};

TEST_F(UsbPortScreenTest, ShowsTheStateAndEveryRegisteredChannel) {
    int handle = openChannel("echo", parameters(1000, 2, 600, 3));
    registerChannel("idle");
    const eng_screens::Screen* screen = eng_screens::findScreen(portInfoScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_STREQ(screen->title, "USB port information");
    // Word 2 goes in as 5, the screen's fixed lines, and comes back with one added for each
    // registered channel.
    std::uint32_t info[8] = {portInfoScreen(), 0, 5, 0, 2, 0, 0, 0};
    EXPECT_EQ(screen->screenInfo(info), 0);
    EXPECT_EQ(info[2], 8u); // five items and three channels, the control channel's included
    struct Case {
        std::uint32_t index, column;
        std::string text;
    };
    // Rows 5 to 7 are the channels in handle order, with the names in column 0 and the limits in
    // column 1. The control channel shows MRU and MTU 2048 and no buffers, an idle channel is
    // listed as Dead, and row 8, past the last channel, gives an empty text.
    const Case cases[] = {
        {0, 0, "Connected: true"},
        {1, 0, "Cur Address: 0x0000"},
        {2, 0, "Power: Suspend Power"},
        {3, 0, ""},
        {4, 0, "Handle  State      Name"},
        {4, 1, "MRU    maxRb  MTU    maxTb"},
        {5, 0, "  0     Open      Control Channel"},
        {5, 1, "2048     0      2048     0"},
        {6, 0, "  " + std::to_string(handle) + "     Open      echo"},
        {6, 1, " 600     3      1000     2"},
        {7, 0, "  2     Dead      idle"},
        {8, 0, ""},
    };
    for (const Case& c : cases) {
        // Index and column are printed on failure, since the expected texts differ in little more
        // than their spacing.
        EXPECT_EQ(text(c.index, c.column), c.text) << c.index << "/" << c.column;
    }
    std::uint32_t flags[3];
    std::uint32_t reference[4] = {portInfoScreen(), 0, 3, 0};
    EXPECT_EQ(screen->itemInfo(reference, flags), 0);
    // The blank row 3 carries the flag 0x20, while the channel row 5 checked next carries none.
    EXPECT_EQ(flags[0], 0x20u);
    reference[2] = 5;
    screen->itemInfo(reference, flags);
    EXPECT_EQ(flags[0], 0u);
    // A record with address 0 gives the screen nowhere to write, so the call returns -5 and not a
    // text length.
    std::uint32_t badRecord[2] = {0, 10};
    EXPECT_EQ(screen->itemData(reference, badRecord), -5);
}

} // namespace
} // namespace tarnel::usb_mux::testing
