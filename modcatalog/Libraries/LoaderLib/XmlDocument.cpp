/*
 * Builds the element tree from expat's callbacks and offers lookups on it. parse puts a Builder on
 * its stack and hands it to expat as user data; the start, end and text callbacks then move its
 * current pointer down and up the tree as tags open and close. Each element owns its children,
 * while parent links and the current pointer are plain borrowed pointers. When the whole text has
 * been accepted, the root moves into the new document; otherwise the position is turned into an
 * XmlParseError.
 */
#include "modcatalog/Libraries/LoaderLib/XmlDocument.h"

#include <expat.h>

#include <cctype>
#include <climits>

namespace modcatalog {

// One shared instance serves failed lookups, so it must stay constant; callers recognise it by its
// empty name.
const XmlElement& XmlElement::none() {
    static const XmlElement empty;
    return empty;
}

const XmlAttribute& XmlElement::attribute(std::string_view name) const {
    static const XmlAttribute absent;
    for (const auto& a : attributes_)
        if (a.name == name)
            return a;
    return absent;
}

// The index goes down only on a name match, because the comparison comes first. With index 1, the
// first match lowers it to 0 and the second is returned.
const XmlElement& XmlElement::child(std::string_view name, std::size_t index) const {
    for (const auto& c : children_)
        if (c->name_ == name && index-- == 0)
            return *c;
    return none();
}

// The pointers are borrowed from the tree and are valid only while the document lives.
std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view name) const {
    std::vector<const XmlElement*> found;
    for (const auto& c : children_)
        if (c->name_ == name)
            found.push_back(c.get());
    return found;
}

namespace {

// Deeper nesting than this is refused rather than risking the stack of later
// recursive walks.
constexpr int kMaxDepth = 256;

// State shared by the callbacks during one parse. root owns the tree; current is the innermost
// open element, null before the root opens and after it closes.
struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<XmlElement> root;
    XmlElement* current = nullptr;
    int depth = 0;
};

// Descriptors written on Windows declare its Western code page. Expat reads
// UTF-8, UTF-16, US-ASCII and ISO-8859-1 itself; windows-1252 is given to it
// here as a byte table. It differs from ISO-8859-1 only in 0x80-0x9F; the five
// bytes the code page leaves undefined keep their C1 code points, as the
// host's own conversion does.
constexpr int kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only the given name is folded, so entries in kNames must be lower case. A match needs both
// strings to end together: "cp1252x" stops with its "x" left over and is refused.
bool namesWindows1252(const XML_Char* name) {
    static constexpr const char* kNames[] = {"windows-1252", "cp1252", "x-cp1252"};
    if (!name)
        return false;
    for (const char* known : kNames) {
        std::size_t i = 0;
        while (known[i] && name[i] && std::tolower((unsigned char)name[i]) == known[i])
            ++i;
        if (!known[i] && !name[i])
            return true;
    }
    return false;
}

// Expat calls this for an encoding it does not know itself, and an error status makes the parse
// fail. The map gives one code point per byte: 0x80 becomes 0x20AC, while 0xE9 stays 0xE9. No
// entry announces a multi-byte sequence, so no convert function is needed.
int unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (!namesWindows1252(name))
        return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b)
        info->map[b] = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

// A friend of XmlElement, so that the callbacks can fill its private members; they are static to
// fit expat's C function pointers.
struct XmlDocumentAccess {
    static void start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* b = static_cast<Builder*>(data);
        // The root counts as depth 1, so the 257th level is refused before an element is made for
        // it. XML_FALSE makes the stop final, and XML_Parse then returns an error.
        if (++b->depth > kMaxDepth) {
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        auto element = std::make_unique<XmlElement>();
        element->name_ = name;
        for (const XML_Char** a = attrs; a && a[0]; a += 2)
            element->attributes_.push_back({a[0], a[1]});
        // Taken before the move below; the element stays at its heap address even when the
        // parent's vector of children grows.
        XmlElement* raw = element.get();
        if (!b->current) {
            b->root = std::move(element);
        } else {
            raw->parent_ = b->current;
            b->current->children_.push_back(std::move(element));
        }
        b->current = raw;
    }
    static void end(void* data, const XML_Char*) {
        auto* b = static_cast<Builder*>(data);
        --b->depth;
        if (b->current)
            b->current = b->current->parent_;
    }
    // Expat may deliver one run of text in several calls, hence the append. Text on both sides of
    // a child is joined: <a>x<b/>y</a> gives "xy".
    static void chars(void* data, const XML_Char* s, int len) {
        auto* b = static_cast<Builder*>(data);
        if (b->current && len > 0)
            b->current->text_.append(s, std::size_t(len));
    }
};

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string_view text) {
    Builder b;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        throw std::bad_alloc();
    b.parser = parser;
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, &XmlDocumentAccess::start, &XmlDocumentAccess::end);
    XML_SetCharacterDataHandler(parser, &XmlDocumentAccess::chars);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &unknownEncoding, nullptr);

    bool ok = true;
    std::string_view rest = text;
    // Expat takes an int length, so very long texts go in pieces, with the last one flagged. The
    // body runs once even for an empty text, so expat can report that there is no root element.
    do {
        int chunk = rest.size() > std::size_t(INT_MAX / 2) ? INT_MAX / 2 : int(rest.size());
        bool last = std::size_t(chunk) == rest.size();
        if (XML_Parse(parser, rest.data(), chunk, last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        rest.remove_prefix(std::size_t(chunk));
    } while (!rest.empty());
    if (!ok) {
        // Position and message must be fetched before the parser is freed.
        int line = int(XML_GetCurrentLineNumber(parser));
        int column = int(XML_GetCurrentColumnNumber(parser));
        std::string what = b.depth > kMaxDepth ? "elements nested too deeply"
                                               : XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        throw XmlParseError(what, line, column);
    }
    XML_ParserFree(parser);
    auto doc = std::make_unique<XmlDocument>();
    doc->root_ = std::move(b.root);
    return doc;
}

} // namespace modcatalog
