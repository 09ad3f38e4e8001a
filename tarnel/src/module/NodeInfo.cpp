/*
 * Turns XML text into a wxXmlDocument with expat as the parser, and gives UTF-8 access to its
 * nodes. parseXmlDocument reads the whole stream, registers TreeBuilder's callbacks and feeds the
 * bytes; the callbacks grow a tree under a stack of open elements, with text held back until the
 * next markup. The finished tree passes to the caller's document only on success. NodeInfo ties an
 * element to the document and stream it came from, and ScopedCurrentPath sets the current path for
 * the length of a scope.
 */
#include "NodeInfo.h"

#include "util/Path.h"

#include <expat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <wx/strconv.h>

namespace tarnel {

NodeInfo::NodeInfo(std::shared_ptr<wxXmlDocument> document_, std::shared_ptr<std::istream> stream_,
                   std::string path_, wxXmlNode* element_, std::any extra_)
    : element(element_),
      path(std::move(path_)),
      document(std::move(document_)),
      stream(std::move(stream_)),
      extra(std::move(extra_)) {}

// The child shares the parent's document, which keeps the raw element pointer valid after the
// parent is gone. An empty extra_ means "inherit", so a child cannot clear its parent's value by
// passing nothing.
NodeInfo::NodeInfo(const NodeInfo& parent, wxXmlNode* element_, std::any extra_)
    : element(element_),
      path(parent.path),
      document(parent.document),
      stream(parent.stream),
      extra(extra_.has_value() ? std::move(extra_) : parent.extra) {}

std::string xmlName(const wxXmlNode* node) {
    return node->GetName().utf8_string();
}

bool isXmlElement(const wxXmlNode* node) {
    return node->GetType() == wxXML_ELEMENT_NODE;
}

bool isXmlText(const wxXmlNode* node) {
    return node->GetType() == wxXML_TEXT_NODE;
}

std::string xmlAttribute(const wxXmlNode* node, const std::string& name) {
    // A missing attribute and an empty one both give an empty string; hasXmlAttribute tells them
    // apart.
    return node->GetAttribute(wxString::FromUTF8(name), wxString()).utf8_string();
}

bool hasXmlAttribute(const wxXmlNode* node, const std::string& name) {
    return node->HasAttribute(wxString::FromUTF8(name));
}

std::string xmlContent(const wxXmlNode* node) {
    return node->GetContent().utf8_string();
}

namespace {

// Deeper nesting than this is refused: no configuration file comes near it,
// and the document's nodes are freed recursively.
constexpr int kMaxDepth = 256;

// Builds the document's nodes from the parser's callbacks, with the node
// types, names, contents and line numbers the window library's own loader
// gives, in time linear in the input: each element's last child is kept for
// appending, and a run of text is gathered whole before it becomes a node.
// As with that loader, text made only of white space makes no node.
class TreeBuilder {
public:
    explicit TreeBuilder(XML_Parser parser)
        : parser_(parser), document_(new wxXmlNode(wxXML_DOCUMENT_NODE, wxString())) {
        // The document node lies at the bottom of the stack, so append finds a parent even for
        // nodes outside the root element, such as a leading comment.
        open_.push_back({document_.get(), nullptr});
    }

    std::unique_ptr<wxXmlNode> takeDocument() { return std::move(document_); }
    bool tooDeep() const { return tooDeep_; }
    const std::string& version() const { return version_; }
    const std::string& encoding() const { return encoding_; }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<TreeBuilder*>(self)->start(name, attributes);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) {
        auto* builder = static_cast<TreeBuilder*>(self);
        // Flushed before the pop, so that trailing text goes to the element being closed and not
        // to its parent.
        builder->flushText();
        builder->open_.pop_back();
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int length) {
        auto* builder = static_cast<TreeBuilder*>(self);
        // The parser may deliver one run in several pieces. The line is taken at the first, so the
        // node points to where its text begins.
        if (builder->text_.empty()) {
            builder->textLine_ = currentLine(builder->parser_);
        }
        builder->text_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL onCdataStart(void* self) {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->flushText();
        builder->inCdata_ = true;
    }
    static void XMLCALL onCdataEnd(void* self) {
        auto* builder = static_cast<TreeBuilder*>(self);
        // The flag must still be set during this flush, or the content would become a plain text
        // node. Letters before, inside and after a section give three nodes: text, cdata, text.
        builder->flushText();
        builder->inCdata_ = false;
    }
    static void XMLCALL onComment(void* self, const XML_Char* text) {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->flushText();
        builder->append(new wxXmlNode(wxXML_COMMENT_NODE, "comment", wxString::FromUTF8(text),
                                      currentLine(builder->parser_)));
    }
    static void XMLCALL onInstruction(void* self, const XML_Char* target, const XML_Char* data) {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->flushText();
        builder->append(new wxXmlNode(wxXML_PI_NODE, wxString::FromUTF8(target), wxString::FromUTF8(data),
                                      currentLine(builder->parser_)));
    }
    static void XMLCALL onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding, int) {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->version_ = version != nullptr ? version : "";
        builder->encoding_ = encoding != nullptr ? encoding : "";
    }

private:
    struct Open {
        wxXmlNode* element;
        wxXmlNode* lastChild;
    };

    static int currentLine(XML_Parser parser) { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }

