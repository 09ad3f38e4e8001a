/*
 * Draws a notice that no Java is loaded, once, while the module is being constructed. The
 * constructor takes the screen set through setNoAppScreen, or else one that reaches the program's
 * LCD functions by name, places the texts by that screen's size and then updates it. A screen set
 * later has no effect on a stub already built.
 */
#include "NoAppLoadedStub.h"

#include "module/ModuleLoader.h"
#include "util/LogPrint.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NoAppLoadedStub);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/NoAppLoadedStub";

// The program's own LCD exports, looked up by name: they come with the
// display and flash subsystems.
class ExportScreen : public NoAppScreen {
public:
    int width() override { return readInt("LcdGetWidth"); }
    int height() override { return readInt("LcdGetHeight"); }
    void putString(int x, int y, const std::string& text, int flags) override {
        using PutString = void (*)(int, int, const char*, int, int);
        if (auto put = reinterpret_cast<PutString>(dlsym(RTLD_DEFAULT, "LcdPutStringXY"))) {
            put(x, y, text.c_str(), -1, flags);
        }
    }
    void update() override {
        if (auto lcdUpdate = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "LcdUpdate"))) {
            lcdUpdate();
        }
    }
    std::string buildDate() override { return std::string(); }
    std::string buildUser() override { return std::string(); }
    std::uint32_t osVersion() override { return 0; }

private:
    // The name is looked up on each call; a function that is not found reads as 0.
    static int readInt(const char* name) {
        auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, name));
        return get != nullptr ? get() : 0;
    }
};

ExportScreen exportScreen;
std::atomic<NoAppScreen*> currentScreen{nullptr};

} // namespace

// Only the pointer is kept, so the screen must outlive its use by the constructor; null brings
// back the export screen.
void setNoAppScreen(NoAppScreen* screen) {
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
        screen = &exportScreen;
    }
    int w = screen->width();
    int h = screen->height();
    // Rows are measured up from the bottom edge: with a height of 160 the texts go to 100, 120 and
    // 150.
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
