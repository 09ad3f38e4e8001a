/*
 * Turns an element's text and `use` children into a string or a boolean, and composes the message
 * for bad data. readXmlBool works on the result of readXmlText, so an inserted option value counts
 * like typed text. readXmlText skips other child elements in silence; a reader that wants them
 * refused has to call checkXmlTextOnly as well.
 */
#include "XmlHelpers.h"

#include "NodeInfo.h"
#include "OptionSet.h"

#include "util/TextHelpers.h"

#include <algorithm>
#include <cctype>

namespace tarnel {

namespace {

const std::string kErrorPrefix = "Error: ";
const std::string kAtLine = " at line ";

// The decimal number that fills `text` (blanks around it allowed), or -1.
int readLineNumber(const std::string& text) {
    std::string digits = stripWhitespace(text, false);
    // Nine digits at most keep the value below the int limit, so std::stoi cannot throw for
    // overflow; signs are refused too.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return -1;
    }
    return std::stoi(digits);
}

} // namespace

BadXmlDataException::BadXmlDataException(const NodeInfo& info, const std::string& text)
    : path_(info.path), line_(info.element != nullptr ? info.element->GetLineNumber() : 0) {
    compose(text);
}

BadXmlDataException::BadXmlDataException(const std::string& path, int line, const std::string& text)
    : path_(path), line_(line) {
    compose(text);
}

void BadXmlDataException::compose(const std::string& text) {
    text_ = text;
    if (text_.compare(0, kErrorPrefix.size(), kErrorPrefix) == 0) {
        text_.erase(0, kErrorPrefix.size());
    }
    std::size_t at = text_.find(kAtLine);
    if (at != std::string::npos) {
        // A loader text carries the true line; anything else after the
        // marker is kept as it stands.
        int line = readLineNumber(text_.substr(at + kAtLine.size()));
        if (line >= 0) {
            line_ = line;
            text_.erase(at);
        }
    }
    message = text_ + " at\n" + path_ + ":" + std::to_string(line_);
}

std::string readXmlText(const NodeInfo& info, const std::string& replacement) {
    std::string result;
    for (wxXmlNode* child = info.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (isXmlText(child)) {
            // Each piece is trimmed before it is joined, so blanks beside a `use` are lost: "a
            // <use/> b" with the replacement "X" gives "aXb".
            result += stripWhitespace(xmlContent(child), true);
        } else if (xmlName(child) == "use") {
            if (!hasXmlAttribute(child, "name")) {
                result += replacement;
            } else {
                result += OptionSet::getGlobalSet().findOption(xmlAttribute(child, "name")).getValueText();
            }
        }
    }
    return result;
}

bool readXmlBool(const NodeInfo& info, bool defaultValue) {
    std::string text = readXmlText(info, "");
    if (text.empty()) {
        return defaultValue;
    }
    bool value;
    // "true" is looked for first, so a text holding both words counts as true.
    if (text.find("true") != std::string::npos) {
        value = true;
    } else if (text.find("false") != std::string::npos) {
        value = false;
    } else {
        throw BadXmlDataException(info, "Bad boolean value.");
    }
    // The marks count wherever they stand: "!true" gives false, "!!true" gives true.
    if (std::count(text.begin(), text.end(), '!') % 2 != 0) {
        value = !value;
    }
    return value;
}

void checkXmlTextOnly(const NodeInfo& info) {
    for (wxXmlNode* child = info.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (!isXmlText(child) && xmlName(child) != "use") {
            throw BadXmlDataException(info, "<" + xmlName(info.element) + "> tag cannot have child tags.");
        }
    }
}

} // namespace tarnel
