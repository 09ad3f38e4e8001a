// Message dialogues: every message the simulator puts in front of the user.
//
// A message is HTML or plain text (plain text goes through textToHtml) in
// an HtmlDialogue: a modal dialogue laid out from "res/gui/html_dialogue.xrc"
// in the data archive, with an art-provider icon, a scrolling HTML view and
// one button per label of a '|'-separated list; the answer is the pressed
// button's label as given. The dialogue closes only through its buttons.
// When the layout cannot be loaded the window library's plain message box
// shows the raw message and the answer is empty.
//
// Every message is logged (level 1 for warnings and errors). In unattended
// runs nothing is shown: every dialogue answers its default label (the
// first label when none is given), and a fatal error answered "E&xit" is
// written to the failure file before the session ends with exit code 1.
//
// Links: "http:" links go to the desktop's browser launcher, the URL as
// one argument; other links are looked up among the registered link
// schemes ("help:", "module-info:") and their page is shown; anything else
// is reported as "Don't know how to display ...".
//
// TarnelShowMessage is the message box of the libraries loaded into the
// simulator: button codes 0-8 stand for label lists, the result is the code
// of the pressed label (0 for "&OK" and for anything unknown).
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxBoxSizer;
class wxStaticBitmap;

namespace tarnel {

class OurHtmlWindow;

inline const std::string buttonOk = "&OK";
inline const std::string buttonCancel = "&Cancel";
inline const std::string buttonsOkCancel = "&OK|&Cancel";
inline const std::string buttonYes = "&Yes";
inline const std::string buttonNo = "&No";
inline const std::string buttonsYesNo = "&Yes|&No";
inline const std::string buttonContinue = "&Continue";
inline const std::string buttonExit = "E&xit";
inline const std::string buttonsExitContinue = "E&xit|&Continue";

// Icon types: 0 information, 1 question, 2 warning, 3 error.
enum IconType { iconInformation = 0, iconQuestion = 1, iconWarning = 2, iconError = 3 };

class HtmlDialogue : public wxDialog {
public:
    // Throws Exception when the layout cannot be loaded.
    HtmlDialogue(const std::string& buttons, const std::string& defaultLabel);

    void setIconType(int iconType);
    void setMessage(const std::string& html);
    const std::string& getAnswer() const { return answer_; }
    const std::vector<std::string>& getLabels() const { return labels_; }
    void openUrl(const std::string& url);
    void copyAllToClipboard();

private:
    void onButton(wxCommandEvent& event);
    void onHelp(wxHelpEvent& event);

    wxStaticBitmap* icon_ = nullptr;
    OurHtmlWindow* html_ = nullptr;
    std::string message_;
    std::vector<std::string> labels_;
    std::string answer_;
    wxBoxSizer* buttonSizer_ = nullptr;
};

// The labels of a '|'-separated list (an empty list gives one empty label).
std::vector<std::string> splitLabels(const std::string& buttons);

// UI thread only; `caption` is the window title as it is.
std::string showDialogue(const std::string& message, const std::string& caption, const std::string& buttons,
                         const std::string& defaultLabel, int iconType, bool isHtml);
// Any thread; the title is caption + " - " + the product title. The label
// when waiting, otherwise the empty text.
std::string showDialogueFromAnyThread(const std::string& message, const std::string& caption,
                                      const std::string& buttons, const std::string& defaultLabel, int iconType,
                                      bool isHtml, bool wait);
void showInformation(const std::string& message, const std::string& caption, bool isHtml, bool wait);
void showError(const std::string& message, const std::string& caption, bool isHtml, bool wait);
std::string askQuestion(const std::string& message, const std::string& caption, const std::string& buttons,
                        const std::string& defaultLabel, int iconType);
void showFatalError(const std::string& message, const std::string& caption, bool isHtml, bool canContinue);
void showFatalErrorFromAnyThread(const std::string& message, const std::string& caption, bool isHtml, bool direct,
                                 bool canContinue);

// Loads "res/gui/<name>.xrc" of the data archive; throws on failure.
void loadXrcResource(const std::string& name);

// The label list of a TarnelShowMessage code (unknown codes: "&OK").
const std::string& labelsForCode(int code);
// The code of an answer (1-8), 0 for "&OK" and anything else.
int codeForLabel(const std::string& label);

// Starts the desktop's browser on an "http:" link (the URL as one
// argument, no shell). False when the link has another scheme or no
// launcher could be started.
bool openInBrowser(const std::string& url);

} // namespace tarnel

extern "C" int TarnelShowMessage(int type, const char* message, const char* caption, int buttons,
                                 int defaultButton);
