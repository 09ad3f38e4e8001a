// DeviceManager: the client side of the desktop device manager, the service
// that knows the handhelds attached to the PC over USB and opens named
// channels on them.
//
// The service is a local socket service of our own (it comes with the USB
// subsystems); this unit is the interface its clients use. A client
// connects (connectDeviceManager), lists the handhelds attached now,
// registers for arrival and removal notices, and opens a channel by name on
// one handheld, giving a sink for the channel's notices; a packet notice is
// followed by a read of exactly one packet. Notices arrive on the service's
// notification threads, possibly at the same time as each other and as the
// client's own calls.
//
// Objects are shared: a handheld or channel stays valid while anyone holds
// it. Every call answers a DeviceStatus: 0 for success, a negative code
// (the values below) with a text for a failure.
//
// A call waits for the service's answer at most the answer limit given at
// connection. A service that does not answer in time is taken for gone:
// the call fails with kAbort, the connection is dropped (a late answer
// could no longer be told from the next one), its open channels get their
// closed notice, and every later call fails the same way.
//
// The service is DevMgrService, reached over its socket <base>/devmgr
// (RuntimeDir); a client's notices run on a notification thread of its own,
// one at a time, and may call back into the client. Connecting finds no
// service while none runs: connectDeviceManager then answers null and the
// client stays inert. Tests put a fake in its place
// (setDeviceManagerConnector).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::platform {

struct DeviceStatus {
    static constexpr std::int32_t kOk = 0;
    static constexpr std::int32_t kAbort = static_cast<std::int32_t>(0x80004004u);
    static constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
    static constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0x80004003u);

    std::int32_t code = kOk;
    // What went wrong, for the log; may be empty.
    std::string text;

    bool failed() const { return code < 0; }
    static DeviceStatus ok() { return DeviceStatus{}; }
};

// What a channel tells its opener.
class ChannelEvents {
public:
    virtual ~ChannelEvents() = default;
    // One packet can be read.
    virtual DeviceStatus packetAvailable() = 0;
    // The handheld asks for its password (`challenge`); an answer of 20
    // bytes goes to `answer` when the opener gives one.
    virtual DeviceStatus passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) = 0;
    virtual DeviceStatus channelClosed() = 0;
};

class DeviceChannel {
public:
    virtual ~DeviceChannel() = default;
    // Reads one packet into `buffer` (at most `capacity` bytes) and stores
    // its length in `count`.
    virtual DeviceStatus readPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count) = 0;
    // Writes one packet; waits until the handheld has room for it. A packet
    // longer than the channel takes is refused.
    virtual DeviceStatus writePacket(const std::uint8_t* data, std::uint32_t length) {
        (void)data;
        (void)length;
        return DeviceStatus{DeviceStatus::kFail, "writing is not supported"};
    }
    // Closes the channel; the channel's events get nothing more.
    virtual DeviceStatus close() { return DeviceStatus::ok(); }
};

class AttachedDevice {
public:
    virtual ~AttachedDevice() = default;
    // The handheld's properties as name and value pairs ("ZPPIN": the PIN
    // in decimal).
    virtual DeviceStatus properties(std::vector<std::pair<std::string, std::string>>& out) = 0;
    // Opens the channel `name`; `channel` stays null when the handheld does
    // not grant it.
    virtual DeviceStatus openChannel(const std::string& name, ChannelEvents& events,
                                     std::shared_ptr<DeviceChannel>& channel) = 0;
    // Whether `other` denotes the same handheld.
    virtual bool sameDevice(const AttachedDevice& other) const = 0;
    // Resets the handheld; answers once it has acknowledged. Its channels
    // close and it goes away.
    virtual DeviceStatus reset() { return DeviceStatus{DeviceStatus::kFail, "resetting is not supported"}; }
};

// What the device manager tells a registered client.
class DeviceManagerEvents {
public:
    virtual ~DeviceManagerEvents() = default;
    virtual DeviceStatus deviceAttached(std::shared_ptr<AttachedDevice> device) = 0;
    virtual DeviceStatus deviceRemoved(std::shared_ptr<AttachedDevice> device) = 0;
};

class DeviceManager {
public:
    virtual ~DeviceManager() = default;
    // The handhelds attached now, in the manager's order.
    virtual DeviceStatus attachedDevices(std::vector<std::shared_ptr<AttachedDevice>>& out) = 0;
    // Sends arrival and removal notices to `events` until unregistered;
    // `cookie` names the registration.
    virtual DeviceStatus registerEvents(DeviceManagerEvents& events, std::uint32_t& cookie) = 0;
    virtual DeviceStatus unregisterEvents(std::uint32_t cookie) = 0;
};

// How long a call waits for the service's answer unless told otherwise:
// generous, since a loaded machine may be slow to answer.
inline constexpr std::chrono::milliseconds kDeviceManagerAnswerLimit{20000};

// The device manager of this user's session, or null when no service
// answers. Its calls wait at most `answerLimit` for an answer.
std::shared_ptr<DeviceManager> connectDeviceManager(
    std::chrono::milliseconds answerLimit = kDeviceManagerAnswerLimit);

// Makes `connector` answer connectDeviceManager (an empty function restores
// the service's own). For tests.
void setDeviceManagerConnector(std::function<std::shared_ptr<DeviceManager>()> connector);

} // namespace tarnel::platform
