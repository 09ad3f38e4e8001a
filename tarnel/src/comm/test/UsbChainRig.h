// A simulated handheld for tests and benchmarks of the USB channel path:
// the simulated USB device over the device-manager service's link, the
// multiplexer task and the multiplexer, and an echo application, all driven
// by one thread that plays the device's kernel (the multiplexer task and
// the application's task, whose messages it handles in order). EchoClient is
// a desktop client's channel that keeps the packets it reads.
#pragma once

#include "comm/CommonUsbMuxApi.h"
#include "comm/UsbDevice.h"

#include "api/Exports.h"
#include "common/firmware/usb/UsbMux.h"
#include "kernel/HandheldMessage.h"
#include "platform/DeviceArena.h"
#include "platform/DeviceManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnel::usb_chain {

using platform::DeviceStatus;

// Funnels the test's commands, the USB device's events and the multiplexer's messages into one
// queue that a single thread drains. run() sorts by the message's device field: the two numbers
// here are commands from the test, usb_driver::kDevice goes to UsbMuxTask::handle(), and the rest
// goes to the echo application. SimulatedDevice is also the port and the call table through which
// the multiplexer side reaches UsbDevice, so handling one message can queue more. A command has
// only been queued when cable() or releaseOpens() returns, so a test has to wait for its effect on
// the atomic counters. EchoClient is the other end, called by the device manager's client.
constexpr std::uint32_t kCableDevice = 200; // the test's own message: cable in (1) or out (0)
constexpr std::uint32_t kReleaseDevice = 201; // the test's own message: the held open requests go on
// Used both in the channel parameters and as the size of the buffers handed over, so the two have
// to change together. The tests also take it as the longest packet: 2044 bytes pass, 2045 are
// refused.
constexpr std::uint32_t kBufferSize = 2044;
// The echo application's channels.
constexpr std::array<const char*, 2> kChannelNames = {"echo", "mirror"};

// The 16 is the least maximum the semaphore must support; releasing beyond a semaphore's maximum
// is undefined, so permits must not pile up past it.
class SemaphoreWaiter : public UsbDevice::Waiter {
public:
    explicit SemaphoreWaiter(int initial) : semaphore_(initial) {}
    void acquire() override { semaphore_.acquire(); }
    void release() override { semaphore_.release(); }

private:
    std::counting_semaphore<16> semaphore_;
};

// The simulated device: its kernel thread, the USB device, the multiplexer
// and an echo application with two channels.
class SimulatedDevice : public UsbDevice::Host, public usb_mux::UsbMuxPort, public UsbMuxTask::Calls {
public:
    // Twenty bytes of 0xFF mean that no password is set, see verifyPassword(). Tests change it
    // before cable(true): passing through the queue's mutex makes the new bytes visible to the
    // kernel thread that handles the cable message.
    std::array<std::uint8_t, 20> hash{};
    // Goes up in countPasswordFailure() and back to 0 when verifyPassword() finds a match; a
    // mismatch there does not count by itself.
    std::uint32_t failures = 0;
    std::uint32_t challenge = 0x600D;
    // These counters are atomic because the kernel thread raises them while the test thread polls
    // them.
    std::atomic<int> wipes{0};
    std::atomic<int> resets{0};
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::vector<std::uint32_t> states;
    // While set, the application holds the open requests it is asked
    // (counted in `held`) until releaseOpens().
    std::atomic<bool> holdOpens{false};
    // Counts the opens ever held and is not lowered by a release. A test that sees 1 knows that
    // the request has reached the application.
    std::atomic<int> held{0};

