// Desktop programs reach a device application through the whole chain: the
// device-manager service, the simulated USB device, the multiplexer task and
// the multiplexer, with an echo application on the device side. One test
// thread plays the device's kernel (the multiplexer task and the
// application's task, whose messages it handles in order); the clients use
// the device manager's socket client.
#include "comm/CommonUsbMuxApi.h"
#include "comm/UsbDevice.h"

#include "api/Exports.h"
#include "common/firmware/usb/UsbMux.h"
#include "kernel/HandheldMessage.h"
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

constexpr std::uint32_t kCableDevice = 200; // the test's own message: cable in (1) or out (0)
constexpr std::uint32_t kBufferSize = 2044;

class SemaphoreWaiter : public UsbDevice::Waiter {
public:
    void acquire() override { semaphore_.acquire(); }
    void release() override { semaphore_.release(); }

private:
    std::counting_semaphore<16> semaphore_{0};
};

// The simulated device: its kernel thread, the USB device, the multiplexer
// and an echo application.
class SimulatedDevice : public UsbDevice::Host, public usb_mux::UsbMuxPort, public UsbMuxTask::Calls {
public:
    std::array<std::uint8_t, 20> hash{};
    std::uint32_t failures = 0;
    std::uint32_t challenge = 0x600D;
    std::atomic<int> wipes{0};
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::vector<std::uint32_t> states;

    SimulatedDevice() {
        hash.fill(0xFF);
        usb_mux::setPort(this);
        device_ = std::make_unique<UsbDevice>(*this);
        thread_ = std::thread([this] { run(); });
    }
    ~SimulatedDevice() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        thread_.join();
        device_.reset();
        usb_mux::setPort(nullptr);
    }

    void cable(bool present) { enqueue(HandheldMessage{kCableDevice, present ? 1u : 0u, 0, 0, 0, 0, 0}); }
    UsbDevice& device() { return *device_; }

    // UsbDevice::Host
    void post(std::uint32_t event) override {
        enqueue(HandheldMessage{usb_driver::kDevice, event, usb_driver::kMuxPipe, 0, 0, 0, 0});
    }
    void assertionFailure(int, const char* text) override { ADD_FAILURE() << text; }
    void catastrophicFailure(const char* text, int) override { ADD_FAILURE() << text; }
    void catastrophicFailure(const char* text) override { ADD_FAILURE() << text; }
    void showUsbError() override { ADD_FAILURE() << "no service"; }
    void enableMenuItem() override {}
    void checkMenuItem() override {}
    bool cableOption() override { return false; }
    std::unique_ptr<UsbDevice::Waiter> makeWaiter() override { return std::make_unique<SemaphoreWaiter>(); }

    // usb_mux::UsbMuxPort
    void usbRead(usb_mux::UsbReadRequest& request) override { device_->usbRead(request); }
    void usbSend(usb_mux::UsbSendRequest& request) override { device_->usbSend(request); }
    void stopUsb() override { device_->stopUsb(); }
    std::uint32_t bytesReceived() override { return device_->getUsbReadStatus(); }
    bool isConnected() override { return device_->checkState(UsbDevice::kConnected) != 0; }
    std::uint32_t usbAddress() override { return 0; }
    void post(std::uint8_t, const std::uint32_t (&words)[7]) override {
        enqueue(HandheldMessage{words[0], words[1], words[2], words[3], words[4], words[5], words[6]});
    }
    std::uint8_t currentTask() override { return 19; }
    bool failureInProgress() override { return false; }
    std::uint8_t disableInterrupts() override { return 1; }
    void restoreInterrupts(std::uint8_t) override {}
    bool verifyPassword(const std::uint8_t* given) override {
        bool none = std::all_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b == 0xFF; });
        if (given == nullptr) {
            return none;
        }
        if (std::equal(hash.begin(), hash.end(), given)) {
            failures = 0;
            return true;
        }
        return false;
    }
    void passwordHash(std::uint8_t (&out)[20]) override { std::copy(hash.begin(), hash.end(), out); }
    std::uint32_t passwordFailureCount() override { return failures; }
    std::uint32_t authFailuresLeft() override { return 10; }
    std::uint32_t authChallenge() override { return challenge + failures; }
    void countPasswordFailure() override { ++failures; }
    void countAuthFailure() override {}
    void wipeFileSystem() override { ++wipes; }
    void deviceInfo(std::uint8_t (&record)[64]) override {
        std::memset(record, 0, sizeof record);
        usb_mux::writeU32(record + 4, 0x2100ABCD);
    }
    void hardwareInfo(std::uint32_t (&record)[4]) override {
        record[0] = 0xFFFFFFFF;
        record[1] = record[2] = record[3] = 0;
    }
    std::uint32_t bootromMetrics(void*) override { return 0; }
    std::uint32_t metrics(void*) override { return 0; }
    void initiateReset() override {}

    // UsbMuxTask::Calls
    void startUsb() override { device_->startUsb(); }
    void setWriteDone() override { device_->setWriteDone(); }
    void setReadDone() override { device_->setReadDone(); }
    void postToApplication(const HandheldMessage& message) override { states.push_back(message.subMessage); }
    void getMessage(HandheldMessage&) override {}

