// The markup encoders: the binary page format for HTML and plain text
// (HtmlPageEncoder) and WBXML 1.1 for WML (WmlBinaryEncoder, and
// WmlVariableEncoder, which writes WML variable references), with the
// element state saved between chunks.
#include "jvm/natives/MarkupCall.h"

#include <memory>
#include <new>
#include <string_view>

namespace tarnel::jvm {

using namespace markup;

namespace {

// Folds ASCII letters only, so 'A' (65) becomes 97 and any other value, negative ones included,
// comes back unchanged.
std::int32_t lowerChar(std::int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The code of a name in a table; 4 when it is missing.
std::int32_t codeOf(const MarkupNameTable& table, const EncodedBuffer& name) {
    // A negative lookup result means the name is not in the table; callers get the unknown code
    // instead and keep the name's text beside it.
    const std::int32_t v = lookupMarkupName(table, name, false);
    return v < 0 ? kUnknownCode : v;
}

} // namespace

// --- element record ---------------------------------------------------------------------

void ElementRecord::freeNodes() {
    // The nodes were built by placement new, so each needs an explicit destructor call before its
    // block goes back. The link and the block pointer are read first because both lie inside the
    // node being destroyed.
    for (AttributeNode* n = head; n;) {
        AttributeNode* next = n->next;
        void* block = n->block;
        n->~AttributeNode();
        memory_.give(block);
        n = next;
    }
    head = tail = nullptr;
}

// Returns the nodes of the previous element to native memory before the record is used again.
// Anything that still points at a node is invalid after this.
void ElementRecord::reset() {
    code = kUnknownCode;
    content = true;
    skip = false;
    freeNodes();
    count = 0;
    name.reset();
}

AttributeNode* ElementRecord::addNode() {
    // Native blocks are 4-byte aligned; the node holds pointers.
    void* block = memory_.take(sizeof(AttributeNode) + alignof(AttributeNode));
    if (!block) return nullptr;
    // The block is one alignment larger than the node, so std::align can move the address up and
    // still find enough room.
    void* at = block;
    std::size_t room = sizeof(AttributeNode) + alignof(AttributeNode);
    auto* node = new (std::align(alignof(AttributeNode), sizeof(AttributeNode), at, room)) AttributeNode(memory_);
    // The node may start above the block's first byte, so the block's own address is kept for
    // giving it back. Linking the node before its buffers are set up leaves it to freeNodes even
    // if the next step fails.
    node->block = block;
    (tail ? tail->next : head) = node;
    tail = node;
    if (node->name.setUp() || node->value.setUp()) return nullptr;
    return node;
}

// --- shared operations -----------------------------------------------------------------

std::int32_t MarkupEncoder::beginChunk() {
    // The name buffer must be set up before reset and later tag names use it. State saved from an
    // earlier chunk has to be loaded after this call, because the reset drops the whole element.
    if (const std::int32_t s = element_.name.setUp()) return s;
    element_.reset();
    reserved_ = 0;
    return kOk;
}

// An empty token leaves the current record untouched. Otherwise the old element and its attributes
// are dropped, and the name's mode is set before its bytes are written so that both describe the
// same encoding.
std::int32_t MarkupEncoder::onStartTagName(const EncodedBuffer& token) {
    if (token.empty()) return kOk;
    element_.reset();
    element_.code = codeOf(call_.state.elements, token);
    element_.name.setMode(token.mode());
    return element_.name.writeBytes(token.bytes());
}

// When the tokenizer is going into skip mode the tag's end is not processed, so the element is
// recorded but nothing is written for it.
std::int32_t MarkupEncoder::onStartTagNameAndEnd(const EncodedBuffer& token, std::int32_t& next) {
    if (const std::int32_t s = onStartTagName(token)) return s;
    return next == kSkipMode ? kOk : onStartTagEnd(next);
}

// The count follows the list length, because saveState writes it ahead of the nodes and loadState
// uses it to know how many to read.
std::int32_t MarkupEncoder::onAttributeName(const EncodedBuffer& token) {
    ++element_.count;
    AttributeNode* node = element_.addNode();
    if (!node) return kOutOfMemory;
    node->code = codeOf(call_.state.attributes, token);
    node->name.setMode(token.mode());
    return node->name.writeBytes(token.bytes());
}

std::int32_t MarkupEncoder::onAttributeNameAndEnd(const EncodedBuffer& token, std::int32_t& next) {
    if (const std::int32_t s = onAttributeName(token)) return s;
    return onStartTagEnd(next);
}

// The value has to be in the last node before the tag ends, since onStartTagEnd writes the
// attributes from the list.
std::int32_t MarkupEncoder::onAttributeValueAndEnd(const EncodedBuffer& token, std::int32_t& next) {
    if (const std::int32_t s = onAttributeValue(token)) return s;
    return onStartTagEnd(next);
}

std::int32_t MarkupEncoder::decode(const EncodedBuffer& token, EncodedBuffer& decoded) {
    const std::int32_t s = decoded.setUp();
    // The mode is chosen before decoding, so that decoded references are stored as UTF-8 for WBXML
    // output.
    if (wbxml_) decoded.setMode(2);
    return s ? s : decodeCharacterReferences(call_, token, decoded);
}

std::int32_t MarkupEncoder::onText(EncodedBuffer& token) {
    if (token.empty()) return kOk;
    EncodedBuffer decoded(call_.memory);
    std::int32_t s = decode(token, decoded);
    if (!s) s = writeDecodedText(decoded);
    if (s) return s;
    // The token is emptied only after its text has been written; on an error it still holds the
    // text.
    token.reset();
    // Written text takes the white space state from 2, set by block elements and cells, to 1. The
    // value 0 of preformatted text is left alone.
    if (call_.slot(kWhiteSpace) == 2) call_.slot(kWhiteSpace) = 1;
    return kOk;
}

std::int32_t MarkupEncoder::onAttributeValue(const EncodedBuffer& token) {
    EncodedBuffer decoded(call_.memory);
    const std::int32_t s = decode(token, decoded);
    return s ? s : attributeValue(decoded);
}

// The lookup key is the attribute name directly followed by this decoded value, with nothing put
// between them. A match replaces the node's code by the pair's code; without one the code from the
// name stays.
std::int32_t MarkupEncoder::attributeValue(const EncodedBuffer& decoded) {
    AttributeNode* node = element_.tail;
    if (!node) return kOk;
    // The mode is set only while the value is empty, because changing it later would relabel bytes
    // already stored.
    if (wbxml_ && node->value.empty()) node->value.setMode(2);
    EncodedBuffer joined(call_.memory);
    std::int32_t s = joined.setUp();
    if (!s) s = joined.appendBuffer(node->name);
    if (!s) s = joined.appendBuffer(decoded);
    if (s) return s;
    const std::int32_t pair = lookupMarkupName(call_.state.pairs, joined, true);
    if (pair >= 0) {
        node->code = pair;
        node->absorbed = true;
    }
    // The value is kept even when the pair code carries it: saveState stores it, and the page
    // format decides by the code's range, not by the absorbed flag, whether to write it.
    return node->value.appendBuffer(decoded);
}

// Writes one end byte for each open element, innermost first. An element is popped only after its
// byte is written, so after a failure the stack still lists what is not yet closed.
std::int32_t MarkupEncoder::closeAll() {
    std::vector<std::int32_t>& stack = call_.state.openElements;
    while (!stack.empty()) {
        if (const std::int32_t s = call_.output.writeByte(elementEnd())) return s;
        stack.pop_back();
    }
    return kOk;
}

// A string record is the byte 1, the encoding (mode less one), the length and the bytes. Three
// bytes in mode 2 give 1, 1, 3 and then the text. SavedStateReader::record reads the same layout.
std::int32_t MarkupEncoder::writeRecord(EncodedBuffer& out, const EncodedBuffer& text) {
    std::int32_t s = out.writeByte(1);
    if (!s) s = out.writeMultiByte(text.mode() - 1u);
    if (!s) s = out.writeMultiByte(text.length());
    if (!s) s = out.writeBytes(text.bytes());
    return s;
}

// The field order here is the format: loadState reads the same fields in the same order, so a
// change to one needs the same change to the other. The open element stack is not part of it, as
// it lives in the call's state.
std::int32_t MarkupEncoder::saveState(EncodedBuffer& out) {
    const ElementRecord& e = element_;
    std::int32_t s = out.writeMultiByte(reserved_);
    if (!s) s = writeRecord(out, e.name);
    if (!s) s = out.writeMultiByte(static_cast<std::uint32_t>(e.code));
    if (!s) s = out.writeByte(e.skip ? 1 : 0);
    if (!s) s = out.writeMultiByte(e.count);
    if (!s) s = out.writeByte(e.content ? 1 : 0);
    for (const AttributeNode* n = e.head; n && !s; n = n->next) {
        (s = out.writeMultiByte(static_cast<std::uint32_t>(n->code))) || (s = out.writeByte(n->absorbed ? 1 : 0)) ||
            (s = writeRecord(out, n->name)) || (s = writeRecord(out, n->value));
    }
    return s;
}

namespace {

// Reads the saved element state strictly: every field must be whole.
class SavedStateReader {
public:
    explicit SavedStateReader(EncodedBuffer& in) : in_(in) {}
    // Seven bits per byte, highest group first, with the top bit set on every byte but the last:
    // 0x81 0x00 gives 1 << 7 | 0 = 128. Input that ends early, or a fifth byte that still
    // announces another, fails.
    bool multiByte(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 5; ++i) {
            const std::int32_t b = in_.readByte();
            if (b < 0) return false;
            v = v << 7 | (static_cast<std::uint32_t>(b) & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool flag(bool& f) {
        const std::int32_t b = in_.readByte();
        // Only the byte 1 means true; any other byte reads as false, and only a missing byte is an
        // error.
        f = b == 1;
        return b >= 0;
    }
    // A string record into `text`: 0, 52, or 60 when malformed.
    std::int32_t record(EncodedBuffer& text) {
        // The checks run in the order of the fields, each read only if the one before was good.
        // The length is compared with the bytes left, so the subspan below stays inside the input.
        std::uint32_t encoding = 0, n = 0;
        if (in_.readByte() != 1 || !multiByte(encoding) || encoding > 1 || !multiByte(n) ||
            n > in_.length() - in_.position())
            return kBadValue;
        text.reset();
        // Undoes the subtraction in writeRecord: encoding 0 is mode 1 and encoding 1 is mode 2.
        text.setMode(static_cast<std::uint8_t>(encoding + 1));
        const std::uint32_t from = in_.position();
        in_.setPosition(from + n);
        return text.writeBytes(in_.bytes().subspan(from, n));
    }

private:
    EncodedBuffer& in_;
};

} // namespace

// Rebuilds the element from what saveState wrote. On an error the record may be partly filled; the
// nodes added so far are in its list and are freed with it.
std::int32_t MarkupEncoder::loadState(EncodedBuffer& in) {
    SavedStateReader r(in);
    ElementRecord& e = element_;
    e.reset();
    std::uint32_t code = 0, count = 0;
    if (!r.multiByte(reserved_)) return kBadValue;
    if (const std::int32_t s = r.record(e.name)) return s;
    if (!r.multiByte(code) || !r.flag(e.skip) || !r.multiByte(count) || !r.flag(e.content)) return kBadValue;
    e.code = static_cast<std::int32_t>(code);
    // The stored count only bounds the loop, while the record's own count grows with the nodes
    // actually added. A count larger than the data ends with an error at the first field that
    // cannot be read.
    for (std::uint32_t i = 0; i < count; ++i) {
        AttributeNode* node = e.addNode();
        if (!node) return kOutOfMemory;
        ++e.count;
        if (!r.multiByte(code) || !r.flag(node->absorbed)) return kBadValue;
        node->code = static_cast<std::int32_t>(code);
        if (const std::int32_t s = r.record(node->name)) return s;
        if (const std::int32_t s = r.record(node->value)) return s;
    }
    return kOk;
}

namespace {

// --- the binary page format ---------------------------------------------------------------

enum class Treat : std::uint8_t { Skipped, Written, Block, Cell, Table, Preformatted, Meta, Script, Style, NoScript };

// These are the codes the element and attribute name tables give, and they are compared directly
// with lookup results, so they must stay in step with those tables.
constexpr std::int32_t kTable = 84;
constexpr std::int32_t kCol = 24;
constexpr std::int32_t kTd = 86;
constexpr std::int32_t kTh = 89;
constexpr std::int32_t kTr = 92;
constexpr std::int32_t kMeta = 61;
constexpr std::int32_t kScript = 75;
constexpr std::int32_t kStyle = 81;
constexpr std::int32_t kNoScript = 63;
constexpr std::int32_t kHttpEquiv = 128;
constexpr std::int32_t kContent = 110;
constexpr std::int32_t kCharset = 97;
constexpr std::int32_t kFirstValued = 80;  // attribute codes from here carry a value
// A longer charset name is cut to this many bytes in the page header.
constexpr std::uint32_t kCharsetNameBytes = 38;

// Maps an element code to its treatment, built at compile time. Codes not listed stay Skipped, the
// enumerator with value zero; the unknown code 4 is among them, so unknown elements produce no
// output while the text inside them still does.
struct TreatTable {
    Treat by[99] = {};
    constexpr TreatTable() {
        for (int c : {5, 10, 11, 12, 13, 15, 17, 20, 22, 23, 28, 33, 35, 37, 38, 45, 47, 48, 50, 51, 54, 56, 58, 59, 64,
                      66, 67, 73, 74, 76, 77, 79, 80, 82, 83, 91, 93, 94, 96, 97, 98})
            by[c] = Treat::Written;
        for (int c : {8, 16, 18, 21, 26, 29, 30, 31, 32, 34, 36, 39, 40, 41, 42, 43, 44, 46, 57, 60, 65, 68, 95})
            by[c] = Treat::Block;
        for (int c : {kCol, kTd, kTh, kTr}) by[c] = Treat::Cell;
        by[kTable] = Treat::Table;
        by[71] = by[87] = Treat::Preformatted;
        by[kMeta] = Treat::Meta;
        by[kScript] = Treat::Script;
        by[kStyle] = Treat::Style;
        by[kNoScript] = Treat::NoScript;
    }
};
constexpr TreatTable kTreat;

// Codes come from a table lookup or saved state and may lie outside the array; those count as
// Skipped.
Treat treatmentOf(std::int32_t code) {
    return code >= 0 && code < static_cast<std::int32_t>(std::size(kTreat.by)) ? kTreat.by[code] : Treat::Skipped;
}

// Writes pages in which strings are records, numbered as they are written, and elements and texts
// refer to them by number. An element's start is pushed on the open element stack, and a zero byte
// is written for each one popped.
class HtmlPageEncoder : public MarkupEncoder {
public:
    explicit HtmlPageEncoder(MarkupCall& call) : MarkupEncoder(call, false) {}

