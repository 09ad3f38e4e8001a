/*
 * Plays the USB device end of a link to the desktop device manager, passing packets between it and
 * the multiplexer. A link thread opens the link and then carries out requests that kernel threads
 * hand over through makeRequest, with each caller waiting for its own to finish. Calls from the
 * host side arrive separately and meet the device's reads and sends in a small exchange under
 * exchangeMutex_, where whichever side comes second sets the transfer going. Results reach the
 * multiplexer as messages posted through Host. usbPossible_ must be decided before a connection is
 * attempted, which is why startUsb waits for the link thread.
 */
#include "UsbDevice.h"

#include "CommonUsbMuxApi.h"

#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

namespace tarnel {

namespace {

const char* const kSource = "src/comm/VirtualUsbDriverApi";
#define USB_LOG(level, ...) LogPrint(level, kSource, __LINE__, __VA_ARGS__)

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kIoPending = 997;
constexpr std::uint32_t kPower = 100;
constexpr char kAddressText[] = "Tarnel Emulator";

} // namespace

// requestSlot_ begins with one unit, so the first caller gets straight in; the other two begin
// empty, so acquiring them blocks until the link thread releases. The thread is started in the
// body, when the members it touches are all constructed.
UsbDevice::UsbDevice(Host& host)
    : host_(host),
      startWaiter_(host.makeWaiter(0)),
      requestSlot_(host.makeWaiter(1)),
      requestDone_(host.makeWaiter(0)) {
    USB_LOG(0, "Starting Thread......");
    thread_ = std::thread([this] { run(); });
}

UsbDevice::~UsbDevice() {
    USB_LOG(0, "Stopping Thread......");
    {
        // Setting exit_ under the mutex keeps the link thread from testing its condition, missing
        // the notification and then sleeping for good.
        std::lock_guard<std::mutex> lock(requestMutex_);
        exit_ = true;
    }
    requestSignal_.notify_all();
    USB_LOG(0, "Waiting for an object to be done on COMThread");
    if (thread_.joinable()) {
        thread_.join();
    }
    USB_LOG(0, "Single object is done on COMThread");
    link_.reset();
}

// --- Requests to the link thread ---

void UsbDevice::makeRequest(Request request) {
    // Holds the slot across the whole exchange, so the unit released into requestDone_ belongs to
    // this caller and not to another one. Answers come only from the loop in run, so the
    // operations in this file test usbPossible_ before they get here.
    requestSlot_->acquire();
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        request_ = request;
    }
    requestSignal_.notify_all();
    requestDone_->acquire();
    requestSlot_->release();
}

void UsbDevice::run() {
    link_ = platform::EmulatorLink::open(*this);
    usbPossible_ = link_ != nullptr;
    if (usbPossible_) {
        USB_LOG(0, "Registered with the device manager");
        host_.enableMenuItem();
    }
    comThreadReady_ = true;
    startWaiter_->release();
    bool cableOption = host_.cableOption();
    if (!usbPossible_) {
        USB_LOG(1, "Failed to connect to ZpDevMgr, no USB possible");
        if (cableOption) {
            host_.showUsbError();
        }
        return;
    }
    // Either order of this and startUsb leads to a connection attempt: a cable that is present
    // before the start is found by startUsb, and one that appears later connects through
    // setCablePresent.
    if (cableOption) {
        host_.checkMenuItem();
    }
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(requestMutex_);
            requestSignal_.wait(lock, [this] { return exit_ || request_ != Request::kNone; });
            if (exit_) {
                USB_LOG(0, "exitThreadSignal is flagged...exiting loop");
                break;
            }
            request = request_;
            // Cleared while the lock is held; otherwise the next pass would carry out the same
            // request again and release requestDone_ for nobody.
            request_ = Request::kNone;
        }
        carryOut(request);
        USB_LOG(0, "Request has been processed!!!");
        requestDone_->release();
    }
    USB_LOG(0, "Disconnecting emulator...");
    // The exchange lets just one of this exit path, kDisconnect and linkLost act on a connection,
    // whichever thread gets there first.
    if (emulatorConnected_.exchange(false)) {
        checkResult(link_->disconnect());
    }
}

