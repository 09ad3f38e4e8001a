/*
 * Gives clients the attached devices and their channels over one socket shared by many callers. A
 * request is sent on the caller's thread, which then waits; the receive thread sorts incoming
 * frames into answers, which wake that caller, and notices, which the notification thread delivers
 * to the client's handlers. Handlers run with mutex_ released, so they may call back in. Devices
 * and channels keep the manager alive. A lost link stays lost: waiting and later calls fail, and
 * channels still open are told they closed.
 */
#include "DeviceManager.h"

#include "DevMgrFrames.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnel::platform {

namespace {

using namespace devmgr;

std::mutex& connectorMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::shared_ptr<DeviceManager>()>& installedConnector() {
    static std::function<std::shared_ptr<DeviceManager>()> connector;
    return connector;
}

// Negative codes pass through as they are; a positive one is replaced by kFail.
DeviceStatus statusOf(std::int32_t code, const char* what) {
    if (code == devmgr::kOk) {
        return DeviceStatus::ok();
    }
    return DeviceStatus{code < 0 ? code : DeviceStatus::kFail, what};
}

const DeviceStatus kLost{DeviceStatus::kAbort, "the device manager went away"};
const DeviceStatus kSilent{DeviceStatus::kAbort, "the device manager did not answer in time"};

// Set on the notification thread when the manager ended inside a notice, so
// that the thread touches nothing of it afterwards.
thread_local bool t_managerGone = false;

class SocketManager;

// The destructor closes the channel, so dropping the last reference makes a blocking call to the
// service, unless close() ran before.
class SocketChannel final : public DeviceChannel {
public:
    SocketChannel(std::shared_ptr<SocketManager> manager, std::uint32_t id) : manager_(std::move(manager)), id_(id) {}
    ~SocketChannel() override { close(); }
    DeviceStatus readPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) override;
    DeviceStatus writePacket(const std::uint8_t* data, std::uint32_t length) override;
    DeviceStatus close() override;

private:
    std::shared_ptr<SocketManager> manager_;
    std::uint32_t id_;
    // One close request is sent however often close() runs; later callers get the stored result,
    // and a concurrent one waits for it.
    std::once_flag closed_;
    DeviceStatus closeStatus_;
};

class SocketDevice final : public AttachedDevice {
public:
    SocketDevice(std::shared_ptr<SocketManager> manager, std::uint32_t id, std::uint32_t pin)
        : manager_(std::move(manager)), id_(id), pin_(pin) {}
    DeviceStatus properties(std::vector<std::pair<std::string, std::string>>& out) override {
        out = {{"ZPPIN", std::to_string(pin_)}};
        return DeviceStatus::ok();
    }
    DeviceStatus openChannel(const std::string& name, ChannelEvents& events,
                             std::shared_ptr<DeviceChannel>& channel) override;
    // Each listing and each notice makes a new object, so identity is the service's id and not the
    // pointer. The manager is not compared.
    bool sameDevice(const AttachedDevice& other) const override {
        const auto* device = dynamic_cast<const SocketDevice*>(&other);
        return device != nullptr && device->id_ == id_;
    }
    DeviceStatus reset() override;
    std::uint32_t id() const { return id_; }

private:
    std::shared_ptr<SocketManager> manager_;
    std::uint32_t id_;
    std::uint32_t pin_;
};

