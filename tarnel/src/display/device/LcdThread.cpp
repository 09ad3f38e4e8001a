/*
 * Turns the messages of the LCD task into direct calls of the synchronous LCD operations, so the
 * calls made from here run one after another. The loop fetches a message and the dispatcher picks
 * the operation by device and event. Theme pictures are too big for the message words, so they
 * wait in a mutex-guarded map and only their token travels. The hourglass keeps itself going by
 * re-arming its timer from the dispatcher.
 */
#include "LcdThread.h"

#include "api/Exports.h"
#include "api/records/DeviceMessage.h"
#include "kernel/Scheduler.h"

#include <map>
#include <mutex>

LcdHwDescription lcdHwDescription{};

namespace tarnel {

namespace {

const char* const kSource = "src/display/lcd_helpers";

constexpr std::uint32_t kDeviceTimer = DEVICE_TIMER;
constexpr std::uint32_t kDeviceDisplay = DEVICE_DISPLAY;
constexpr std::uint8_t kLcdTask = 8;
constexpr std::uint8_t kHourglassTimer = 1;
constexpr std::uint32_t kHourglassShortest = 6553;
constexpr std::uint32_t kHourglassLongest = 9830;

// Armed again after a tick, start or enable that returns nonzero; a tick that returns 0 therefore
// ends the chain.
void armHourglassTick() {
    NStartCoarseTimerSpecific(kLcdTask, kHourglassTimer, kHourglassShortest, kHourglassLongest, 0);
}

// Drops the upper half of a message word: 0x00010005 becomes 5.
std::uint16_t low16(std::uint32_t word) {
    return static_cast<std::uint16_t>(word);
}

} // namespace

LcdIconSet lcdIcons{};

namespace {

std::mutex themeImagesMutex;
std::map<std::uint32_t, std::vector<std::uint16_t>> themeImages;
std::uint32_t nextThemeToken = 1;

} // namespace

// The lock covers both the counter and the map, since the posting thread and the LCD thread meet
// here. After token 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, which keeps 0 free to
// mean no picture.
std::uint32_t keepThemeImage(std::vector<std::uint16_t> pixels) {
    std::lock_guard<std::mutex> lock(themeImagesMutex);
    std::uint32_t token = nextThemeToken++;
    if (nextThemeToken == 0) {
        nextThemeToken = 1;
    }
    themeImages[token] = std::move(pixels);
    return token;
}

std::vector<std::uint16_t> takeThemeImage(std::uint32_t token) {
    std::lock_guard<std::mutex> lock(themeImagesMutex);
    auto found = themeImages.find(token);
    if (found == themeImages.end()) {
        return {};
    }
    // The pixels must be moved out before erase destroys the map entry that holds them.
    std::vector<std::uint16_t> pixels = std::move(found->second);
    themeImages.erase(found);
    return pixels;
}

void selectLcdIconSet() {
    lcdIcons = lcdHwDescription.bitsPerPixel == 1 ? lcdMonochromeIconSet : lcdColourIconSet;
}

void startLcdThread() {
    Scheduler::instance().createThread(thread_id::kLcd, [] { lcdThreadLoop(); }, "", 10240);
}

void lcdThreadLoop() {
    for (;;) {
        // Cleared for each round, so no word of the previous message can be taken for part of the
        // next one.
        std::uint32_t message[7] = {};
        KovGetMessage(message);
        dispatchLcdThreadMessage(message);
    }
}

void dispatchLcdThreadMessage(const std::uint32_t (&m)[7]) {
    const std::uint32_t device = m[0];
    const std::uint32_t event = m[1];
    if (device == kDeviceTimer) {
        if (event == kHourglassTimer) {
            if (LcdHourglassTickSync() != 0) {
                armHourglassTick();
            }
        } else {
            ::LogPrint(1, kSource, 144, "Unknown DEVICE_TIMER message sent to the LCD thread");
        }
        return;
    }
    if (device != kDeviceDisplay) {
        ::LogPrint(1, kSource, 150, "Unknown message sent to the LCD thread");
        ::LogPrint(0, kSource, 151, "Device = %d, Event = %d", static_cast<int>(device), static_cast<int>(event));
        return;
    }
    switch (event) {
    case 0x1200:
        // Word 4 is not passed on; the last two arguments come from words 5 and 6.
        LcdUpdateSync(low16(m[2]), low16(m[3]), low16(m[5]), low16(m[6]));
        break;
    case 0x1201:
        SetOverlayStateSync(low16(m[2]), m[3]);
        break;
    case 0x1202:
        LcdSetupPartialDisplayModeSync(m[2], m[3]);
        break;
    case 0x1203:
        LcdSetPowerSavingModeSync(m[2], m[3]);
        break;
    case 0x1204:
        if (LcdDisplayHourglassSync(m[2]) != 0) {
            armHourglassTick();
        }
        break;
    case 0x1205:
        if (LcdEnableHourglassSync(m[2]) != 0) {
            armHourglassTick();
        }
        break;
    case 0x1206: {
        // This local vector owns the pixels until the case ends, so the pointer passed below is
        // good only during the call. An unknown token gives an empty vector, which is passed as
        // null. Word 3 goes last in the argument list.
        const std::vector<std::uint16_t> image = takeThemeImage(m[4]);
        SetThemeImageSync(m[2], image.empty() ? nullptr : const_cast<std::uint16_t*>(image.data()), low16(m[5]),
                          m[6], m[3]);
        break;
    }
    case 0x1207:
        KovSetBacklightBrightness(m[2], m[3]);
        break;
    case 0x1208:
        KovSetBacklight(m[2], m[3]);
        break;
    case 0x1209:
        LcdPasteIcons();
        break;
    case 0x120B:
        LcdRecordOnOffTimeSync(m[2]);
        break;
    default:
        ::LogPrint(1, kSource, 127, "Unknown DEVICE_DISPLAY message (%d) sent to the LCD thread",
                   static_cast<int>(event));
        break;
    }
}

} // namespace tarnel
