/*
 * Shows a picture in a modeless window, lets the user name it and saves it. The constructor takes
 * the picture, loads the layout, asks the shared name memory for a name and shows the window; the
 * destructor hands the field's text back to that memory. Browse and Save meet in onSave, which
 * reads the name from the path field. The full-size picture stays in image_ for saving, and only
 * the preview is reduced.
 */
#include "SnapshotDialogue.h"

#include "Plastics.h"

#include "display/Lcd.h"
#include "module/SessionName.h"
#include "simulator/Dialogue.h"
#include "simulator/ProductInfo.h"
#include "util/Services.h"

#include <wx/bitmap.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>

namespace tarnel {

namespace {

const char* const kLayout = "snapshot_dialogue";
constexpr int kHelpTopic = 1000;

// The stem callback runs when a name is first proposed, not here, so the shell service and the
// session name are not needed yet.
std::unique_ptr<SnapshotNames> newNameMemory() {
    return std::make_unique<SnapshotNames>(
        [] { return (services().shell().startDirectory() + sessionName()).text(); },
        [](const std::string& name) { return wxFileExists(wxString::FromUTF8(name)); });
}

// Returned by reference so that resetSnapshotNames can put a fresh memory in its place; a
// reference taken from snapshotNames() before that is invalid afterwards.
std::unique_ptr<SnapshotNames>& nameMemory() {
    static std::unique_ptr<SnapshotNames> memory = newNameMemory();
    return memory;
}

SnapshotKind kindOf(bool lcdOnly) {
    return lcdOnly ? SnapshotKind::Lcd : SnapshotKind::Device;
}

// The cast makes a control of the wrong class count as missing, so both cases end in the
// exception.
template <typename T>
T* requireChild(wxWindow& dialogue, const char* name) {
    auto* child = dynamic_cast<T*>(dialogue.FindWindow(XRCID(name)));
    if (child == nullptr) {
        throw Exception(std::string("Error loading ") + kLayout + ": no " + name);
    }
    return child;
}

} // namespace

SnapshotNames& snapshotNames() {
    return *nameMemory();
}

void resetSnapshotNames() {
    nameMemory() = newNameMemory();
}

wxImage takeSnapshotPicture(bool lcdOnly) {
    wxImage image;
    if (lcdOnly) {
        Lcd::instance().snapshot(image);
    } else {
        Plastics::instance().getDeviceImage(image);
    }
    return image;
}

SnapshotBrowseStart snapshotBrowseStart(const std::string& pathText) {
    const std::string jpeg = ".jpg";
    // The length test comes first: for a text shorter than four characters the subtraction would
    // wrap round.
    bool isJpeg = pathText.size() >= jpeg.size() && pathText.compare(pathText.size() - jpeg.size(), jpeg.size(), jpeg) == 0;
    std::string fileName = pathText;
    if (fileName.size() >= 5 && fileName[fileName.size() - 5] == '.') {
        fileName.erase(fileName.size() - 5);
    }
    return {isJpeg ? 1 : 0, fileName};
}

// The picture is taken before any window exists, so that a missing picture
// source leaves neither a half-built dialogue nor a taken name behind.
SnapshotDialogue::SnapshotDialogue(bool lcdOnly) : lcdOnly_(lcdOnly), image_(takeSnapshotPicture(lcdOnly)) {
    loadXrcResource(kLayout);
    init(kLayout, kHelpTopic);
    path_ = requireChild<wxTextCtrl>(*this, "ID_PATH");
    preview_ = requireChild<wxStaticBitmap>(*this, "ID_PREVIEW");
    requireChild<wxWindow>(*this, "ID_SAVE");
    requireChild<wxWindow>(*this, "ID_BROWSE");
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onBrowse(); }, XRCID("ID_BROWSE"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onSave(); }, XRCID("ID_SAVE"));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    // The layout has no Cancel button for the library to press on Escape:
    // Escape is a close request, as the close box is.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Other keys are skipped on, or they would not reach the path field.
        if (event.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            event.Skip();
    });

    // Proposed only after the layout checks: a constructor that throws runs no destructor, so the
    // name would stay marked as used.
    path_->SetValue(wxString::FromUTF8(snapshotNames().propose(kindOf(lcdOnly_))));

    wxRect work = wxGetClientDisplayRect();
    int scale = snapshotPreviewScale(image_.GetWidth(), image_.GetHeight(), work.width, work.height);
    wxImage preview = image_;
    // A 440 x 560 picture in a 1024 x 768 work area has scale 2 and is previewed at 220 x 280. The
    // lower bound of 1 keeps a very thin picture from being scaled to nothing.
    if (scale >= 2) {
        preview = image_.Scale(std::max(1, image_.GetWidth() / scale), std::max(1, image_.GetHeight() / scale),
                               wxIMAGE_QUALITY_HIGH);
    }
    preview_->SetBitmap(wxBitmap(preview));
    preview_->SetMinSize(preview.GetSize());

    Fit();
    Show();
}

SnapshotDialogue::~SnapshotDialogue() {
    if (path_ != nullptr) {
        // The path field is still alive here, because child windows are deleted by the base
        // window's destructor, which runs after this body.
        snapshotNames().release(kindOf(lcdOnly_), path_->GetValue().utf8_string());
    }
}

void SnapshotDialogue::onBrowse() {
    SnapshotBrowseStart start = snapshotBrowseStart(path_->GetValue().utf8_string());
    // The filter order must match filterIndex: PNG is 0, JPEG is 1. The library's own overwrite
    // prompt is not requested, since onSave asks that question.
    wxFileDialog dialogue(this, wxString::FromUTF8("Save snapshot - " + getProductTitle()), wxString(),
                          wxString::FromUTF8(start.fileName), "PNG images (*.png)|*.png|JPEG images (*.jpg)|*.jpg",
                          wxFD_SAVE);
    dialogue.SetFilterIndex(start.filterIndex);
    if (dialogue.ShowModal() != wxID_OK) {
        return;
    }
    path_->SetValue(dialogue.GetPath());
    onSave();
}

void SnapshotDialogue::onSave() {
    const std::string name = path_->GetValue().utf8_string();
    if (wxFileExists(wxString::FromUTF8(name))) {
        // Only a plain yes replaces the file: a question that could not be
        // put (no layout) answers with an empty label.
        if (askQuestion("Overwrite " + name + "?", "Overwrite File?", buttonsYesNo, buttonNo, iconInformation) !=
            buttonYes) {
            return;
        }
    }
    if (!saveSnapshotImage(image_, name)) {
        showError("Could not save image to " + name, "Error", false, true);
    }
    closeWithOk();
}

} // namespace tarnel
