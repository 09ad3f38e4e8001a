/*
 * Applies the title and the stored position to the main window when the module is constructed, and
 * writes the window's position back into the options when the session shuts down.
 */
#include "MainWindowSettings.h"

#include "MainWindow.h"

#include "kernel/ShuttingDownEvent.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"

TARNEL_REGISTER_GLOBAL_MODULE(tarnel::MainWindowSettings);

namespace tarnel {

MainWindowSettings::MainWindowSettings(OptionSet& options) : options_(options) {
    Option& title = options.findOption("title");
    title.requireSet();
    Option& x = options.findOption("x");
    Option& y = options.findOption("y");
    if (MainWindow* frame = getMainWindow()) {
        frame->SetTitle(wxString::FromUTF8(title.getValueText()));
        if (x.isSet() && y.isSet()) {
            frame->Move(optionCast<int>(x).getValue(), optionCast<int>(y).getValue());
        }
    }
    // The callback captures `this`. The scoped connection ends with this object, so the callback
    // is not called on a destroyed one.
    positionSaver_ = ShuttingDownEvent::connect([this](const ShuttingDownEvent&) { savePosition(); }, 50);
}

bool MainWindowSettings::isStartHidden() const {
    return optionCast<bool>(options_.findOption("start-hidden")).getValue();
}

void MainWindowSettings::savePosition() {
    MainWindow* frame = getMainWindow();
    // Without a frame, `x` and `y` keep the values they had.
    if (frame == nullptr) {
        return;
    }
    optionCast<int>(options_.findOption("x")).assign(frame->GetPosition().x);
    optionCast<int>(options_.findOption("y")).assign(frame->GetPosition().y);
}

} // namespace tarnel