    std::int32_t writeHeader() override {
        EncodedBuffer& out = call_.output;
        std::int32_t s = out.writeByte(16);
        (s = s ? s : out.writeByte(2)) || (s = out.writeMultiByte(1)) || (s = out.writeMultiByte(4));
        if (s) return s;
        if (call_.slot(kCharsetMode) == 2) {
            (s = out.writeByte(3)) || (s = out.writeMultiByte(1)) || (s = out.writeMultiByte(106));
        } else if (const auto& name = call_.state.charsetName) {
            // The length is taken after the cut, so it matches the number of bytes that follow.
            // Without charset mode 2 or a name, no charset entry is written.
            const std::size_t n = std::min<std::size_t>(name->size(), kCharsetNameBytes);
            (s = out.writeByte(4)) || (s = out.writeMultiByte(static_cast<std::uint32_t>(n))) ||
                (s = out.writeBytes(std::span(*name).first(n)));
        }
        if (!s) (s = out.writeByte(0)) || (s = out.writeByte(0));
        return s;
    }

    // Empty text writes neither a record nor a reference, so the record numbering does not move.
    std::int32_t writeDecodedText(const EncodedBuffer& decoded) override {
        return decoded.empty() ? kOk : writeText(decoded);
    }

    std::int32_t onStartTagEnd(std::int32_t& next) override {
        ElementRecord& e = element_;
        const std::int32_t code = e.code;
        std::int32_t& ws = call_.slot(kWhiteSpace);
        // Skipping is the default, and each case that writes its element clears the flag. An early
        // return on an error therefore leaves the element marked as skipped.
        e.skip = true;
        switch (treatmentOf(code)) {
        case Treat::Written: e.skip = false; break;
        case Treat::Block:
        case Treat::Table: ws = 2, e.skip = false; break;
        case Treat::Cell:
            ws = 2, e.skip = false;
            // The cells this one replaces are closed before its own start is written; otherwise it
            // would end up nested inside them.
            if (const std::int32_t s = closeCells(code)) return s;
            break;
        case Treat::Preformatted: ws = 0, e.skip = false; break;
        case Treat::Meta:
            // Finding a charset returns a nonzero status, which leaves here before the meta
            // element is written or pushed.
            if (call_.slot(kDetectCharset))
                if (const std::int32_t s = checkCharset()) return s;
            e.skip = false;
            break;
        case Treat::Script:
        case Treat::Style: {
            const bool script = code == kScript;
            const std::size_t option = script ? 0 : 1;
            // Option 0 enables scripts and option 1 styles. An options list too short to hold the
            // entry counts as disabled.
            const bool enabled = call_.state.options.size() > option && call_.state.options[option] == 1;
            // The end tag is needed in both cases: to finish collecting the content when enabled,
            // and to finish skipping it when disabled.
            setEndTag(script ? "</script>" : "</style>");
            if (enabled) {
                e.skip = false;
                next = script ? kScriptMode : kCollectMode;
                call_.slot(kScriptLexState) = 0;
            } else {
                next = kSkipMode;
            }
            break;
        }
        case Treat::NoScript:
            // With scripts on, the content is skipped up to its end tag. With scripts off, the
            // content is handled as usual, but the noscript element itself still writes nothing.
            if (scriptsEnabled()) {
                next = kSkipMode;
                setEndTag("</noscript>");
            }
            break;
        case Treat::Skipped: break;
        }
        if (e.skip || code == kUnknownCode) return kOk;
        if (const std::int32_t s = writeElementStart()) return s;
        // Pushed only once the start has been written, so every stack entry has a start in the
        // output that needs an end.
        push(code);
        return kOk;
    }