void UsbDevice::checkResult(std::int32_t result) {
    // A link that broke has already counted as a disconnection.
    if (result != 0 && result != platform::EmulatorLink::kLinkLost) {
        host_.assertionFailure(__LINE__, "Assertion failure");
    }
}

void UsbDevice::carryOut(Request request) {
    using namespace usb_driver;
    switch (request) {
    case Request::kConnect: {
        USB_LOG(0, "requestReadySignal: Connect emulator...");
        std::int32_t result = link_->connect();
        checkResult(result);
        if (result == 0) {
            emulatorConnected_ = true;
            host_.post(USB_CONNECT);
            host_.post(USB_MUX_RESET);
            host_.post(USB_MUX_ON);
        }
        break;
    }
    case Request::kDisconnect: {
        USB_LOG(0, "requestReadySignal: Disconnect emulator...");
        std::int32_t result = link_->disconnect();
        USB_LOG(1, "Result from emulator disconnect is (0X%X)", result);
        checkResult(result);
        // Decided by the flag and not by the result: after a broken link, linkLost has already
        // posted the reset and disconnect messages, and they must not be posted twice.
        if (emulatorConnected_.exchange(false)) {
            host_.post(USB_MUX_RESET);
            host_.post(USB_DISCONNECT);
        }
        break;
    }
    case Request::kReadReady: {
        USB_LOG(0, "requestReadySignal: Read from emulator...");
        std::vector<std::uint8_t> packet;
        {
            std::lock_guard<std::mutex> lock(exchangeMutex_);
            USB_LOG(0, "GetReadData.......");
            // Swapping empties sendBuffer_ in one step, so the next usbSend can fill it while this
            // packet, now local, is handed to the link without the lock.
            packet.swap(sendBuffer_);
            sendWaiting_ = false;
            hostReadPending_ = false;
        }
        std::int32_t result = link_->readReady(packet.data(), static_cast<std::uint32_t>(packet.size()));
        checkResult(result);
        if (result == 0) {
            host_.post(USB_PACKET_SENT);
        }
        break;
    }
    case Request::kWriteDone: {
        USB_LOG(0, "requestReadySignal: Signal a write done...");
        std::int32_t result = link_->writeDone(getUsbReadStatus());
        checkResult(result);
        if (result == 0) {
            host_.post(USB_PACKET_RECEIVED);
        }
        break;
    }
    default:
        break;
    }
}

// --- The driver operations ---

void UsbDevice::usbSoftConnect() {
    if (!usbPossible_) {
        USB_LOG(1, "ZpDevMgr not available, can't start USB");
        return;
    }
    if (!cablePresent_) {
        USB_LOG(1, "UsbSoftConnect with no cable");
        return;
    }
    if (!started_) {
        USB_LOG(1, "UsbSoftConnect: USB not started");
        return;
    }
    USB_LOG(0, "UsbSoftConnect");
    makeRequest(Request::kConnect);
    usbState_ = kConnected;
    softDisconnected_ = false;
}

void UsbDevice::usbSoftDisconnect() {
    if (!usbPossible_) {
        USB_LOG(1, "UsbSoftDisconnect with no usb possible");
        return;
    }
    USB_LOG(0, "UsbSoftDisconnect");
    makeRequest(Request::kDisconnect);
    softDisconnected_ = true;
}