class SocketManager final : public DeviceManager, public std::enable_shared_from_this<SocketManager> {
public:
    SocketManager(int fd, std::chrono::milliseconds answerLimit) : fd_(fd), answerLimit_(answerLimit) {}
    ~SocketManager() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        noticeReady_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown ends the receive thread's blocking read; the thread uses the members, so it
        // must finish before they go.
        if (receiver_.joinable()) {
            receiver_.join();
        }
        // The last holder may let go inside a notice.
        if (notifier_.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, so it is detached, and the flag makes notify() return
            // before it reads a freed member.
            t_managerGone = true;
            notifier_.detach();
        } else if (notifier_.joinable()) {
            notifier_.join();
        }
        ::close(fd_);
    }

    // Runs after construction because notify() uses weak_from_this(), which needs an owning
    // shared_ptr. The hello goes out before either thread exists, so it is the first frame sent on
    // the link.
    void start() {
        send(encodeFrame(kHello, nullptr, 0));
        receiver_ = std::thread([this] { receive(); });
        notifier_ = std::thread([this] { notify(); });
    }

    DeviceStatus attachedDevices(std::vector<std::shared_ptr<AttachedDevice>>& out) override {
        std::optional<Frame> answer = call(encodeFrame(kList, nullptr, 0), kDevices);
        if (!answer) {
            return lostStatus();
        }
        out.clear();
        // Each record is two words, id then PIN. A trailing part is ignored: 20 bytes give devices
        // at offsets 0 and 8, and offset 16 stops the loop as 24 exceeds 20.
        for (std::size_t offset = 0; offset + 8 <= answer->payload.size(); offset += 8) {
            out.push_back(std::make_shared<SocketDevice>(shared_from_this(), *wordAt(answer->payload, offset),
                                                         *wordAt(answer->payload, offset + 4)));
        }
        return DeviceStatus::ok();
    }

    DeviceStatus registerEvents(DeviceManagerEvents& events, std::uint32_t& cookie) override {
        std::lock_guard<std::mutex> lock(mutex_);
        cookie = nextCookie_++;
        registrations_[cookie] = &events;
        return DeviceStatus::ok();
    }

    DeviceStatus unregisterEvents(std::uint32_t cookie) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return registrations_.erase(cookie) == 1 ? DeviceStatus::ok()
                                                   : DeviceStatus{DeviceStatus::kFail, "no such registration"};
    }

    // Opens run one after another, because a challenge finds its client through the single
    // opening_ slot. mutex_ is let go before call(), which locks it itself.
    DeviceStatus open(std::uint32_t device, const std::string& name, ChannelEvents& events,
                      std::shared_ptr<DeviceChannel>& channel) {
        std::lock_guard<std::mutex> serial(openMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opening_ = &events;
        }
        std::optional<Frame> answer = call(
            encodeFrame(kOpen, words({device}, reinterpret_cast<const std::uint8_t*>(name.data()), name.size())),
            kOpened);
        std::lock_guard<std::mutex> lock(mutex_);
        opening_ = nullptr;
        if (!answer) {
            // Read directly, since lostStatus() would lock mutex_ a second time on this thread.
            return silent_ ? kSilent : kLost;
        }
        auto code = static_cast<std::int32_t>(wordAt(answer->payload, 0).value_or(kFailed));
        if (code != devmgr::kOk) {
            return statusOf(code, "the handheld did not grant the channel");
        }
        std::uint32_t id = wordAt(answer->payload, 4).value_or(0);
        channels_[id] = &events;
        channel = std::make_shared<SocketChannel>(shared_from_this(), id);
        return DeviceStatus::ok();
    }

    // The answer is a status word followed by the packet, and only the part that fits is copied. A
    // 104-byte payload holds 100 packet bytes; with capacity 64, count is 64 and the other 36 are
    // dropped.
    DeviceStatus read(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) {
        std::optional<Frame> answer = call(encodeFrame(kRead, words({id})), kPacket);
        if (!answer) {
            return lostStatus();
        }
        auto code = static_cast<std::int32_t>(wordAt(answer->payload, 0).value_or(kFailed));
        if (code != devmgr::kOk) {
            return statusOf(code, "no packet to read");
        }
        count = static_cast<std::uint32_t>(std::min<std::size_t>(answer->payload.size() - 4, capacity));
        if (count > 0) {
            std::memcpy(buffer, answer->payload.data() + 4, count);
        }
        return DeviceStatus::ok();
    }

    // Shares the status answer type with reset() and close(), so these three wait for each other,
    // on whatever channel.
    DeviceStatus write(std::uint32_t id, const std::uint8_t* data, std::uint32_t length) {
        std::optional<Frame> answer = call(encodeFrame(kWrite, words({id}, data, length)), kStatus);
        return answer ? statusOf(static_cast<std::int32_t>(wordAt(answer->payload, 0).value_or(kFailed)),
                                 "the packet was refused")
                      : lostStatus();
    }

    DeviceStatus reset(std::uint32_t device) {
        std::optional<Frame> answer = call(encodeFrame(kReset, words({device})), kStatus);
        return answer ? statusOf(static_cast<std::int32_t>(wordAt(answer->payload, 0).value_or(kFailed)),
                                 "the handheld was not reset")
                      : lostStatus();
    }

    DeviceStatus close(std::uint32_t id) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Removed before the request, so that notices handled after this find no handler and
            // are dropped.
            channels_.erase(id);
        }
        std::optional<Frame> answer = call(encodeFrame(kClose, words({id})), kStatus);
        return answer ? DeviceStatus::ok() : lostStatus();
    }

