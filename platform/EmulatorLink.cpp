/*
 * Carries calls and their results over one socket shared by two sides. A caller's thread sends a
 * frame and sleeps in call() until the receive thread stores a result or marks the link lost; the
 * same receive thread turns the service's requests into EmulatorLinkEvents calls and sends the
 * answers. A handler running on it must therefore not make a call that waits for a result, since
 * no thread would be left to deliver it. open() uses an installed connector if there is one,
 * otherwise a SocketLink.
 */
#include "EmulatorLink.h"

#include "DevMgrFrames.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnel::platform {

namespace {

std::mutex& connectorMutex() {
    static std::mutex mutex;
    return mutex;
}

EmulatorLink::Connector& installedConnector() {
    static EmulatorLink::Connector connector;
    return connector;
}

class SocketLink final : public EmulatorLink {
public:
    SocketLink(int fd, EmulatorLinkEvents& events) : fd_(fd), events_(events) {
        // Started in the body, not the initializer list: receive() uses the mutexes and the
        // condition variable, which are declared after receiver_ and so are constructed later than
        // it.
        receiver_ = std::thread([this] { receive(); });
    }
    // The shutdown wakes the receive thread so that join can return; the descriptor is closed only
    // after that, so its number cannot be reused while the thread still works with it. receive()
    // calls linkLost() on its way out, so the events object must outlive the link.
    ~SocketLink() override {
        ::shutdown(fd_, SHUT_RDWR);
        if (receiver_.joinable()) {
            receiver_.join();
        }
        ::close(fd_);
    }

    std::int32_t connect() override { return call(devmgr::encodeFrame(devmgr::kConnect, nullptr, 0)); }
    std::int32_t disconnect() override { return call(devmgr::encodeFrame(devmgr::kDisconnect, nullptr, 0)); }
    std::int32_t writeDone(std::uint32_t length) override {
        return call(devmgr::encodeWordFrame(devmgr::kWriteDone, length));
    }
    std::int32_t readReady(const std::uint8_t* packet, std::uint32_t length) override {
        return call(devmgr::encodeFrame(devmgr::kReadReady, packet, length));
    }

    bool registerSelf() { return send(devmgr::encodeFrame(devmgr::kRegister, nullptr, 0)); }

private:
    bool send(const std::vector<std::uint8_t>& frame) {
        // Callers and the receive thread both send; the lock keeps their frames from mixing.
        std::lock_guard<std::mutex> lock(sendMutex_);
        return devmgr::sendAll(fd_, frame);
    }

    // One call at a time waits for its result.
    std::int32_t call(const std::vector<std::uint8_t>& frame) {
        std::lock_guard<std::mutex> serial(callMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lost_) {
                return kLinkLost;
            }
            // Drops an earlier result, which the wait below would otherwise take for the answer to
            // this frame. This comes before sending, because the answer may arrive as soon as the
            // frame is out.
            result_.reset();
        }
        if (!send(frame)) {
            return kLinkLost;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        resultReady_.wait(lock, [this] { return result_.has_value() || lost_; });
        return result_.has_value() ? *result_ : kLinkLost;
    }

    void receive() {
        devmgr::receiveFrames(fd_, [this](devmgr::Frame& frame) { return dispatch(frame); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lost_ = true;
        }
        resultReady_.notify_all();
        events_.linkLost();
    }

    bool dispatch(const devmgr::Frame& frame) {
        switch (frame.type) {
        case devmgr::kResult: {
            std::lock_guard<std::mutex> lock(mutex_);
            // A result frame without a word reads as kLinkLost: -1 goes through 0xFFFFFFFF and
            // back to -1.
            result_ = static_cast<std::int32_t>(frame.word().value_or(static_cast<std::uint32_t>(kLinkLost)));
            resultReady_.notify_all();
            return true;
        }
        case devmgr::kHostWrite: {
            auto length = static_cast<std::uint32_t>(std::min<std::size_t>(frame.payload.size(), devmgr::kMaxHostWrite));
            events_.hostWrite(frame.payload.data(), length);
            return true;
        }
        case devmgr::kHostRead:
            return send(devmgr::encodeWordFrame(devmgr::kReadAnswer, events_.hostRead(frame.word().value_or(0))));
        case devmgr::kGetAddress: {
            std::vector<std::uint8_t> address = events_.address(frame.word().value_or(0));
            return send(devmgr::encodeFrame(devmgr::kAddress, address.data(), static_cast<std::uint32_t>(address.size())));
        }
        case devmgr::kGetPower:
            return send(devmgr::encodeWordFrame(devmgr::kPower, events_.power()));
        case devmgr::kCancel:
            events_.cancel();
            return true;
        case devmgr::kLowBattery:
            events_.lowBattery();
            return true;
        default:
            return true;
        }
    }

    int fd_;
    EmulatorLinkEvents& events_;
    std::thread receiver_;
    std::mutex sendMutex_;
    std::mutex callMutex_;
    std::mutex mutex_;
    std::condition_variable resultReady_;
    std::optional<std::int32_t> result_;
    bool lost_ = false;
};

} // namespace

std::unique_ptr<EmulatorLink> EmulatorLink::open(EmulatorLinkEvents& events) {
    Connector connector;
    {
        std::lock_guard<std::mutex> lock(connectorMutex());
        // Copied under the lock and run outside it, so a connector may itself call setConnector
        // without deadlock.
        connector = installedConnector();
    }
    if (connector) {
        return connector(events);
    }
    int fd = devmgr::connectToService();
    if (fd < 0) {
        return nullptr;
    }
    auto link = std::make_unique<SocketLink>(fd, events);
    // On failure the link is destroyed here, so linkLost() reaches the events before null is
    // returned.
    if (!link->registerSelf()) {
        return nullptr;
    }
    return link;
}

void EmulatorLink::setConnector(Connector connector) {
    std::lock_guard<std::mutex> lock(connectorMutex());
    installedConnector() = std::move(connector);
}

} // namespace tarnel::platform
