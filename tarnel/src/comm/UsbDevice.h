// UsbDevice: the simulated USB device beneath the multiplexer, the body of
// VirtualUsbDriverApi.
//
// The simulator is an emulated USB device of the desktop device manager
// (platform/EmulatorLink). One host thread of its own, the link thread,
// makes every call to the service: it registers at start-up and then
// carries out one request at a time (connect, disconnect, read ready, write
// done) for the kernel thread that made it, which waits until it is done.
// The service's calls arrive on the link's receive thread; they never
// block: work that must wait is handed to the multiplexer task (task 7) as
// USB_HOST_WRITE and USB_HOST_READ messages, and the task answers through
// setWriteDone and setReadDone.
//
// One packet travels at a time in each direction. A host write waits for
// the device's posted read (or the read takes it at once), and is copied
// only up to the read buffer's length; a device packet waits in the send
// buffer until the host takes it. A link that breaks counts as a
// disconnection: one warning, USB_MUX_RESET and USB_DISCONNECT when the
// device was connected, and waiting requests go on; the simulator goes on.
//
// Everything the device needs of the kernel and the shell goes through
// UsbDevice::Host.
#pragma once

#include "common/firmware/usb/UsbMux.h"
#include "platform/EmulatorLink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel {

class UsbDevice : private platform::EmulatorLinkEvents {
public:
    // A wait of the calling kernel thread, released from any thread.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual void acquire() = 0;
        virtual void release() = 0;
    };

    class Host {
    public:
        virtual ~Host() = default;
        // Posts {124, event, 2, 0...} to task 7 (none while a failure is
        // being handled).
        virtual void post(std::uint32_t event) = 0;
        // A level-2 log line and the catastrophic assertion.
        virtual void assertionFailure(int line, const char* text) = 0;
        virtual void catastrophicFailure(const char* text) = 0;
        // The "USB Error" dialogue of a missing service.
        virtual void showUsbError() = 0;
        virtual void enableMenuItem() = 0;
        // Checks "usb-connected", whose handler makes the cable present.
        virtual void checkMenuItem() = 0;
        // "global::comm-cable-connected".
        virtual bool cableOption() = 0;
        // A wait with `initial` units available.
        virtual std::unique_ptr<Waiter> makeWaiter(int initial) = 0;
    };

    static constexpr std::uint16_t kNotConnected = 0x7C82;
    static constexpr std::uint16_t kConnected = 0x7C01;
    static constexpr std::uint32_t kMaxPacket = 16384;
    static constexpr std::uint32_t kAddressSize = 512;

    // Starts the link thread.
    explicit UsbDevice(Host& host);
    // Stops the link thread and disconnects.
    ~UsbDevice() override;

    // The UsbDriverApi operations, on kernel threads.
    std::uint32_t getUsbAddress() const { return 0; }
    void usbSoftConnect();
    void usbSoftDisconnect();
    void usbRead(usb_mux::UsbReadRequest& request);
    void usbSend(const usb_mux::UsbSendRequest& request);
    void startUsb();
    void stopUsb();
    std::uint32_t getUsbReadStatus() const;
    std::uint32_t checkState(std::uint32_t mask) const { return usbState_ & mask; }
    void usbCdHandler();
    void setReadDone() { makeRequest(Request::kReadReady); }
    void setWriteDone() { makeRequest(Request::kWriteDone); }
    // On the Function Thread (the module hands it over).
    void setCablePresent(bool present);
    bool isCablePresent() const { return cablePresent_; }

    bool usbPossible() const { return usbPossible_; }
    bool comThreadReady() const { return comThreadReady_; }

private:
    enum class Request { kNone, kConnect, kDisconnect, kReadReady, kWriteDone, kExit };

    void makeRequest(Request request);
    void run();
    void carryOut(Request request);
    void checkResult(std::int32_t result);

    // EmulatorLinkEvents, on the link's receive thread.
    void hostWrite(const std::uint8_t* data, std::uint32_t length) override;
    // Copies a host write into the posted read buffer (true) or keeps it
    // for the next read; exchangeMutex_ held.
    bool takeHostWrite(const std::uint8_t* data, std::uint32_t length);
    std::uint32_t hostRead(std::uint32_t argument) override;
    std::vector<std::uint8_t> address(std::uint32_t size) override;
    std::uint32_t power() override;
    void cancel() override;
    void lowBattery() override;
    void linkLost() override;

    Host& host_;
    std::atomic<std::uint16_t> usbState_{kNotConnected};
    bool started_ = false;
    bool softDisconnected_ = false;
    std::atomic<bool> usbPossible_{false};
    std::atomic<bool> cablePresent_{false};
    std::atomic<bool> comThreadReady_{false};
    std::atomic<bool> emulatorConnected_{false};

    std::unique_ptr<Waiter> startWaiter_;
    // One request at a time: a kernel thread waiting for its request lets
    // another one run, which must not replace the request not yet taken.
    std::unique_ptr<Waiter> requestSlot_;
    std::unique_ptr<Waiter> requestDone_;
    std::mutex requestMutex_;
    std::condition_variable requestSignal_;
    Request request_ = Request::kNone;
    bool exit_ = false;

    // The exchange with the host, guarded by exchangeMutex_. The host is
    // never called while it is held: a post may park the calling kernel
    // thread at its gate (for good once the simulator shuts down), and the
    // link's thread and task 7 would then wait for the exchange for ever.
    mutable std::mutex exchangeMutex_;
    std::uint8_t* peerBuffer_ = nullptr;
    std::uint32_t peerLength_ = 0;
    std::vector<std::uint8_t> hostData_;
    std::uint32_t hostWriteLength_ = 0;
    std::vector<std::uint8_t> sendBuffer_;
    bool sendWaiting_ = false;
    bool hostReadPending_ = false;
    bool hostWritePending_ = false;
    bool linkLost_ = false;

    std::unique_ptr<platform::EmulatorLink> link_;
    std::thread thread_;
};

} // namespace tarnel
