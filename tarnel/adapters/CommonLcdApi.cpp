/*
 * Connects callers of the display interfaces, and the holster, to the monochrome LCD code in
 * mono_lcd. Drawing calls pass straight through, with untyped pointers cast to the LCD code's own
 * types. The only state kept here is the last holster position and the subscription that updates
 * it. The constructor prepares the LCD code before the thread starts, and the destructor undoes
 * the two links that lead back from outside: the event subscription and the ready query.
 */
#include "CommonLcdApi.h"

#include "LcdMono.h"
#include "common/src/OnTime.h"
#include "display/device/LcdThread.h"

TARNEL_REGISTER_IMPLEMENTATION(CommonLcdApi);

using namespace tarnel;
namespace lcd = mono_lcd;

CommonLcdApi::CommonLcdApi(OptionSet&) {
    // The lambda holds a bare this pointer, so the connection must end before the object does.
    holster_ = HolsterEvent::connect([this](const HolsterEvent& event) { handle(event); }, 50);
    lcd::LcdInitMonochrome();
    selectLcdIconSet();
    on_time::setLcdReadyQuery(&lcd::lcdReadyFlag);
    // The thread starts last, so that it finds the LCD initialised, the icon set selected and the
    // ready query in place.
    startLcdThread();
}

CommonLcdApi::~CommonLcdApi() {
    // The member would disconnect by itself, but only after this body has run. Doing it here stops
    // new holster events before the rest is taken down.
    holster_.disconnect();
    on_time::setLcdReadyQuery(nullptr);
}

// Reads the event's flag without the sanitizer's check of its dynamic type,
// which would make every program that links the adapter link the holster
// event's unit too.
__attribute__((no_sanitize("vptr"))) void CommonLcdApi::handle(const HolsterEvent& event) {
    // Only a move switches the display: the holster's menu item echoes a
    // change as a second event of the same state, which may come after
    // the display was switched again.
    if (event.inHolster == inHolster_) {
        return;
    }
    // Starting from false, a first event with inHolster false does nothing. Then true gives mode 2
    // with flag 1, a second true is dropped, and false gives mode 2 with flag 0.
    inHolster_ = event.inHolster;
    lcd::LcdSetPowerSavingMode(2, event.inHolster ? 1 : 0);
}

// Both bitmaps arrive as void pointers and the casts check nothing, so a caller must pass real
// LcdBitmap objects. The same holds for the other bitmap calls and, with LcdConfig, for
// lcdGetConfig.
void CommonLcdApi::lcdBitBlt(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width, std::int32_t height,
                             void* dst, std::int32_t dstX, std::int32_t dstY, std::uint32_t op) {
    lcd::LcdBitBlt(static_cast<const LcdBitmap*>(src), srcX, srcY, width, height, static_cast<const LcdBitmap*>(dst),
                   dstX, dstY, op);
}

void CommonLcdApi::lcdBitBltToLcdBuffer(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                                        std::int32_t height, std::int32_t dstX, std::int32_t dstY, std::uint32_t op) {
    lcd::LcdBitBltToLcdBuffer(static_cast<const LcdBitmap*>(src), srcX, srcY, width, height, dstX, dstY, op);
}

void CommonLcdApi::lcdClearDisplay() {
    lcd::LcdClearDisplay();
}

void CommonLcdApi::lcdUpdate() {
    lcd::LcdUpdate();
}

void CommonLcdApi::lcdGetConfig(void* config) {
    lcd::LcdGetConfig(static_cast<LcdConfig*>(config));
}

std::uint32_t CommonLcdApi::lcdGetContrast() {
    return lcd::LcdGetContrast();
}

void CommonLcdApi::lcdIconsEnabled(std::uint32_t enabled) {
    lcd::LcdIconsEnabled(enabled);
}

// The level becomes signed on the way: 40 stays 40, but 0xFFFFFFFF arrives as -1.
void CommonLcdApi::lcdSetContrast(std::uint32_t level) {
    lcd::LcdSetContrast(static_cast<std::int32_t>(level));
}

void CommonLcdApi::lcdSetCurrentFont(std::uint32_t index) {
    lcd::LcdSetCurrentFont(index);
}

void CommonLcdApi::lcdPutStringXY(std::int32_t x, std::int32_t y, const char* text, std::int32_t length,
                                  std::uint8_t flags) {
    lcd::LcdPutStringXY(x, y, text, length, flags);
}

std::uint32_t CommonLcdApi::lcdGetStringWidth(const char* text, std::int32_t length) {
    return lcd::LcdGetStringWidth(text, length);
}

void CommonLcdApi::lcdDisplayHourglass(std::uint32_t on) {
    lcd::LcdDisplayHourglass(on);
}

void CommonLcdApi::lcdDrawBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    lcd::LcdDrawBox(x1, y1, x2, y2);
}

void CommonLcdApi::lcdDrawLine(std::uint32_t op, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    lcd::LcdDrawLine(op, x1, y1, x2, y2);
}

void CommonLcdApi::lcdEnableHourglass(std::uint32_t on) {
    lcd::LcdEnableHourglass(on);
}

// With 64-bit pointers the upper half is dropped: 0x0000000112345678 arrives as 0x12345678. The
// LCD code therefore gets a plain number that can't be turned back into the pointer.
std::uint32_t CommonLcdApi::lcdSetupPartialDisplayMode(void* record, std::uint32_t value) {
    // The first value travels as its low 32 bits, as on colour screens.
    return lcd::LcdSetupPartialDisplayMode(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record)),
                                           value);
}

// A direct call does not change inHolster_, so the next holster event is still compared with the
// last holster move and not with the mode set here.
std::uint32_t CommonLcdApi::lcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag) {
    return lcd::LcdSetPowerSavingMode(mode, flag);
}

void CommonLcdApi::lcdSetIcon(std::uint8_t bit, std::uint32_t on) {
    lcd::LcdSetIcon(bit, on);
}

void CommonLcdApi::lcdPasteIcons() {
    lcd::LcdPasteIcons();
}

void CommonLcdApi::lcdPasteIconsDoSync() {
    lcd::LcdPasteIconsDoSync();
}

void CommonLcdApi::displayFailure(std::uint32_t index) {
    lcd::DisplayFailure(index);
}

// The Sync calls run in the caller's thread; nothing in this adapter passes them on to the LCD
// thread.
std::uint32_t CommonLcdApi::lcdDisplayHourglassSync(std::uint32_t on) {
    return lcd::LcdDisplayHourglassSync(on);
}

std::uint32_t CommonLcdApi::lcdEnableHourglassSync(std::uint32_t on) {
    return lcd::LcdEnableHourglassSync(on);
}

std::uint32_t CommonLcdApi::lcdHourglassTickSync() {
    return lcd::LcdHourglassTickSync();
}

// The rectangle is ignored, because LcdUpdateSync takes no area. A caller can't limit the update
// to a part of the screen.
void CommonLcdApi::lcdUpdateSync(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) {
    lcd::LcdUpdateSync();
}

void CommonLcdApi::lcdSetBackLight(std::uint32_t on) {
    lcd::LcdSetBackLight(on);
}

void* CommonLcdApi::lcdScreenContext(void* bitmap) {
    return lcd::LcdScreenContext(static_cast<LcdBitmap*>(bitmap));
}
