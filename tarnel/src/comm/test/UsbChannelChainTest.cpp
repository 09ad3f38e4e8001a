// Desktop programs reach a device application through the whole chain: the
// device-manager service, the simulated USB device, the multiplexer task and
// the multiplexer, with an echo application on the device side. One test
// thread plays the device's kernel (the multiplexer task and the
// application's task, whose messages it handles in order); the clients use
// the device manager's socket client.
#include "UsbChainRig.h"

#include "kernel/test/KernelTestSupport.h"
#include "platform/DevMgrService.h"
#include "platform/DeviceArena.h"
#include "platform/DeviceManager.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

namespace tarnel {
namespace {

using platform::DeviceStatus;
using test::waitUntil;
using usb_chain::EchoClient;
using usb_chain::SimulatedDevice;
using usb_chain::kBufferSize;

// Checks listing, echoing, passwords, abandoned opens, unplugging, reset and loss of the service
// from a client's side. The fixture runs the service on one thread and then builds the simulator
// that connects to it; a test plugs the cable in, connects a manager, opens a channel by name and
// compares what comes back. Since the work crosses several threads, results are polled with
// waitUntil() on atomic counters, such as those in which Arrivals counts the device notices. Every
// test also fails if the device side recorded a problem.
class Arrivals : public platform::DeviceManagerEvents {
public:
    std::atomic<int> attached{0};
    std::atomic<int> removed{0};
    DeviceStatus deviceAttached(std::shared_ptr<platform::AttachedDevice>) override {
        ++attached;
        return DeviceStatus::ok();
    }
    DeviceStatus deviceRemoved(std::shared_ptr<platform::AttachedDevice>) override {
        ++removed;
        return DeviceStatus::ok();
    }
};

// Members are built in this order and destroyed in reverse, so the runtime directory is there
// before the service and outlasts it.
class UsbChannelChainTest : public testing::RecordingServicesFixture {
protected:
    platform::test::ScopedRuntimeDir runtime;
    std::unique_ptr<platform::DevMgrService> service;
    std::thread serviceThread;
    std::unique_ptr<SimulatedDevice> simulator;

    // The service has to be there first: UsbDevice looks for it when it starts, and without one
    // usbPossible() is false.
    void SetUp() override {
        startService();
        simulator = std::make_unique<SimulatedDevice>();
        // The simulator's own thread calls startUsb(), so the constructor returns before USB is
        // up. The answer of usbPossible() is only asked for once the link thread is ready.
        ASSERT_TRUE(waitUntil([&] { return simulator->device().comThreadReady(); }));
        ASSERT_TRUE(simulator->device().usbPossible());
    }
    void TearDown() override {
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(simulator->problems().empty()) << simulator->problems().front();
        // The simulator goes before the service, so an ordinary test does not end with a lost
        // link.
        simulator.reset();
        stopService();
    }
    void startService() {
        service = std::make_unique<platform::DevMgrService>();
        // Bound on the test's thread before run() starts on its own, so binding is over when
        // startService() returns.
        service->bind();
        serviceThread = std::thread([this] { service->run(); });
    }
    // Does nothing when the service is already gone, which lets a test stop it early and
    // TearDown() call this again. The thread is joined before the object is destroyed, because
    // run() is still using it until then.
    void stopService() {
        if (service) {
            service->stop();
            serviceThread.join();
            service.reset();
        }
    }

    // The cable message is handled on another thread, so the list is asked for again until it has
    // exactly one device. A failed call is simply tried again; null means that the time ran out.
    std::shared_ptr<platform::AttachedDevice> attachedDevice(platform::DeviceManager& manager) {
        std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
        bool found = waitUntil([&] { return !manager.attachedDevices(devices).failed() && devices.size() == 1; });
        return found ? devices.front() : nullptr;
    }

    // Gives kNoDevice when no device appears, so a test can tell that from a refused channel. The
    // channel is stored only after openChannel() has returned; until then packetAvailable()
    // answers "not open yet".
    DeviceStatus open(platform::DeviceManager& manager, EchoClient& client, const char* name = "echo") {
        auto device = attachedDevice(manager);
        if (device == nullptr) {
            return DeviceStatus{DeviceStatus::kNoDevice, "no device"};
        }
        std::shared_ptr<platform::DeviceChannel> channel;
        DeviceStatus status = device->openChannel(name, client, channel);
        client.setChannel(channel);
        return status;
    }
};

TEST_F(UsbChannelChainTest, DeviceIsListedWithItsPinOnceTheCableIsIn) {
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    Arrivals arrivals;
    std::uint32_t cookie = 0;
    // Registered before the cable goes in, so that the attach notice cannot be missed.
    ASSERT_FALSE(manager->registerEvents(arrivals, cookie).failed());
    std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
    ASSERT_FALSE(manager->attachedDevices(devices).failed());
    EXPECT_TRUE(devices.empty());

    simulator->cable(true);
    auto device = attachedDevice(*manager);
    ASSERT_NE(device, nullptr);
    std::vector<std::pair<std::string, std::string>> properties;
    ASSERT_FALSE(device->properties(properties).failed());
    EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{{"ZPPIN", std::to_string(0x2100ABCD)}}));
    EXPECT_TRUE(waitUntil([&] { return arrivals.attached.load() == 1; }));

