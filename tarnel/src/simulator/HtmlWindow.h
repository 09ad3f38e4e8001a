// OurHtmlWindow and the text helpers of the message dialogues.
//
// OurHtmlWindow is the HTML view of a message dialogue, created from the
// dialogue's XRC layout under that class name. A link click goes to the
// owning dialogue's openUrl (nothing happens without one); a right click
// offers "&Copy All", which copies the dialogue's title, a rule of '-' as
// long as the title and the message as plain text to the clipboard.
//
// textToHtml makes plain text safe to show as HTML: '>' and '<' become
// entities and line breaks "<br>"; nothing else changes ('&' passes). It is
// used for the simulator's own plain messages. htmlToText turns a page back
// into readable text: paragraph, line-break, rule, list-item and row-end
// tags become line breaks, a cell boundary becomes " | ", other tags vanish
// and entities stay as they are.
#pragma once

#include <wx/html/htmlwin.h>

#include <string>

namespace tarnel {

class HtmlDialogue;

class OurHtmlWindow : public wxHtmlWindow {
public:
    OurHtmlWindow() = default;

    void setDialogue(HtmlDialogue* dialogue) { dialogue_ = dialogue; }
    HtmlDialogue* getDialogue() const { return dialogue_; }

    void OnLinkClicked(const wxHtmlLinkInfo& link) override;

private:
    void onRightUp(wxMouseEvent& event);
    void onCopyAll(wxCommandEvent& event);

    HtmlDialogue* dialogue_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(OurHtmlWindow);
    wxDECLARE_EVENT_TABLE();
};

std::string htmlToText(const std::string& html);
std::string textToHtml(const std::string& text);

} // namespace tarnel
