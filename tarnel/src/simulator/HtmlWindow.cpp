/*
 * Shows a message dialogue's HTML and converts between HTML and plain text. The window decides
 * nothing itself: link clicks and the copy command from its right-click menu are passed to the
 * dialogue given to setDialogue, and are ignored while there is none.
 */
#include "HtmlWindow.h"

#include "Dialogue.h"

#include <boost/regex.hpp>

#include <wx/menu.h>

namespace tarnel {

namespace {

constexpr int kCopyAllId = 1;

// Goes through the text once and resumes behind each match, so inserted text is not searched
// again. `what` must not be empty, or the loop would never advance.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(what, start)) != std::string::npos; start = found + what.size()) {
        result.append(text, start, found - start).append(with);
    }
    return result.append(text, start, std::string::npos);
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(OurHtmlWindow, wxHtmlWindow);

wxBEGIN_EVENT_TABLE(OurHtmlWindow, wxHtmlWindow)
    EVT_RIGHT_UP(OurHtmlWindow::onRightUp)
    EVT_MENU(kCopyAllId, OurHtmlWindow::onCopyAll)
wxEND_EVENT_TABLE()

void OurHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
    if (dialogue_ != nullptr) {
        dialogue_->openUrl(link.GetHref().utf8_string());
    }
    // The window never follows a link itself.
}

void OurHtmlWindow::onRightUp(wxMouseEvent& event) {
    wxMenu menu;
    menu.Append(kCopyAllId, "&Copy All", "", wxITEM_NORMAL);
    // PopupMenu returns once the menu is closed, so a local menu lives long enough.
    PopupMenu(&menu, event.GetPosition());
}

void OurHtmlWindow::onCopyAll(wxCommandEvent&) {
    if (dialogue_ != nullptr) {
        dialogue_->copyAllToClipboard();
    }
}

std::string htmlToText(const std::string& html) {
    // Perl syntax, '.' matching line breaks too.
    static const boost::regex breaks("<br/?>|<p.*?>|<hr/?>|<li.*?>|</tr>", boost::regex::perl | boost::regex::mod_s);
    static const boost::regex cells("</td>\\s*<td.*?>", boost::regex::perl | boost::regex::mod_s);
    static const boost::regex tags("<.*?>", boost::regex::perl | boost::regex::mod_s);
    // The general tag pattern must run last, or no row or cell tags would be left to convert:
    // "<td>1</td><td>2</td></tr>" becomes "1 | 2" and a line break.
    std::string text = boost::regex_replace(html, breaks, "\n");
    text = boost::regex_replace(text, cells, " | ");
    return boost::regex_replace(text, tags, "");
}

std::string textToHtml(const std::string& text) {
    // Line breaks are replaced last, so that the brackets of the inserted "<br>" are not escaped.
    return replaceAll(replaceAll(replaceAll(text, ">", "&gt;"), "<", "&lt;"), "\n", "<br>");
}

} // namespace tarnel
