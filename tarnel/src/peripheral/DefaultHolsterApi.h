// DefaultHolsterApi: the handheld in or out of its holster (HolsterApi).
//
// The state starts out of the holster at every start. It changes through
// HolsterEvent, fired by the menu item "in-holster" (a check entry) or by
// remote control; the module's handler runs at priority 49, before the
// other modules that follow the holster. A change is logged ("In holster",
// "Out of holster"), sets the menu item, and tells task 19: a DEVICE_HOLSTER
// message still waiting there takes the new status code, else a new one is
// posted, in one step under the queue's lock. The status code is 0x0700
// out of the holster and 0x0701 in it. A repeated state does nothing, so
// the second event that the menu change brings is ignored. The state is
// written on the event thread and read by the virtual machine: it is atomic.
#pragma once

#include "HolsterEvent.h"

#include "api/DeviceInterfaces.h"
#include "simulator/Menu.h"

#include <atomic>

namespace tarnel {

class DefaultHolsterApi : public Implementation<DefaultHolsterApi, HolsterApi>,
                          public EventTemplate<HolsterEvent, Event>::Handler,
                          public EventTemplate<MenuItemSelectedEvent, Event>::Handler {
public:
    explicit DefaultHolsterApi(OptionSet& options);

    std::uint16_t holsterStatus() override;

    void handle(const HolsterEvent& event) override;
    void handle(const MenuItemSelectedEvent& event) override;

    static constexpr std::uint16_t kOutOfHolster = 0x0700;
    static constexpr std::uint16_t kInHolster = 0x0701;

private:
    MenuItem& item_;
    std::atomic<bool> inHolster_{false};
};

} // namespace tarnel
