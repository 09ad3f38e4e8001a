// MarkupCall: what one call of the markup engine works with (its state
// copy, input and output buffers), and the encoder interface the tokenizer
// reports tokens to. Internal to the markup engine.
#pragma once

#include "jvm/natives/MarkupEncoding.h"

#include <memory>

namespace tarnel::jvm {

struct MarkupCall {
    MarkupCall(MarkupState& s, MarkupMemory& m) : state(s), memory(m), input(m), output(m) {}
    std::int32_t& slot(markup::Slot s) { return state.slot[s]; }

    MarkupState& state;
    MarkupMemory& memory;
    EncodedBuffer input;
    EncodedBuffer output;
};

// Decodes the character references of `source` into `destination`.
std::int32_t decodeCharacterReferences(MarkupCall& call, const EncodedBuffer& source, EncodedBuffer& destination);

struct AttributeNode {
    explicit AttributeNode(MarkupMemory& m) : name(m), value(m) {}
    EncodedBuffer name;
    EncodedBuffer value;
    std::int32_t code = markup::kUnknownCode;
    bool absorbed = false;  // the value is carried by the code (an attribute-value pair)
    AttributeNode* next = nullptr;
    void* block = nullptr;  // the native block the node lies in
};

// The element whose start tag is being read.
class ElementRecord {
public:
    explicit ElementRecord(MarkupMemory& m) : name(m), memory_(m) {}
    ~ElementRecord() { freeNodes(); }
    ElementRecord(const ElementRecord&) = delete;
    ElementRecord& operator=(const ElementRecord&) = delete;

    void reset();
    // A new node at the end of the list, with 20-byte name and value; null when short.
    AttributeNode* addNode();

    EncodedBuffer name;
    std::int32_t code = markup::kUnknownCode;
    std::uint32_t count = 0;
    AttributeNode* head = nullptr;
    AttributeNode* tail = nullptr;
    bool content = true;
    bool skip = false;

private:
    void freeNodes();
    MarkupMemory& memory_;
};

class MarkupEncoder {
public:
    // `wbxml`: the output is WBXML, whose texts and values are UTF-8.
    MarkupEncoder(MarkupCall& call, bool wbxml) : call_(call), element_(call.memory), wbxml_(wbxml) {}
    virtual ~MarkupEncoder() = default;

    // Decodes the token's references and writes the text.
    std::int32_t onText(EncodedBuffer& token);
    std::int32_t onStartTagName(const EncodedBuffer& token);
    // `text` is the raw text of a script or style, null from the tokenizer.
    virtual std::int32_t onEndTag(const EncodedBuffer&, const EncodedBuffer*) { return markup::kOk; }
    virtual std::int32_t onStartTagEnd(std::int32_t&) { return markup::kOk; }
    std::int32_t onStartTagNameAndEnd(const EncodedBuffer& token, std::int32_t& next);
    std::int32_t onAttributeName(const EncodedBuffer& token);
    std::int32_t onAttributeValue(const EncodedBuffer& token);
    std::int32_t onAttributeNameAndEnd(const EncodedBuffer& token, std::int32_t& next);
    std::int32_t onAttributeValueAndEnd(const EncodedBuffer& token, std::int32_t& next);
    std::int32_t flushText(EncodedBuffer& token) { return onText(token); }
    virtual std::int32_t writeHeader() { return markup::kOk; }
    std::int32_t closeAll();
    virtual std::int32_t beginChunk();
    std::int32_t saveState(EncodedBuffer& out);
    // 60 when the saved state is not one that saveState wrote.
    std::int32_t loadState(EncodedBuffer& in);
    void clearContent() { element_.content = false; }

protected:
    virtual std::uint8_t elementEnd() const = 0;
    virtual std::int32_t writeDecodedText(const EncodedBuffer& decoded) = 0;
    std::int32_t decode(const EncodedBuffer& token, EncodedBuffer& decoded);
    // Joins the last node's name and the decoded value, looks the pair up,
    // appends the value.
    std::int32_t attributeValue(const EncodedBuffer& decoded);
    std::int32_t writeRecord(EncodedBuffer& out, const EncodedBuffer& text);
    void push(std::int32_t code) { call_.state.openElements.push_back(code); }

    MarkupCall& call_;
    ElementRecord element_;
    std::uint32_t reserved_ = 0;
    bool wbxml_;
};

// The encoder of the conversion kind; null for a kind without one.
std::unique_ptr<MarkupEncoder> makeMarkupEncoder(std::int32_t kind, MarkupCall& call);

} // namespace tarnel::jvm
