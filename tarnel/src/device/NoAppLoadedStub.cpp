/*
 * Stands in when no application is loaded: its constructor draws a notice and a version line on
 * the screen, and its other methods return fixed texts. Drawing goes through NoAppScreen, so a
 * screen set with setNoAppScreen beforehand replaces the simulated one.
 */
#include "NoAppLoadedStub.h"

#include "display/Lcd.h"
#include "module/ModuleLoader.h"
#include "util/LogPrint.h"

#include <atomic>
#include <cstdio>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NoAppLoadedStub);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/NoAppLoadedStub";

// The simulated screen behind the Lcd interface. The build information
// comes with the device OS's version block.
class LcdScreen : public NoAppScreen {
public:
    int width() override { return Lcd::instance().screenWidth(); }
    int height() override { return Lcd::instance().screenHeight(); }
    void putString(int x, int y, const std::string& text, int flags) override {
        Lcd::instance().putString(x, y, text, flags);
    }
    void update() override { Lcd::instance().update(); }
    std::string buildDate() override { return std::string(); }
    std::string buildUser() override { return std::string(); }
    std::uint32_t osVersion() override { return 0; }
};

LcdScreen lcdScreen;
std::atomic<NoAppScreen*> currentScreen{nullptr};

} // namespace

void setNoAppScreen(NoAppScreen* screen) {
    // Only the pointer is kept, so the screen must outlive its use; null brings back the simulated
    // screen.
    currentScreen.store(screen);
}

std::string formatOsVersion(std::uint32_t version) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(version >> 24),
                  static_cast<int>((version >> 16) & 0xFF), static_cast<int>((version >> 8) & 0xFF),
                  static_cast<int>(version & 0xFF));
    return buffer;
}

NoAppLoadedStub::NoAppLoadedStub(OptionSet&) {
    constructModuleByName("FilesystemApi");
    LogPrint(0, kSource, __LINE__, "No JVM loaded.");
    NoAppScreen* screen = currentScreen.load();
    if (screen == nullptr) {
        // The Lcd module is built only for the simulated screen, and before its size is asked for;
        // a replacement screen does without it.
        constructModuleByName("Lcd");
        screen = &lcdScreen;
    }
    int w = screen->width();
    int h = screen->height();
    // Rows count up from the bottom edge: a height of 160 puts the notice at 100 and 120 and the
    // version line at 150.
    screen->putString(w >> 1, h - 60, "No Java loaded.", 1);
    screen->putString(w >> 1, h - 40, "Please reload your device.", 1);
    screen->putString(0, h - 10, screen->buildDate(), 0);
    screen->putString(60, h - 10, formatOsVersion(screen->osVersion()), 0);
    screen->putString(108, h - 10, screen->buildUser(), 0);
    screen->update();
}

std::string NoAppLoadedStub::describe(const std::string&) {
    return "No Application";
}

std::string NoAppLoadedStub::getPath() {
    return std::string();
}

} // namespace tarnel
