#include "ShakenWindow.h"

#include "simulator/MainWindow.h"

#include <atomic>
#include <memory>

namespace tarnel {

namespace {

// The main window of the program, seen through the window library.
class MainShakenWindow : public ShakenWindow {
public:
    explicit MainShakenWindow(wxFrame& frame) : frame_(frame) {}
    bool isIconized() override { return frame_.IsIconized(); }
    WindowPosition getPosition() override {
        const wxPoint position = frame_.GetPosition();
        return {position.x, position.y};
    }
    void move(WindowPosition position) override { frame_.Move(position.x, position.y); }
    void centre() override { frame_.Centre(wxBOTH); }

private:
    wxFrame& frame_;
};

std::atomic<ShakenWindow*> standIn{nullptr};

} // namespace

ShakenWindow* shakenWindow() {
    if (ShakenWindow* window = standIn.load()) {
        return window;
    }
    MainWindow* frame = getMainWindow();
    if (frame == nullptr) {
        return nullptr;
    }
    static MainWindow* wrapped = nullptr;
    static std::unique_ptr<MainShakenWindow> main;
    // The wrapper holds a reference to its frame, so a different frame needs a new one.
    if (wrapped != frame) {
        main = std::make_unique<MainShakenWindow>(*frame);
        wrapped = frame;
    }
    return main.get();
}

void setShakenWindow(ShakenWindow* window) {
    standIn.store(window);
}

} // namespace tarnel
