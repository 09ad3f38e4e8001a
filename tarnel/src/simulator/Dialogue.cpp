/*
 * Puts message windows in front of the user and hands back the label of the pressed button. The
 * show and ask helpers pass through showDialogueFromAnyThread, which completes the title and moves
 * the call to the UI thread, where showDialogue logs the text, builds an HtmlDialogue, sizes it to
 * its content and runs it modally. Answers travel as label strings, compared with their
 * ampersands; TarnelShowMessage translates its numeric codes to labels on the way in and back on
 * the way out.
 */
#include "Dialogue.h"

#include "Application.h"
#include "HostSettings.h"
#include "HtmlWindow.h"
#include "ProductInfo.h"
#include "UiThread.h"
#include "kernel/UserApplication.h"

#include "kernel/ProcessorScope.h"
#include "module/ApplicationState.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <array>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/Dialogue";

// The index is the code callers of TarnelShowMessage pass and receive, so the order is part of
// that interface. Entry 0 doubles as the fallback for unknown codes.
const std::array<std::string, 9> kCodeLabels = {"&OK",     "&Cancel", "&OK|&Cancel", "&Yes",
                                                "&No",     "&Yes|&No", "&Continue",  "E&xit",
                                                "E&xit|&Continue"};

} // namespace

// For "&OK|&Cancel" the bar is found at 3, "&OK" is stored and the search resumes at 4; the
// missing second bar ends the loop with "&Cancel". The result has at least one element, which
// showDialogue relies on when it takes the front.
std::vector<std::string> splitLabels(const std::string& buttons) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = buttons.find('|', start);
        labels.push_back(buttons.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            return labels;
        }
        start = bar + 1;
    }
}

void loadXrcResource(const std::string& name) {
    Path path = resourceRoot() + ("/res/gui/" + name + ".xrc");
    path.requireFile();
    // Through the window library's file system, which reads archive members.
    if (!wxXmlResource::Get()->Load(wxString::FromUTF8(Path::toUrl(path.text())))) {
        throw Exception("Error processing XRC file: " + path.text());
    }
}

HtmlDialogue::HtmlDialogue(const std::string& buttons, const std::string& defaultLabel) {
    loadXrcResource("html_dialogue");
    {
        // Keeps the window library from reporting a load failure itself; the exception below
        // carries it instead.
        wxLogNull quiet;
        wxWindow* parent = nullptr;
        if (Application* application = getApplication()) {
            parent = application->GetMainWindow();
        }
        if (!wxXmlResource::Get()->LoadDialog(this, parent, "html_dialogue")) {
            throw Exception("Error creating HtmlDialogue");
        }
    }
    // The casts give null both for a missing name and for a control of another class, so the one
    // test below covers both.
    icon_ = dynamic_cast<wxStaticBitmap*>(FindWindow("ID_ICON"));
    html_ = dynamic_cast<OurHtmlWindow*>(FindWindow("ID_HTMLWINDOW"));
    if (icon_ == nullptr || html_ == nullptr || GetSizer() == nullptr) {
        throw Exception("Error creating HtmlDialogue");
    }
    html_->setDialogue(this);

    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    int p = font.GetPointSize();
    // The seven sizes serve HTML font sizes 1 to 7, spread around the system font: 10 points give
    // 7, 8, 10, 12, 16, 22 and 30.
    int sizes[7] = {p - 3, p - 2, p, p + 2, p + 6, p + 12, p + 20};
    html_->SetFonts(font.GetFaceName(), wxEmptyString, sizes);
    html_->SetBorders(0);

    answer_ = defaultLabel;
    buttonSizer_ = new wxBoxSizer(wxHORIZONTAL);
    for (const std::string& label : splitLabels(buttons)) {
        // The button id is the label's index, taken before the label is appended; onButton uses it
        // to find the label again.
        int id = static_cast<int>(labels_.size());
        labels_.push_back(label);
        auto* button = new wxButton(this, id, wxString::FromUTF8(label), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
        if (label == defaultLabel) {
            button->SetDefault();
        }
        buttonSizer_->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    }
    GetSizer()->Add(buttonSizer_, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 5);

    Bind(wxEVT_BUTTON, &HtmlDialogue::onButton, this);
    Bind(wxEVT_HELP, &HtmlDialogue::onHelp, this);
}

// Values other than question, warning and error get the information icon. The minimum size follows
// the bitmap so that the later Fit in setMessage leaves room for it.
void HtmlDialogue::setIconType(int iconType) {
    wxArtID art = iconType == iconQuestion ? wxART_QUESTION
                  : iconType == iconWarning ? wxART_WARNING
                  : iconType == iconError   ? wxART_ERROR
                                            : wxART_INFORMATION;
    wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX);
    icon_->SetBitmap(bitmap);
    icon_->SetMinSize(wxSize(bitmap.GetWidth(), bitmap.GetHeight()));
}