    std::int32_t onEndTag(const EncodedBuffer& name, const EncodedBuffer* text) override {
        const std::int32_t code = codeOf(call_.state.elements, name);
        // Codes up to and including the unknown code never reach the stack, so their end tags have
        // nothing to close.
        if (code <= kUnknownCode) return kOk;
        switch (treatmentOf(code)) {
        // Leaving preformatted text ends its white space state 0, whatever elements are closed
        // with it.
        case Treat::Preformatted: call_.slot(kWhiteSpace) = 1; return close(code);
        case Treat::Script:
        case Treat::Style: {
            const std::size_t option = code == kScript ? 0 : 1;
            // A disabled script or style was never pushed, and calling close for it would pop
            // elements that do not belong to it.
            if (!(call_.state.options.size() > option && call_.state.options[option] == 1)) return kOk;
            // The raw text goes out before the end byte, which places it inside the element.
            if (text && !text->empty())
                if (const std::int32_t s = writeText(*text)) return s;
            return close(code);
        }
        case Treat::NoScript:
        case Treat::Skipped: return kOk;
        default: return close(code);
        }
    }

protected:
    std::uint8_t elementEnd() const override { return 0; }

private:
    bool scriptsEnabled() const { return !call_.state.options.empty() && call_.state.options[0] == 1; }

