// NodeInfo: the handle through which the configuration readers pass one
// element of an XML file around.
//
// A handle keeps the element together with the path of its file (for
// messages, and as the folder that relative names in its values resolve
// against) and shares ownership of the loaded document, so the element
// stays valid for as long as any handle to it exists. The stream a document
// was read from is not kept: a file is read whole and closed at once (a
// handle of a file leaves `stream` empty), so a run that loads many files
// holds no descriptor for them. The extra value is each reader's own context: an ExtraNodeInfo on
// the nodes of definition and settings files, bool false on the root of the
// command-line definitions, the switch's value text on the copies of
// command-line set nodes. A handle never frees its element; the document
// does, when the last handle to it goes.
#pragma once

#include <any>
#include <istream>
#include <memory>
#include <string>

#include <wx/xml/xml.h>

namespace tarnel {

class NodeInfo {
public:
    // The handle of a freshly loaded file's element.
    NodeInfo(std::shared_ptr<wxXmlDocument> document, std::shared_ptr<std::istream> stream, std::string path,
             wxXmlNode* element, std::any extra);
    // The handle of another element of the parent's file. An empty `extra`
    // copies the parent's extra value.
    NodeInfo(const NodeInfo& parent, wxXmlNode* element, std::any extra = std::any());

    NodeInfo(const NodeInfo&) = default;
    NodeInfo& operator=(const NodeInfo&) = default;

    wxXmlNode* element;
    std::string path;
    std::shared_ptr<wxXmlDocument> document;
    std::shared_ptr<std::istream> stream;
    std::any extra;
};

using NodeInfoPtr = std::shared_ptr<NodeInfo>;

// --- Small accessors of the XML document model, in UTF-8 text ---

// The node's name: the element's name, "comment" for a comment, "text" for
// a text node.
std::string xmlName(const wxXmlNode* node);
bool isXmlElement(const wxXmlNode* node);
bool isXmlText(const wxXmlNode* node);
// The attribute's value; "" when missing.
std::string xmlAttribute(const wxXmlNode* node, const std::string& name);
bool hasXmlAttribute(const wxXmlNode* node, const std::string& name);
// The content of a text or comment node.
std::string xmlContent(const wxXmlNode* node);

// Parses the whole stream into `document`, in time linear in its size,
// with the encoding its declaration names (UTF-8 without one). Elements
// nested more than 256 deep are refused. Returns true on success;
// otherwise `diagnostics` holds "XML parsing error: '<reason>' at line <n>"
// and `nestedTooDeeply`, when given, tells whether the nesting limit was the
// reason.
bool parseXmlDocument(wxXmlDocument& document, std::istream& in, std::string& diagnostics,
                      bool* nestedTooDeeply = nullptr);

// Makes `folder` the current path (Path::pushCurrentPath) for a scope and
// pops it at the end, also when the scope is left by an exception.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const std::string& folder);
    ~ScopedCurrentPath();
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;
};

} // namespace tarnel
