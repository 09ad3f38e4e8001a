// The markup engine's call, charset detection, table-driven tokenizer,
// raw-text modes, character references and name lookup.
#include "jvm/natives/MarkupCall.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

using namespace markup;

namespace {

constexpr std::uint32_t kCharsetScan = 500;
// Size of the candidate in lookupMarkupName. Table names are compared by at most 38 bytes, one
// fewer, so a text that fills all 39 places matches nothing.
constexpr std::uint32_t kNameChars = 39;

// The same five characters as class 1 in classOf; the two lists have to agree, or the table and
// the white space folding would differ on what a space is.
bool isSpace(std::int32_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// Folds ASCII letters only. End tags are compared with folded input, so the caller's end tag has
// to be in lower case to match.
std::int32_t lower(std::int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
bool isLetter(std::int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(std::int32_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(std::int32_t c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The result is a column of the transition table, so it must stay below kClasses. Letters, digits
// and all characters without a class of their own share column 0.
std::uint32_t classOf(std::int32_t c) {
    switch (c) {
    case 9: case 10: case 12: case 13: case 32: return 1;
    case '<': return 2;
    case '>': return 3;
    case '!': return 4;
    case '=': return 5;
    case '\'': return 6;
    case '"': return 7;
    case '?': return 8;
    case '-': return 9;
    case '/': return 10;
    case '[': return 11;
    case ']': return 12;
    default: return 0;
    }
}

// A next state is one byte, and its values 253 to 255 are taken by these modes. They are never
// used as rows of the table.
bool rawMode(std::int32_t state) { return state >= kScriptMode && state <= kSkipMode; }

std::int32_t checkTable(const MarkupNameTable& t) {
    if (t.buckets.size() != 26 || t.values.size() < t.names.size()) return kBadValue;
    // A bucket may equal the number of names: that is the start of an empty group at the end.
    for (std::int32_t b : t.buckets)
        if (b < 0 || static_cast<std::size_t>(b) > t.names.size()) return kBadValue;
    return kOk;
}

// The script scanner's next lexical state after c (lowered).
std::int32_t scriptLexState(std::int32_t state, std::int32_t c) {
    // States: 0 is code, 1 follows a slash, 2 is a line comment, 3 and 4 a block comment (4 after
    // a star), 5 and 7 are strings in single and double quotes, with 6 and 8 after a backslash,
    // and 9 to 11 count through an opening comment mark. "<!--" runs 0, 9, 10, 11, 2, so the rest
    // of its line is treated as a line comment.
    switch (state) {
    case 0: return c == '"' ? 7 : c == '\'' ? 5 : c == '/' ? 1 : c == '<' ? 9 : 0;
    case 1: return c == '*' ? 3 : c == '/' ? 2 : 0;
    case 2: return c == 10 || c == 13 ? 0 : 2;
    case 3: return c == '*' ? 4 : 3;
    case 4: return c == '/' ? 0 : c == '*' ? 4 : 3;
    case 5: return c == '\'' ? 0 : c == '\\' ? 6 : 5;
    // Whatever follows a backslash is passed over, so an escaped quote does not close the string.
    case 6: return 5;
    case 7: return c == '"' ? 0 : c == '\\' ? 8 : 7;
    case 8: return 7;
    case 9: return c == '!' ? 10 : 0;
    case 10: return c == '-' ? 11 : 0;
    case 11: return c == '-' ? 2 : 0;
    default: return 0;
    }
}

// Script and style text collected over several chunks is kept in the
// caller's byte array (slot 28) between calls, and the caller's record has
// no room for the text's mode. So between calls it is always UTF-8, from
// which the mode follows: single-byte text holds only characters below 256,
// whose UTF-8 lead bytes are 0xC2 and 0xC3, while UTF-8 text always holds
// the character of 256 or above that made it UTF-8, whose lead byte is 0xC4
// or above. Re-binding thus gives the same bytes and mode as a text collected
// in one chunk, and a later character above 255 never encodes it twice.

// What the bytes of a kept text hold: bytes of 0x80 and above, and bytes
// of 0xC4 and above. A long text is looked at in every chunk, so this reads
// eight bytes a step: a byte is 0xC4 or above when its top bit is set and
// its low seven bits plus 0x3C reach 0x80 (no carry leaves the byte).
struct HighBytes {
    bool any = false;   // 0x80 and above
    bool lead = false;  // 0xC4 and above
};
HighBytes highBytes(std::span<const std::uint8_t> bytes) {
    // Adding 0x3C separates the lead bytes: 0xC4 has low bits 0x44, and 0x44 + 0x3C = 0x80 sets
    // the top bit, while 0xC3 gives 0x43 + 0x3C = 0x7F and does not.
    constexpr std::uint64_t kTop = 0x8080808080808080u, kLow = 0x7F7F7F7F7F7F7F7Fu, kToLead = 0x3C3C3C3C3C3C3C3Cu;
    std::uint64_t top = 0, lead = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, since the text need not be aligned. Byte
        // order does not matter because each byte is tested within its own eight bits.
        std::memcpy(&w, bytes.data() + i, 8);
        top |= w & kTop;
        // The "& w" demands that the byte's own top bit is set too. Without it the ASCII letter D,
        // 0x44, would also count as a lead byte.
        lead |= ((w & kLow) + kToLead) & w & kTop;
    }
    for (; i < bytes.size(); ++i) {
        top |= bytes[i] & 0x80u;
        lead |= bytes[i] >= 0xC4 ? 1u : 0u;
    }
    return {top != 0, lead != 0};
}

// The collected text as it is kept between calls.
std::vector<std::uint8_t> storedRawText(const EncodedBuffer& text) {
    // UTF-8 text and pure ASCII already have the stored form and are copied as they are.
    if (text.mode() == 2 || !highBytes(text.bytes()).any) return text.copy();
    std::vector<std::uint8_t> out;
    out.reserve(text.length());
    for (std::uint8_t b : text.bytes()) {
        if (b < 0x80) {
            out.push_back(b);
        } else {
            // Byte 0xE9 becomes 0xC3 0xA9. Bytes 0x80 to 0x9F are kept by their byte value, not by
            // their Windows-1252 character, so loadRawText gets the same byte back.
            out.push_back(static_cast<std::uint8_t>(0xC0 | b >> 6));
            out.push_back(static_cast<std::uint8_t>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Binds `text` to the kept form of a collected text, its position at the
// end. A byte outside a two-byte sequence (only in a text the caller made
// up) stands for itself.
std::int32_t loadRawText(EncodedBuffer& text, std::span<const std::uint8_t> kept) {
    const HighBytes high = highBytes(kept);
    // Without high bytes the text is the same in both modes and stays single-byte; with a lead
    // byte of 0xC4 or above it must be UTF-8. Only the case in between has to be narrowed.
    if (!high.any || high.lead) {
        if (const std::int32_t s = text.assign(kept)) return s;
        if (high.lead) text.setMode(2);
    } else {
        std::vector<std::uint8_t> single;
        single.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::uint8_t b = kept[i];
            // The reverse of storedRawText: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. The bounds
            // test keeps a lead byte at the very end from reading past the text.
            if ((b == 0xC2 || b == 0xC3) && i + 1 < kept.size() && (kept[i + 1] & 0xC0) == 0x80)
                single.push_back(static_cast<std::uint8_t>((b & 0x03) << 6 | (kept[++i] & 0x3F)));
            else
                single.push_back(b);
        }
        if (const std::int32_t s = text.assign(single)) return s;
    }
    text.setPosition(text.length());
    return kOk;
}

// Reads the input character by character and sends each to the table, the skipper or the
// collector, depending on the tokenizer state. The token being built is taken from the pending
// state at the start and put back at the end of the chunk, so a tag or word may be split between
// calls at any character.
class Tokenizer {
public:
    Tokenizer(MarkupCall& call, MarkupEncoder& encoder) : call_(call), encoder_(encoder), token_(call.memory) {}

    std::int32_t run() {
        MarkupState& st = call_.state;
        if (const std::int32_t s = token_.assign(st.pending.bytes)) return s;
        token_.setMode(static_cast<std::uint8_t>(st.pending.mode));
        // The saved array may be longer than the token, so the surplus is cut off first. The
        // position has to follow the cut, since cutting moves it and setting it clamps to the
        // length.
        token_.cut(static_cast<std::uint32_t>(st.pending.length));
        token_.setPosition(static_cast<std::uint32_t>(st.pending.position));
        if (call_.slot(kDocumentStart)) call_.slot(kWhiteSpace) = 1;
        for (std::int32_t c; (c = call_.input.readChar()) >= 0;) {
            // Fetched anew for each character, because a step, an encoder callback or the end of
            // raw text can change it.
            std::int32_t& state = call_.slot(kTokenizerState);
            std::int32_t s = kOk;
            // skip and collect read on by themselves, up to the end tag or the end of the chunk,
            // so this loop goes on with the character after what they consumed.
            if (state == kSkipMode) s = skip(c);
            else if (state == kCollectMode || state == kScriptMode) s = collect(c);
            else s = step(c);
            if (s) return s;
        }
        // After the last chunk there is no next call to finish the token, so it is handed to the
        // encoder instead of being saved.
        if (call_.slot(kDocumentEnd)) return encoder_.flushText(token_);
        st.pending.bytes = token_.copy();
        st.pending.length = static_cast<std::int32_t>(token_.length());
        st.pending.position = static_cast<std::int32_t>(token_.position());
        st.pending.mode = token_.mode();
        return kOk;
    }

private:
    std::int32_t append(const char* text) { return token_.appendText(text); }
    std::int32_t clear() {
        token_.reset();
        return kOk;
    }

    // Mode 0 keeps white space as it is, the others fold a run into one space, and mode 2 also
    // drops it at the start of a token. In mode 1 "a", tab, line feed, "b" becomes "a b".
    std::int32_t whiteSpace(std::int32_t c) {
        const std::int32_t mode = call_.slot(kWhiteSpace);
        if (mode == 0) return token_.appendChar(static_cast<std::uint32_t>(c));
        if (token_.empty()) return mode == 2 ? kOk : token_.appendChar(' ');
        // The last character, read from its last byte.
        const std::uint8_t last = token_.bytes().back();
        // Looking at one byte is enough in UTF-8 too: the last byte of a longer character is 0x80
        // or above and can never equal a space.
        return isSpace(last) ? kOk : token_.appendChar(' ');
    }

    // Looks up the entry at state * 13 + class, carries out its action and only then moves on. An
    // entry holds the next state in its low byte and the action in its upper half: 0x00020005
    // appends the character and goes to state 5.
    std::int32_t step(std::int32_t c) {
        std::int32_t& state = call_.slot(kTokenizerState);
        const std::uint32_t entry =
            static_cast<std::uint32_t>(call_.state.transitions[static_cast<std::size_t>(state) * kClasses + classOf(c)]);
        std::int32_t next = static_cast<std::int32_t>(entry & 0xFF);
        const std::uint32_t action = entry >> 16;
        std::int32_t s = kOk;
        switch (action) {
        // The character is dropped and only the state changes. A table can use this to hold
        // characters back until it knows what they mean, and give them back with actions such as 5
        // to 7 or 17 to 19.
        case 0: break;
        case 2: s = token_.appendChar(static_cast<std::uint32_t>(c)); break;
        case 3: s = token_.appendChar(static_cast<std::uint32_t>(lower(c))); break;
        case 4: s = whiteSpace(c); break;
        case 5: s = append("< "); break;
        case 6: s = append("<>"); break;
        case 7: s = append("<-"); break;
        // The pattern used by all encoder actions: the token is cleared only if the callback
        // returned 0. Any other status leaves the token alone and is returned below.
        case 8: (s = encoder_.onText(token_)) || clear(); break;
        case 9: (s = encoder_.onStartTagName(token_)) || clear(); break;
        // No raw text goes with an ordinary end tag; collect passes the text it gathered instead.
        case 10: (s = encoder_.onEndTag(token_, nullptr)) || clear(); break;
        case 11: (s = encoder_.onStartTagNameAndEnd(token_, next)) || clear(); break;
        case 12: (s = encoder_.onAttributeName(token_)) || clear(); break;
        case 13: (s = encoder_.onAttributeValue(token_)) || clear(); break;
        case 14: (s = encoder_.onAttributeNameAndEnd(token_, next)) || clear(); break;
        case 15: (s = encoder_.onAttributeValueAndEnd(token_, next)) || clear(); break;
        case 16: encoder_.clearContent(), clear(); break;
        case 17: s = append("]"); break;
        case 18: (s = append("]")) || (s = token_.appendChar(static_cast<std::uint32_t>(c))); break;
        // For "]]x", a table that dropped both brackets restores them here together with the x.
        case 19: (s = append("]]")) || (s = token_.appendChar(static_cast<std::uint32_t>(c))); break;
        // Unlisted actions, 1 among them, throw away the token collected so far.
        default: clear(); break;
        }
        if (s) return s;
        // The encoder may have entered a raw mode for the element's content.
        if (!validState(next)) return kBadValue;
        state = next;
        return kOk;
    }

    bool validState(std::int32_t state) const {
        // The raw modes index the end tag without testing for an empty one, so they may only be
        // entered when there is a tag to look for.
        if (rawMode(state)) return !call_.state.endTag.empty();
        return state >= 0 && static_cast<std::size_t>(state) < call_.state.transitions.size() / kClasses;
    }

    // Drops characters up to the end tag.
    std::int32_t skip(std::int32_t c) {
        const std::vector<std::uint8_t>& tag = call_.state.endTag;
        // Lives in the record, so an end tag split between chunks is still found: after "</sty"
        // the count is 5 and the next call goes on with the l.
        std::int32_t& count = call_.slot(kMatchCount);
        for (; c >= 0; c = call_.input.readChar()) {
            if (lower(c) == tag[static_cast<std::size_t>(count)]) {
                if (static_cast<std::size_t>(++count) == tag.size()) {
                    count = 0;
                    call_.slot(kTokenizerState) = 0;
                    return kOk;
                }
            } else {
                count = 0;
            }
        }
        return kOk;
    }

    // Keeps style and script text raw up to the end tag, and hands it to
    // the encoder with the end tag.
    std::int32_t collect(std::int32_t c) {
        MarkupState& st = call_.state;
        const std::vector<std::uint8_t>& tag = st.endTag;
        std::int32_t& count = call_.slot(kMatchCount);
        std::int32_t& length = call_.slot(kRawLength);
        std::int32_t& lex = call_.slot(kScriptLexState);
        // Read once up front, since the tokenizer state is set back to 0 when the end tag is
        // found.
        const bool script = call_.slot(kTokenizerState) == kScriptMode;
        EncodedBuffer text(call_.memory);
        const std::span<const std::uint8_t> kept(st.rawText.data(), static_cast<std::size_t>(length));
        if (const std::int32_t s = loadRawText(text, kept)) return s;
        text.setRaw(true);
        for (; c >= 0; c = call_.input.readChar()) {
            const std::int32_t l = lower(c);
            // The lexical state advances before the comparison, so the "<" of an end tag is seen
            // in state 9, which is why 9 is among the accepted states.
            if (script) lex = scriptLexState(lex, l);
            // Inside strings and block comments the tag is not recognised: a "</script>" between
            // quotes is ordinary text. In a line comment, state 2, it does end the script.
            if ((lex == 0 || lex == 2 || lex == 9) && l == tag[static_cast<std::size_t>(count)]) {
                if (static_cast<std::size_t>(++count) == tag.size()) {
                    count = 0;
                    call_.slot(kTokenizerState) = 0;
                    EncodedBuffer name(call_.memory);
                    std::int32_t s = name.setUp();
                    // "</name>" without "</" and ">"; a caller's shorter tag names nothing.
                    if (!s && tag.size() > 3) s = name.writeBytes(std::span(tag).subspan(2, tag.size() - 3));
                    if (!s) s = encoder_.onEndTag(name, &text);
                    if (s) return s;
                    length = 0;
                    st.rawText.clear();
                    return kOk;
                }
                // A matching character is not appended yet; it exists only as part of the count
                // until the tag is complete or broken off.
                continue;
            }
            if (count != 0) {
                // The match broke off, so the characters held back belong to the text. For "</b"
                // in a script, "</" is written here and the b is appended after it.
                if (const std::int32_t s = text.writeBytes(std::span(tag).first(static_cast<std::size_t>(count)))) return s;
                count = 0;
            }
            if (const std::int32_t s = text.appendChar(static_cast<std::uint32_t>(c))) return s;
        }
        st.rawText = storedRawText(text);
        // Taken from the stored form, not from the buffer: each single byte of 0x80 or above takes
        // two bytes there. A partly matched end tag is not included, as it stays in the match
        // count.
        length = static_cast<std::int32_t>(st.rawText.size());
        return kOk;
    }

    MarkupCall& call_;
    MarkupEncoder& encoder_;
    EncodedBuffer token_;
};

void detectCharset(MarkupCall& call, std::span<const std::uint8_t> input) {
    // Detection runs until a call has succeeded, which clears the slot; from then on the mode in
    // the record decides how each chunk is read.
    if (!call.slot(kDetectCharset)) {
        call.input.setMode(call.slot(kCharsetMode) == 2 ? 2 : 1);
        return;
    }
    // The UTF-8 byte order mark. It counts only when at least two more bytes follow, and it is
    // recognised here but not skipped.
    if (input.size() > 4 && input[0] == 239 && input[1] == 187 && input[2] == 191) {
        call.input.setMode(2);
        call.slot(kCharsetMode) = 2;
        return;
    }
    const std::size_t n = std::min<std::size_t>(input.size(), kCharsetScan);
    for (std::size_t i = 0; i < n; ++i)
        if (input[i] >= 0x80 && input[i] <= 0x9F) {
            // Notes single-byte text in the record. The first such byte settles it, so the scan
            // stops.
            call.slot(kCharsetMode) = 1;
            break;
        }
}

std::int32_t run(std::int32_t kind, MarkupCall& call) {
    const std::unique_ptr<MarkupEncoder> encoder = makeMarkupEncoder(kind, call);
    // A kind without an encoder succeeds with no output.
    if (!encoder) return kOk;
    MarkupState& st = call.state;
    if (const std::int32_t s = encoder->beginChunk()) return s;
    std::int32_t s = kOk;
    // At the start of a document there is no earlier state, so the header is written instead of
    // loading one. Start and end may both be set, in which case one call writes a whole document.
    if (call.slot(kDocumentStart)) {
        s = encoder->writeHeader();
    } else {
        EncodedBuffer saved(call.memory);
        if (!(s = saved.assign(st.savedElement))) s = encoder->loadState(saved);
    }
    if (s) return s;
    if (kind == kPlainText) {
        // Plain text has no markup to find, so the whole input goes to the encoder as one text and
        // the pending token is left alone.
        s = encoder->onText(call.input);
    } else {
        Tokenizer tokenizer(call, *encoder);
        s = tokenizer.run();
    }
    if (s) return s;
    // Closing the document replaces saving: the saved element state is written only while more
    // chunks are to come.
    if (call.slot(kDocumentEnd)) return encoder->closeAll();
    EncodedBuffer saved(call.memory);
    if ((s = saved.setUp())) return s;
    if ((s = encoder->saveState(saved))) return s;
    st.savedElement = saved.copy();
    return kOk;
}

} // namespace

// Makes the unchecked indexing in the tokenizer valid, so a new slot used as an index or length
// needs its test here.
std::int32_t markupCheckState(std::int32_t kind, const MarkupState& st) {
    if (kind < kHtml || kind > kWmlStrings) return kOk;
    const auto& slot = st.slot;
    // The count indexes the end tag, so it must be below its size. With an empty tag the maximum
    // of 1 leaves 0 as the one allowed value.
    if (slot[kMatchCount] < 0 || static_cast<std::size_t>(slot[kMatchCount]) >= std::max<std::size_t>(st.endTag.size(), 1))
        return kBadValue;
    // collect forms a span of this length over the kept bytes.
    if (slot[kRawLength] < 0 || static_cast<std::size_t>(slot[kRawLength]) > st.rawText.size()) return kBadValue;
    // -1 means that no character reference is open; other values are byte offsets into the decoded
    // text.
    if (slot[kReferenceStart] < -1) return kBadValue;
    if (slot[kScriptLexState] < 0 || slot[kScriptLexState] > 11) return kBadValue;
    if (kind == kPlainText) return kOk;
    const MarkupState::Pending& p = st.pending;
    if (p.mode != 1 && p.mode != 2) return kBadValue;
    if (p.length < 0 || static_cast<std::size_t>(p.length) > p.bytes.size() || p.position < 0 || p.position > p.length)
        return kBadValue;
    const std::size_t states = st.transitions.size() / kClasses;
    if (states == 0 || st.transitions.size() % kClasses != 0) return kBadValue;
    // Checking every entry once means that step can never be led outside the table by a next
    // state.
    for (std::int32_t e : st.transitions) {
        const std::int32_t next = e & 0xFF;
        if (!rawMode(next) && static_cast<std::size_t>(next) >= states) return kBadValue;
    }
    const std::int32_t state = slot[kTokenizerState];
    // The current state follows the same rule as validState: a raw mode needs an end tag, any
    // other state must be a row of the table.
    if (rawMode(state) ? st.endTag.empty() : state < 0 || static_cast<std::size_t>(state) >= states) return kBadValue;
    return kOk;
}

std::int32_t markupCheckTables(const MarkupState& st) {
    for (const MarkupNameTable* t : {&st.elements, &st.entities, &st.attributes, &st.pairs})
        if (const std::int32_t s = checkTable(*t)) return s;
    return kOk;
}

std::int32_t markupEncode(std::int32_t kind, std::span<const std::uint8_t> input, MarkupState& state,
                          std::vector<std::uint8_t>& output, MarkupMemory& memory) {
    if (kind >= kHtml && kind <= kWmlStrings) {
        if (const std::int32_t s = markupCheckState(kind, state)) return s;
        if (const std::int32_t s = markupCheckTables(state)) return s;
    }
    MarkupCall call(state, memory);
    std::int32_t s = call.input.assign(input);
    if (!s) s = call.output.setUp();
    if (s) return s;
    call.output.setRaw(true);
    // Comes after the input is bound, because it sets the mode in which that input is read.
    detectCharset(call, input);
    s = run(kind, call);
    // A declared charset ends the conversion early but is no failure: the output written so far is
    // kept and the call reports success.
    if (s != kOk && s != kCharsetDeclared) return s;
    call.slot(kDetectCharset) = 0;
    output = call.output.copy();
    return kOk;
}

std::int32_t lookupMarkupName(const MarkupNameTable& table, const EncodedBuffer& text, bool fold) {
    std::uint8_t candidate[kNameChars];
    std::uint32_t n = 0;
    std::uint32_t at = 0;
    for (std::int32_t c; n < kNameChars && (c = text.charAt(at)) >= 0;)
        candidate[n++] = static_cast<std::uint8_t>(fold ? lower(c & 0xFF) : c & 0xFF);
    if (n == 0 || !isLetter(candidate[0])) return -1;
    // Both cases of a letter share a bucket, while the comparison below is exact. Without folding,
    // "Aacute" and "aacute" are searched in the same group but stay different names.
    const std::size_t k = static_cast<std::size_t>(lower(candidate[0]) - 'a');
    if (table.buckets.size() != 26) return -1;
    const std::size_t from = static_cast<std::size_t>(table.buckets[k]);
    // A bucket ends where the next one starts: with starts 7 for c and 12 for d, the names 7 to 11
    // are tried. The last letter has no successor and runs to the end of the names.
    const std::size_t to = k == 25 ? table.names.size() : static_cast<std::size_t>(table.buckets[k + 1]);
    for (std::size_t i = from; i < to && i < table.names.size(); ++i) {
        const auto& name = table.names[i];
        if (!name) continue;
        const std::size_t len = std::min<std::size_t>(name->size(), kNameChars - 1);
        if (len == n && std::equal(candidate, candidate + n, name->begin())) return table.values[i];
    }
    return -1;
}

// --- character references ---------------------------------------------------------------

namespace {

// Copies text while replacing references. The "&" goes to the destination at once and its offset
// is remembered, while the name or digits gather in the scratch; a resolved reference cuts the
// destination back to that offset. For "a&lt;b" the offset is 1, the scratch "lt", and with 60 as
// the table's value the result is "a<b".
class ReferenceDecoder {
public:
    ReferenceDecoder(MarkupCall& call, EncodedBuffer& dst) : call_(call), dst_(dst), scratch_(call.memory) {}

    std::int32_t run(const EncodedBuffer& source) {
        if (const std::int32_t s = scratch_.setUp()) return s;
        std::uint32_t at = 0;
        for (std::int32_t c; (c = source.charAt(at)) >= 0;)
            if (const std::int32_t s = step(c)) return s;
        std::int32_t s = kOk;
        // The text ended inside a reference. It is resolved as if it had been closed, so a final
        // "&amp" needs no semicolon.
        if (!scratch_.empty()) {
            if (state_ == 2) s = resolveName();
            else if (state_ == 3) s = resolveNumber(16);
            else if (state_ == 4) s = resolveNumber(10);
            else s = dst_.appendBuffer(scratch_);
        }
        return s;
    }

private:
    std::int32_t& start() { return call_.slot(kReferenceStart); }
    std::int32_t put(std::int32_t c) { return dst_.appendChar(static_cast<std::uint32_t>(c)); }
    std::int32_t open() {
        // The offset is taken before the "&" is written, so that cutting back to it removes the
        // "&" as well.
        start() = static_cast<std::int32_t>(dst_.position());
        state_ = 1;
        return put('&');
    }
    // Appends the scratch unresolved and ends the reference.
    std::int32_t unresolved() {
        // The "&", and the "#" or "#x" of a number, are already in the destination, so appending
        // the scratch restores the source text: an unknown "&foo" stays "&foo".
        const std::int32_t s = dst_.appendBuffer(scratch_);
        scratch_.reset();
        start() = -1;
        return s;
    }
    std::int32_t finish(std::uint32_t c, bool number) {
        if (number) {
            // Only numbers are mapped this way: 147 becomes U+201C, the left double quotation
            // mark. Values from the entity table are used as they are.
            c = markupWindows1252(c);
            if (c == 0xFFFC) c = 0x200B;
        }
        dst_.cut(static_cast<std::uint32_t>(start()));
        scratch_.reset();
        start() = -1;
        // Tells step that the closing semicolon belongs to the reference and must not be copied.
        resolved_ = true;
        return dst_.appendChar(c);
    }
    std::int32_t resolveName() {
        resolved_ = false;
        if (scratch_.empty() || start() < 0) return unresolved();
        const std::int32_t v = lookupMarkupName(call_.state.entities, scratch_, false);
        if (v < 0) return unresolved();
        return finish(static_cast<std::uint32_t>(v), false);
    }
    std::int32_t resolveNumber(std::uint32_t base) {
        resolved_ = false;
        if (scratch_.empty() || start() < 0) return unresolved();
        std::uint32_t v = 0;
        // The digits were checked when they were gathered. For "E9" in base 16 this gives 14 * 16
        // + 9 = 233.
        for (std::uint8_t b : scratch_.bytes()) v = v * base + static_cast<std::uint32_t>(isDigit(b) ? b - '0' : lower(b) - 'a' + 10);
        return finish(v, true);
    }

    std::int32_t step(std::int32_t c) {
        std::int32_t s = kOk;
        switch (state_) {
        case 0:
            if (c == '&') return open();
            // Carriage returns in ordinary text are dropped.
            if (c == 13) return kOk;
            return put(c);
        case 1:
            if (c == '#') return state_ = 5, put('#');
            // In "&&lt;" the first "&" is already written and stays as text, and the second opens
            // a reference with its own offset.
            if (c == '&') return open();
            if (isLetter(c)) return state_ = 2, scratch_.appendChar(static_cast<std::uint32_t>(c));
            start() = -1;
            state_ = 0;
            (s = unresolved()) || (s = put(c));
            return s;
        case 2:
            // An "&" ends the name without a semicolon, so "&lt&gt" gives two references.
            if (c == '&') return (s = resolveName()) ? s : open();
            if (isLetter(c) || isDigit(c)) return scratch_.appendChar(static_cast<std::uint32_t>(c));
            state_ = 0;
            if ((s = resolveName())) return s;
            // The semicolon vanishes only with a resolved name. Any other character that ends the
            // name is copied, so "&lt b" becomes "< b" and "&foo;" stays whole.
            return c == ';' && resolved_ ? kOk : put(c);
        case 5:
            if (c == '&') return open();
            if (isDigit(c)) return state_ = 4, scratch_.appendChar(static_cast<std::uint32_t>(c));
            // The x goes to the destination, not the scratch, which may hold nothing but digits.
            // Any other character ends the attempt and "&#" remains as text.
            state_ = c == 'x' || c == 'X' ? 3 : 0;
            return put(c);
        case 4:
        case 3: {
            const std::uint32_t base = state_ == 3 ? 16 : 10;
            if (c == '&') return (s = resolveNumber(base)) ? s : open();
            if (base == 16 ? isHexDigit(c) : isDigit(c)) return scratch_.appendChar(static_cast<std::uint32_t>(c));
            state_ = 0;
            // Stricter than for names: among ordinary characters only a semicolon completes a
            // number, so "&#65 " is copied unchanged.
            if (c == ';') return (s = resolveNumber(base)) ? s : resolved_ ? kOk : put(c);
            (s = unresolved()) || (s = put(c));
            return s;
        }
        default: return kOk;
        }
    }

    MarkupCall& call_;
    EncodedBuffer& dst_;
    EncodedBuffer scratch_;
    // 0 is plain text, 1 follows "&", 2 is inside a name, 5 follows "&#", and 3 and 4 gather
    // hexadecimal and decimal digits.
    std::int32_t state_ = 0;
    bool resolved_ = false;
};

} // namespace

// Each call starts in state 0 with an empty scratch, so the source must hold its references whole;
// one is never carried over from an earlier source.
std::int32_t decodeCharacterReferences(MarkupCall& call, const EncodedBuffer& source, EncodedBuffer& destination) {
    ReferenceDecoder decoder(call, destination);
    return decoder.run(source);
}

} // namespace tarnel::jvm