    void setEndTag(std::string_view tag) {
        call_.state.endTag.assign(tag.begin(), tag.end());
        // The count belongs to the end tag being matched, so it starts again with each new tag.
        call_.slot(kMatchCount) = 0;
    }

    // A string record in the page output; its index.
    std::int32_t pageRecord(const EncodedBuffer& text, std::uint32_t& index) {
        if (const std::int32_t s = writeRecord(call_.output, text)) return s;
        // Numbers begin at 1 and advance only after a successful write. The counter is a state
        // slot rather than a member of the encoder.
        index = static_cast<std::uint32_t>(++call_.slot(kRecordCount));
        return kOk;
    }

    // Writes the record first and then the reference to it: with four records so far, the output
    // is the record, the byte 2 and the number 5.
    std::int32_t writeText(const EncodedBuffer& text) {
        std::uint32_t index = 0;
        std::int32_t s = pageRecord(text, index);
        if (!s) s = call_.output.writeByte(2);
        if (!s) s = call_.output.writeMultiByte(index);
        return s;
    }

    // Known codes below 80 are written alone, and any value text their node holds is left out.
    static bool valued(const AttributeNode& n) { return n.code == kUnknownCode || n.code >= kFirstValued; }

    // Works in two passes, because string records must come before the element that refers to
    // them. With four records so far, one unknown attribute with a value writes records 5 and 6,
    // then the element code, 3, 4, 5, 1, 6 and a closing 0.
    std::int32_t writeElementStart() {
        EncodedBuffer& out = call_.output;
        std::vector<std::uint32_t> indices;
        for (const AttributeNode* n = element_.head; n; n = n->next) {
            std::uint32_t index = 0;
            if (n->code == kUnknownCode) {
                if (const std::int32_t s = pageRecord(n->name, index)) return s;
                indices.push_back(index);
            }
            // This pass and the one below must test the same conditions in the same order, name
            // before value, since the numbers are taken from the list purely by position.
            if (valued(*n) && !n->value.empty()) {
                if (const std::int32_t s = pageRecord(n->value, index)) return s;
                indices.push_back(index);
            }
        }
        std::int32_t s = out.writeByte(static_cast<std::uint8_t>(element_.code));
        if (s) return s;
        // The byte 2 stands for an element without attributes and needs no closing zero; the byte
        // 3 opens a list that does.
        if (!element_.head) return out.writeByte(2);
        if ((s = out.writeByte(3))) return s;
        std::size_t next = 0;
        for (const AttributeNode* n = element_.head; n && !s; n = n->next) {
            s = out.writeByte(static_cast<std::uint8_t>(n->code));
            if (!s && n->code == kUnknownCode) s = out.writeMultiByte(indices[next++]);
            if (s || !valued(*n)) continue;
            // An empty value has no record, so a 0 marks it and no number is taken from the list.
            if (n->value.empty()) s = out.writeByte(0);
            else (s = out.writeByte(1)) || (s = out.writeMultiByte(indices[next++]));
        }
        return s ? s : out.writeByte(0);
    }

