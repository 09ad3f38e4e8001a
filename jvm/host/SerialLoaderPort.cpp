// The loader's byte channel over the simulator's serial exports, and the
// session entry with its picture on the LCD.
#include "jvm/host/SerialLoader.h"

#include "jvm/host/HostLayer.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/natives/VmControl.h"
#include "tarnel/api/records/LcdRecords.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr const char* kPrefix = "loader: ";
constexpr std::uint32_t kControlChange = 1281, kReceiveError = 1282, kReceiveAvailable = 1283, kSendEmpty = 1284;

// The loader picture: 114 x 36 pixels, one bit each, column-major (each
// column 5 bytes, bit 0 of its first byte the top row): a framed box with a
// downward arrow into a tray.
struct LoaderPicture {
    static constexpr int kWidth = 114, kHeight = 36, kColumnBytes = (kHeight + 7) / 8;
    std::uint8_t columns[kWidth][kColumnBytes] = {};
    LcdBitmap bitmap{LCD_BITMAP_MONOCHROME, kWidth, kHeight, columns};
    LoaderPicture() {
        auto set = [this](int x, int y) { columns[x][y / 8] |= static_cast<std::uint8_t>(1u << (y % 8)); };
        for (int x = 0; x < kWidth; ++x) set(x, 0), set(x, kHeight - 1);
        for (int y = 0; y < kHeight; ++y) set(0, y), set(kWidth - 1, y);
        for (int y = 5; y <= 22; ++y) set(56, y), set(57, y);          // the arrow's shaft
        for (int i = 0; i <= 8; ++i) set(56 - i, 22 - i), set(57 + i, 22 - i);  // its head
        for (int x = 40; x <= 73; ++x) set(x, 30);                      // the tray
        for (int y = 25; y <= 30; ++y) set(40, y), set(73, y);
    }
    LoaderPicture(const LoaderPicture&) = delete;
    LoaderPicture& operator=(const LoaderPicture&) = delete;
};

// The serial port through the exports. Waiting for the line keeps every
// other device message for the VM (keypad messages are dropped).
class SerialChannel final : public LoaderChannel {
public:
    explicit SerialChannel(VmThread* thread) : thread_(thread) {}

    bool connect() override {
        if (!CommGetDtr()) return false;
        const std::uint8_t hello = 0x03;
        return send(&hello, 1);
    }
    bool send(const std::uint8_t* bytes, std::uint32_t length) override {
        std::uint32_t done = 0;
        if (!step(CommSendBuffer(const_cast<std::uint8_t*>(bytes), length), length, done)) return false;
        while (done < length) {
            const int e = waitForLine();
            if (e < 0) return false;
            if (e == static_cast<int>(kSendEmpty) &&
                !step(CommSendBuffer(const_cast<std::uint8_t*>(bytes + done), length - done), length, done))
                return false;
        }
        return true;
    }
    bool receive(std::uint8_t* bytes, std::uint32_t length) override {
        std::uint32_t done = 0;
        if (!step(CommReadBuffer(bytes, length), length, done)) return false;
        while (done < length) {
            const int e = waitForLine();
            if (e < 0) return false;
            if (e == static_cast<int>(kReceiveAvailable) && !step(CommReadBuffer(bytes + done, length - done), length, done))
                return false;
        }
        return true;
    }
    void flushInput() override { CommReadBuffer(nullptr, 0); }
    void setRate(std::uint32_t rate) override { CommSettings(rate, 8, 0, 1); }

private:
    // Adds what one call moved; a negative count (no open port) or more
    // than was asked for fails.
    static bool step(std::uint32_t result, std::uint32_t length, std::uint32_t& done) {
        const auto moved = static_cast<std::int32_t>(result);
        if (moved < 0 || static_cast<std::uint32_t>(moved) > length - done) return false;
        done += static_cast<std::uint32_t>(moved);
        return true;
    }
    // The next serial event; -1 when the line failed.
    int waitForLine() {
        for (;;) {
            std::uint32_t words[7] = {};
            KovGetMessage(words);
            HandheldMessage m;
            std::memcpy(&m, words, sizeof m);
            if (m.device != DEVICE_SERIAL) {
                JvmQueueHostMessage(thread_, m, true);
                continue;
            }
            if ((m.event == kControlChange && m.subMessage == 0) || m.event == kReceiveError) return -1;
            return static_cast<int>(m.event);
        }
    }
    VmThread* thread_;
};

bool gSessionEnded = false;

int screenWidth() { return jvmHost().lcdConfig[4] | jvmHost().lcdConfig[5] << 8; }
int screenHeight() { return jvmHost().lcdConfig[6] | jvmHost().lcdConfig[7] << 8; }

} // namespace

bool JvmLoaderSessionEnded() { return gSessionEnded; }
void JvmClearLoaderSessionEnded() { gSessionEnded = false; }

bool JvmLoaderSerialEvent(VmThread* thread, const HandheldMessage& message) {
    constexpr std::uint32_t kPatternMatched = 0x506, kPortEvent = 0xE01, kPortSession = 0xE02;
    if (message.event == kPortSession) return !LoaderSession(thread, message.subMessage);
    if (message.event != kPatternMatched && message.event != kPortEvent) return true;
    // Only the serial device opens a port for a session.
    if (message.device != DEVICE_SERIAL || !JvmOpenLoaderPort(message.subMessage)) return true;
    LoaderSession(thread, message.subMessage);
    return false;
}

void JvmRegisterLoaderPattern() {
    if (!KovIsDeviceCapable(0)) return;
    std::uint8_t pattern[4] = {0xCA, 0xC1, 0xD6, 0xC1};
    CommRegisterNotifyPattern(pattern);
}

bool JvmOpenLoaderPort(std::uint32_t word) {
    return word == kLoaderWakeWord && CommOpenPort(9600, 8, 0, 1, 2048, 2048) != 0;
}

bool LoaderSession(VmThread* thread, std::uint32_t word) {
    if (word != kLoaderWakeWord) return false;
    static LoaderPicture picture;
    // The loader's picture takes the whole screen: Java's overlays leave it.
    gfxHideOverlays();
    LcdClearDisplay();
    LcdBitBltToLcdBuffer(&picture.bitmap, 0, 0, LoaderPicture::kWidth, LoaderPicture::kHeight,
                         std::max(0, (screenWidth() - LoaderPicture::kWidth) / 2),
                         std::max(0, (screenHeight() - LoaderPicture::kHeight) / 2), 0);
    LcdUpdate();
    SerialChannel channel(thread);
    const LoaderOutcome outcome = JvmRunLoaderSession(channel, thread);
    CommClosePort();
    JvmPrintf(false, "%sdisconnected\n", kPrefix);
    gSessionEnded = true;
    if (outcome.resetNeeded) JvmHostExit(kPrefix);
    LcdClearDisplay();
    std::uint32_t closed[7] = {129, 3, 0, 0, 0, 0, 0};
    KovPostMessage(KovGetCurrentTaskID(), closed);
    if (outcome.modulesChanged) vmCollectAll();
    return true;
}

} // namespace tarnel::jvm
