// A private X server for the skin's end-to-end tests and benchmark, and the
// RGB pictures read back from it. Include it after the test library: the X
// headers define macros (None, Bool) that clash with its names.
#pragma once

#include "platform/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnel::test {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// An RGB picture, 3 bytes a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::array<std::uint8_t, 3> at(int x, int y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// An X server of the caller's own (Xvfb on a free display number): nothing
// else draws on it or types into it. It is read back through X and driven
// through XTest.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::string& size) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        server_.emplace(platform::ChildProcess::start(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp", "-noreset"}));
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            return;
        }
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
    }
    ~PrivateDisplay() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        if (server_) {
            ::kill(server_->pid(), SIGTERM);
            server_->wait();
        }
    }
    Display* get() const { return display_; }
    const std::string& name() const { return name_; }

    Picture capture() const {
        Picture shot;
        Window root = DefaultRootWindow(display_);
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, root, &attributes);
        XImage* image = XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return shot;
        }
        shot.width = attributes.width;
        shot.height = attributes.height;
        shot.rgb.resize(std::size_t(shot.width) * shot.height * 3);
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                std::uint8_t* out = &shot.rgb[(std::size_t(y) * shot.width + x) * 3];
                out[0] = static_cast<std::uint8_t>(p >> 16);
                out[1] = static_cast<std::uint8_t>(p >> 8);
                out[2] = static_cast<std::uint8_t>(p);
            }
        }
        XDestroyImage(image);
        return shot;
    }
    // One pixel of the screen.
    std::array<std::uint8_t, 3> pixel(int x, int y) const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {0, 0, 0};
        }
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
    }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Gives the keyboard focus to the mapped top-level window (the
    // simulator's frame; there is no window manager to do it).
    bool focusTopLevel() {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        bool focused = false;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && !focused; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.width > 100) {
                    XSetInputFocus(display_, children[i], RevertToParent, CurrentTime);
                    focused = true;
                }
            }
            XFree(children);
        }
        XSync(display_, False);
        return focused;
    }
    // The top-level windows that are mapped (the frame, open menus).
    int viewableTopLevels() {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        int viewable = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                viewable += XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                            attributes.map_state == IsViewable;
            }
            XFree(children);
        }
        return viewable;
    }
    void focusRoot() {
        XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    // A press and a release.
    void tap(KeySym symbol) {
        key(symbol, true);
        key(symbol, false);
    }
    void key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    std::optional<platform::ChildProcess> server_;
    std::string name_;
    Display* display_ = nullptr;
};

} // namespace tarnel::test