    void start(const XML_Char* name, const XML_Char** attributes) {
        flushText();
        // The stack includes the document node, so when the nth nested element starts, its size is
        // n: the 256th passes and the 257th is refused. The check comes before the element is
        // allocated, so no node is left without an owner.
        if (static_cast<int>(open_.size()) > kMaxDepth) {
            tooDeep_ = true;
            XML_StopParser(parser_, XML_FALSE);
            return;
        }
        auto* element = new wxXmlNode(wxXML_ELEMENT_NODE, wxString::FromUTF8(name), wxString(), currentLine(parser_));
        std::size_t count = 0;
        while (attributes[count] != nullptr) {
            count += 2;
        }
        wxXmlAttribute* chain = nullptr;
        // Built from the back, because each new attribute takes the rest of the chain as its next.
        // With two attributes count is 4: i = 4 makes the second, i = 2 puts the first before it,
        // and source order is kept.
        for (std::size_t i = count; i > 0; i -= 2) {
            chain = new wxXmlAttribute(wxString::FromUTF8(attributes[i - 2]), wxString::FromUTF8(attributes[i - 1]),
                                       chain);
        }
        element->SetAttributes(chain);
        append(element);
        open_.push_back({element, nullptr});
    }

    void append(wxXmlNode* node) {
        Open& parent = open_.back();
        parent.element->InsertChildAfter(node, parent.lastChild);
        parent.lastChild = node;
    }

    void flushText() {
        if (text_.empty()) {
            return;
        }
        const bool whiteOnly = text_.find_first_not_of(" \t\r\n") == std::string::npos;
        // Blank text is dropped outside a CDATA section but kept inside it, and other text is
        // stored untrimmed. An empty section leaves text_ empty and so makes no node.
        if (inCdata_) {
            append(new wxXmlNode(wxXML_CDATA_SECTION_NODE, "cdata", wxString::FromUTF8(text_), textLine_));
        } else if (!whiteOnly && open_.size() > 1) {
            append(new wxXmlNode(wxXML_TEXT_NODE, "text", wxString::FromUTF8(text_), textLine_));
        }
        text_.clear();
    }

    XML_Parser parser_;
    std::unique_ptr<wxXmlNode> document_;
    std::vector<Open> open_;
    std::string text_;
    int textLine_ = 0;
    bool inCdata_ = false;
    bool tooDeep_ = false;
    std::string version_;
    std::string encoding_;
};

// Single-byte encodings that the parser does not know itself (such as
// windows-1252) are mapped through the window library's converters.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    wxCSConv converter(wxString::FromUTF8(name));
    if (!converter.IsOk()) {
        return XML_STATUS_ERROR;
    }
    for (int byte = 0; byte < 256; ++byte) {
        const char in[2] = {static_cast<char>(byte), '\0'};
        wchar_t out[2] = {0, 0};
        // A byte that does not convert to exactly one character by itself is marked -1, which the
        // parser treats as malformed input. In windows-1252, byte 128 is the euro sign and maps to
        // 8364.
        info->map[byte] = converter.MB2WC(out, in, 2) == 1 ? static_cast<int>(out[0]) : -1;
    }
    // Byte 0 reads as an empty string in the loop and would get -1, so its entry is set by hand.
    info->map[0] = 0;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

struct FreeParser {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

} // namespace

bool parseXmlDocument(wxXmlDocument& document, std::istream& in, std::string& diagnostics, bool* nestedTooDeeply) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        diagnostics = "The file could not be read.";
        return false;
    }
    std::unique_ptr<XML_ParserStruct, FreeParser> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        diagnostics = "XML parsing error: 'out of memory' at line 0";
        return false;
    }
    TreeBuilder builder(parser.get());
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::onStart, TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::onText);
    XML_SetCdataSectionHandler(parser.get(), TreeBuilder::onCdataStart, TreeBuilder::onCdataEnd);
    XML_SetCommentHandler(parser.get(), TreeBuilder::onComment);
    XML_SetProcessingInstructionHandler(parser.get(), TreeBuilder::onInstruction);
    XML_SetXmlDeclHandler(parser.get(), TreeBuilder::onDeclaration);
    XML_SetUnknownEncodingHandler(parser.get(), unknownEncoding, nullptr);

    // The parser takes lengths as int: large inputs go in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    std::size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    // The body runs at least once, because empty input still needs one final call for the parser
    // to report that there is no element. For 2.5 GiB the pieces are 1, 1 and 0.5 GiB, and only
    // the third is marked last.
    do {
        const std::size_t length = std::min(kPiece, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        status = XML_Parse(parser.get(), bytes.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
    } while (status == XML_STATUS_OK && offset < bytes.size());

    if (nestedTooDeeply != nullptr) {
        *nestedTooDeeply = builder.tooDeep();
    }
    if (status != XML_STATUS_OK) {
        // After XML_StopParser the parser's own error says only that parsing was aborted, so the
        // depth limit supplies its own reason.
        const std::string reason = builder.tooDeep() ? std::string("elements nested too deeply")
                                                     : std::string(XML_ErrorString(XML_GetErrorCode(parser.get())));
        diagnostics = "XML parsing error: '" + reason + "' at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser.get()));
        return false;
    }
    // Reached only after a full parse: on failure the caller's document stays as it was and the
    // builder frees the partial tree. The document takes ownership of the released node.
    document.SetDocumentNode(builder.takeDocument().release());
    document.SetVersion(builder.version().empty() ? wxString("1.0") : wxString::FromUTF8(builder.version()));
    document.SetFileEncoding(builder.encoding().empty() ? wxString("UTF-8")
                                                        : wxString::FromUTF8(builder.encoding()));
    return true;
}

ScopedCurrentPath::ScopedCurrentPath(const std::string& folder) {
    Path::pushCurrentPath(folder);
}

// Runs when an exception leaves the scope as well, so the pushed path does not outlive it; nested
// scopes come off in reverse order.
ScopedCurrentPath::~ScopedCurrentPath() {
    Path::popCurrentPath();
}

} // namespace tarnel