    // The thread starts last, because run() uses device_ at once through startUsb().
    SimulatedDevice() {
        hash.fill(0xFF);
        usb_mux::setPort(this);
        device_ = std::make_unique<UsbDevice>(*this);
        thread_ = std::thread([this] { run(); });
    }
    // Joins the thread before the device goes, since run() works on device_. Messages still queued
    // are dropped.
    ~SimulatedDevice() override {
        {
            // Set under the mutex: otherwise the change and its notification could fall between
            // run()'s test of the condition and its sleep, and join() would wait for ever.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        thread_.join();
        // Destroyed by hand because device_ is declared before mutex_ and queue_. Left to member
        // destruction it would outlive them, and a late post() would reach a queue that is gone.
        device_.reset();
        usb_mux::setPort(nullptr);
    }

    // What went wrong on the device side, for the test to check.
    std::vector<std::string> problems() {
        std::lock_guard<std::mutex> lock(problemMutex_);
        return problems_;
    }

    void cable(bool present) { enqueue(HandheldMessage{kCableDevice, present ? 1u : 0u, 0, 0, 0, 0, 0}); }
    void releaseOpens() {
        // Cleared before the message is queued. The other way round, an open request handled
        // between the two would be held with no release to come.
        holdOpens = false;
        enqueue(HandheldMessage{kReleaseDevice, 0, 0, 0, 0, 0, 0});
    }
    UsbDevice& device() { return *device_; }

    // UsbDevice::Host
    void post(std::uint32_t event) override {
        // Tagged with usb_driver::kDevice so that run() passes the event to the multiplexer task.
        enqueue(HandheldMessage{usb_driver::kDevice, event, usb_driver::kMuxPipe, 0, 0, 0, 0});
    }
    // Failures are recorded and the caller goes on; the fixture's TearDown() turns them into a
    // failed test.
    void assertionFailure(int, const char* text) override { problem(text); }
    void catastrophicFailure(const char* text, int) override { problem(text); }
    void catastrophicFailure(const char* text) override { problem(text); }
    void showUsbError() override { problem("no service"); }
    void enableMenuItem() override {}
    void checkMenuItem() override {}
    bool cableOption() override { return false; }
    std::unique_ptr<UsbDevice::Waiter> makeWaiter(int initial) override { return std::make_unique<SemaphoreWaiter>(initial); }

    // usb_mux::UsbMuxPort
    void usbRead(usb_mux::UsbReadRequest& request) override { device_->usbRead(request); }
    void usbSend(usb_mux::UsbSendRequest& request) override { device_->usbSend(request); }
    void stopUsb() override { device_->stopUsb(); }
    std::uint32_t bytesReceived() override { return device_->getUsbReadStatus(); }
    // The argument is a mask of state bits, so the result is nonzero exactly when the kConnected
    // bit is set.
    bool isConnected() override { return device_->checkState(UsbDevice::kConnected) != 0; }
    std::uint32_t usbAddress() override { return 0; }
    void post(std::uint8_t, const std::uint32_t (&words)[7]) override {
        // The task number is ignored: one thread plays both tasks, and run() tells the receiver
        // from words[0], the device field.
        enqueue(HandheldMessage{words[0], words[1], words[2], words[3], words[4], words[5], words[6]});
    }
    std::uint8_t currentTask() override { return 19; }
    bool failureInProgress() override { return false; }
    // No exclusion is given here. The rig's own calls into the multiplexer come from run()'s
    // thread and so cannot overlap.
    std::uint8_t disableInterrupts() override { return 1; }
    void restoreInterrupts(std::uint8_t) override {}
    // A null pointer asks whether there is no password at all; otherwise `given` must point to 20
    // bytes to compare with the hash.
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
    // Fixed, and countAuthFailure() does nothing, so this count does not run down.
    std::uint32_t authFailuresLeft() override { return 10; }
    // Changes with the failures: 0x600D at first, 0x600E after one wrong password, so an earlier
    // answer does not fit the next question.
    std::uint32_t authChallenge() override { return challenge + failures; }
    void countPasswordFailure() override { ++failures; }
    void countAuthFailure() override {}
    // Only counted; the hash and the failure count stay as they are.
    void wipeFileSystem() override { ++wipes; }
    void deviceInfo(std::uint8_t (&record)[64]) override {
        std::memset(record, 0, sizeof record);
        // The number that the device list test expects back as the ZPPIN property, in decimal:
        // 553692109.
        usb_mux::writeU32(record + 4, 0x2100ABCD);
    }
    void hardwareInfo(std::uint32_t (&record)[4]) override {
        record[0] = 0xFFFFFFFF;
        record[1] = record[2] = record[3] = 0;
    }
    std::uint32_t bootromMetrics(void*) override { return 0; }
    std::uint32_t metrics(void*) override { return 0; }
    void initiateReset() override { ++resets; }

    // UsbMuxTask::Calls
    void startUsb() override { device_->startUsb(); }
    void setWriteDone() override { device_->setWriteDone(); }
    void setReadDone() override { device_->setReadDone(); }
    void postToApplication(const HandheldMessage& message) override { states.push_back(message.subMessage); }
    // Empty because run() takes messages off the queue itself and hands them to
    // UsbMuxTask::handle() one by one.
    void getMessage(HandheldMessage&) override {}

private:
    // May be called from any thread, the kernel thread included: run() does not hold mutex_ while
    // it handles a message, so a message posted meanwhile is appended and handled after the
    // current one.
    void enqueue(const HandheldMessage& message) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(message);
        }
        ready_.notify_all();
    }

    // Starts USB and registers both channels before the first message is taken, so a cable plugged
    // in early waits in the queue until the application is ready.
    void run() {
        startUsb();
        usb_mux::ChannelParameters params{usb_mux::kParametersVersion, 16, 0, kBufferSize, 3, kBufferSize, 3, 0};
        auto& arena = platform::DeviceArena::global();
        for (std::size_t i = 0; i < kChannelNames.size(); ++i) {
            int handle = -1;
            if (usb_mux::usbRegisterChannel(kChannelNames[i], &handle, &params) != 0) {
                problem(std::string("the channel ") + kChannelNames[i] + " was not registered");
            }
            handles_[i] = static_cast<std::uint32_t>(handle);
            for (auto& buffer : buffers_[i]) {
                // Taken from the arena because messages carry a buffer as a 32-bit word, which
                // application() turns back with toPointer(). An ordinary 64-bit pointer would not
                // fit.
                buffer = static_cast<std::uint8_t*>(arena.allocate(kBufferSize));
            }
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
            } else if (message.device == kReleaseDevice) {
                // Emptied before the opens are carried out, so a second release finds nothing and
                // no held request is opened twice.
                for (const std::uint32_t handle : std::exchange(heldOpens_, {})) {
                    openChannel(handle);
                }
            } else if (message.device == usb_driver::kDevice) {
                UsbMuxTask::handle(message, *this);
            } else {
                application(message);
            }
        }
    }

    // The echo application: opens each of its channels when asked, keeps
    // three buffers queued on each and sends every packet back from the
    // buffer it came in.
    void application(const HandheldMessage& m) {
        auto& arena = platform::DeviceArena::global();
        // Messages whose handle is neither of the two registered channels are dropped below.
        const std::uint32_t handle = m.subMessage;
        const auto channel = std::find(handles_.begin(), handles_.end(), handle);
        if (channel == handles_.end()) {
            return;
        }
        switch (m.event) {
        case usb_mux::USB_CHANNEL_OPEN_REQUEST:
            if (holdOpens) {
                heldOpens_.push_back(handle);
                ++held;
            } else {
                openChannel(handle);
            }
            break;
        case usb_mux::USB_CHANNEL_OPENED:
            ++opened;
            break;
        case usb_mux::USB_CHANNEL_RX:
            // The packet goes out from the buffer it arrived in: word4 is the buffer's arena
            // address, word3 the packet's length. The buffer is not queued for receiving again
            // until USB_CHANNEL_TX_DONE, or a new packet could overwrite one still being sent.
            check(usb_mux::usbSendPacket(handle, arena.toPointer(m.word4), m.word3), "send");
            break;
        case usb_mux::USB_CHANNEL_TX_DONE: {
            // The last echoed packet can finish sending after the host has
            // begun to close the channel: the buffer is then refused for the
            // channel's state, which is no problem of the echo.
            const std::uint32_t added = usb_mux::usbAddReceiveBuffer(handle, arena.toPointer(m.word4), kBufferSize);
            if (added != usb_mux::kWrongState) check(added, "add buffer again");
            break;
        }
        case usb_mux::USB_CHANNEL_CLOSED:
            ++closed;
            break;
        default:
            break;
        }
    }

    // The handle must be one of handles_, which application() has checked for both callers; its
    // position picks the row of buffers_. The channel is opened before the buffers are added,
    // because a buffer is refused when the channel's state does not allow it. This also refills a
    // channel that is opened again after a close.
    void openChannel(std::uint32_t handle) {
        const auto channel = std::find(handles_.begin(), handles_.end(), handle);
        check(usb_mux::usbOpenChannel(handle), "open");
        for (std::uint8_t* buffer : buffers_[static_cast<std::size_t>(channel - handles_.begin())]) {
            check(usb_mux::usbAddReceiveBuffer(handle, buffer, kBufferSize), "add buffer");
        }
    }

    void problem(const std::string& text) {
        std::lock_guard<std::mutex> lock(problemMutex_);
        problems_.push_back(text);
    }
    void check(std::uint32_t result, const char* what) {
        if (result != 0) {
            problem(std::string(what) + " gave " + std::to_string(result));
        }
    }

    std::mutex problemMutex_;
    std::vector<std::string> problems_;
    std::unique_ptr<UsbDevice> device_;
    // Shares its index with kChannelNames and buffers_. Only the kernel thread uses it, so it has
    // no lock.
    std::array<std::uint32_t, 2> handles_{};
    std::array<std::array<std::uint8_t*, 3>, 2> buffers_{};
    // Guards queue_ and stopping_.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HandheldMessage> queue_;
    std::vector<std::uint32_t> heldOpens_; // the device thread's own
    bool stopping_ = false;
    std::thread thread_;
};