// Sizes the dialogue in stages: smallest layout first, then the width, then the height. The width
// must be settled first because the HTML wraps anew with each width and its height changes with
// it, which is why the sizes are measured again after each step.
void HtmlDialogue::setMessage(const std::string& html) {
    message_ = html;
    html_->SetPage(wxString::FromUTF8(html));
    html_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    wxRect display = wxDisplay(wxDisplay::GetFromWindow(this) == wxNOT_FOUND
                                   ? 0u
                                   : static_cast<unsigned>(wxDisplay::GetFromWindow(this)))
                         .GetClientArea();
    // Starting from a small size lets Fit work from the layout alone, whatever size an earlier
    // message left behind.
    SetSize(100, 100);
    Fit();

    auto virtualSize = [this] {
        wxSize content = html_->GetVirtualSize();
        wxSize client = html_->GetClientSize();
        return wxSize(std::max(content.x, client.x), std::max(content.y, client.y));
    };
    wxSize v = virtualSize();
    wxSize h = html_->GetSize();
    // The overflow of the content plus the width of a vertical scroll bar, so that a bar appearing
    // later doesn't cover text.
    int extraWidth = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X) + v.x - h.x;
    // Text narrower than two thirds of its height is widened towards that ratio. Content of 300 by
    // 900 in a view 300 wide asks for 600 - 300 = 300 more, limited to half the display's width.
    if (v.x * 3 < v.y * 2) {
        int t = std::min(display.width / 2, v.y * 2 / 3 - h.x);
        extraWidth = std::max(extraWidth, t);
    }
    SetSize(GetSize().x + extraWidth, GetSize().y);

    v = virtualSize();
    h = html_->GetSize();
    // Growth stops at half the display's height; longer messages scroll.
    int extraHeight = std::min(display.height / 2, v.y - h.y);
    SetSize(GetSize().x, GetSize().y + extraHeight);

    v = virtualSize();
    h = html_->GetSize();
    // The measured content is never smaller than the client area, so this is negative only by what
    // the view's outer size has beyond that area, and the dialogue shrinks by that much.
    int r = v.y - h.y;
    if (r < 0) {
        SetSize(GetSize().x, GetSize().y + r);
    }

    wxPoint position = GetPosition();
    wxSize size = GetSize();
    bool move = false;
    // A dialogue 400 wide at x 1700 on a display from 0 to 1920 moves to 1520.
    if (position.x + size.x > display.x + display.width) {
        position.x = display.x + display.width - size.x;
        move = true;
    }
    if (position.y + size.y > display.y + display.height) {
        position.y = display.y + display.height - size.y;
        move = true;
    }
    if (move) {
        Move(position);
    }
}

