/*
 * Switches the backlights on request and on key and holster events, all through setBacklight. That
 * method compares the request with activeTypes_, drives only the lights that differ and then
 * reports the change to the application task. supportedTypes_ is filled from the options in the
 * constructor and bounds the switching, brightness and configuration calls: a mask with one bit
 * outside it is refused whole. The corner icon drawn here is independent of the lights.
 */
#include "DefaultBacklightApi.h"

#include "api/CornerIcon.h"
#include "api/ExportedApiGuard.h"
#include "api/Exports.h"
#include "api/records/DeviceMessage.h"
#include "api/records/LcdRecords.h"
#include "display/KeypadBacklight.h"
#include "input/KeypadEvent.h"
#include "kernel/HandheldMessage.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "peripheral/HolsterEvent.h"

TARNEL_REGISTER_IMPLEMENTATION(DefaultBacklightApi);

using namespace tarnel;

namespace {

const char* const kSource = "src/display/DefaultBacklightApi";

constexpr std::uint8_t kApplicationTask = 19;
constexpr std::uint32_t kBacklightChanged = SYSTEM_BACKLIGHT_CHANGED;

// The corner icon's drawer is there for the whole run of the program.
const bool cornerIconDrawerSet = (setCornerIconDrawer(&drawCornerIcon), true);

std::int32_t intOf(OptionSet& options, const char* name) {
    return optionCast<int>(options.findOption(name)).getValue();
}

} // namespace

namespace tarnel {

void drawCornerIcon(const void* icon) {
    if (icon == nullptr || !hasImplementation<MonochromeLcdDriver>()) {
        return;
    }
    const LcdHwDescription& hw = lcdHwDescription;
    LcdBitmap bitmap{0, static_cast<std::uint16_t>(hw.iconWidth), static_cast<std::uint16_t>(hw.iconHeight),
                     const_cast<void*>(icon)};
    // The icon ends flush with the right edge: on a screen 128 wide, an icon 7 wide starts at
    // column 121.
    MonochromeLcdDriver::instance().lcdBitBltToLcd(&bitmap, 0, 0, static_cast<std::int32_t>(hw.iconWidth),
                                                   static_cast<std::int32_t>(hw.iconHeight),
                                                   static_cast<std::int32_t>(hw.width - hw.iconWidth), 0, 0);
}

} // namespace tarnel

DefaultBacklightApi::DefaultBacklightApi(OptionSet& options) {
    lcdConfig_ = intOf(options, "lcdBrightness");
    keypadConfig_ = intOf(options, "lcdBrightness");
    lcdKeypadConfig_ = intOf(options, "lcdKeypadBrightness");
    // Without a "types" set the mask stays 0, and every request that names a type is then refused.
    // Otherwise the values are ORed: 1 and 2 give 3.
    if (OptionSet* types = options.lookupSet("types")) {
        for (const auto& [name, option] : types->getOptions()) {
            supportedTypes_ |= static_cast<std::uint32_t>(option->getIntValue());
        }
    }
    ::LogPrint(0, kSource, 60, "Backlight type %d", static_cast<int>(supportedTypes_));
    keyUp_ = KeyUpEvent::connect([this](const KeyUpEvent& event) { onKeyUp(event); }, 50);
    holster_ = HolsterEvent::connect([this](const HolsterEvent& event) { onHolster(event); }, 50);
    // Read once, so the LCD driver must have published its description before this object is
    // built.
    requiresBacklight_ = (lcdHwDescription.type & LCD_TYPE_REQUIRES_BACKLIGHT) != 0;
    if (requiresBacklight_) {
        keypad_ = KeypadEvent::connect([this](const KeypadEvent& event) { onKeypad(event); }, 50);
        // Must follow the filling of supportedTypes_, or the lights would not start on.
        setBacklight(supportedTypes_, 1);
    }
}

// The scoped connections disconnect themselves when the members are destroyed.
DefaultBacklightApi::~DefaultBacklightApi() = default;

bool DefaultBacklightApi::unsupported(std::uint32_t types) const {
    if ((types & ~supportedTypes_) == 0) {
        return false;
    }
    ::LogPrint(1, kSource, 101, "Attempt to use unsupported backlight type");
    return true;
}

