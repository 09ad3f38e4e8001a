// The window library with a main frame and the program's menus (the layout
// file TARNEL_MENU_LAYOUT), once per test program, for the tests of modules
// that show menu items; without a display `ready` stays false and such
// tests skip.
#pragma once

#include "simulator/Menu.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnel::testing {

class MenuTestApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        wxApp::SetInstance(new wxApp);
        static char name[] = "module_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            return;
        }
        frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(50, 50), wxSize(300, 200));
        wxTheApp->SetTopWindow(frame);
        loadMenuLayoutFrom(*frame, TARNEL_MENU_LAYOUT);
        ready = true;
    }
    static inline bool ready = false;
    static inline wxFrame* frame = nullptr;
};

} // namespace tarnel::testing