    // Pops up to and including the element `code` (or everything).
    std::int32_t close(std::int32_t code) {
        // With html, body and p open, closing body writes two zero bytes, for p and then body, and
        // leaves html on the stack.
        std::vector<std::int32_t>& stack = call_.state.openElements;
        while (!stack.empty()) {
            if (const std::int32_t s = call_.output.writeByte(0)) return s;
            const std::int32_t popped = stack.back();
            stack.pop_back();
            if (popped == code) break;
        }
        return kOk;
    }

    // A new cell closes the open cell, a new row the open row or column, a
    // new column the open column, with everything opened inside them, all
    // within the innermost table. td and th are both cells.
    std::int32_t closeCells(std::int32_t code) {
        std::vector<std::int32_t>& stack = call_.state.openElements;
        std::int32_t cells = 0, rows = 0, cols = 0;
        // Counting from the top stops at the innermost table, so cells of an outer table are not
        // seen. With no table open, the whole stack is counted.
        for (std::size_t i = stack.size(); i-- > 0 && stack[i] != kTable;) {
            cells += stack[i] == kTd || stack[i] == kTh;
            rows += stack[i] == kTr;
            cols += stack[i] == kCol;
        }
        const bool cell = code == kTd || code == kTh;
        // With table, tr, td and b open, a new td pops b and td, which brings the cell count to
        // zero and leaves table and tr. A new tr pops b, td and tr. The counts only cover entries
        // above the table, so the loop ends before reaching it.
        while (!stack.empty() &&
               ((cell && cells > 0) || (code == kTr && (rows > 0 || cols > 0)) || (code == kCol && cols > 0))) {
            if (const std::int32_t s = call_.output.writeByte(0)) return s;
            const std::int32_t popped = stack.back();
            stack.pop_back();
            cells -= popped == kTd || popped == kTh;
            rows -= popped == kTr;
            cols -= popped == kCol;
        }
        return kOk;
    }