// Completes a waiting host write at once, or else posts the buffer for takeHostWrite to fill
// later. In the second case the memory must stay valid after the return, because only its address
// is kept.
void UsbDevice::usbRead(usb_mux::UsbReadRequest& request) {
    if (!usbPossible_) {
        host_.assertionFailure(__LINE__, "UsbRead with no USB available");
        return;
    }
    USB_LOG(0, "UsbRead");
    bool writeDone = false;
    {
        std::lock_guard<std::mutex> lock(exchangeMutex_);
        if (hostWritePending_) {
            auto length = static_cast<std::uint32_t>(hostData_.size());
            // The shorter length wins: 100 waiting bytes and a 64-byte buffer give 64 copied, and
            // the other 36 are dropped by the clear below.
            std::uint32_t copied = std::min(length, request.length);
            if (copied < length) {
                USB_LOG(1, "Host write of %d bytes cut to the read buffer's %d", length, request.length);
            }
            hostWriteLength_ = copied;
            if (copied > 0) {
                std::memcpy(request.buffer, hostData_.data(), copied);
            }
            hostData_.clear();
            hostWritePending_ = false;
            writeDone = true;
        } else {
            peerBuffer_ = static_cast<std::uint8_t*>(request.buffer);
            peerLength_ = request.length;
        }
    }
    if (writeDone) {
        // Made after the lock is dropped: carryOut calls getUsbReadStatus, which takes
        // exchangeMutex_ on the link thread while this thread waits for it, so holding the mutex
        // here would deadlock.
        makeRequest(Request::kWriteDone);
    }
}

void UsbDevice::usbSend(const usb_mux::UsbSendRequest& request) {
    if (!usbPossible_) {
        host_.assertionFailure(__LINE__, "UsbSend with no USB available");
        return;
    }
    if (!cablePresent_) {
        USB_LOG(0, "UsbSend: No cable present");
        return;
    }
    USB_LOG(0, "UsbSend");
    enum class Outcome { kTaken, kSendWaiting, kTooLong };
    Outcome outcome = Outcome::kTaken;
    bool hostReadPending = false;
    {
        std::lock_guard<std::mutex> lock(exchangeMutex_);
        // Added in 64 bits so that two large lengths cannot wrap round to a small total and pass
        // the check. Exactly 16384 bytes is still accepted.
        std::uint64_t total = std::uint64_t{request.headerLength} + request.dataLength;
        if (sendWaiting_) {
            outcome = Outcome::kSendWaiting;
        } else if (total > kMaxPacket) {
            outcome = Outcome::kTooLong;
        } else {
            const auto* header = static_cast<const std::uint8_t*>(request.header);
            const auto* data = static_cast<const std::uint8_t*>(request.data);
            sendBuffer_.assign(header, header + request.headerLength);
            sendBuffer_.insert(sendBuffer_.end(), data, data + request.dataLength);
            sendWaiting_ = true;
            // Sampled under the same lock that hostRead uses. If the host asked first, the message
            // is posted here; if the packet came first, hostRead posts it.
            hostReadPending = hostReadPending_;
        }
    }
    // The host is called with the exchange free (see exchangeMutex_).
    if (outcome == Outcome::kSendWaiting) {
        host_.assertionFailure(__LINE__, "Assertion failure");
    } else if (outcome == Outcome::kTooLong) {
        host_.catastrophicFailure("Length of data is larger than 16K");
    } else if (hostReadPending) {
        host_.post(usb_driver::USB_HOST_READ);
    }
}

void UsbDevice::startUsb() {
    USB_LOG(0, "StartUsb");
    if (!comThreadReady_) {
        startWaiter_->acquire();
    }
    started_ = true;
    if (cablePresent_) {
        usbSoftConnect();
    }
    USB_LOG(0, "USB STARTED");
}

void UsbDevice::stopUsb() {
    USB_LOG(0, "StopUSB");
    usbState_ = kNotConnected;
    if (!started_) {
        USB_LOG(1, "USB WAS NEVER STARTED");
        return;
    }
    usbSoftDisconnect();
    started_ = false;
    USB_LOG(0, "USB STOPPED");
}

std::uint32_t UsbDevice::getUsbReadStatus() const {
    std::lock_guard<std::mutex> lock(exchangeMutex_);
    return hostWriteLength_;
}

void UsbDevice::usbCdHandler() {
    USB_LOG(0, "USB_CD_Handler");
    if (cablePresent_) {
        usbSoftConnect();
    } else {
        usbSoftDisconnect();
    }
}

