// DefaultPeripheralApi: what is plugged into the handheld's peripheral
// connector (PeripheralApi).
//
// The user picks it in the menu item "peripheral" (set to "none" at
// construction); every choice posts DEVICE_PERIPHERAL to task 19 with the
// kind's event code: third-party 0x0B00, car-charger 0x0B01, cradle 0x0B02,
// none 0x0B03, travel-charger 0x0B07, any other value 0x0BFF. The device's
// peripheral calls only keep two flags: registered, and control enabled,
// which the status reports (1 or 0). The flags are touched only by the
// virtual machine's thread.
#pragma once

#include "api/DeviceInterfaces.h"
#include "simulator/Menu.h"

#include <cstdint>
#include <string>

namespace tarnel {

class DefaultPeripheralApi : public Implementation<DefaultPeripheralApi, PeripheralApi>,
                             public EventTemplate<MenuItemSelectedEvent, Event>::Handler {
public:
    explicit DefaultPeripheralApi(OptionSet& options);

    void peripheralRegister() override;
    void peripheralDeregister() override;
    void peripheralPower(std::uint32_t on) override;
    void peripheralControlEnable(std::uint32_t enable) override;
    std::uint32_t peripheralStatus() override;
    void peripheralControl(std::uint32_t word) override;

    void handle(const MenuItemSelectedEvent& event) override;

    // The event code of a menu value.
    static std::uint32_t eventCodeOf(const std::string& value);

private:
    MenuItem& item_;
    bool registered_ = false;
    bool controlEnabled_ = false;
};

} // namespace tarnel
