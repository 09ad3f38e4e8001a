// ChannelEventSink: what one open channel tells the Java side. The device
// manager calls it as the channel's events (on its own threads); the natives
// wait on it for packets and for the channel's end, and the authentication
// thread waits on it for password challenges and gives their answers.
//
// Its signals:
//   packets   a count of announced packets (at most kMaxPackets); each wait
//             that sees one takes one, and one packet is read for it;
//   closed    set once the device manager reports the channel closed, and
//             never cleared;
//   challenge set when a password challenge arrives, cleared by the wait
//             that sees it;
//   answer    set by the authentication thread when it has answered the
//             challenge, cleared by the wait that sees it.
#pragma once

#include "platform/DeviceManager.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tarnel::usbjni {

class ChannelEventSink final : public platform::ChannelEvents {
public:
    static constexpr std::uint32_t kMaxPackets = 1024;
    using Answer = std::array<std::uint8_t, 20>;

    enum class Wake { kPacket, kClosed, kTimeout };

    // Waits for a packet or the channel's end, a packet first; a packet
    // seen is taken.
    Wake waitPacketOrClosed(std::chrono::milliseconds limit);
    // Waits for a challenge; its value, or nullopt after `limit`.
    std::optional<std::uint32_t> waitChallenge(std::chrono::milliseconds limit);
    // Answers the current challenge with `fresh`, or with the answer held
    // before (20 zero bytes at first) when `fresh` has no value.
    void answer(const std::optional<Answer>& fresh);
    // Gives no answer: the current challenge fails.
    void refuse();

    // The channel's events. A challenge waits for its answer as long as
    // waits().answer says.
    platform::DeviceStatus packetAvailable() override;
    platform::DeviceStatus passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) override;
    platform::DeviceStatus channelClosed() override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t packets_ = 0;
    bool closed_ = false;
    bool challenged_ = false;
    bool answered_ = false;
    bool answerFailed_ = false;
    std::uint32_t challenge_ = 0;
    Answer answer_{};
};

} // namespace tarnel::usbjni