private:
    void enqueue(const HandheldMessage& message) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(message);
        }
        ready_.notify_all();
    }

    void run() {
        startUsb();
        usb_mux::ChannelParameters params{usb_mux::kParametersVersion, 16, 0, kBufferSize, 3, kBufferSize, 3, 0};
        int handle = -1;
        ASSERT_EQ(usb_mux::usbRegisterChannel("echo", &handle, &params), 0u);
        auto& arena = platform::DeviceArena::global();
        for (auto& buffer : buffers_) {
            buffer = static_cast<std::uint8_t*>(arena.allocate(kBufferSize));
        }
        for (;;) {
            HandheldMessage message{};
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                message = queue_.front();
                queue_.pop_front();
            }
            if (message.device == kCableDevice) {
                device_->setCablePresent(message.event == 1);
            } else if (message.device == usb_driver::kDevice) {
                UsbMuxTask::handle(message, *this);
            } else {
                application(static_cast<std::uint32_t>(handle), message);
            }
        }
    }

    // The echo application: opens its channel when asked, keeps its three
    // buffers queued and sends every packet back from the buffer it came in.
    void application(std::uint32_t handle, const HandheldMessage& m) {
        auto& arena = platform::DeviceArena::global();
        switch (m.event) {
        case usb_mux::USB_CHANNEL_OPEN_REQUEST:
            EXPECT_EQ(usb_mux::usbOpenChannel(handle), 0u);
            for (std::uint8_t* buffer : buffers_) {
                EXPECT_EQ(usb_mux::usbAddReceiveBuffer(handle, buffer, kBufferSize), 0u);
            }
            break;
        case usb_mux::USB_CHANNEL_OPENED:
            ++opened;
            break;
        case usb_mux::USB_CHANNEL_RX:
            EXPECT_EQ(usb_mux::usbSendPacket(handle, arena.toPointer(m.word4), m.word3), 0u);
            break;
        case usb_mux::USB_CHANNEL_TX_DONE:
            EXPECT_EQ(usb_mux::usbAddReceiveBuffer(handle, arena.toPointer(m.word4), kBufferSize), 0u);
            break;
        case usb_mux::USB_CHANNEL_CLOSED:
            ++closed;
            break;
        default:
            break;
        }
    }

    std::unique_ptr<UsbDevice> device_;
    std::array<std::uint8_t*, 3> buffers_{};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HandheldMessage> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// A client channel's notices: packets read as they come, the challenge
// answered with the digest of a password hash (or not at all).
class EchoClient : public platform::ChannelEvents {
public:
    std::shared_ptr<platform::DeviceChannel> channel;
    std::optional<std::array<std::uint8_t, 20>> password;
    std::atomic<int> challenges{0};
    std::atomic<bool> closed{false};

    DeviceStatus packetAvailable() override {
        std::uint8_t buffer[4096];
        std::uint32_t count = 0;
        std::shared_ptr<platform::DeviceChannel> current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current = channel;
        }
        if (current == nullptr) {
            return DeviceStatus{DeviceStatus::kFail, "not open yet"};
        }
        DeviceStatus status = current->readPacket(buffer, sizeof buffer, count);
        if (!status.failed()) {
            std::lock_guard<std::mutex> lock(mutex_);
            packets_.emplace_back(buffer, buffer + count);
        }
        return status;
    }
    DeviceStatus passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) override {
        ++challenges;
        if (!password) {
            return DeviceStatus{DeviceStatus::kFail, "no password"};
        }
        std::uint8_t input[24];
        usb_mux::writeU32(input, challenge);
        std::copy(password->begin(), password->end(), input + 4);
        KovSHA1Hash(input, sizeof input, answer);
        return DeviceStatus::ok();
    }
    DeviceStatus channelClosed() override {
        closed = true;
        return DeviceStatus::ok();
    }
    std::size_t received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_.size();
    }
    std::vector<std::vector<std::uint8_t>> packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    void setChannel(std::shared_ptr<platform::DeviceChannel> opened) {
        std::lock_guard<std::mutex> lock(mutex_);
        channel = std::move(opened);
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> packets_;
};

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

