/*
 * Puts the display interface on top of the colour_lcd driver, casting the interface's untyped
 * pointers to the driver's record types on the way. Construction brings up the driver, the
 * readiness query and the LCD thread in that order, and destruction withdraws the callbacks before
 * shutting the driver down. Between the two, holster events reach the driver through handle(),
 * alongside the calls forwarded from the interface. The only state used here is the holster
 * connection and the last holster position seen.
 */
#include "CommonColourLcdApi.h"

#include "LcdColour.h"
#include "common/src/OnTime.h"
#include "display/device/LcdThread.h"

TARNEL_REGISTER_IMPLEMENTATION(CommonColourLcdApi);

using namespace tarnel;
namespace lcd = colour_lcd;

CommonColourLcdApi::CommonColourLcdApi(OptionSet&) {
    // The lambda captures `this`, so the connection must not outlive the object; the destructor
    // ends it.
    holster_ = HolsterEvent::connect([this](const HolsterEvent& event) { handle(event); }, 50);
    lcd::LcdInitColour();
    // Installed once the driver is initialised and before the LCD thread starts.
    on_time::setLcdReadyQuery(&lcd::lcdReadyFlag);
    startLcdThread();
    lcd::LcdUpdate();
}

CommonColourLcdApi::~CommonColourLcdApi() {
    // Disconnecting first keeps a holster event from calling into a driver that is already shut
    // down. The readiness query is cleared before the shutdown for the same reason.
    holster_.disconnect();
    on_time::setLcdReadyQuery(nullptr);
    lcd::LcdShutdownColour();
}

// Reads the event's flag without the sanitizer's check of its dynamic type,
// which would make every program that links the adapter link the holster
// event's unit too.
__attribute__((no_sanitize("vptr"))) void CommonColourLcdApi::handle(const HolsterEvent& event) {
    // Only a move switches the display: the holster's menu item echoes a
    // change as a second event of the same state, which may come after
    // the display was switched again.
    if (event.inHolster == inHolster_) {
        return;
    }
    // Recorded so that the next event is compared with this one. From out of the holster, the
    // events in, in, out give the driver calls (2, 1), none, and (2, 0).
    inHolster_ = event.inHolster;
    lcd::LcdSetPowerSavingMode(2, event.inHolster ? 1 : 0);
}

void CommonColourLcdApi::lcdBitBlt(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                                   std::int32_t height, void* dst, std::int32_t dstX, std::int32_t dstY,
                                   std::uint32_t op) {
    // Both pointers must address LcdBitmap records; the casts check nothing.
    lcd::LcdBitBlt(static_cast<const LcdBitmap*>(src), srcX, srcY, width, height, static_cast<const LcdBitmap*>(dst),
                   dstX, dstY, op);
}

void CommonColourLcdApi::lcdBitBltToLcdBuffer(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                                              std::int32_t height, std::int32_t dstX, std::int32_t dstY,
                                              std::uint32_t op) {
    // There is no destination bitmap here, only a position in the LCD buffer; `src` must still be
    // an LcdBitmap.
    lcd::LcdBitBltToLcdBuffer(static_cast<const LcdBitmap*>(src), srcX, srcY, width, height, dstX, dstY, op);
}

void CommonColourLcdApi::lcdClearDisplay() {
    lcd::LcdClearDisplay();
}

void CommonColourLcdApi::lcdUpdate() {
    lcd::LcdUpdate();
}

void CommonColourLcdApi::lcdGetConfig(void* config) {
    // The caller must supply a whole LcdConfig, since the untyped pointer carries no size to
    // check.
    lcd::LcdGetConfig(static_cast<LcdConfig*>(config));
}

std::uint32_t CommonColourLcdApi::lcdGetContrast() {
    return lcd::LcdGetContrast();
}

void CommonColourLcdApi::lcdSetCurrentFont(std::uint32_t index) {
    lcd::LcdSetCurrentFont(index);
}

void CommonColourLcdApi::lcdPutStringXY(std::int32_t x, std::int32_t y, const char* text, std::int32_t length,
                                        std::uint8_t flags) {
    lcd::LcdPutStringXY(x, y, text, length, flags);
}

std::uint32_t CommonColourLcdApi::lcdGetStringWidth(const char* text, std::int32_t length) {
    return lcd::LcdGetStringWidth(text, length);
}

void CommonColourLcdApi::lcdDrawBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    lcd::LcdDrawBox(x1, y1, x2, y2);
}

void CommonColourLcdApi::lcdDrawLine(std::uint32_t op, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                     std::int32_t y2) {
    // The operation comes first here but last in the blits. Integer arguments convert silently, so
    // a wrong order would compile.
    lcd::LcdDrawLine(op, x1, y1, x2, y2);
}

// The pointer goes through uintptr_t because a direct cast to a narrower integer does not compile
// on a 64-bit host. For example, 0x7F0012345678 arrives as 0x12345678.
std::uint32_t CommonColourLcdApi::lcdSetupPartialDisplayMode(void* record, std::uint32_t value) {
    // The colour driver reads neither value; the first travels as its low
    // 32 bits.
    return lcd::LcdSetupPartialDisplayMode(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record)),
                                           value);
}

std::uint32_t CommonColourLcdApi::lcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag) {
    // Goes straight to the driver without touching inHolster_. A mode set here therefore stays
    // until the holster position changes, as handle() ignores a repeated position.
    return lcd::LcdSetPowerSavingMode(mode, flag);
}

