// MarkupEncoding: turns a downloaded document, one chunk per call, into the
// binary page format (HTML and plain text) or WBXML 1.1 (WML).
//
// The engine knows no HTML or WML of its own: the caller hands in a
// transition table (13 character classes per tokenizer state, an action and
// a next state per entry) and four name tables (elements, entities,
// attributes, attribute-value pairs). Everything that must survive between
// chunks lives in the caller's state (`MarkupState`): the pending token, the
// open-element stack, the element whose start tag is still being read, the
// raw text of a script or style and the counters of the state record. A call
// works on a copy of that state; the native copies it back only after a
// successful call, so a failed call leaves the caller's arrays untouched.
//
// Buffers are `EncodedBuffer`s: byte buffers that know whether their bytes
// are single-byte text (ISO-8859-1 with the Windows-1252 positions at
// 0x80-0x9F when read) or UTF-8, growing in 20-byte steps in blocks of a
// `MarkupMemory` (the natives' transient blocks in the VM).
#pragma once

#include "jvm/core/VmStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel::jvm {

namespace markup {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kOutOfMemory = status::kOutOfMemory;
inline constexpr std::int32_t kBadValue = status::kIllegalArgument;
inline constexpr std::int32_t kCharsetDeclared = 61453;  // 0xF00D: the document names its charset

inline constexpr std::uint32_t kStateSlots = 31;
inline constexpr std::uint32_t kClasses = 13;
inline constexpr std::int32_t kScriptMode = 253;   // collect with the script scanner
inline constexpr std::int32_t kCollectMode = 254;  // collect (style)
inline constexpr std::int32_t kSkipMode = 255;     // drop up to the end tag
inline constexpr std::uint32_t kGrowStep = 20;
inline constexpr std::int32_t kUnknownCode = 4;

// Slots of the state record.
enum Slot : std::uint32_t {
    kSavedElement = 0,
    kPendingText = 1,
    kOpenElements = 2,
    kTransitions = 3,
    kOptions = 4,
    kElementNames = 5,
    kEntityNames = 8,
    kAttributeNames = 11,
    kPairNames = 14,
    kEndTag = 17,
    kMatchCount = 18,
    kReferenceStart = 19,
    kRecordCount = 20,
    kWhiteSpace = 21,
    kDocumentStart = 22,
    kDocumentEnd = 23,
    kTokenizerState = 24,
    kCharsetMode = 25,
    kDetectCharset = 26,
    kCharsetName = 27,
    kRawText = 28,
    kRawLength = 29,
    kScriptLexState = 30,
};

enum Kind : std::int32_t { kHtml = 1, kPlainText = 2, kWmlVariables = 3, kWmlStrings = 4 };
} // namespace markup

// Where the engine's native blocks come from.
class MarkupMemory {
public:
    virtual ~MarkupMemory() = default;
    virtual void* take(std::uint32_t bytes) = 0;  // null when short
    virtual void give(void* block) = 0;
};

// A growable byte buffer of single-byte (mode 1) or UTF-8 (mode 2) text.
class EncodedBuffer {
public:
    explicit EncodedBuffer(MarkupMemory& memory) : memory_(&memory) {}
    ~EncodedBuffer() { release(); }
    EncodedBuffer(const EncodedBuffer&) = delete;
    EncodedBuffer& operator=(const EncodedBuffer&) = delete;

    // Takes the first 20-byte block; 52 when short.
    std::int32_t setUp();
    // Holds a copy of `bytes` (capacity = length = its size, position 0).
    std::int32_t assign(std::span<const std::uint8_t> bytes);
    void reset() { length_ = position_ = 0, mode_ = 1; }
    // Cuts the text back to `n` bytes (length and position).
    void cut(std::uint32_t n);

    std::int32_t ensure(std::uint32_t n);
    std::int32_t writeByte(std::uint8_t b);
    std::int32_t writeBytes(std::span<const std::uint8_t> bytes);
    std::int32_t readByte();
    std::int32_t appendChar(std::uint32_t c);
    std::int32_t readChar();
    std::uint32_t countChars() const;
    std::int32_t appendBuffer(const EncodedBuffer& source);
    std::int32_t appendText(const char* text);
    std::int32_t writeMultiByte(std::uint32_t v);
    std::uint32_t readMultiByte();

    std::uint8_t mode() const { return mode_; }
    void setMode(std::uint8_t m) { mode_ = m; }
    bool raw() const { return raw_; }
    void setRaw(bool r) { raw_ = r; }
    std::uint32_t length() const { return length_; }
    std::uint32_t position() const { return position_; }
    void setPosition(std::uint32_t p) { position_ = p <= length_ ? p : length_; }
    std::uint32_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
    std::vector<std::uint8_t> copy() const { return {data_, data_ + length_}; }

    // Decodes the character at byte `at` by the buffer's mode, advancing
    // `at`; -1 at the end or for an invalid sequence.
    std::int32_t charAt(std::uint32_t& at) const;

private:
    std::int32_t grow();
    std::int32_t toUtf8();
    void release();

    MarkupMemory* memory_;
    std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t reserved_ = 0;  // the size of the block at data_, at least the capacity
    std::uint8_t mode_ = 1;
    bool raw_ = false;
};

// One of the four name tables: names grouped by first letter, 26 bucket
// starts, and a value per name.
struct MarkupNameTable {
    std::vector<std::optional<std::vector<std::uint8_t>>> names;  // nullopt: not a byte array
    std::vector<std::int32_t> buckets;
    std::vector<std::int32_t> values;
};

// The caller's state between calls, as host values.
struct MarkupState {
    std::array<std::int32_t, markup::kStateSlots> slot{};
    std::vector<std::uint8_t> savedElement;  // slot 0
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::int32_t length = 0, position = 0, mode = 1;
    } pending;                              // slot 1
    std::vector<std::int32_t> openElements; // slot 2
    std::vector<std::int32_t> transitions;  // slot 3
    std::vector<std::int32_t> options;      // slot 4
    MarkupNameTable elements, entities, attributes, pairs;
    std::vector<std::uint8_t> endTag;       // slot 17
    std::optional<std::vector<std::uint8_t>> charsetName;  // slot 27, made by the call
    std::vector<std::uint8_t> rawText;      // slot 28
};

// Whether the state's values are usable for a conversion of `kind`: every
// state, table entry, bucket and position inside its array. 0 or 60.
std::int32_t markupCheckState(std::int32_t kind, const MarkupState& state);

// One call: converts `input` by `kind`, writing the output. 0 on success
// (the state is then the caller's next state), else the failing status
// (52); the state and output are then to be dropped. The state must have
// passed markupCheckState.
std::int32_t markupEncode(std::int32_t kind, std::span<const std::uint8_t> input, MarkupState& state,
                          std::vector<std::uint8_t>& output, MarkupMemory& memory);

// The character a single-byte text reads for byte `c`: the Windows-1252
// character at 0x80-0x9F where that code page assigns one, else c.
std::uint32_t markupWindows1252(std::uint32_t c);

// The name's value in the table, -1 when absent (first 39 characters, the
// first a letter; `fold` lowers A-Z).
std::int32_t lookupMarkupName(const MarkupNameTable& table, const EncodedBuffer& text, bool fold);

} // namespace tarnel::jvm
