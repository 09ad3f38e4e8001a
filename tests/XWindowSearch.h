// Finds a window of the X server by its name (WM_NAME), as another program
// on the display sees it: the first match of a depth-first walk from
// `window` down the whole tree, or 0. Include it after the test library:
// the X headers define macros (None, Bool) that clash with its names.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace tarnel::testing {

inline Window findWindowByName(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) {
            return window;
        }
    }
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        found = findWindowByName(display, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace tarnel::testing
