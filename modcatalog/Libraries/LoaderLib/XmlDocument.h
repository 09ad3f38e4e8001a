// XmlDocument: the small XML DOM the catalogue's readers work on.
//
// A text is parsed whole (expat underneath) into a tree of elements. Each
// element has a name, its text (the concatenated character data directly
// inside it), its attributes in document order and its child elements.
// Lookups that find nothing give the shared empty element (no name, no text,
// no children, no attributes) or an empty attribute, never an error, so that
// readers can chain lookups freely. A malformed text throws XmlParseError,
// which carries the line and column of the fault.
//
// Texts in UTF-8, UTF-16, US-ASCII, ISO-8859-1 and windows-1252 are read
// (as their XML declaration says); element texts are held in UTF-8.
//
// External entities and DTD-declared entities are never loaded.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modcatalog {

class XmlParseError : public std::runtime_error {
public:
    XmlParseError(const std::string& what, int line, int column)
        : std::runtime_error(what), line_(line), column_(column) {}
    int line() const noexcept { return line_; }
    int column() const noexcept { return column_; }

private:
    int line_, column_;
};

struct XmlAttribute {
    std::string name;
    std::string value;
    bool present() const noexcept { return !name.empty(); }
};

class XmlElement {
public:
    const std::string& name() const noexcept { return name_; }
    const std::string& text() const noexcept { return text_; }
    const std::vector<XmlAttribute>& attributes() const noexcept { return attributes_; }
    // The attribute of that exact name, or the empty attribute.
    const XmlAttribute& attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const { return attribute(name).present(); }
    // The index-th child of that exact name (counting only those), or the
    // empty element.
    const XmlElement& child(std::string_view name, std::size_t index = 0) const;
    // The children of that exact name, in document order.
    std::vector<const XmlElement*> childrenNamed(std::string_view name) const;
    const std::vector<std::unique_ptr<XmlElement>>& children() const noexcept { return children_; }
    // The element that holds this one; null for the root and the empty element.
    const XmlElement* parent() const noexcept { return parent_; }
    bool empty() const noexcept { return name_.empty(); }

    static const XmlElement& none();

private:
    friend class XmlDocument;
    friend struct XmlDocumentAccess;
    std::string name_;
    std::string text_;
    std::vector<XmlAttribute> attributes_;
    std::vector<std::unique_ptr<XmlElement>> children_;
    XmlElement* parent_ = nullptr;
};

class XmlDocument {
public:
    // Throws XmlParseError on malformed text.
    static std::unique_ptr<XmlDocument> parse(std::string_view text);

    // The root element, or the empty element.
    const XmlElement& root() const { return root_ ? *root_ : XmlElement::none(); }

private:
    std::unique_ptr<XmlElement> root_;
};

} // namespace modcatalog
