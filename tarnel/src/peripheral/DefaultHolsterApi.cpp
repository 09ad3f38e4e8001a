/*
 * Brings menu choices and remote events onto one path: the menu handler only fires a HolsterEvent,
 * and the handler of that event changes the state, the check mark and the application's message.
 * The state is swapped first, and that swap stops the loop between the menu item and the event.
 */
#include "DefaultHolsterApi.h"

#include "PeripheralMessages.h"

#include "kernel/MessageApi.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultHolsterApi);

namespace tarnel {

namespace {

const char* const kSource = "src/peripheral/DefaultHolsterApi";
constexpr int kInLine = 55;
constexpr int kOutLine = 57;
const char* const kMenuItem = "in-holster";

// Called from the initializer list, because the constructor's body already needs the item's id for
// its filter.
MenuItem& holsterItem() {
    MenuItem& item = MenuItem::find(kMenuItem);
    item.setType(MenuItem::BOOLEAN);
    item.setShown(true);
    return item;
}

} // namespace

DefaultHolsterApi::DefaultHolsterApi(OptionSet& /*options*/) : item_(holsterItem()) {
    EventTemplate<MenuItemSelectedEvent, Event>::Handler::connectFiltered(item_.getId(), *this, 50);
    EventTemplate<HolsterEvent, Event>::Handler::connect(*this, 49);
}

std::uint16_t DefaultHolsterApi::holsterStatus() {
    return inHolster_.load() ? kInHolster : kOutOfHolster;
}

void DefaultHolsterApi::handle(const MenuItemSelectedEvent& event) {
    const MenuItem* item = event.getItem() != nullptr ? event.getItem() : &item_;
    HolsterEvent(item->getValue() == "true").fire();
}

void DefaultHolsterApi::handle(const HolsterEvent& event) {
    // The exchange stores the new state and returns the old one in one step. From false, a first
    // HolsterEvent(true) gets false back and goes on; a second gets true and returns.
    if (inHolster_.exchange(event.inHolster) == event.inHolster) {
        return;
    }
    if (event.inHolster) {
        LogPrint(0, kSource, kInLine, "In holster");
    } else {
        LogPrint(0, kSource, kOutLine, "Out of holster");
    }
    // Changing the check mark selects the item again, which fires a second
    // HolsterEvent of the same state; the check above ignores it.
    MenuItem* item = &item_;
    // Points at a string literal, so the copied pointer is still valid when the UI thread runs the
    // call later.
    const char* value = event.inHolster ? "true" : "false";
    callFunctionOnUiThreadAsync([item, value] { item->setValue(value); });

    const auto status = static_cast<std::uint32_t>(holsterStatus());
    const HandheldMessage message{peripheral_message::kDeviceHolster, status, 0, 0, 0, 0, 0};
    // Going in and out again before the task reads its queue leaves one message with 0x0700, not
    // two.
    MessageApi::instance().updateOrPost(
        peripheral_message::kApplicationTask,
        [status](HandheldMessage& waiting) {
            if (waiting.device != peripheral_message::kDeviceHolster) {
                return false;
            }
            waiting.event = status;
            return true;
        },
        message);
}

} // namespace tarnel
