/*
 * Runs the USB multiplexer's task and passes the channel operations on to the usb_mux functions.
 * Constructing CommonUsbMuxApi creates the kernel thread, which starts USB and then takes one
 * message at a time from its queue. Each message goes through UsbMuxTask::handle, which calls the
 * multiplexer directly and reaches the driver and kernel through a Calls object. The channel
 * operations do not pass through that task: they run on the caller's thread and keep no state
 * here.
 */
#include "CommonUsbMuxApi.h"

#include "api/Exports.h"
#include "common/firmware/usb/UsbMux.h"
#include "kernel/HandheldMessage.h"
#include "kernel/KernelFailure.h"
#include "kernel/Scheduler.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonUsbMuxApi);

namespace tarnel {

namespace {

const char* const kSource = "obj/comm/CommonUsbMuxApi.generated";
constexpr int kTaskStack = 10240;
constexpr std::uint8_t kApplicationTask = 19;

class ExportCalls final : public UsbMuxTask::Calls {
public:
    void startUsb() override { StartUSB(); }
    // The leading :: is needed here and in setReadDone: without it the name would mean this
    // member, which would call itself without end.
    void setWriteDone() override { ::setWriteDone(); }
    void setReadDone() override { ::setReadDone(); }
    void postToApplication(const HandheldMessage& message) override {
        // The export gets the address of a modifiable copy, so the caller's const message stays as
        // it is.
        HandheldMessage copy = message;
        KovPostMessage(kApplicationTask, &copy);
    }
    void getMessage(HandheldMessage& out) override { KovGetMessage(&out); }
    void catastrophicFailure(const char* text) override { reportGeneralFailure(text); }
};

// The state travels in the third field, and the remaining fields are zero.
void stateChange(UsbMuxTask::Calls& calls, std::uint32_t state) {
    calls.postToApplication(HandheldMessage{usb_mux::kDeviceUsb, usb_mux::USB_STATE_CHANGE, state, 0, 0, 0, 0});
}

} // namespace

// The static object is created on first use and lasts for the rest of the process, so the endless
// task can hold a reference to it.
UsbMuxTask::Calls& UsbMuxTask::exportCalls() {
    static ExportCalls calls;
    return calls;
}

// Works in two stages. Connection events are finished in the first switch, whatever their
// subMessage; the four data events leave it to have their pipe checked; other events are dropped
// silently.
void UsbMuxTask::handle(const HandheldMessage& message, Calls& calls) {
    using namespace usb_driver;
    if (message.device != kDevice) {
        LogPrint(1, kSource, __LINE__, "Message doesn't belong here");
        return;
    }
    switch (message.event) {
    case USB_MUX_ON:
        // The multiplexer is switched before the application is told, here and in the two off
        // cases, so the message never runs ahead of the change.
        usb_mux::usbMuxOn();
        stateChange(calls, kMuxOn);
        return;
    // A connection is only reported; switching the multiplexer on waits for USB_MUX_ON.
    case USB_CONNECT:
        stateChange(calls, kConnected);
        return;
    case USB_DISCONNECT:
        usb_mux::usbMuxOff();
        stateChange(calls, kMuxOffDisconnected);
        return;
    case USB_MUX_RESET:
        usb_mux::usbMuxOff();
        stateChange(calls, kMuxOffReset);
        return;
    case USB_PACKET_RECEIVED:
    case USB_PACKET_SENT:
    case USB_HOST_WRITE:
    case USB_HOST_READ:
        break;
    default:
        return;
    }
    // For data events subMessage is the pipe: 1 is reported as a failure, 2 is the multiplexer's,
    // and others are ignored.
    if (message.subMessage == 1) {
        calls.catastrophicFailure("INVALID CHANNEL");
        return;
    }
    if (message.subMessage != kMuxPipe) {
        return;
    }
    switch (message.event) {
    case USB_PACKET_RECEIVED:
        usb_mux::handlePacketReceived();
        break;
    case USB_PACKET_SENT:
        usb_mux::handlePacketSent();
        break;
    case USB_HOST_WRITE:
        calls.setWriteDone();
        break;
    // Only USB_HOST_READ gets here, as the first switch lets just four events through. An event
    // added there without its own case here would be acknowledged as a read.
    default:
        calls.setReadDone();
        break;
    }
}

void UsbMuxTask::run(Calls& calls) {
    calls.startUsb();
    for (;;) {
        // Zeroed for each round, so no field carries over from the previous message.
        HandheldMessage message{};
        calls.getMessage(message);
        handle(message, calls);
    }
}

CommonUsbMuxApi::CommonUsbMuxApi(OptionSet& /*options*/) {
    // The engineering screen is in the table; no menu lists it.
    usb_mux::portInfoScreen();
    // The thread's function captures nothing, so the task does not depend on this object's
    // lifetime.
    Scheduler::instance().createThread(thread_id::kUsbMultiplexer, [] { UsbMuxTask::run(UsbMuxTask::exportCalls()); },
                                       "", kTaskStack);
}

// The casts check nothing: channelHandle must point to an int and parameters to a
// usb_mux::ChannelParameters.
std::uint32_t CommonUsbMuxApi::usbRegisterChannel(const char* text, void* channelHandle, void* parameters) {
    return usb_mux::usbRegisterChannel(text, static_cast<int*>(channelHandle),
                                       static_cast<const usb_mux::ChannelParameters*>(parameters));
}

std::uint32_t CommonUsbMuxApi::usbDeRegisterChannel(std::uint32_t channelHandle) {
    return usb_mux::usbDeRegisterChannel(channelHandle);
}

std::uint32_t CommonUsbMuxApi::usbOpenChannel(std::uint32_t channelHandle) {
    return usb_mux::usbOpenChannel(channelHandle);
}

std::uint32_t CommonUsbMuxApi::usbCloseChannel(std::uint32_t channelHandle) {
    return usb_mux::usbCloseChannel(channelHandle);
}

std::uint32_t CommonUsbMuxApi::usbSendPacket(std::uint32_t channelHandle, void* buffer, std::uint32_t length) {
    return usb_mux::usbSendPacket(channelHandle, buffer, length);
}

std::uint32_t CommonUsbMuxApi::usbAddReceiveBuffer(std::uint32_t channelHandle, void* buffer, std::uint32_t length) {
    return usb_mux::usbAddReceiveBuffer(channelHandle, buffer, length);
}

std::uint32_t CommonUsbMuxApi::usbGetBufferInfo(std::uint32_t channelHandle, void* txCount, void* rxCount) {
    return usb_mux::usbGetBufferInfo(channelHandle, static_cast<int*>(txCount), static_cast<int*>(rxCount));
}

std::uint32_t CommonUsbMuxApi::usbGetChannelParameters(std::uint32_t channelHandle, void* parameters) {
    return usb_mux::usbGetChannelParameters(channelHandle, static_cast<usb_mux::ChannelParameters*>(parameters));
}

std::uint32_t CommonUsbMuxApi::usbRedirectedPasswordChallenge(std::uint32_t value1, std::uint32_t value2) {
    return usb_mux::usbRedirectedPasswordChallenge(value1, value2);
}

// No length goes with the buffer, so the caller must provide room for the whole name.
std::uint32_t CommonUsbMuxApi::usbGetChannelName(std::uint32_t channelHandle, void* name) {
    return usb_mux::usbGetChannelName(channelHandle, static_cast<char*>(name));
}

void CommonUsbMuxApi::stopUsbMessages(std::uint32_t flag, std::uint32_t channelHandle) {
    usb_mux::stopUsbMessages(flag, channelHandle);
}

} // namespace tarnel
