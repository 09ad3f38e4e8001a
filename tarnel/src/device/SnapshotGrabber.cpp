/*
 * Connects four menu items to two actions, opening a snapshot dialogue or copying to the
 * clipboard, each for the screen or the whole device. The constructor walks one command table, so
 * a new command is a new row. Both actions end up on the UI thread, where the picture is taken.
 */
#include "SnapshotGrabber.h"

#include "SnapshotDialogue.h"

#include "simulator/Menu.h"
#include "simulator/UiThread.h"
#include "util/FunctionWithResult.h"

#include <wx/bitmap.h>
#include <wx/clipbrd.h>

TARNEL_REGISTER_GLOBAL_MODULE(tarnel::SnapshotGrabber);

namespace tarnel {

namespace {

struct PictureCommand {
    const char* item;
    bool lcdOnly;
    void (*action)(bool lcdOnly);
};

const PictureCommand kCommands[] = {
    {"snapshot-lcd", true, &SnapshotGrabber::openDialogue},
    {"snapshot-device", false, &SnapshotGrabber::openDialogue},
    {"copy-lcd", true, &SnapshotGrabber::copyToClipboard},
    {"copy-device", false, &SnapshotGrabber::copyToClipboard},
};

constexpr int kPriority = 50;

} // namespace

SnapshotGrabber::SnapshotGrabber(OptionSet& /*options*/) {
    for (const PictureCommand& command : kCommands) {
        MenuItem& item = MenuItem::find(command.item);
        item.setShown(true);
        // The handler holds its own copy of the row, so it does not depend on the loop variable.
        MenuItemSelectedEvent::connect(
            item.getId(), [command](const MenuItemSelectedEvent&) { command.action(command.lcdOnly); }, kPriority);
    }
}

void SnapshotGrabber::openDialogue(bool lcdOnly) {
    // The dialogue shows itself and is destroyed when it closes.
    callFunctionOnUiThreadAsync([lcdOnly] { new SnapshotDialogue(lcdOnly); });
}

void SnapshotGrabber::copyToClipboard(bool lcdOnly) {
    if (!isUiThread()) {
        callFunctionOnUiThreadAsync([lcdOnly] { copyToClipboard(lcdOnly); });
        return;
    }
    // Taken first: a missing picture source must not leave the clipboard open.
    wxImage picture = takeSnapshotPicture(lcdOnly);
    if (!wxTheClipboard->Open()) {
        return;
    }
    // The clipboard takes ownership of the data object, which is therefore not deleted here.
    wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(picture)));
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}

} // namespace tarnel
