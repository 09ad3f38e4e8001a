// VirtualUsbDriverApi: the USB controller driver of the simulated handheld,
// the module around UsbDevice. It simulates the USB cable with the menu
// item "usb-connected" (shown, enabled once the device manager answered)
// and the option "global::comm-cable-connected", which checks the item at
// start-up. Cable changes run on the Function Thread.
#pragma once

#include "UsbDevice.h"

#include "api/SerialInterfaces.h"
#include "simulator/Menu.h"

#include <memory>

namespace tarnel {

class VirtualUsbDriverApi : public Implementation<VirtualUsbDriverApi, UsbDriverApi>,
                            public EventTemplate<MenuItemSelectedEvent, Event>::Handler {
public:
    explicit VirtualUsbDriverApi(OptionSet& options);
    ~VirtualUsbDriverApi() override;

    std::uint32_t getUsbAddress() override;
    void usbSoftConnect() override;
    void usbSoftDisconnect() override;
    void usbRead(void* request) override;
    void usbSend(void* request) override;
    void startUSB() override;
    void stopUSB() override;
    std::uint32_t getUsbReadStatus(std::uint32_t, std::uint8_t) override;
    std::uint32_t checkState(std::uint32_t mask) override;
    void usbcdHandler() override;
    void setReadDone() override;
    void setWriteDone() override;
    // The operations without export.
    void setCablePresent(bool present);
    bool isCablePresent() const;

    void handle(const MenuItemSelectedEvent& event) override;

private:
    class KernelHost;
    MenuItem& item_;
    std::unique_ptr<KernelHost> host_;
    std::unique_ptr<UsbDevice> device_;
};

} // namespace tarnel
