/*
 * Translates the text of a menu item into an event code through a small table and posts that code
 * to the application on each selection. The device's own calls stay apart from this path: choosing
 * another peripheral does not change the reported status, and enabling control posts nothing.
 */
#include "DefaultPeripheralApi.h"

#include "PeripheralMessages.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultPeripheralApi);

namespace tarnel {

namespace {

const char* const kMenuItem = "peripheral";
constexpr std::uint32_t kUnknownPeripheral = 0x0BFF;

struct PeripheralKind {
    const char* value;
    std::uint32_t event;
};
constexpr PeripheralKind kKinds[] = {
    {"third-party", 0x0B00}, {"car-charger", 0x0B01}, {"cradle", 0x0B02}, {"none", 0x0B03}, {"travel-charger", 0x0B07},
};

// Runs before the constructor's body, which needs the bound item to filter selections by its id.
MenuItem& peripheralItem() {
    MenuItem& item = MenuItem::find(kMenuItem);
    item.setValue("none");
    item.setShown(true);
    return item;
}

} // namespace

std::uint32_t DefaultPeripheralApi::eventCodeOf(const std::string& value) {
    // The comparison is exact, including case: "cradle" gives 0x0B02, while "Cradle" matches no
    // entry and ends as 0x0BFF.
    for (const PeripheralKind& kind : kKinds) {
        if (value == kind.value) {
            return kind.event;
        }
    }
    return kUnknownPeripheral;
}

DefaultPeripheralApi::DefaultPeripheralApi(OptionSet& /*options*/) : item_(peripheralItem()) {
    EventTemplate<MenuItemSelectedEvent, Event>::Handler::connectFiltered(item_.getId(), *this, 50);
}

void DefaultPeripheralApi::peripheralRegister() {
    registered_ = true;
}

void DefaultPeripheralApi::peripheralDeregister() {
    registered_ = false;
}

void DefaultPeripheralApi::peripheralPower(std::uint32_t /*on*/) {}

void DefaultPeripheralApi::peripheralControlEnable(std::uint32_t enable) {
    // Any non-zero word counts as enabled, so 5 is reported back as 1.
    controlEnabled_ = enable != 0;
}

std::uint32_t DefaultPeripheralApi::peripheralStatus() {
    return controlEnabled_ ? 1 : 0;
}

void DefaultPeripheralApi::peripheralControl(std::uint32_t /*word*/) {}

void DefaultPeripheralApi::handle(const MenuItemSelectedEvent& event) {
    const MenuItem* item = event.getItem() != nullptr ? event.getItem() : &item_;
    peripheral_message::post(peripheral_message::kDevicePeripheral, eventCodeOf(item->getValue()));
}

} // namespace tarnel
