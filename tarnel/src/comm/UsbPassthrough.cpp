/*
 * Turns key packets from an attached USB handheld into KeyPacket values for a sink. A thread of
 * its own connects to the device manager, registers for its events, tries the devices already
 * attached until one yields a channel, and then sleeps until destruction. Later attachments,
 * removals and packets arrive as callbacks, which open or drop the channel and feed
 * translateKeyPacket. channel_ and device_ are set and cleared together under packetMutex_.
 */
#include "comm/UsbPassthrough.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include <exception>
#include <vector>

namespace tarnel {

namespace {

const char* const kSource = "src/comm/UsbPassthrough";

using platform::AttachedDevice;
using platform::DeviceStatus;

// A failed call of the thread, logged before it ends.
struct ThreadFailure {
    DeviceStatus status;
};

// Throws so that a failing step leaves the sequence at once; run and deviceAttached catch it, so a
// callback reports it as a plain status.
void check(const DeviceStatus& status) {
    if (status.failed()) {
        throw ThreadFailure{status};
    }
}

} // namespace

// Rolls ignore the state and return at once. For other keys a state of 1 means down and anything
// else up.
KeyPacket translateKeyPacket(std::uint8_t key, std::uint8_t state) {
    KeyPacket packet;
    switch (key) {
    case 1:
        return KeyPacket{KeyPacket::roll, 1, 0};
    case 2:
        return KeyPacket{KeyPacket::roll, -1, 0};
    case 3:
        packet.code = 259;
        break;
    case 4:
        packet.code = 262;
        break;
    case 5:
        packet.code = 257;
        break;
    case 17:
    case 18:
    case 19:
    case 20:
        // Four consecutive keys map to four consecutive codes: 17 gives 263 and 20 gives 266.
        packet.code = 263u + (key - 17u);
        break;
    case 250:
        packet.code = 256;
        break;
    default:
        if (key < 0x80) {
            // Letters are folded to upper case, so 'a' (97) becomes 65, while other values that
            // get here below 0x80 pass unchanged.
            packet.code = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
        }
        break;
    }
    packet.kind = state == 1 ? KeyPacket::keyDown : KeyPacket::keyUp;
    return packet;
}

UsbPassthrough::UsbPassthrough(KeySink sink) : sink_(std::move(sink)) {}

UsbPassthrough::~UsbPassthrough() {
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        exitRequested_ = true;
    }
    exitSignal_.notify_all();
    // Closing comes after the thread has ended, because until then its loop over the devices could
    // still open a channel.
    thread_.waitUntilFinished();
    closeChannel();
}

bool UsbPassthrough::start(const char* channelName) {
    if (channelName == nullptr) {
        return false;
    }
    // Stored before the thread exists, because openChannelOn reads it there.
    channelName_ = channelName;
    try {
        thread_ = platform::HostThread::create([this] { run(); });
        thread_.resume();
    } catch (const std::exception&) {
        thread_ = platform::HostThread();
        LogPrint(0, kSource, __LINE__, "Create Thread result is BAD");
        return false;
    }
    LogPrint(0, kSource, __LINE__, "Create Thread result is GOOD");
    return true;
}

void UsbPassthrough::run() {
    std::shared_ptr<platform::DeviceManager> manager = platform::connectDeviceManager();
    if (!manager) {
        // No device manager: inert for the session, without a word.
        return;
    }
    manager_ = manager;
    bool registered = false;
    std::uint32_t cookie = 0;
    try {
        // Registering before listing leaves no gap in which a newly attached device would go
        // unnoticed. Failure of either call ends the thread by way of the catch below, and the
        // events are still unregistered if registration had succeeded.
        check(manager->registerEvents(*this, cookie));
        registered = true;
        std::vector<std::shared_ptr<AttachedDevice>> devices;
        check(manager->attachedDevices(devices));
        for (const auto& device : devices) {
            if (!device) {
                check(DeviceStatus{DeviceStatus::kNoDevice, ""});
            }
            if (openChannelOn(device)) {
                break;
            }
        }
        waitForExit();
    } catch (const ThreadFailure& failure) {
        LogPrint(0, kSource, __LINE__, "error (0x%X) %s\n", static_cast<unsigned>(failure.status.code),
                 failure.status.text.c_str());
    }
    if (registered) {
        manager->unregisterEvents(cookie);
    }
}