void CommonColourLcdApi::displayFailure(std::uint32_t index) {
    lcd::DisplayFailure(index);
}

void CommonColourLcdApi::lcdUpdateSync(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) {
    // Coordinates are unsigned 16-bit values here, unlike the signed 32-bit ones of the blits: a
    // caller's -1 arrives as 65535.
    lcd::LcdUpdateSync(x, y, width, height);
}

void CommonColourLcdApi::lcdSetBackLight(std::uint32_t on) {
    lcd::LcdSetBackLight(on);
}

void CommonColourLcdApi::lcdSetBackLightBrightness(std::uint8_t level) {
    lcd::LcdSetBackLightBrightness(level);
}

void CommonColourLcdApi::lcdUpdateColour(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                         std::uint16_t height) {
    lcd::LcdUpdateColour(x, y, width, height);
}

void CommonColourLcdApi::lcdSetColour(std::uint32_t rgb) {
    lcd::LcdSetColour(rgb);
}

std::uint32_t CommonColourLcdApi::createOverlay(std::uint16_t* handle, void* params, std::uint32_t copyData) {
    // `params` must address an OverlayParams record, which the driver receives as const; `handle`
    // stays writable.
    return lcd::CreateOverlay(handle, static_cast<const OverlayParams*>(params), copyData);
}

std::uint32_t CommonColourLcdApi::deleteOverlay(std::uint16_t handle) {
    return lcd::DeleteOverlay(handle);
}

std::uint32_t CommonColourLcdApi::setOverlayState(std::uint16_t handle, std::uint32_t on) {
    return lcd::SetOverlayState(handle, on);
}

std::uint32_t CommonColourLcdApi::getOverlayPosition(std::uint16_t handle, std::uint16_t* x, std::uint16_t* y) {
    return lcd::GetOverlayPosition(handle, x, y);
}

std::uint32_t CommonColourLcdApi::setOverlayPosition(std::uint16_t handle, std::uint16_t x, std::uint16_t y) {
    return lcd::SetOverlayPosition(handle, x, y);
}

void CommonColourLcdApi::ovInsertOrdered(void* record) {
    // Takes the OverlayRecord itself, not a 16-bit handle as the calls above do. The same holds
    // for ovRemoveOrdered.
    lcd::OvInsertOrdered(static_cast<OverlayRecord*>(record));
}

void CommonColourLcdApi::ovRemoveOrdered(void* record) {
    lcd::OvRemoveOrdered(static_cast<OverlayRecord*>(record));
}

void CommonColourLcdApi::applyOverlayToBuf(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                           std::uint32_t height) {
    lcd::ApplyOverlayToBuf(x, y, width, height);
}

void CommonColourLcdApi::setOverlayStateSync(std::uint16_t handle, std::uint32_t on) {
    // Unlike setOverlayState, this returns nothing, so a caller that needs the driver's result
    // must use the other call.
    lcd::SetOverlayStateSync(handle, on);
}

void CommonColourLcdApi::lcdIconsEnabled(std::uint32_t enabled) {
    lcd::LcdIconsEnabled(enabled);
}

void CommonColourLcdApi::lcdDisplayHourglass(std::uint32_t on) {
    lcd::LcdDisplayHourglass(on);
}

void CommonColourLcdApi::lcdEnableHourglass(std::uint32_t on) {
    lcd::LcdEnableHourglass(on);
}

void CommonColourLcdApi::lcdSetIcon(std::uint8_t bit, std::uint32_t on) {
    lcd::LcdSetIcon(bit, on);
}

void CommonColourLcdApi::lcdPasteIcons() {
    lcd::LcdPasteIcons();
}

void CommonColourLcdApi::lcdPasteIconsDoSync() {
    lcd::LcdPasteIconsDoSync();
}

std::uint32_t CommonColourLcdApi::lcdDisplayHourglassSync(std::uint32_t on) {
    // The Sync forms of the hourglass calls return the driver's value, while the plain forms
    // return nothing.
    return lcd::LcdDisplayHourglassSync(on);
}

std::uint32_t CommonColourLcdApi::lcdEnableHourglassSync(std::uint32_t on) {
    return lcd::LcdEnableHourglassSync(on);
}

std::uint32_t CommonColourLcdApi::lcdHourglassTickSync() {
    return lcd::LcdHourglassTickSync();
}

void CommonColourLcdApi::lcdSetDefaultThemeImage(std::uint32_t id) {
    lcd::LcdSetDefaultThemeImage(id);
}

std::uint32_t CommonColourLcdApi::lcdSetThemeImage(std::uint32_t id, const void* pixels, std::uint16_t width,
                                                   std::uint16_t height, std::uint32_t transparent,
                                                   std::uint16_t frames) {
    // Height, transparent colour and frame count travel as separate arguments here, and the pixels
    // are const.
    return lcd::LcdSetThemeImage(id, pixels, width, height, transparent, frames);
}

void CommonColourLcdApi::setThemeImageSync(std::uint32_t id, void* pixels, std::uint16_t width,
                                           std::uint32_t heightAndFlag, std::uint32_t framesAndColour) {
    // The two combined words pass through unsplit, so the caller must pack them as the driver
    // expects. They are not interchangeable with the separate arguments of lcdSetThemeImage.
    lcd::SetThemeImageSync(id, pixels, width, heightAndFlag, framesAndColour);
}