    const AttributeNode* nodeWithCode(std::int32_t code) const {
        for (const AttributeNode* n = element_.head; n; n = n->next)
            if (n->code == code) return n;
        return nullptr;
    }

    // Collects whole characters rather than bytes, so the comparisons below do not depend on the
    // buffer's encoding. charAt moves the offset on and gives a negative value at the end.
    static std::vector<std::int32_t> charsOf(const EncodedBuffer& b) {
        std::vector<std::int32_t> out;
        std::uint32_t at = 0;
        for (std::int32_t c; (c = b.charAt(at)) >= 0;) out.push_back(c);
        return out;
    }

    // Only the text is folded, so the prefix has to be given in lower case.
    static bool startsWithFolded(const std::vector<std::int32_t>& text, std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (lowerChar(text[i]) != prefix[i]) return false;
        return true;
    }

    // A meta element declaring the document's charset ends the call with
    // the name in slot 27.
    std::int32_t checkCharset() {
        const AttributeNode* equiv = nodeWithCode(kHttpEquiv);
        if (!equiv) return kOk;
        std::vector<std::int32_t> equivText = charsOf(equiv->value);
        if (equivText.size() > 49) equivText.resize(49);
        // The prefix has exactly 12 characters, so together with the length test this is a full
        // comparison that ignores case.
        if (equivText.size() != 12 || !startsWithFolded(equivText, "content-type")) return kOk;
        const AttributeNode* content = nodeWithCode(kContent);
        // The content attribute may carry another code, for instance after a pair match replaced
        // it, so it is also looked for by the start of its name.
        for (const AttributeNode* n = element_.head; n && !content; n = n->next)
            if (startsWithFolded(charsOf(n->name), "content")) content = n;
        std::vector<std::int32_t> name;
        if (content) {
            const std::vector<std::int32_t> value = charsOf(content->value);
            constexpr std::string_view kKey = "charset=";
            std::size_t matched = 0, i = 0;
            // Stops right after the key, leaving i at the first character of the name. In
            // "text/html; charset=utf-8" i ends at 19 and the name is "utf-8"; everything up to
            // the end of the value is taken.
            for (; i < value.size() && matched < kKey.size(); ++i)
                matched = lowerChar(value[i]) == kKey[matched] ? matched + 1 : 0;
            if (matched == kKey.size()) name.assign(value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
        }
        // The element's own charset attribute is used only when the content value gave no name.
        if (name.empty())
            if (const AttributeNode* charset = nodeWithCode(kCharset)) name = charsOf(charset->value);
        if (name.empty()) return kOk;
        EncodedBuffer bytes(call_.memory);
        std::int32_t s = bytes.setUp();
        for (std::size_t i = 0; i < name.size() && !s; ++i) s = bytes.appendChar(static_cast<std::uint32_t>(name[i]));
        if (s) return s;
        call_.state.charsetName = bytes.copy();
        // The status is not kOk, so the callers hand it on like an error and the call ends with
        // the name left in the state.
        return kCharsetDeclared;
    }
};

// --- WBXML ------------------------------------------------------------------------------

constexpr std::uint8_t kEnd = 0x01;
// Starts an inline string, which runs up to a zero byte.
constexpr std::uint8_t kStrI = 0x03;
constexpr std::uint8_t kExtI0 = 0x40;  // escaped variable
constexpr std::uint8_t kExtI1 = 0x41;  // unescaped variable
constexpr std::uint8_t kExtI2 = 0x42;  // variable without conversion
// These two bits are combined with the element code in a single tag byte: code 0x20 with both
// content and attributes becomes 0xE0.
constexpr std::uint8_t kHasContent = 0x40;
constexpr std::uint8_t kHasAttributes = 0x80;

// The bytes a variable name may contain without further checks; a colon is handled by
// writeVariableString itself.
bool nameByte(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// Writes WBXML with every string inline, so there are no records or numbers to keep. Texts have
// their variable references turned into tokens, while attribute values go out as they are unless a
// derived class overrides that.
class WmlBinaryEncoder : public MarkupEncoder {
public:
    explicit WmlBinaryEncoder(MarkupCall& call) : MarkupEncoder(call, true) {}

    std::int32_t beginChunk() override {
        // The output mode is set before anything is written, so that the bytes are marked as UTF-8
        // from the start.
        call_.output.setMode(2);
        return MarkupEncoder::beginChunk();
    }

    std::int32_t writeHeader() override {
        std::int32_t s = kOk;
        // A WBXML header of version, public identifier, charset and string table length; the
        // length is zero because all strings are inline.
        for (std::uint8_t b : {1, 4, 106, 0})
            if ((s = call_.output.writeByte(b))) break;
        return s;
    }

    std::int32_t writeDecodedText(const EncodedBuffer& decoded) override { return writeVariableString(decoded, kExtI2); }

    std::int32_t onStartTagEnd(std::int32_t&) override {
        const ElementRecord& e = element_;
        // An element without a code has no tag byte, so it is neither written nor pushed, and its
        // attributes are dropped with it.
        if (e.code == kUnknownCode) return kOk;
        EncodedBuffer& out = call_.output;
        // The attribute bit depends on the list having a node, even if no node has a known code.
        // The end byte after the loop tests the same thing, so the two always agree.
        const std::uint8_t tag = static_cast<std::uint8_t>(e.code | (e.content ? kHasContent : 0) | (e.head ? kHasAttributes : 0));
        std::int32_t s = out.writeByte(tag);
        for (const AttributeNode* n = e.head; n && !s; n = n->next) {
            if (n->code == kUnknownCode) continue;
            s = out.writeByte(static_cast<std::uint8_t>(n->code));
            // An absorbed value is already expressed by the pair code; writing it as well would
            // repeat it.
            if (!s && !n->absorbed) s = writeAttributeValue(n->code, n->value);
        }
        if (!s && e.head) s = out.writeByte(kEnd);
        if (s) return s;
        // An element without content gets no end byte, so it must not be on the stack.
        if (e.content) push(e.code);
        return kOk;
    }

    std::int32_t onEndTag(const EncodedBuffer& name, const EncodedBuffer*) override {
        const std::int32_t code = lookupMarkupName(call_.state.elements, name, false);
        if (code < 0) return kOk;
        std::vector<std::int32_t>& stack = call_.state.openElements;
        while (!stack.empty()) {
            // Every element popped on the way gets its own end byte, so inner elements left open
            // are closed before the named one.
            if (const std::int32_t s = call_.output.writeByte(kEnd)) return s;
            const std::int32_t popped = stack.back();
            stack.pop_back();
            if (popped == code) break;
        }
        return kOk;
    }

protected:
    std::uint8_t elementEnd() const override { return kEnd; }

    // The value goes out byte for byte, so a dollar sign in it stays plain text here. The code is
    // passed for overriding classes.
    virtual std::int32_t writeAttributeValue(std::int32_t, const EncodedBuffer& value) {
        EncodedBuffer& out = call_.output;
        std::int32_t s = out.writeByte(kStrI);
        if (!s) s = out.writeBytes(value.bytes());
        if (!s) s = out.writeByte(0);
        return s;
    }

    // Literal bytes as inline strings, $name, $(name) and $(name:e|u|n) as
    // variable references.
    std::int32_t writeVariableString(const EncodedBuffer& source, std::uint8_t defaultToken) {
        // "Hi $(n:u)!" becomes an inline string "Hi ", the unescaped variable token with the name
        // n, and an inline string "!", each ended by a zero byte.
        EncodedBuffer& out = call_.output;
        const std::span<const std::uint8_t> b = source.bytes();
        const std::size_t n = b.size();
        // Even an empty source gives an empty string, so that an attribute code is still followed
        // by a value.
        if (n == 0) {
            std::int32_t s = out.writeByte(kStrI);
            return s ? s : out.writeByte(0);
        }
        bool open = false;
        // Opens an inline string at the first literal byte and keeps it open, so a run of literals
        // shares one token and one closing zero.
        auto literal = [&](std::uint8_t c) {
            std::int32_t s = open ? kOk : out.writeByte(kStrI);
            open = true;
            return s ? s : out.writeByte(c);
        };
        std::size_t i = 0;
        while (i < n) {
            // A dollar sign as the last byte has no name after it and is kept as text. Past this
            // test there is at least one more byte to look at.
            if (b[i] != '$' || i + 1 == n) {
                if (const std::int32_t s = literal(b[i++])) return s;
                continue;
            }
            // A doubled dollar sign stands for a single literal one.
            if (b[i + 1] == '$') {
                if (const std::int32_t s = literal('$')) return s;
                i += 2;
                continue;
            }
            ++i;
            const bool parenthesised = b[i] == '(';
            if (parenthesised) ++i;
            std::vector<std::uint8_t> name;
            std::uint8_t token = defaultToken;
            while (true) {
                while (i < n && nameByte(b[i])) name.push_back(b[i++]);
                // The source may end inside a reference, even straight after the opening
                // parenthesis; the name collected so far is then used.
                if (i >= n) break;
                if (parenthesised && b[i] == ')') {
                    ++i;
                    break;
                }
                // Any other byte ends the name and is not consumed, so the main loop goes on with
                // it.
                if (b[i] != ':') break;
                const std::uint8_t chooser = i + 1 < n ? static_cast<std::uint8_t>(lowerChar(b[i + 1])) : 0;
                if (chooser == 'e' || chooser == 'u' || chooser == 'n') {
                    // The chooser overrides the default token, and the rest of the reference is
                    // passed over up to and including the closing parenthesis.
                    token = chooser == 'e' ? kExtI0 : chooser == 'u' ? kExtI1 : kExtI2;
                    while (i < n && b[i] != ')') ++i;
                    if (i < n) ++i;
                    break;
                }
                // A colon not followed by e, u or n belongs to the name, and so does the byte
                // after it. In $(a:b) the name is a:b.
                name.push_back(':');
                if (++i < n) name.push_back(b[i++]);
            }
            // An open literal string has to be ended before the variable token, or the token would
            // be read as part of its text.
            std::int32_t s = open ? out.writeByte(0) : kOk;
            open = false;
            if (!s) s = out.writeByte(token);
            if (!s) s = out.writeBytes(name);
            if (!s) s = out.writeByte(0);
            if (s) return s;
        }
        return open ? out.writeByte(0) : kOk;
    }
};

// Differs from its base only in attribute values, where variable references are recognised too.
class WmlVariableEncoder : public WmlBinaryEncoder {
public:
    using WmlBinaryEncoder::WmlBinaryEncoder;

protected:
    std::int32_t writeAttributeValue(std::int32_t code, const EncodedBuffer& value) override {
        // For these attribute codes a variable without a chooser is written as escaped, for all
        // others without conversion. A chooser in the value itself still decides for its own
        // variable.
        const bool escaped = (code >= 0x24 && code <= 0x27) || code == 0x32 || (code >= 0x4A && code <= 0x4C) ||
                             code == 0x58 || code == 0x59;
        return writeVariableString(value, escaped ? kExtI0 : kExtI2);
    }
};

} // namespace

// The encoder keeps a reference to the call, so the call must outlive it. Ownership passes to the
// caller.
std::unique_ptr<MarkupEncoder> makeMarkupEncoder(std::int32_t kind, MarkupCall& call) {
    switch (kind) {
    case kHtml:
    case kPlainText: return std::make_unique<HtmlPageEncoder>(call);
    case kWmlVariables: return std::make_unique<WmlVariableEncoder>(call);
    case kWmlStrings: return std::make_unique<WmlBinaryEncoder>(call);
    default: return nullptr;
    }
}

} // namespace tarnel::jvm
