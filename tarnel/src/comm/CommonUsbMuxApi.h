// CommonUsbMuxApi: the USB channel multiplexer in the simulator. Its
// operations are the channel exports, each forwarded unchanged to the
// multiplexer (common/firmware/usb). It also runs the multiplexer task,
// kernel thread 7: the task starts the USB driver, then turns each driver
// notification (device 124 messages) into a multiplexer call or a driver
// acknowledgement, and tells the virtual machine (task 19) of connection
// changes with USB_STATE_CHANGE.
//
// The task's handling of one message is UsbMuxTask::handle, which reaches
// the driver and the kernel through UsbMuxTask::Calls (the exports by
// default) so that tests drive it message by message.
#pragma once

#include "api/SerialInterfaces.h"
#include "api/records/DeviceMessage.h"

#include <cstdint>

namespace tarnel {

namespace usb_driver {
// The internal device number of the USB driver's messages to task 7.
inline constexpr std::uint32_t kDevice = DEVICE_USB_MUX;
inline constexpr std::uint32_t kMuxPipe = 2;
// Event codes of the driver's messages.
enum Event : std::uint32_t {
    USB_MUX_ON = 0x7C01,
    USB_PACKET_RECEIVED = 0x7C02,
    USB_PACKET_SENT = 0x7C08,
    USB_CONNECT = 0x7C81,
    USB_DISCONNECT = 0x7C82,
    USB_MUX_RESET = 0x7C83,
    USB_HOST_WRITE = 0x7C84,
    USB_HOST_READ = 0x7C85,
};
// USB_STATE_CHANGE states.
enum State : std::uint32_t { kConnected = 1, kMuxOn = 2, kMuxOffDisconnected = 4, kMuxOffReset = 8 };
} // namespace usb_driver

class UsbMuxTask {
public:
    // What the task calls outside the multiplexer.
    class Calls {
    public:
        virtual ~Calls() = default;
        virtual void startUsb() = 0;
        virtual void setWriteDone() = 0;
        virtual void setReadDone() = 0;
        virtual void postToApplication(const HandheldMessage& message) = 0;
        // Blocks until a message is in the task's queue.
        virtual void getMessage(HandheldMessage& out) = 0;
        virtual void catastrophicFailure(const char* text) = 0;
    };
    static Calls& exportCalls();

    // Handles one message of the task's queue.
    static void handle(const HandheldMessage& message, Calls& calls);
    // The task's body: starts USB, then handles messages forever.
    [[noreturn]] static void run(Calls& calls);
};

class CommonUsbMuxApi : public Implementation<CommonUsbMuxApi, UsbMuxApi> {
public:
    explicit CommonUsbMuxApi(OptionSet& options);

    std::uint32_t usbRegisterChannel(const char* text, void* channelHandle, void* parameters) override;
    std::uint32_t usbDeRegisterChannel(std::uint32_t channelHandle) override;
    std::uint32_t usbOpenChannel(std::uint32_t channelHandle) override;
    std::uint32_t usbCloseChannel(std::uint32_t channelHandle) override;
    std::uint32_t usbSendPacket(std::uint32_t channelHandle, void* buffer, std::uint32_t length) override;
    std::uint32_t usbAddReceiveBuffer(std::uint32_t channelHandle, void* buffer, std::uint32_t length) override;
    std::uint32_t usbGetBufferInfo(std::uint32_t channelHandle, void* txCount, void* rxCount) override;
    std::uint32_t usbGetChannelParameters(std::uint32_t channelHandle, void* parameters) override;
    std::uint32_t usbRedirectedPasswordChallenge(std::uint32_t value1, std::uint32_t value2) override;
    std::uint32_t usbGetChannelName(std::uint32_t channelHandle, void* name) override;
    void stopUsbMessages(std::uint32_t flag, std::uint32_t channelHandle) override;
};

} // namespace tarnel
