// A fake desktop device manager for the tests of its clients: handhelds are
// attached and removed by the test, each grants or refuses channels, and a
// packet put on an open channel is announced to the channel's opener on a
// thread of its own (as the service's notification threads do), which the
// test waits for. Calls of the client are recorded in order. A handheld may
// have a PIN, ask password challenges while a channel opens, close its
// channel, and fail any call with a status the test sets.
#pragma once

#include "platform/DeviceManager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::platform::test {

class FakeChannel : public DeviceChannel {
public:
    DeviceStatus readPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (readStatus.failed()) {
            return readStatus;
        }
        if (packets_.empty()) {
            return DeviceStatus{DeviceStatus::kFail, "nothing to read"};
        }
        std::vector<std::uint8_t> packet = packets_.front();
        packets_.erase(packets_.begin());
        count = static_cast<std::uint32_t>(std::min<std::size_t>(packet.size(), capacity));
        std::copy(packet.begin(), packet.begin() + count, buffer);
        return DeviceStatus::ok();
    }
    DeviceStatus writePacket(const std::uint8_t* data, std::uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writeStatus.failed()) {
            return writeStatus;
        }
        written_.emplace_back(data, data + length);
        return DeviceStatus::ok();
    }
    DeviceStatus close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        return DeviceStatus::ok();
    }
    void push(std::vector<std::uint8_t> packet) {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(std::move(packet));
    }
    std::vector<std::vector<std::uint8_t>> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    bool closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // What reads and writes answer instead of doing their work.
    DeviceStatus readStatus;
    DeviceStatus writeStatus;

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::vector<std::vector<std::uint8_t>> written_;
    bool closed_ = false;
};

class FakeDevice : public AttachedDevice {
public:
    explicit FakeDevice(std::string name, bool grants = true) : name(std::move(name)), grants(grants) {}

    DeviceStatus properties(std::vector<std::pair<std::string, std::string>>& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++propertyReads_;
        if (propertiesStatus.failed()) {
            return propertiesStatus;
        }
        out = {{"name", name}};
        if (pin) {
            out.emplace_back("ZPPIN", *pin);
        }
        return DeviceStatus::ok();
    }
    // Asks each of `challenges` in turn (on a thread of its own) before it
    // grants the channel; a failed challenge fails the open.
    DeviceStatus openChannel(const std::string& channelName, ChannelEvents& sink,
                             std::shared_ptr<DeviceChannel>& channel) override {
        std::vector<std::uint32_t> asked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened.push_back(channelName);
            if (openStatus.failed()) {
                return openStatus;
            }
            asked = challenges;
        }
        for (std::uint32_t value : asked) {
            if (ask(sink, value).failed()) {
                return DeviceStatus{DeviceStatus::kFail, "the password challenge failed"};
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!grants) {
            return DeviceStatus::ok();
        }
        auto made = std::make_shared<FakeChannel>();
        channel_ = made;
        events_ = &sink;
        channel = made;
        return DeviceStatus::ok();
    }
    // Asks one more challenge of the open channel's opener.
    DeviceStatus challenge(std::uint32_t value) {
        ChannelEvents* events = openEvents();
        return events != nullptr ? ask(*events, value) : noChannel();
    }
    // Closes the open channel from the handheld's side.
    DeviceStatus closeChannel() {
        ChannelEvents* events = openEvents();
        return events != nullptr ? fromOwnThread([events] { return events->channelClosed(); }) : noChannel();
    }
    bool sameDevice(const AttachedDevice& other) const override {
        auto* fake = dynamic_cast<const FakeDevice*>(&other);
        return fake != nullptr && fake->name == name;
    }