private:
    // A send that the service does not take in time fails (SO_SNDTIMEO);
    // the call then waits for its answer no longer than the limit.
    void send(const std::vector<std::uint8_t>& frame) {
        // Callers with different answer types and the notification thread may send at the same
        // time; the lock keeps their frames from mixing.
        std::lock_guard<std::mutex> lock(sendMutex_);
        sendAll(fd_, frame);
    }

    // Why the calls fail once the link is down.
    DeviceStatus lostStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        return silent_ ? kSilent : kLost;
    }

    // One call of each answer type at a time; nullopt when the link broke
    // or the service let the answer limit pass, which drops the link.
    std::optional<Frame> call(const std::vector<std::uint8_t>& request, std::uint8_t answerType) {
        // Answers are matched by type alone, so the lock spans both the send and the wait;
        // otherwise two callers could take each other's answer.
        std::lock_guard<std::mutex> serial(
            callMutexes_[answerType == kDevices ? 0 : answerType == kOpened ? 1 : answerType == kPacket ? 2 : 3]);
        send(request);
        std::unique_lock<std::mutex> lock(mutex_);
        // The limit runs while the service is silent: the time the client
        // takes over a password challenge of an open does not count.
        auto deadline = std::chrono::steady_clock::now() + answerLimit_;
        std::uint64_t seen = challengesAnswered_;
        // Take a limit of 5 s and a challenge that comes at 1 s and is answered at 7 s: the wait
        // ends at 5 s and moves to 10 s, finds the count changed and moves to 15 s, then gives up.
        while (!answerReady_.wait_until(lock, deadline, [&] { return lost_ || !answers_[answerType].empty(); })) {
            if (answeringChallenge_ || challengesAnswered_ != seen) {
                seen = challengesAnswered_;
                deadline = std::chrono::steady_clock::now() + answerLimit_;
                continue;
            }
            // A late answer would be taken by the next call of its type, so the link is dropped
            // instead of kept. Setting lost_ also makes the loop's next test succeed, which ends
            // it.
            silent_ = true;
            lost_ = true;
            answerReady_.notify_all();
            noticeReady_.notify_all();
            // Ends the receive thread; nothing more is read from the link.
            ::shutdown(fd_, SHUT_RDWR);
        }
        if (lost_ || answers_[answerType].empty()) {
            return std::nullopt;
        }
        Frame frame = std::move(answers_[answerType].front());
        answers_[answerType].pop_front();
        return frame;
    }

    void receive() {
        receiveFrames(fd_, [this](Frame& frame) {
            std::lock_guard<std::mutex> lock(mutex_);
            // These four types answer a call; everything else is a notice. Queuing notices keeps
            // this thread reading, so a handler that makes a call still gets its answer.
            if (frame.type == kDevices || frame.type == kOpened || frame.type == kPacket || frame.type == kStatus) {
                answers_[frame.type].push_back(std::move(frame));
                answerReady_.notify_all();
            } else {
                notices_.push_back(std::move(frame));
                noticeReady_.notify_all();
            }
            return true;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
        answerReady_.notify_all();
        noticeReady_.notify_all();
    }

    // Runs the notices one at a time, off the receive thread, so that they
    // may call back into the client.
    void notify() {
        for (;;) {
            // Tested before the mutex is touched, as the previous round's handler may have
            // destroyed the manager.
            if (t_managerGone) {
                return;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            noticeReady_.wait(lock, [this] { return stopping_ || lost_ || !notices_.empty(); });
            if (stopping_) {
                return;
            }
            // Queued notices are delivered before the loss is told. The first empty round reports
            // the loss, the second returns.
            if (notices_.empty()) {
                if (lost_ && !lostNoticed_) {
                    lostNoticed_ = true;
                    // Taking the whole map under the lock lets a handler call close() without
                    // disturbing the loop.
                    auto channels = std::exchange(channels_, {});
                    lock.unlock();
                    for (auto& [id, events] : channels) {
                        events->channelClosed();
                    }
                    continue;
                }
                return;
            }
            Frame frame = std::move(notices_.front());
            notices_.pop_front();
            std::uint32_t first = wordAt(frame.payload, 0).value_or(0);
            switch (frame.type) {
            case kArrived:
            case kRemoved: {
                // A copy, so that a handler may register or unregister while the loop runs.
                auto registrations = registrations_;
                lock.unlock();
                // A null result means the destructor has begun and will join this thread.
                // Otherwise device takes over this reference, and releasing it at the end of this
                // block may run the destructor right here.
                std::shared_ptr<SocketManager> self = weak_from_this().lock();
                if (self == nullptr) {
                    return; // going away
                }
                auto device = std::make_shared<SocketDevice>(std::move(self), first,
                                                             wordAt(frame.payload, 4).value_or(0));
                for (auto& [cookie, events] : registrations) {
                    if (frame.type == kArrived) {
                        events->deviceAttached(device);
                    } else {
                        events->deviceRemoved(device);
                    }
                }
                break;
            }
            case kChallenge: {
                ChannelEvents* events = opening_;
                // Set under the lock together with the read of opening_; while it is true, call()
                // keeps extending its deadline.
                answeringChallenge_ = true;
                lock.unlock();
                std::uint8_t answer[20] = {};
                bool answered = events != nullptr &&
                                !events->passwordChallenge(wordAt(frame.payload, 4).value_or(0), answer).failed();
                // The first word goes back to the service as received. An answer carries all 20
                // bytes, or none when the client refused or no open is under way.
                send(encodeFrame(kAnswer, words({first}, answer, answered ? sizeof answer : 0)));
                lock.lock();
                answeringChallenge_ = false;
                ++challengesAnswered_;
                break;
            }
            case kPacketAvailable:
            case kClosed: {
                auto found = channels_.find(first);
                if (found == channels_.end()) {
                    break;
                }
                ChannelEvents* events = found->second;
                if (frame.type == kClosed) {
                    // Erased before the handler runs, so a later loss of the link does not report
                    // the same channel closed again.
                    channels_.erase(found);
                }
                lock.unlock();
                if (frame.type == kClosed) {
                    events->channelClosed();
                } else {
                    events->packetAvailable();
                }
                break;
            }
            default:
                break;
            }
        }
    }

    int fd_;
    const std::chrono::milliseconds answerLimit_;
    std::thread receiver_;
    std::thread notifier_;
    std::mutex sendMutex_;
    std::mutex openMutex_;
    // One per answer type: devices, opened, packet, status.
    std::mutex callMutexes_[4];
    std::mutex mutex_; // everything below
    std::condition_variable answerReady_;
    std::condition_variable noticeReady_;
    std::map<std::uint8_t, std::deque<Frame>> answers_;
    std::deque<Frame> notices_;
    std::map<std::uint32_t, DeviceManagerEvents*> registrations_;
    std::map<std::uint32_t, ChannelEvents*> channels_;
    ChannelEvents* opening_ = nullptr;
    std::uint32_t nextCookie_ = 1;
    bool lost_ = false;
    bool silent_ = false; // the link was dropped for want of an answer
    // A password challenge is with the client, and how many it answered.
    bool answeringChallenge_ = false;
    std::uint64_t challengesAnswered_ = 0;
    bool lostNoticed_ = false;
    bool stopping_ = false;
};

DeviceStatus SocketDevice::openChannel(const std::string& name, ChannelEvents& events,
                                       std::shared_ptr<DeviceChannel>& channel) {
    return manager_->open(id_, name, events, channel);
}

DeviceStatus SocketDevice::reset() {
    return manager_->reset(id_);
}

DeviceStatus SocketChannel::readPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) {
    return manager_->read(id_, buffer, capacity, count);
}

DeviceStatus SocketChannel::writePacket(const std::uint8_t* data, std::uint32_t length) {
    return manager_->write(id_, data, length);
}

DeviceStatus SocketChannel::close() {
    std::call_once(closed_, [this] { closeStatus_ = manager_->close(id_); });
    return closeStatus_;
}

std::shared_ptr<DeviceManager> connectService(std::chrono::milliseconds answerLimit) {
    int fd = connectToService();
    if (fd < 0) {
        return nullptr;
    }
    timeval sendLimit{};
    // Milliseconds are split for timeval: 1500 becomes 1 s and 500000 microseconds. A zero limit
    // would mean no send timeout at all.
    sendLimit.tv_sec = static_cast<time_t>(answerLimit.count() / 1000);
    sendLimit.tv_usec = static_cast<suseconds_t>(answerLimit.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    auto manager = std::make_shared<SocketManager>(fd, answerLimit);
    manager->start();
    return manager;
}

} // namespace

std::shared_ptr<DeviceManager> connectDeviceManager(std::chrono::milliseconds answerLimit) {
    std::function<std::shared_ptr<DeviceManager>()> connector;
    {
        std::lock_guard<std::mutex> lock(connectorMutex());
        // Copied so that it runs without the lock; a connector may then install another one. An
        // installed connector does not receive answerLimit.
        connector = installedConnector();
    }
    if (connector) {
        return connector();
    }
    return connectService(answerLimit);
}

// An empty function takes an installed connector away, and connections go to the service again.
void setDeviceManagerConnector(std::function<std::shared_ptr<DeviceManager>()> connector) {
    std::lock_guard<std::mutex> lock(connectorMutex());
    installedConnector() = std::move(connector);
}

} // namespace tarnel::platform