    simulator->cable(false);
    EXPECT_TRUE(waitUntil([&] { return arrivals.removed.load() == 1; }));
}

TEST_F(UsbChannelChainTest, PacketsComeBackIntactAndInOrder) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    EchoClient client;
    ASSERT_FALSE(open(*manager, client).failed());
    // The hash is still twenty times 0xFF, which means no password, so the client is not asked.
    EXPECT_EQ(client.challenges.load(), 0);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 2044: packet 0 has 1 byte, packet 1 has 614, and packet 4 has 1 +
        // 2452 % 2044 = 409. As 613 and 2044 share no factor, the 200 lengths all differ, and a
        // swapped packet shows by its size alone.
        std::vector<std::uint8_t> packet(1 + (i * 613) % kBufferSize);
        for (std::size_t b = 0; b < packet.size(); ++b) {
            // Only the low byte is kept. Packet 1 starts 1, 8, 15 and wraps at its byte 37, where
            // 260 becomes 4.
            packet[b] = static_cast<std::uint8_t>(i + b * 7);
        }
        ASSERT_FALSE(client.channel->writePacket(packet.data(), static_cast<std::uint32_t>(packet.size())).failed());
        sent.push_back(std::move(packet));
    }
    ASSERT_TRUE(waitUntil([&] { return client.received() == sent.size(); })) << client.received();
    EXPECT_TRUE(client.packets() == sent);
    // One byte more than the channel's buffers hold.
    std::vector<std::uint8_t> tooLong(kBufferSize + 1);
    EXPECT_TRUE(client.channel->writePacket(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())).failed());
}

// Two desktop programs, each with its own connection to the service, open
// two channels on the one device at once and write at the same time: each
// gets its own packets back, intact and in order.
TEST_F(UsbChannelChainTest, TwoClientsUseTwoChannelsOfOneDeviceAtOnce) {
    simulator->cable(true);
    struct Side {
        const char* name;
        std::shared_ptr<platform::DeviceManager> manager;
        EchoClient client;
        std::vector<std::vector<std::uint8_t>> sent;
        // Filled in by the side's thread instead of asserting there: a fatal assertion would only
        // leave that thread's function. The main thread checks it after the join.
        std::string failed;
    };
    // Named after construction, since the mutex and atomics in EchoClient make a Side neither
    // copyable nor movable.
    std::array<Side, 2> sides{};
    sides[0].name = "echo";
    sides[1].name = "mirror";
    for (Side& side : sides) {
        side.manager = platform::connectDeviceManager();
        ASSERT_NE(side.manager, nullptr);
        // Both managers see the device before any thread starts, so the two opens run close
        // together rather than waiting for the cable.
        ASSERT_NE(attachedDevice(*side.manager), nullptr);
    }
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < sides.size(); ++s) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, s] {
            Side& side = sides[s];
            const DeviceStatus opened = open(*side.manager, side.client, side.name);
            if (opened.failed()) {
                side.failed = "open: " + opened.text;
                return;
            }
            for (std::size_t i = 0; i < 60; ++i) {
                // The term with s gives the sides different lengths: packet 0 has 1 byte on "echo"
                // and 98 on "mirror".
                std::vector<std::uint8_t> packet(1 + (i * 331 + s * 97) % kBufferSize);
                for (std::size_t b = 0; b < packet.size(); ++b) {
                    // The term s * 101 shifts the contents too, so a packet delivered to the wrong
                    // channel does not match.
                    packet[b] = static_cast<std::uint8_t>(i * 3 + b + s * 101);
                }
                const DeviceStatus written =
                    side.client.channel->writePacket(packet.data(), static_cast<std::uint32_t>(packet.size()));
                if (written.failed()) {
                    side.failed = "packet " + std::to_string(i) + ": " + written.text;
                    return;
                }
                side.sent.push_back(std::move(packet));
            }
        });
    }
    // After the joins the main thread can read `sent` and `failed` without a lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (Side& side : sides) {
        ASSERT_EQ(side.failed, "") << side.name;
        ASSERT_TRUE(waitUntil([&] { return side.client.received() == side.sent.size(); })) << side.name;
        EXPECT_TRUE(side.client.packets() == side.sent) << side.name;
    }
    EXPECT_EQ(simulator->opened.load(), 2);
}