    // Puts a packet on the open channel and announces it from a thread of
    // its own; answers the opener's status (kFail without a channel).
    DeviceStatus send(std::vector<std::uint8_t> packet) {
        ChannelEvents* events = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto channel = channel_.lock(); channel != nullptr && !channel->closed()) {
                channel->push(std::move(packet));
                events = events_;
            }
        }
        return events != nullptr ? fromOwnThread([events] { return events->packetAvailable(); }) : noChannel();
    }
    // The opener still holds the channel.
    bool channelHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !channel_.expired();
    }
    std::vector<std::string> openedChannels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened;
    }
    // The channel granted last, while its opener holds it.
    std::shared_ptr<FakeChannel> channel() {
        std::lock_guard<std::mutex> lock(mutex_);
        return channel_.lock();
    }
    int propertyReads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return propertyReads_;
    }
    // The answers to the challenges asked, in order: nullopt for a failed
    // challenge.
    std::vector<std::optional<std::array<std::uint8_t, 20>>> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

    const std::string name;
    const bool grants;
    // Set before the test starts the client.
    std::optional<std::string> pin; // the "ZPPIN" property
    std::vector<std::uint32_t> challenges;
    DeviceStatus propertiesStatus;
    DeviceStatus openStatus;

private:
    ChannelEvents* openEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto channel = channel_.lock();
        return channel != nullptr && !channel->closed() ? events_ : nullptr;
    }
    static DeviceStatus noChannel() { return DeviceStatus{DeviceStatus::kFail, "no channel"}; }
    // Gives a notice from a thread of its own, as the service does.
    static DeviceStatus fromOwnThread(const std::function<DeviceStatus()>& notice) {
        DeviceStatus status;
        std::thread notifier([&] { status = notice(); });
        notifier.join();
        return status;
    }
    DeviceStatus ask(ChannelEvents& events, std::uint32_t value) {
        std::array<std::uint8_t, 20> answer{};
        DeviceStatus status = fromOwnThread([&] { return events.passwordChallenge(value, answer.data()); });
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(status.failed() ? std::nullopt : std::optional(answer));
        return status;
    }

    std::mutex mutex_;
    std::weak_ptr<FakeChannel> channel_;
    ChannelEvents* events_ = nullptr;
    std::vector<std::string> opened;
    int propertyReads_ = 0;
    std::vector<std::optional<std::array<std::uint8_t, 20>>> answers_;
};

class FakeDeviceManager : public DeviceManager {
public:
    DeviceStatus attachedDevices(std::vector<std::shared_ptr<AttachedDevice>>& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        note("list");
        out.assign(devices_.begin(), devices_.end());
        return listStatus;
    }
    DeviceStatus registerEvents(DeviceManagerEvents& sink, std::uint32_t& cookie) override {
        std::lock_guard<std::mutex> lock(mutex_);
        note("register");
        events_ = &sink;
        cookie = 77;
        return DeviceStatus::ok();
    }
    DeviceStatus unregisterEvents(std::uint32_t cookie) override {
        std::lock_guard<std::mutex> lock(mutex_);
        note("unregister " + std::to_string(cookie));
        events_ = nullptr;
        return DeviceStatus::ok();
    }

    // Attaches a handheld, announcing it to a registered client.
    void attach(const std::shared_ptr<FakeDevice>& device) {
        DeviceManagerEvents* events = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            devices_.push_back(device);
            events = events_;
        }
        if (events != nullptr) {
            std::thread notifier([&] { events->deviceAttached(device); });
            notifier.join();
        }
    }
    void remove(const std::shared_ptr<FakeDevice>& device) {
        DeviceManagerEvents* events = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::erase(devices_, device);
            events = events_;
        }
        if (events != nullptr) {
            std::thread notifier([&] { events->deviceRemoved(device); });
            notifier.join();
        }
    }
    bool registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_ != nullptr;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    DeviceStatus listStatus;

private:
    void note(const std::string& call) { calls_.push_back(call); }

    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeDevice>> devices_;
    DeviceManagerEvents* events_ = nullptr;
    std::vector<std::string> calls_;
};

} // namespace tarnel::platform::test
