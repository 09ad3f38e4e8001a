// KeystrokeInjector: the USB remote keyboard. It owns the passthrough
// (comm/UsbPassthrough.h) of the channel "KOV_UsbKeyCtrl" and fires each
// key the attached handheld sends as a KeyDownEvent, KeyUpEvent or
// ThumbwheelRolledEvent, so it takes the road of every other key. Without a
// device manager it stays inert; the module reads no options and owns no
// menu item.
#pragma once

#include "comm/UsbPassthrough.h"
#include "module/Module.h"
#include "simulator/Menu.h"

namespace tarnel {

class KeystrokeInjector : public GlobalModule<KeystrokeInjector>, public MenuItemSelectedEvent::Handler {
public:
    static constexpr const char* kChannelName = "KOV_UsbKeyCtrl";

    explicit KeystrokeInjector(OptionSet& options);

    void handle(const MenuItemSelectedEvent&) override {}

    // Fires the event of one translated key packet.
    static void fireKey(const KeyPacket& packet);

private:
    UsbPassthrough passthrough_;
};

} // namespace tarnel
