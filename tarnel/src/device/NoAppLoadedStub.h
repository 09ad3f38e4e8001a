// NoAppLoadedStub: the simulated device without a handheld library.
//
// It loads nothing and starts no thread: it constructs the simulator's own
// record file system ("FilesystemApi") and paints a fixed notice on the
// simulated screen through the LCD exports: "No Java loaded." and "Please
// reload your device." centred near the bottom, and below them the device's
// build date, OS version ("%d.%d.%d.%d" of the version word, most
// significant byte first) and build user at x 0, 60 and 108.
//
// The screen and the build information are reached through NoAppScreen, so
// that tests can put a double in; by default it draws through the Lcd
// interface, which the stub builds first when it is not built yet.
#pragma once

#include "kernel/UserApplication.h"

#include <cstdint>
#include <string>

namespace tarnel {

class NoAppScreen {
public:
    virtual ~NoAppScreen() = default;
    virtual int width() = 0;
    virtual int height() = 0;
    // flags bit 0 centres the text horizontally on x.
    virtual void putString(int x, int y, const std::string& text, int flags) = 0;
    virtual void update() = 0;
    // The device's build information (empty texts and 0 until filled).
    virtual std::string buildDate() = 0;
    virtual std::string buildUser() = 0;
    virtual std::uint32_t osVersion() = 0;
};

// Installs the screen the stub draws on (nullptr: the exports).
void setNoAppScreen(NoAppScreen* screen);

// "2.1.0.76" for 0x0201004C.
std::string formatOsVersion(std::uint32_t version);

class NoAppLoadedStub : public Implementation<NoAppLoadedStub, UserApplication> {
public:
    explicit NoAppLoadedStub(OptionSet& options);

    std::string describe(const std::string& article) override;
    std::string getPath();
};

} // namespace tarnel
