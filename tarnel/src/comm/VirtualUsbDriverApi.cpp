/*
 * Connects the USB simulation in UsbDevice to the handheld's kernel, its shell and a menu item
 * that stands for the cable. Calls of the driver interface are forwarded to the device, and the
 * device reaches back through KernelHost for messages, waiting, error reports and changes of the
 * menu item. Cable changes go through setCablePresent, which chooses the thread that runs them.
 * The device is given the host by reference, so the host is built before it and destroyed after
 * it.
 */
#include "VirtualUsbDriverApi.h"

#include "CommonUsbMuxApi.h"

#include "api/Exports.h"
#include "kernel/EventThread.h"
#include "kernel/FunctionThread.h"
#include "kernel/HandheldMessage.h"
#include "kernel/KernelFailure.h"
#include "kernel/Semaphore.h"
#include "module/Option.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::VirtualUsbDriverApi);

namespace tarnel {

namespace {

const char* const kSource = "src/comm/VirtualUsbDriverApi";
const char* const kItem = "usb-connected";
const char* const kCableOption = "global::comm-cable-connected";
constexpr std::uint8_t kMuxTask = 7;

// Runs in the constructor's initialiser list, so the item is visible but disabled before the
// device exists; enableMenuItem lifts the disabling later.
MenuItem& cableItem() {
    MenuItem& item = MenuItem::find(kItem);
    item.setType(MenuItem::BOOLEAN);
    item.enable(false);
    item.setShown(true);
    return item;
}

class KernelWaiter final : public UsbDevice::Waiter {
public:
    explicit KernelWaiter(int initial) : semaphore_(1, initial) {}
    void acquire() override { semaphore_.acquire(); }
    void release() override { semaphore_.release(); }

private:
    Semaphore semaphore_;
};

} // namespace

class VirtualUsbDriverApi::KernelHost final : public UsbDevice::Host {
public:
    explicit KernelHost(MenuItem& item) : item_(item) {}

    void post(std::uint32_t event) override {
        // The event is dropped, not kept for later, while a failure is in progress.
        if (usb_mux::exportPort().failureInProgress()) {
            return;
        }
        HandheldMessage message{usb_driver::kDevice, event, usb_driver::kMuxPipe, 0, 0, 0, 0};
        KovPostMessage(kMuxTask, &message);
    }
    void assertionFailure(int line, const char* text) override { fatalAssertion(kSource, line, text); }
    void catastrophicFailure(const char* text) override { reportGeneralFailure(text); }
    void showUsbError() override {
        services().shell().showFatalErrorFromAnyThread(
            "The correct version of the KOV USB software to allow USB simulation is not running on this computer.",
            "USB Error", false, false, true);
    }
    void enableMenuItem() override { item_.enable(true); }
    // The text must stay exactly "true", the word handle compares the item's value with.
    void checkMenuItem() override { item_.setValue("true"); }
    bool cableOption() override {
        // An option that is not defined counts as no cable, as does a value other than the exact
        // text "true".
        Option* option = lookupOptionByFullName(kCableOption);
        return option != nullptr && option->getValueText() == "true";
    }
    std::unique_ptr<UsbDevice::Waiter> makeWaiter(int initial) override { return std::make_unique<KernelWaiter>(initial); }

private:
    MenuItem& item_;
};

VirtualUsbDriverApi::VirtualUsbDriverApi(OptionSet& /*options*/)
    : item_(cableItem()), host_(std::make_unique<KernelHost>(item_)) {
    EventTemplate<MenuItemSelectedEvent, Event>::Handler::connectFiltered(item_.getId(), *this, 50);
    device_ = std::make_unique<UsbDevice>(*host_);
}

// The device goes while the host it refers to still exists, so its shutdown can still call the
// host.
VirtualUsbDriverApi::~VirtualUsbDriverApi() { device_.reset(); }

std::uint32_t VirtualUsbDriverApi::getUsbAddress() { return device_->getUsbAddress(); }
void VirtualUsbDriverApi::usbSoftConnect() { device_->usbSoftConnect(); }
void VirtualUsbDriverApi::usbSoftDisconnect() { device_->usbSoftDisconnect(); }

// The pointer is untyped and the cast cannot check it, so a non-null argument must point to a
// UsbReadRequest.
void VirtualUsbDriverApi::usbRead(void* request) {
    if (request != nullptr) {
        device_->usbRead(*static_cast<usb_mux::UsbReadRequest*>(request));
    }
}

void VirtualUsbDriverApi::usbSend(void* request) {
    if (request != nullptr) {
        device_->usbSend(*static_cast<const usb_mux::UsbSendRequest*>(request));
    }
}

void VirtualUsbDriverApi::startUSB() { device_->startUsb(); }
void VirtualUsbDriverApi::stopUSB() { device_->stopUsb(); }
// Both arguments are ignored.
std::uint32_t VirtualUsbDriverApi::getUsbReadStatus(std::uint32_t, std::uint8_t) { return device_->getUsbReadStatus(); }
std::uint32_t VirtualUsbDriverApi::checkState(std::uint32_t mask) { return device_->checkState(mask); }
void VirtualUsbDriverApi::usbcdHandler() { device_->usbCdHandler(); }
void VirtualUsbDriverApi::setReadDone() { device_->setReadDone(); }
void VirtualUsbDriverApi::setWriteDone() { device_->setWriteDone(); }

void VirtualUsbDriverApi::setCablePresent(bool present) {
    if (present == device_->isCablePresent()) {
        return;
    }
    // Already on the thread that runs cable changes, so the call is made in place without queue or
    // wait.
    if (FunctionThread::isFunctionThread()) {
        device_->setCablePresent(present);
        return;
    }
    // A raw pointer, because ownership differs below: the asynchronous path gives the object away,
    // while the synchronous path keeps it in owned until callSync has returned.
    auto* call = new FunctionWithResult<void>([this, present] { device_->setCablePresent(present); });
    // The menu's handler runs on the event thread, which may not wait.
    if (services().shell().isUiThread() || isEventThread()) {
        FunctionThread::callAsync(call);
        return;
    }
    std::unique_ptr<FunctionWithResult<void>> owned(call);
    FunctionThread::callSync(owned.get());
}

bool VirtualUsbDriverApi::isCablePresent() const { return device_->isCablePresent(); }

void VirtualUsbDriverApi::handle(const MenuItemSelectedEvent& event) {
    // An event without an item is taken as one for the cable item.
    MenuItem* item = event.getItem() != nullptr ? event.getItem() : &item_;
    setCablePresent(item->getValue() == "true");
}

} // namespace tarnel
