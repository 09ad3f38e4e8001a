// UsbPassthrough: a real handheld attached over USB as the simulated
// device's keyboard and trackwheel.
//
// start() runs the passthrough's own thread: it connects to the desktop
// device manager (platform/DeviceManager.h), registers for arrival and
// removal notices, opens the named channel on the first attached handheld
// that grants it, and then waits until the passthrough is destroyed.
// Without a device manager the thread ends at once, silently, and the
// passthrough stays inert. A handheld attached later is taken up while none
// is held; removing the held one drops its channel. A handheld that refuses
// the channel (a password challenge is always refused) is reported in a
// warning that goes on by default, handed to the UI thread without waiting,
// and the next handheld is tried.
//
// Every packet on the channel is one key: byte 0 the handheld's key code,
// byte 1 1 for a press and anything else for a release; later bytes are
// ignored and packets shorter than two bytes are dropped. Codes 1 and 2
// roll the trackwheel by +1 and -1; 3, 4 and 5 are the keys 259 (power),
// 262 (trackwheel press) and 257 (Alt); 17 to 20 the keys 263 to 266; 250
// the key 256; other codes below 128 are their character's key (letters in
// upper case), codes from 128 up key 0. The translated key goes to the
// owner's sink on the notification thread that delivered the packet, one
// packet at a time in the order the notices take the packet lock.
//
// Locks: the open lock (held while a channel opens) before the packet lock
// (the channel, the handheld and the translation of a packet).
#pragma once

#include "platform/DeviceManager.h"
#include "platform/HostThread.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarnel {

// One translated key packet: a roll of the trackwheel, or a key pressed or
// released.
struct KeyPacket {
    enum Kind { roll, keyDown, keyUp };

    Kind kind = keyUp;
    std::int32_t amount = 0;  // rolls
    std::uint32_t code = 0;   // keys

    bool operator==(const KeyPacket& other) const = default;
};

// The key of a packet's first two bytes.
KeyPacket translateKeyPacket(std::uint8_t key, std::uint8_t state);

class UsbPassthrough : public platform::DeviceManagerEvents, public platform::ChannelEvents {
public:
    static constexpr std::uint32_t kPacketCapacity = 16384;

    using KeySink = std::function<void(const KeyPacket&)>;

    explicit UsbPassthrough(KeySink sink);
    // Ends the thread (promptly: it only waits for this) and drops the
    // channel.
    ~UsbPassthrough() override;
    UsbPassthrough(const UsbPassthrough&) = delete;
    UsbPassthrough& operator=(const UsbPassthrough&) = delete;

    // Starts the thread for the channel `channelName`; false (nothing
    // started) without a name or when the thread cannot be made.
    bool start(const char* channelName);

    // Opens the channel on `device`; false when it is not granted.
    bool openChannelOn(const std::shared_ptr<platform::AttachedDevice>& device);
    void closeChannel();
    bool holdsChannel();

    // Device manager notices.
    platform::DeviceStatus deviceAttached(std::shared_ptr<platform::AttachedDevice> device) override;
    platform::DeviceStatus deviceRemoved(std::shared_ptr<platform::AttachedDevice> device) override;
    // Channel notices.
    platform::DeviceStatus packetAvailable() override;
    platform::DeviceStatus passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) override;
    platform::DeviceStatus channelClosed() override;

private:
    void run();
    void waitForExit();

    KeySink sink_;
    std::array<std::uint8_t, kPacketCapacity> packet_{};
    std::mutex packetMutex_;
    std::mutex openMutex_;
    std::mutex exitMutex_;
    std::condition_variable exitSignal_;
    bool exitRequested_ = false;
    std::string channelName_;
    std::shared_ptr<platform::DeviceManager> manager_;
    std::shared_ptr<platform::DeviceChannel> channel_;
    std::shared_ptr<platform::AttachedDevice> device_;
    std::uint32_t lastKey_ = 0;
    platform::HostThread thread_;
};

} // namespace tarnel
