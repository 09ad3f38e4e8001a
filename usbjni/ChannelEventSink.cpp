/*
 * Passes a channel's packets, password challenges and end from the threads that report them to the
 * threads that wait. One mutex guards the shared flags, and each event or answer wakes all
 * waiters, which then test their own condition. passwordChallenge publishes its value and blocks;
 * waitChallenge hands that value to another thread, whose call to answer or refuse releases it.
 */
#include "ChannelEventSink.h"

#include "Waits.h"

#include <algorithm>

namespace tarnel::usbjni {

using platform::DeviceStatus;

ChannelEventSink::Wake ChannelEventSink::waitPacketOrClosed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return packets_ > 0 || closed_; });
    // With two packets counted and the channel closed, two calls return kPacket and the third
    // kClosed.
    if (packets_ > 0) {
        --packets_;
        return Wake::kPacket;
    }
    return closed_ ? Wake::kClosed : Wake::kTimeout;
}

std::optional<std::uint32_t> ChannelEventSink::waitChallenge(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return challenged_; })) {
        return std::nullopt;
    }
    challenged_ = false;
    return challenge_;
}

void ChannelEventSink::answer(const std::optional<Answer>& fresh) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fresh) {
            answer_ = *fresh;
        }
        answered_ = true;
    }
    changed_.notify_all();
}

void ChannelEventSink::refuse() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answerFailed_ = true;
        answered_ = true;
    }
    changed_.notify_all();
}

DeviceStatus ChannelEventSink::packetAvailable() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_ = std::min(packets_ + 1, kMaxPackets);
    }
    changed_.notify_all();
    return DeviceStatus::ok();
}

DeviceStatus ChannelEventSink::passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A refusal left from an earlier challenge must not fail this one.
    answerFailed_ = false;
    // An answer that came too late for an earlier challenge does not answer
    // this one.
    answered_ = false;
    challenge_ = challenge;
    challenged_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while it blocks, so waitChallenge and answer can take it.
    if (!changed_.wait_for(lock, waitOf(waits().answer), [this] { return answered_; })) {
        // Withdraws the challenge, so a later waitChallenge does not return one that nobody
        // awaits.
        challenged_ = false;
        std::fill_n(answer, answer_.size(), std::uint8_t{0});
        return DeviceStatus{DeviceStatus::kFail, "no answer to the password challenge"};
    }
    answered_ = false;
    if (answerFailed_) {
        return DeviceStatus{DeviceStatus::kFail, "the password challenge was refused"};
    }
    std::copy(answer_.begin(), answer_.end(), answer);
    return DeviceStatus::ok();
}

DeviceStatus ChannelEventSink::channelClosed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    return DeviceStatus::ok();
}

} // namespace tarnel::usbjni