void DefaultBacklightApi::setBacklight(std::uint32_t types, std::uint32_t onWord) {
    if (unsupported(types)) {
        return;
    }
    const bool on = onWord != 0;
    // Only real changes count: with 1 lit, switching on 3 gives 2, so the LCD light is not driven
    // again. Repeating a request gives 0 and posts no message.
    const std::uint32_t changed = on ? (types & ~activeTypes_) : (types & activeTypes_);
    if (changed & (kLcd | kLcdAndKeypad)) {
        LcdHwSetBackLight(on ? 1 : 0);
    }
    if (changed & (kKeypad | kLcdAndKeypad)) {
        KeypadBacklight::instance().setKeypadBacklight(on ? 1 : 0);
    }
    activeTypes_ = on ? (activeTypes_ | types) : (activeTypes_ & ~types);
    if (changed != 0) {
        postBacklightChanged(changed, on);
    }
}

void DefaultBacklightApi::postBacklightChanged(std::uint32_t changed, bool on) {
    const std::uint32_t ticks = KovGetNativeTicks();
    // The waiting message is updated in place, so the task finds one message with the collected
    // mask and the latest direction and time.
    if (HandheldMessage* queued = findQueuedMessage(kApplicationTask, device_number::kSystem, kBacklightChanged)) {
        queued->subMessage |= changed;
        queued->word3 = on ? 1 : 0;
        queued->word5 = ticks;
        return;
    }
    HandheldMessage message{device_number::kSystem, kBacklightChanged, changed, on ? 1u : 0u, 0, ticks, 0};
    KovPostMessage(kApplicationTask, &message);
}

std::uint32_t DefaultBacklightApi::getBacklight(std::uint32_t types) {
    // All the types asked for must be lit: with only 1 lit, asking for 3 answers 0. An empty mask
    // answers 1.
    return (activeTypes_ & types) == types ? 1 : 0;
}

void DefaultBacklightApi::setBacklightBrightness(std::uint32_t types, std::uint32_t brightness) {
    if (unsupported(types)) {
        return;
    }
    // A mask of the keypad alone passes the check but changes no brightness.
    if (types & (kLcd | kLcdAndKeypad)) {
        LcdSetBackLightBrightnessHw(static_cast<std::uint8_t>(brightness));
    }
}

std::uint32_t DefaultBacklightApi::getBacklightConfig(std::uint32_t type, void* value) {
    if (value == nullptr || unsupported(type)) {
        return 0;
    }
    std::int32_t config = 0;
    // Compares the whole mask, not single bits: 3 ends in the default branch even where both types
    // are supported, and so does 0. Nothing is stored then.
    switch (type) {
    case kLcd:
        config = lcdConfig_;
        break;
    case kKeypad:
        config = keypadConfig_;
        break;
    case kLcdAndKeypad:
        config = lcdKeypadConfig_;
        break;
    default:
        ::LogPrint(1, kSource, 160, "More than one backlight type passed to KovGetBacklightConfig");
        return 0;
    }
    *static_cast<std::int32_t*>(value) = config;
    return 1;
}

// Read without the sanitizer's check of the events' dynamic types, which
// would make every program that links the module link the events' units.
__attribute__((no_sanitize("vptr"))) void DefaultBacklightApi::onKeyUp(const KeyUpEvent& event) {
    // One lit type is enough to make the toggle switch everything off; the next key-up lights all
    // supported types.
    if (event.key.code == kPowerKey) {
        setBacklight(supportedTypes_, activeTypes_ == 0 ? 1 : 0);
    }
}

__attribute__((no_sanitize("vptr"))) void DefaultBacklightApi::onHolster(const HolsterEvent& event) {
    if (event.inHolster == inHolster_) {
        return;
    }
    // The state starts as out of the holster, so a first event that says so is ignored. Leaving
    // the holster is recorded but lights nothing.
    inHolster_ = event.inHolster;
    if (event.inHolster) {
        setBacklight(supportedTypes_, 0);
    }
}

__attribute__((no_sanitize("vptr"))) void DefaultBacklightApi::onKeypad(const KeypadEvent& event) {
    // The power key is left to onKeyUp: if its press lit the lights here, the toggle at its
    // release would find them on and put them out again.
    if (event.getKey().code != kPowerKey) {
        setBacklight(supportedTypes_, 1);
    }
}