class UsbChannelChainTest : public testing::RecordingServicesFixture {
protected:
    platform::test::ScopedRuntimeDir runtime;
    std::unique_ptr<platform::DevMgrService> service;
    std::thread serviceThread;
    std::unique_ptr<SimulatedDevice> simulator;

    void SetUp() override {
        startService();
        simulator = std::make_unique<SimulatedDevice>();
        ASSERT_TRUE(waitUntil([&] { return simulator->device().comThreadReady(); }));
        ASSERT_TRUE(simulator->device().usbPossible());
    }
    void TearDown() override {
        simulator.reset();
        stopService();
    }
    void startService() {
        service = std::make_unique<platform::DevMgrService>();
        service->bind();
        serviceThread = std::thread([this] { service->run(); });
    }
    void stopService() {
        if (service) {
            service->stop();
            serviceThread.join();
            service.reset();
        }
    }

    std::shared_ptr<platform::AttachedDevice> attachedDevice(platform::DeviceManager& manager) {
        std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
        bool found = waitUntil([&] { return !manager.attachedDevices(devices).failed() && devices.size() == 1; });
        return found ? devices.front() : nullptr;
    }

    DeviceStatus open(platform::DeviceManager& manager, EchoClient& client) {
        auto device = attachedDevice(manager);
        if (device == nullptr) {
            return DeviceStatus{DeviceStatus::kNoDevice, "no device"};
        }
        std::shared_ptr<platform::DeviceChannel> channel;
        DeviceStatus status = device->openChannel("echo", client, channel);
        client.setChannel(channel);
        return status;
    }
};

TEST_F(UsbChannelChainTest, DeviceIsListedWithItsPinOnceTheCableIsIn) {
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    Arrivals arrivals;
    std::uint32_t cookie = 0;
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
    EXPECT_EQ(client.challenges.load(), 0);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> packet(1 + (i * 613) % kBufferSize);
        for (std::size_t b = 0; b < packet.size(); ++b) {
            packet[b] = static_cast<std::uint8_t>(i + b * 7);
        }
        ASSERT_FALSE(client.channel->writePacket(packet.data(), static_cast<std::uint32_t>(packet.size())).failed());
        sent.push_back(std::move(packet));
    }
    ASSERT_TRUE(waitUntil([&] { return client.received() == sent.size(); })) << client.received();
    EXPECT_TRUE(client.packets() == sent);
    std::vector<std::uint8_t> tooLong(kBufferSize + 1);
    EXPECT_TRUE(client.channel->writePacket(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())).failed());
}

TEST_F(UsbChannelChainTest, PasswordChallengeTakesTheRightAnswerOnly) {
    simulator->hash.fill(0x42);
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);

    EchoClient wrong;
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
    EXPECT_EQ(silent.challenges.load(), 1);

    EchoClient right;
    right.password.emplace();
    right.password->fill(0x42);
    ASSERT_FALSE(open(*manager, right).failed());
    EXPECT_EQ(right.challenges.load(), 1);
    std::uint8_t byte = 9;
    ASSERT_FALSE(right.channel->writePacket(&byte, 1).failed());
    EXPECT_TRUE(waitUntil([&] { return right.received() == 1; }));
    EXPECT_EQ(simulator->wipes.load(), 0);
}

TEST_F(UsbChannelChainTest, UnpluggingClosesTheClientsChannel) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    EchoClient client;
    ASSERT_FALSE(open(*manager, client).failed());
    simulator->cable(false);
    EXPECT_TRUE(waitUntil([&] { return client.closed.load(); }));
    EXPECT_TRUE(waitUntil([&] { return simulator->closed.load() == 1; }));
}

TEST_F(UsbChannelChainTest, StoppingTheServiceDisconnectsTheSimulator) {
    simulator->cable(true);
    auto manager = platform::connectDeviceManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(attachedDevice(*manager), nullptr);
    stopService();
    EXPECT_TRUE(waitUntil([&] { return log.count("Lost the device manager: USB is disconnected") == 1; }));
    // The simulator goes on: the cable may still be pulled and plugged.
    simulator->cable(false);
    simulator->cable(true);
}

} // namespace
} // namespace tarnel