void HtmlDialogue::onButton(wxCommandEvent& event) {
    // A negative id turns into a very large unsigned number, so the single comparison below
    // rejects ids on both sides of the label range.
    auto id = static_cast<unsigned>(event.GetId());
    if (id < labels_.size()) {
        answer_ = labels_[id];
        EndModal(static_cast<int>(id));
    }
    // Anything else (Escape, the close box) is consumed.
}

void HtmlDialogue::onHelp(wxHelpEvent&) {
    if (Application* application = getApplication()) {
        application->showHelpContents();
    }
}

void HtmlDialogue::copyAllToClipboard() {
    if (!wxTheClipboard->Open()) {
        return;
    }
    std::string title = GetTitle().utf8_string();
    // The dashes are counted in characters of the window title, not in UTF-8 bytes, so the
    // underline matches titles with accented letters.
    std::string text = title + "\n" + std::string(GetTitle().length(), '-') + "\n" + htmlToText(message_);
    // The clipboard takes ownership of the data object. Flush then asks for the text to stay
    // available after the program ends.
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}

bool openInBrowser(const std::string& url) {
    if (url.rfind("http:", 0) != 0) {
        return false;
    }
    // The link is one argument of the launcher; no shell sees it.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    // The call does not wait for the launcher, so true means that it was started, not that the
    // page opened.
    if (wxExecute(argv, wxEXEC_ASYNC) <= 0) {
        LogPrint(1, kSource, __LINE__, "Could not find browser");
        return false;
    }
    return true;
}

void HtmlDialogue::openUrl(const std::string& url) {
    if (url.rfind("http:", 0) == 0) {
        openInBrowser(url);
        return;
    }
    std::string page;
    try {
        page = openLink(url);
    } catch (const Exception& error) {
        showError(error.getMessage(), "Error", false, true);
        return;
    }
    // The page opens in a second modal dialogue on top of this one. showDialogue takes its caption
    // as it is, so the product title is passed whole, and this path must run on the UI thread.
    showDialogue(page, getProductTitle(), buttonOk, buttonOk, iconInformation, true);
}

std::string showDialogue(const std::string& message, const std::string& caption, const std::string& buttons,
                         const std::string& defaultLabel, int iconType, bool isHtml) {
    std::string defaultAnswer = defaultLabel.empty() ? splitLabels(buttons).front() : defaultLabel;
    // Logging comes before the interactive test so that unattended runs keep a trace of the
    // message. They return before the thread check, so there the call works from any thread.
    LogPrint(iconType == iconWarning || iconType == iconError ? 1 : 0, kSource, __LINE__, "%s", message.c_str());
    if (!isInteractive()) {
        return defaultAnswer;
    }
    if (!isUiThread()) {
        LogPrint(2, kSource, __LINE__, "Synchronous dialogue calls must be made on UI thread");
        services().failures().catastrophicAssertionFailure(kSource, __LINE__,
                                                           "Synchronous dialogue calls must be made on UI thread");
    }
    try {
        HtmlDialogue dialogue(buttons, defaultAnswer);
        dialogue.SetTitle(wxString::FromUTF8(caption));
        dialogue.setIconType(iconType);
        dialogue.setMessage(isHtml ? message : textToHtml(message));
        Application* application = getApplication();
        wxWindow* main = application != nullptr ? application->GetMainWindow() : nullptr;
        if (main != nullptr && main->IsShown()) {
            dialogue.CentreOnParent(wxBOTH);
        } else {
            dialogue.CentreOnScreen(wxBOTH);
        }
        dialogue.ShowModal();
        return dialogue.getAnswer();
    } catch (const Exception&) {
        // The empty answer matches no label; codeForLabel turns it into 0.
        wxMessageBox(wxString::FromUTF8(message), wxString::FromUTF8(caption), wxOK | wxCENTRE, nullptr);
        return std::string();
    }
}