TEST_F(UsbChannelChainTest, PasswordChallengeTakesTheRightAnswerOnly) {
    // Set before the cable message, so the device does not take the channel as open to anybody.
    simulator->hash.fill(0x42);
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);

    EchoClient wrong;
    // Without emplace() the client would refuse to answer, and the open would end after one
    // challenge instead of ten.
    wrong.password.emplace();
    wrong.password->fill(0x41);
    // Asked again after each failure until no attempt is left.
    EXPECT_TRUE(open(*manager, wrong).failed());
    EXPECT_EQ(wrong.challenges.load(), 10);
    EXPECT_TRUE(waitUntil([&] { return simulator->wipes.load() == 1; }));
}

TEST_F(UsbChannelChainTest, RightAnswerOpensAndNoAnswerFails) {
    simulator->hash.fill(0x42);
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);

    EchoClient silent;
    EXPECT_TRUE(open(*manager, silent).failed());
    // A client that refuses to answer is not asked a second time, unlike one that answers wrongly.
    EXPECT_EQ(silent.challenges.load(), 1);

    EchoClient right;
    right.password.emplace();
    right.password->fill(0x42);
    ASSERT_FALSE(open(*manager, right).failed());
    EXPECT_EQ(right.challenges.load(), 1);
    std::uint8_t byte = 9;
    ASSERT_FALSE(right.channel->writePacket(&byte, 1).failed());
    EXPECT_TRUE(waitUntil([&] { return right.received() == 1; }));
    // Neither the refusal nor the right answer counts towards a wipe.
    EXPECT_EQ(simulator->wipes.load(), 0);
}

// A client that goes before the device has accepted its open: the device's
// acceptance is closed again, and the next client opens the channel.
TEST_F(UsbChannelChainTest, AnOpenWhoseClientWentIsClosedAndTheChannelOpensAgain) {
    simulator->cable(true);
    simulator->holdOpens = true;
    {
        // A client that waits for an answer two seconds at most (the list
        // comes at once): the held open runs out of time and the client
        // drops its link.
        auto impatient = platform::connectDeviceManager(std::chrono::seconds(2));
        ASSERT_NE(impatient, nullptr);
        EchoClient gone;
        EXPECT_EQ(open(*impatient, gone).code, DeviceStatus::kAbort);
        // Confirms that the request reached the application and is held there, so releaseOpens()
        // has something to accept. Leaving this block destroys the client and its manager.
        ASSERT_TRUE(waitUntil([&] { return simulator->held.load() == 1; }));
    }
    simulator->releaseOpens();
    // The close has to be seen before the next client tries, or its open could meet a channel
    // still in use.
    EXPECT_TRUE(waitUntil([&] { return simulator->closed.load() == 1; })) << "the accepted open stays open";
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    EchoClient client;
    ASSERT_FALSE(open(*manager, client).failed());
    std::uint8_t byte = 7;
    ASSERT_FALSE(client.channel->writePacket(&byte, 1).failed());
    EXPECT_TRUE(waitUntil([&] { return client.received() == 1; }));
}

TEST_F(UsbChannelChainTest, UnpluggingClosesTheClientsChannel) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    EchoClient client;
    ASSERT_FALSE(open(*manager, client).failed());
    simulator->cable(false);
    EXPECT_TRUE(waitUntil([&] { return client.closed.load(); }));
    // The client's and the application's notices come on different threads, so each is waited for
    // by itself.
    EXPECT_TRUE(waitUntil([&] { return simulator->closed.load() == 1; }));
}

// The device acknowledges the reset first (RESET_ACK), then stops USB, which
// closes the client's channel and removes the device, and then resets.
TEST_F(UsbChannelChainTest, AClientResetsTheDeviceAfterItsAcknowledgement) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    Arrivals arrivals;
    std::uint32_t cookie = 0;
    ASSERT_FALSE(manager->registerEvents(arrivals, cookie).failed());
    EchoClient client;
    ASSERT_FALSE(open(*manager, client).failed());
    auto device = attachedDevice(*manager);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->reset().failed());
    EXPECT_TRUE(waitUntil([&] { return simulator->resets.load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return client.closed.load(); }));
    // The removal must have arrived before the second reset below, which is expected to find no
    // device.
    EXPECT_TRUE(waitUntil([&] { return arrivals.removed.load() == 1; }));
    EXPECT_EQ(device->reset().code, DeviceStatus::kNoDevice);
    // Still 1: the refused call did not reach the simulator.
    EXPECT_EQ(simulator->resets.load(), 1);
}

TEST_F(UsbChannelChainTest, StoppingTheServiceDisconnectsTheSimulator) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(attachedDevice(*manager), nullptr);
    // TearDown() calls this again, which then does nothing.
    stopService();
    EXPECT_TRUE(waitUntil([&] { return log.count("Lost the device manager: USB is disconnected") == 1; }));
    // The simulator goes on: the cable may still be pulled and plugged.
    simulator->cable(false);
    simulator->cable(true);
}

} // namespace
} // namespace tarnel
