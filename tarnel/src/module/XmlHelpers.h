// XML data helpers: how every configuration reader takes the value of an
// element and reports bad data.
//
// A value is the element's text: each text child is folded on its own
// (runs of white space become one blank, the ends are trimmed) and `use`
// children insert a value, either the reader's replacement text (a `use`
// without a name: the value given with a command-line switch) or the value
// text of the named global option. A boolean is true when the text holds
// "true", false when it holds "false", and is inverted by an odd number of
// '!' in it.
//
// BadXmlDataException names the file and the line of the offending element.
// Texts that come from the XML loader carry their own line (" at line N");
// that line replaces the element's, and the loader's "Error: " prefix is
// dropped.
#pragma once

#include "util/Exception.h"

#include <string>

namespace tarnel {

class NodeInfo;

class BadXmlDataException : public Exception {
public:
    // Reported against the element's file and the line of its start tag.
    BadXmlDataException(const NodeInfo& info, const std::string& text);
    // Where no element is at hand (a file that failed to load): line 0.
    BadXmlDataException(const std::string& path, int line, const std::string& text);

    // The message is text + " at\n" + path + ":" + line.
    const std::string& getText() const { return text_; }
    const std::string& getPath() const { return path_; }
    int getLine() const { return line_; }

private:
    void compose(const std::string& text);

    std::string text_;
    std::string path_;
    int line_;
};

// A well-formed file that the readers refuse to take in: its elements are
// nested deeper than they allow. Unlike a file that is not XML, which the
// configuration load passes over in silence where it searched for files,
// this one is always reported, naming the file.
class XmlNestingException : public BadXmlDataException {
public:
    using BadXmlDataException::BadXmlDataException;
};

// The text value of the element; `replacement` stands for a `use` element
// without a name. A named `use` of no global option throws
// OptionNotFoundException.
std::string readXmlText(const NodeInfo& info, const std::string& replacement);

// The boolean value of the element; an empty text gives `defaultValue`.
// Throws BadXmlDataException "Bad boolean value.".
bool readXmlBool(const NodeInfo& info, bool defaultValue);

// Throws BadXmlDataException "<name> tag cannot have child tags." unless
// the element holds only text and `use` elements.
void checkXmlTextOnly(const NodeInfo& info);

} // namespace tarnel