void UsbDevice::setCablePresent(bool present) {
    // Repeating the present state makes no request. The new value is stored before the handler
    // runs because the handler and usbSoftConnect both read it.
    if (present == cablePresent_) {
        return;
    }
    USB_LOG(0, "setCablePresent(%d)", present ? 1 : 0);
    cablePresent_ = present;
    usbCdHandler();
}

// --- The service's calls ---

void UsbDevice::hostWrite(const std::uint8_t* data, std::uint32_t length) {
    USB_LOG(0, "WriteToEmulator......");
    bool delivered = false;
    {
        std::lock_guard<std::mutex> lock(exchangeMutex_);
        delivered = takeHostWrite(data, length);
    }
    if (delivered) {
        host_.post(usb_driver::USB_HOST_WRITE);
    }
}

bool UsbDevice::takeHostWrite(const std::uint8_t* data, std::uint32_t length) {
    if (peerBuffer_ != nullptr) {
        std::uint32_t copied = std::min(length, peerLength_);
        if (copied < length) {
            USB_LOG(1, "Host write of %d bytes cut to the read buffer's %d", length, peerLength_);
        }
        hostWriteLength_ = copied;
        if (copied > 0) {
            std::memcpy(peerBuffer_, data, copied);
        }
        // A null pointer marks the read as used up, so a further write is kept for the next
        // usbRead instead of overwriting this packet.
        peerBuffer_ = nullptr;
        return true;
    }
    // The length of the packet in the read buffer stays until the
    // multiplexer has taken that packet; this one's is set when a read
    // takes it.
    hostData_.assign(data, data + length);
    hostWritePending_ = true;
    return false;
}

// For a non-zero argument the answer is pending whether or not a packet is ready; the bytes travel
// later, through the link's readReady call.
std::uint32_t UsbDevice::hostRead(std::uint32_t argument) {
    USB_LOG(0, "ReadFromEmulator......");
    if (argument == 0) {
        return kInvalidParameter;
    }
    bool sendWaiting = false;
    {
        std::lock_guard<std::mutex> lock(exchangeMutex_);
        sendWaiting = sendWaiting_;
        if (!sendWaiting) {
            hostReadPending_ = true;
        }
    }
    if (sendWaiting) {
        host_.post(usb_driver::USB_HOST_READ);
    }
    return kIoPending;
}

std::vector<std::uint8_t> UsbDevice::address(std::uint32_t size) {
    USB_LOG(0, "GetEmulatorAddress......");
    // The block is built at full size, so the text and its terminator always fit, and is cut
    // afterwards. A size of 64 gives the 15 characters, a terminator and 48 more zeros; 8 gives
    // "Tarnel E" with no terminator; 600 gives 512 bytes.
    std::vector<std::uint8_t> block(kAddressSize, 0);
    std::memcpy(block.data(), kAddressText, sizeof kAddressText);
    block.resize(std::min(size, kAddressSize));
    return block;
}

std::uint32_t UsbDevice::power() {
    USB_LOG(0, "GetEmulatorPower......");
    return kPower;
}

void UsbDevice::cancel() {
    USB_LOG(0, "CancelIo......");
    // Withdraws the host's requests only: a packet waiting in sendBuffer_ and a posted read buffer
    // stay. Bytes left in hostData_ are ignored once hostWritePending_ is false.
    std::lock_guard<std::mutex> lock(exchangeMutex_);
    hostReadPending_ = false;
    hostWritePending_ = false;
}

void UsbDevice::lowBattery() { USB_LOG(0, "OnLowBattery......"); }

void UsbDevice::linkLost() {
    {
        std::lock_guard<std::mutex> lock(exchangeMutex_);
        // linkLost_ stays set, so a second report of the loss gives no further warning or
        // messages.
        if (linkLost_) {
            return;
        }
        linkLost_ = true;
        hostReadPending_ = false;
        hostWritePending_ = false;
    }
    USB_LOG(1, "Lost the device manager: USB is disconnected");
    if (emulatorConnected_.exchange(false)) {
        host_.post(usb_driver::USB_MUX_RESET);
        host_.post(usb_driver::USB_DISCONNECT);
    }
}

} // namespace tarnel
