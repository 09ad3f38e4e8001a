// The device OS's USB channel multiplexer: up to 19 named, flow-controlled
// packet channels over the device's one USB pipe (UsbMuxProtocol.h gives the
// wire format).
//
// Channel 0 is the multiplexer's own control channel, on which the host asks
// for channels by name, learns their limits, answers a password challenge
// and closes them. Device applications register channels, open them when
// the host asks, queue packets to send and empty buffers to receive into;
// they learn what happened through DEVICE_USB notices in their task queue.
// The multiplexer task drives the rest: it switches the multiplexer on and
// off as the USB connection changes and reports each packet the driver has
// read or sent.
//
// All state is static: 20 channel entries, 80 queue nodes shared by all
// queues, and fixed 2048-byte buffers for reads, for the control channel's
// receive buffer and for control answers. Nothing is allocated and
// application buffers are never copied on the send side. Only one kernel
// thread runs at a time, so the table needs no lock; queue operations and
// the choice of the next packet run with simulated interrupts disabled.
//
// Application buffers lie in device memory: a buffer outside the device
// arena is refused with result 3, and notices carry buffers as device
// addresses. Everything the multiplexer needs of the driver, the kernel
// and the device services goes through one UsbMuxPort; the default port
// calls the exports.
#pragma once

#include "UsbMuxProtocol.h"

#include <cstdint>

namespace tarnel::usb_mux {

// The driver's read and send requests (pipe 2 is the multiplexer's).
struct UsbReadRequest {
    std::uint32_t pipe;
    void* buffer;
    std::uint32_t length;
};
struct UsbSendRequest {
    std::uint32_t pipe;
    const void* header;
    std::uint32_t headerLength;
    const void* data;
    std::uint32_t dataLength;
};
inline constexpr std::uint32_t kMuxPipe = 2;

// The caller's record of UsbRegisterChannel and UsbGetChannelParameters.
struct ChannelParameters {
    std::uint16_t version;
    std::uint16_t length;
    std::uint16_t option0Value;
    std::uint16_t mtu;
    std::uint16_t maxTb;
    std::uint16_t mru;
    std::uint16_t maxRb;
    std::uint16_t unused;
};
static_assert(sizeof(ChannelParameters) == 16);
inline constexpr std::uint16_t kParametersVersion = 0x0100;

// Results of the channel operations.
enum Result : std::uint32_t {
    kOk = 0,
    kBadHandle = 1,
    kWrongState = 2,
    kBufferRefused = 3,
    kBadName = 4,
    kBadBufferCount = 5,
    kTooManyChannels = 6,
    kBadParameters = 8,
};

enum ChannelState : std::int32_t { kDead = 0, kEst = 1, kEst2 = 2, kAuth = 3, kAuthNoUI = 4, kOpen = 5 };

// The failure code of the multiplexer's catastrophic failures.
inline constexpr int kFailureCode = 354;

// What the multiplexer calls outside itself.
class UsbMuxPort {
public:
    virtual ~UsbMuxPort() = default;
    // The driver.
    virtual void usbRead(UsbReadRequest& request) = 0;
    virtual void usbSend(UsbSendRequest& request) = 0;
    virtual void stopUsb() = 0;
    // The bytes of the host's last write (the driver's read status).
    virtual std::uint32_t bytesReceived() = 0;
    virtual bool isConnected() = 0;
    virtual std::uint32_t usbAddress() = 0;
    // The kernel.
    virtual void post(std::uint8_t task, const std::uint32_t (&words)[7]) = 0;
    virtual std::uint8_t currentTask() = 0;
    virtual bool failureInProgress() = 0;
    virtual void catastrophicFailure(const char* text, int code) = 0;
    virtual std::uint8_t disableInterrupts() = 0;
    virtual void restoreInterrupts(std::uint8_t previous) = 0;
    // The password sector.
    virtual bool verifyPassword(const std::uint8_t* hash) = 0;
    virtual void passwordHash(std::uint8_t (&out)[kDigestSize]) = 0;
    virtual std::uint32_t passwordFailureCount() = 0;
    virtual std::uint32_t authFailuresLeft() = 0;
    virtual std::uint32_t authChallenge() = 0;
    virtual void countPasswordFailure() = 0;
    virtual void countAuthFailure() = 0;
    virtual void wipeFileSystem() = 0;
    // Device services.
    virtual void deviceInfo(std::uint8_t (&record)[64]) = 0;
    virtual void hardwareInfo(std::uint32_t (&record)[4]) = 0;
    virtual std::uint32_t bootromMetrics(void* buffer) = 0;
    virtual std::uint32_t metrics(void* buffer) = 0;
    virtual void initiateReset() = 0;
};

// The driver's state bit of a connected USB.
inline constexpr std::uint32_t kConnectedState = 0x7C01;

// The port that calls the exports. It learns whether the failure reporter
// is handling a failure from the probe its owner installs (none: never).
UsbMuxPort& exportPort();
using FailureProbe = bool (*)();
void setFailureProbe(FailureProbe probe);
// Installs a port (nullptr restores the export port) and resets every
// piece of multiplexer state, as at program start.
void setPort(UsbMuxPort* port);

// The channel operations, on the calling device task.
std::uint32_t usbRegisterChannel(const char* name, int* handle, const ChannelParameters* params);
std::uint32_t usbDeRegisterChannel(std::uint32_t handle);
std::uint32_t usbOpenChannel(std::uint32_t handle);
std::uint32_t usbCloseChannel(std::uint32_t handle);
std::uint32_t usbSendPacket(std::uint32_t handle, void* buffer, std::uint32_t length);
std::uint32_t usbAddReceiveBuffer(std::uint32_t handle, void* buffer, std::uint32_t length);
std::uint32_t usbGetBufferInfo(std::uint32_t handle, int* txCount, int* rxCount);
std::uint32_t usbGetChannelParameters(std::uint32_t handle, ChannelParameters* out);
std::uint32_t usbRedirectedPasswordChallenge(std::uint32_t, std::uint32_t);
std::uint32_t usbGetChannelName(std::uint32_t handle, char* name);
void stopUsbMessages(std::uint32_t flag, std::uint32_t handle);

// Driven by the multiplexer task.
void usbMuxOn();
void usbMuxOff();
void handlePacketReceived();
void handlePacketSent();

// The state of a channel entry (kDead for a bad handle), for the screen
// and tests.
std::int32_t channelState(std::uint32_t handle);

// The "USB port information" engineering screen's token, registered on
// first call; 0 when the table is full.
std::uint32_t portInfoScreen();

} // namespace tarnel::usb_mux