// A client channel's notices: packets read as they come, the challenge
// answered with the digest of a password hash (or not at all).
class EchoClient : public platform::ChannelEvents {
public:
    std::shared_ptr<platform::DeviceChannel> channel;
    // Holds the hash of a password, not its text. Left empty, the client refuses to answer a
    // challenge.
    std::optional<std::array<std::uint8_t, 20>> password;
    std::atomic<int> challenges{0};
    std::atomic<bool> closed{false};

    // Copies the channel pointer under the lock and reads outside it, so a slow read does not
    // block received() or setChannel(), and the copy keeps the channel alive meanwhile. The 4096
    // bytes are more than the longest echoed packet of 2044. A failed read stores nothing.
    DeviceStatus packetAvailable() override {
        std::uint8_t buffer[4096];
        std::uint32_t count = 0;
        std::shared_ptr<platform::DeviceChannel> current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current = channel;
        }
        if (current == nullptr) {
            // A notice can come before open() has stored the channel.
            return DeviceStatus{DeviceStatus::kFail, "not open yet"};
        }
        DeviceStatus status = current->readPacket(buffer, sizeof buffer, count);
        if (!status.failed()) {
            std::lock_guard<std::mutex> lock(mutex_);
            packets_.emplace_back(buffer, buffer + count);
        }
        return status;
    }
    // Hashes 24 bytes, the 4 of the challenge followed by the 20 of the password hash, straight
    // into `answer`. The call is counted before the password is looked at, so a client without one
    // still shows one challenge.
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
    // Returns a copy, so the caller can compare the packets without the lock while more arrive.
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

} // namespace tarnel::usb_chain
