/*
 * Draws status icons through the LCD interface and keeps, for each icon once shown with automatic
 * switch-off, a timer that later calls back to hide it.
 */
#include "FlagDisplayer.h"

#include "api/DisplayInterfaces.h"
#include "clock/TimerExpiredEvent.h"

namespace tarnel {

FlagDisplayer::FlagDisplayer(int /*unused*/) {}

FlagDisplayer::~FlagDisplayer() {
    for (auto& [flag, pending] : autoOff_) {
        pending->expiry.disconnect();
        pending->timer.stop();
    }
}

void FlagDisplayer::show(std::uint8_t flag, bool on) {
    if (LcdApi::isRequired() && LcdApi::hasInstance()) {
        LcdApi& lcd = LcdApi::instance();
        lcd.lcdSetIcon(flag, on ? 1 : 0);
        lcd.lcdPasteIconsDoSync();
    }
}

FlagDisplayer::AutoOff& FlagDisplayer::autoOff(std::uint8_t flag) {
    // Looking up a new flag inserts a null pointer, so the timer is built on first use and then
    // reused.
    auto& pending = autoOff_[flag];
    if (!pending) {
        pending = std::make_unique<AutoOff>();
        pending->expiry = TimerExpiredEvent::connect(
            pending->timer.getId(), [flag](const TimerExpiredEvent&) { show(flag, false); }, 50);
    }
    return *pending;
}

void FlagDisplayer::setFlag(std::uint8_t flag, bool on, bool autoOffWanted) {
    // Stopping the old timer first keeps it from hiding an icon that has just been shown again.
    if (const auto found = autoOff_.find(flag); found != autoOff_.end()) {
        found->second->timer.stop();
    }
    show(flag, on);
    if (on && autoOffWanted) {
        autoOff(flag).timer.startOnce(kAutoOffMs);
    }
}

} // namespace tarnel