std::string showDialogueFromAnyThread(const std::string& message, const std::string& caption,
                                      const std::string& buttons, const std::string& defaultLabel, int iconType,
                                      bool isHtml, bool wait) {
    std::string title = caption + " - " + getProductTitle();
    if (wait) {
        // The lambda captures copies of the texts. The queued call below needs them, since it may
        // run after the caller's strings are gone.
        return callFunctionOnUiThreadSyncForResult(
            [=] { return showDialogue(message, title, buttons, defaultLabel, iconType, isHtml); });
    }
    callFunctionOnUiThreadAsync([=] { showDialogue(message, title, buttons, defaultLabel, iconType, isHtml); });
    return std::string();
}

void showInformation(const std::string& message, const std::string& caption, bool isHtml, bool wait) {
    showDialogueFromAnyThread(message, caption, buttonOk, buttonOk, iconInformation, isHtml, wait);
}

void showError(const std::string& message, const std::string& caption, bool isHtml, bool wait) {
    showDialogueFromAnyThread(message, caption, buttonOk, buttonOk, iconError, isHtml, wait);
}

std::string askQuestion(const std::string& message, const std::string& caption, const std::string& buttons,
                        const std::string& defaultLabel, int iconType) {
    return showDialogueFromAnyThread(message, caption, buttons, defaultLabel, iconType, false, true);
}

// Waits for the answer even when called off the UI thread. In an unattended run the default
// decides: without canContinue it is "E&xit", so the message goes to the failure file and the
// session is asked to end; with canContinue the run goes on.
void showFatalError(const std::string& message, const std::string& caption, bool isHtml, bool canContinue) {
    std::string answer = showDialogueFromAnyThread(message, caption, buttonsExitContinue,
                                                   canContinue ? buttonContinue : buttonExit, iconWarning, isHtml,
                                                   true);
    if (answer == buttonExit) {
        if (!isInteractive()) {
            appendFailureLine(message);
        }
        RequestShutdown(1);
    }
}

void showFatalErrorFromAnyThread(const std::string& message, const std::string& caption, bool isHtml, bool direct,
                                 bool canContinue) {
    if (direct) {
        showFatalError(message, caption, isHtml, canContinue);
        return;
    }
    // The whole sequence is queued, including the shutdown request, so the caller carries on
    // before the user has answered.
    callFunctionOnUiThreadAsync([=] { showFatalError(message, caption, isHtml, canContinue); });
}

const std::string& labelsForCode(int code) {
    return code >= 0 && code < static_cast<int>(kCodeLabels.size()) ? kCodeLabels[static_cast<std::size_t>(code)]
                                                                    : kCodeLabels[0];
}

int codeForLabel(const std::string& label) {
    // Starts at 1 because 0 is also the result for no match. A pressed button's label holds no
    // bar, so it never matches one of the list entries.
    for (std::size_t code = 1; code < kCodeLabels.size(); ++code) {
        if (kCodeLabels[code] == label) {
            return static_cast<int>(code);
        }
    }
    return 0;
}

} // namespace tarnel

// Buttons 5 with default 4 show "&Yes|&No" with "&No" preselected; pressing "&Yes" returns 3. The
// call blocks until the dialogue is answered.
extern "C" int TarnelShowMessage(int type, const char* message, const char* caption, int buttons,
                                 int defaultButton) {
    using namespace tarnel;
    ProcessorScope processor;
    // Null texts from a library read as empty.
    std::string text = message != nullptr ? message : "";
    std::string title = std::string(caption != nullptr ? caption : "") + " - " + describeUserApplication("");
    int icon = type == 1 || type == 2 || type == 3 ? type : 0;
    std::string labels = labelsForCode(buttons);
    std::string defaultLabel = labelsForCode(defaultButton);
    // Goes to showDialogue directly because the title is already complete;
    // showDialogueFromAnyThread would append the product title as well.
    std::string answer = callFunctionOnUiThreadSyncForResult(
        [=] { return showDialogue(text, title, labels, defaultLabel, icon, false); });
    return codeForLabel(answer);
}