void UsbPassthrough::waitForExit() {
    std::unique_lock<std::mutex> lock(exitMutex_);
    exitSignal_.wait(lock, [this] { return exitRequested_; });
    LogPrint(0, kSource, __LINE__, "After multiple object");
    LogPrint(0, kSource, __LINE__, "exitThreadSignal is flagged...exiting loop");
}

bool UsbPassthrough::openChannelOn(const std::shared_ptr<AttachedDevice>& device) {
    std::lock_guard<std::mutex> openLock(openMutex_);
    std::shared_ptr<AttachedDevice> held = device;
    std::vector<std::pair<std::string, std::string>> properties;
    check(held->properties(properties));
    LogPrint(0, kSource, __LINE__, "Trying to open channel");
    std::shared_ptr<platform::DeviceChannel> channel;
    // packetMutex_ is not held during this call, so a packetAvailable callback arriving meanwhile
    // finds no channel and returns kFail instead of blocking.
    check(held->openChannel(channelName_, *this, channel));
    if (channel) {
        std::lock_guard<std::mutex> packetLock(packetMutex_);
        channel_ = std::move(channel);
        device_ = std::move(held);
        return true;
    }
    LogPrint(0, kSource, __LINE__, "Opening Channel Failed");
    // Handed to the UI thread without waiting, and going on by default, so
    // an unattended run is not ended and this thread never waits for the
    // UI thread while the destructor may be waiting for it.
    services().shell().showFatalErrorFromAnyThread("Could not a connect to USB.", "Warning", false, false, true);
    return false;
}

void UsbPassthrough::closeChannel() {
    std::lock_guard<std::mutex> lock(packetMutex_);
    device_.reset();
    channel_.reset();
}

bool UsbPassthrough::holdsChannel() {
    std::lock_guard<std::mutex> lock(packetMutex_);
    return channel_ != nullptr;
}

DeviceStatus UsbPassthrough::deviceAttached(std::shared_ptr<AttachedDevice> device) {
    if (holdsChannel() || !device) {
        return DeviceStatus::ok();
    }
    try {
        openChannelOn(device);
    } catch (const ThreadFailure& failure) {
        return failure.status;
    }
    return DeviceStatus::ok();
}

DeviceStatus UsbPassthrough::deviceRemoved(std::shared_ptr<AttachedDevice> device) {
    bool heldOne = false;
    {
        std::lock_guard<std::mutex> lock(packetMutex_);
        // sameDevice is asked instead of comparing pointers, and the removal of some other device
        // leaves the channel alone. The lock ends with this block because closeChannel takes the
        // same non-recursive mutex.
        heldOne = device_ && device && device_->sameDevice(*device);
    }
    if (heldOne) {
        closeChannel();
    }
    return DeviceStatus::ok();
}

DeviceStatus UsbPassthrough::packetAvailable() {
    // Held through the read and the sink call, so closeChannel cannot drop the channel midway and
    // packet_ is not overwritten. The sink must not call back into a method here that takes this
    // mutex.
    std::lock_guard<std::mutex> lock(packetMutex_);
    if (!channel_) {
        LogPrint(0, kSource, __LINE__, "Channel not initialized");
        return DeviceStatus{DeviceStatus::kFail, ""};
    }
    std::uint32_t count = 0;
    if (channel_->readPacket(packet_.data(), kPacketCapacity, count).failed()) {
        LogPrint(0, kSource, __LINE__, "Failed to read packed");
        return DeviceStatus{DeviceStatus::kFail, ""};
    }
    // Two bytes are needed, key then state: {17, 1} reaches the sink as key down with code 263.
    // Shorter packets are dropped without reporting failure.
    if (count < 2) {
        LogPrint(0, kSource, __LINE__, "Dropped a key packet of %u bytes", count);
        return DeviceStatus::ok();
    }
    lastKey_ = packet_[0];
    LogPrint(0, kSource, __LINE__, "Key pressed is (%d)", static_cast<int>(lastKey_));
    sink_(translateKeyPacket(packet_[0], packet_[1]));
    return DeviceStatus::ok();
}

DeviceStatus UsbPassthrough::passwordChallenge(std::uint32_t, std::uint8_t*) {
    // Refused: a handheld that wants its password yields no channel here.
    return DeviceStatus{DeviceStatus::kAbort, ""};
}

DeviceStatus UsbPassthrough::channelClosed() {
    return DeviceStatus::ok();
}

} // namespace tarnel
