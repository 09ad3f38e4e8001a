/*
 * Turns a help topic into a complete HTML string, starting in buildCommandLineHelpPage, which
 * answers the fixed topics itself and hands any other name to categoryPage. The index and the
 * category tables each load the definitions anew and walk the sibling nodes below the root. For a
 * table, each accepted element becomes the cells of one row, made either from a live option or
 * from the element's own texts, and categoryPage adds the row tags. Options must therefore be
 * defined before a category page can show their values. The argument list is shared state that
 * setProgramArguments has to fill beforehand; while it is empty, pages behave as if no switch had
 * been given.
 */
#include "CommandLineHelp.h"

#include "CommandLine.h"
#include "Option.h"
#include "OptionExceptions.h"
#include "XmlHelpers.h"

#include <strings.h>

namespace tarnel {

namespace {

// The "{int}" explained here is the form setSwitchRow writes for a switch of type "int". The text
// goes out as it stands, so it has to remain valid HTML.
const char* const kIntPage =
    "All options that take an {int} can have the number modified by any of the following prefixes or "
    "suffixes:<ul><li>A prefix of <tt>0x</tt> causes the number to be intepreted as hexidecimal.<li>A suffix of "
    "<tt>KB</tt> multiplies the given number by 1024.<li>A suffix of <tt>MB</tt> multiplies the given number by "
    "1024*1024.</ul>";

std::vector<std::string>& arguments() {
    static std::vector<std::string> list;
    return list;
}

// The row of an entry that names a target option.
std::string optionRow(const wxXmlNode* element, const std::string& target) {
    const std::string name = xmlAttribute(element, "name");
    Option* option;
    // An unknown target costs only its own row: the exception is caught here and the row names the
    // missing option, so the rest of the category still appears.
    try {
        option = &getOptionByFullName(target);
    } catch (const OptionNotFoundException&) {
        std::string row = "<td>/" + name;
        if (hasXmlAttribute(element, "short-name")) {
            row += "<br>/" + xmlAttribute(element, "short-name");
        }
        return row + "</td>" + "<td></td>" + "<td><i>The option \"" + target + "\" is not defined.</i></td>";
    }
    std::string row = "<td>" + option->getCommandLineSyntax(name, false);
    if (hasXmlAttribute(element, "short-name")) {
        row += "<br>" + option->getCommandLineSyntax(xmlAttribute(element, "short-name"), true);
    }
    row += "</td>";
    // The value cell stays empty for "show-help" but is still written, because each row needs
    // three cells to line up with the table's header.
    row += option->getName() == "show-help" ? "<td></td>" : "<td>" + option->getCommandLineValue(name) + "</td>";
    return row + "<td>" + option->getDescription() + "</td>";
}

// The row of a set switch; empty when it has no `set` element.
std::string setSwitchRow(const NodeInfo& category, wxXmlNode* element) {
    // The texts are read with the category as parent node, not the switch element. The children
    // may come in any order, so all are visited before the row is put together.
    std::string description;
    std::string help;
    bool hasSet = false;
    for (wxXmlNode* child = element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        if (name == "description") {
            description = readXmlText(NodeInfo(category, child), "");
        } else if (name == "help") {
            help = readXmlText(NodeInfo(category, child), "");
        } else if (name == "set") {
            hasSet = true;
        }
    }
    // The empty result tells categoryPage to leave the row out; it must not be replaced by empty
    // cells.
    if (!hasSet) {
        return std::string();
    }
    std::string row = "<td>/" + xmlAttribute(element, "name");
    const std::string type = xmlAttribute(element, "type");
    // A switch "x" of type "int" is shown as "/x={int}", while one of type "bool" is shown as
    // "/x", since it can be given without a value.
    if (type != "bool") {
        row += "={" + type + "}";
    }
    row += "</td><td></td><td>" + description;
    if (!description.empty() && !help.empty()) {
        row += " - ";
    }
    return row + help + "</td>";
}

std::string categoryPage(const std::string& topic) {
    NodeInfoPtr root = loadCommandLineDefinitions();
    wxXmlNode* category = root->element->GetChildren();
    // The first category that matches wins. The topic is not empty here, because
    // buildCommandLineHelpPage answers the empty one with the index, so a node whose name reads as
    // empty cannot match.
    while (category != nullptr && ::strcasecmp(xmlAttribute(category, "name").c_str(), topic.c_str()) != 0) {
        category = category->GetNext();
    }
    if (category == nullptr) {
        return "No help category named \"" + escapeHtml(topic) + "\".";
    }
    const std::vector<std::string>& args = programArguments();
    // The first argument is the program's name, so a size of 1 means no switches, and "/help"
    // alone changes no default. With a third argument, as in "tarnel /help x", the heading becomes
    // a link to the page that lists the arguments.
    const bool plainDefaults = args.size() <= 1 || (args.size() == 2 && args[1] == "/help");
    std::string page = "<table><tr><td width=\"15%\"><b>Option</b></td><td width=\"15%\"><b>";
    page += plainDefaults ? "Default" : "<a href=\"help:current-command-line\">Default</a>";
    page += "</b></td><td><b>Description</b></td></tr>";
    NodeInfo categoryInfo(*root, category);
    for (wxXmlNode* element = category->GetChildren(); element != nullptr; element = element->GetNext()) {
        if (!isCommandLineOptionElement(element)) {
            continue;
        }
        std::string row = hasXmlAttribute(element, "option") ? optionRow(element, xmlAttribute(element, "option"))
                                                              : setSwitchRow(categoryInfo, element);
        if (!row.empty()) {
            page += "<tr valign=\"top\">" + row + "</tr>";
        }
    }
    return page + "</table>";
}

} // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again. Call it
// once per text: a second call would escape the entities of the first. Single quotes pass
// unchanged, so the result suits element text and double-quoted attributes, not single-quoted
// ones.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Replaces the whole list. References handed out by programArguments see the new contents, and
// there is no lock, so set it before pages are built on another thread.
void setProgramArguments(const std::vector<std::string>& list) {
    arguments() = list;
}

const std::vector<std::string>& programArguments() {
    return arguments();
}

std::string buildCommandLineHelpIndex() {
    NodeInfoPtr root = loadCommandLineDefinitions();
    std::string page = "Select a help category:<ul>";
    for (wxXmlNode* category = root->element->GetChildren(); category != nullptr; category = category->GetNext()) {
        // Comments between the categories are not categories.
        if (!isXmlElement(category)) {
            continue;
        }
        const std::string name = xmlAttribute(category, "name");
        NodeInfo categoryInfo(*root, category);
        // A category without a name would link to "help:" with an empty topic, which is the index
        // again; the whole index fails instead.
        if (name.empty()) {
            throw BadXmlDataException(categoryInfo, "<category> tag missing a name");
        }
        // The name serves as the title until a description is found; only the first description
        // counts.
        std::string title = name;
        for (wxXmlNode* child = category->GetChildren(); child != nullptr; child = child->GetNext()) {
            if (xmlName(child) == "description") {
                title = readXmlText(NodeInfo(categoryInfo, child), "");
                break;
            }
        }
        page += "<li><a href=\"help:" + name + "\">" + title + "</a>";
    }
    return page + "</ul><br>";
}

std::string buildCommandLineHelpPage(const std::string& topic) {
    if (topic.empty()) {
        return buildCommandLineHelpIndex();
    }
    // The fixed topics are compared exactly and before the categories, so a category spelled just
    // like one of them cannot be reached by that spelling.
    if (topic == "int") {
        return kIntPage;
    }
    if (topic == "current-command-line") {
        std::string page = "<p>All defaults are relative to the current command line:<p>";
        const std::vector<std::string>& args = programArguments();
        for (std::size_t i = 1; i < args.size(); ++i) {
            page += escapeHtml(args[i]) + " ";
        }
        return page;
    }
    return categoryPage(topic);
}

} // namespace tarnel
