// SnapshotDialogue: previews a picture of the simulated device and saves it
// as an image file.
//
// The dialogue takes its picture when it is built (the screen alone, from
// Lcd, or the whole device, from Plastics) and keeps it unchanged while it
// is open. Its layout is the dialogue resource "snapshot_dialogue" with the
// path field "ID_PATH", the preview "ID_PREVIEW" and the buttons "ID_SAVE"
// and "ID_BROWSE"; its help topic is 1000. The path field starts with the
// name the process's snapshot name memory proposes (the stem starts as the
// start folder joined with the session name). The preview is the picture
// reduced by a whole factor to at most half the primary display's work
// area. Save asks before replacing an existing file (only "&Yes" replaces
// it; unattended runs answer "&No"), reports "Could not save image to "
// and the name when the save fails, and closes the dialogue either way.
// Browse offers a save-file dialogue for PNG and JPEG files. A close
// request, and the Escape key, destroy the dialogue without saving; its
// destruction gives the path field's name back to the name memory.
//
// Everything here runs on the UI thread; the dialogue is modeless and
// shows itself when it is built.
#pragma once

#include "SnapshotNames.h"

#include "simulator/DockableDialogue.h"

#include <wx/image.h>

#include <string>

class wxStaticBitmap;
class wxTextCtrl;

namespace tarnel {

class SnapshotDialogue : public DockableDialogue {
public:
    // Throws NoInstanceSetException when there is no picture source, and
    // Exception when the layout cannot be loaded; nothing is left open then.
    explicit SnapshotDialogue(bool lcdOnly);
    ~SnapshotDialogue() override;

    bool isLcdOnly() const { return lcdOnly_; }
    const wxImage& getImage() const { return image_; }

private:
    void onBrowse();
    void onSave();

    bool lcdOnly_;
    wxImage image_;
    wxTextCtrl* path_ = nullptr;
    wxStaticBitmap* preview_ = nullptr;
};

// The screen picture (lcdOnly) or the whole device's; throws
// NoInstanceSetException when its source has no implementation.
wxImage takeSnapshotPicture(bool lcdOnly);

// The process's snapshot name memory (UI thread only).
SnapshotNames& snapshotNames();
// Forgets the name memory: the next proposal starts from the start folder
// and session name again (tests).
void resetSnapshotNames();

// What the save-file dialogue of Browse starts with for a path field text:
// the JPEG filter (index 1) when the text ends with ".jpg", else the PNG
// filter (index 0); the text as file name, without its last five
// characters when its fifth character from the end is a full stop.
struct SnapshotBrowseStart {
    int filterIndex;
    std::string fileName;
};
SnapshotBrowseStart snapshotBrowseStart(const std::string& pathText);

} // namespace tarnel
