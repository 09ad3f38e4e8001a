/*
 * Turns debug-print bytes back into readable text in two stages. The static readFile and
 * readEntries undo framing and escaping and need no formats; render then picks the session layout,
 * plain hexadecimal or a registered format for each record. For a format, renderArguments lets
 * ParvixFormat::scan decide whether the payload holds integers or one text, and renderFormat fills
 * in the placeholders. The formats live in sources_, keyed by file id and line, so they must be
 * added before rendering. For a record without a known source, texts lets the exception out, while
 * dump catches it and prints the bytes.
 */
#include "ParvixDecoder.h"

#include "ParvixFormat.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace tarnel {
namespace {

using parvix::OwnLine;

// Both numbers are compared because another source may log at the same line number.
bool isContinuation(int fileId, int line) {
    return fileId == parvix::kOwnFileId && line == static_cast<int>(OwnLine::Continuation);
}

// "aa 66 03": bytes in hexadecimal, separated by blanks.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One C conversion of one value, whatever its width.
template <typename T>
std::string formatOne(const std::string& spec, T value) {
    // The first call writes nothing and returns the length, so a long text or wide field is not
    // cut. The buffer has one character more for the terminating null, which pop_back removes
    // again. The type of value must match the conversion in spec: int for d and c, unsigned for u,
    // x and X, a C string for s.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.pop_back();
    return out;
}

// Renders `format` with the integers of an argument record or the text of
// a single-text record. `enumText` names a value for a placeholder.
template <typename EnumText>
std::string renderFormat(const std::string& format, const std::vector<std::uint32_t>& values,
                         const std::string* text, EnumText enumText) {
    std::string out;
    std::size_t next = 0;
    // Values are handed out in placeholder order; once they run out, 0 is used instead of reading
    // past the vector.
    auto nextValue = [&]() -> std::uint32_t { return next < values.size() ? values[next++] : 0; };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out.push_back(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            ++j;
        // A width beyond three digits is no sensible message: shown as written.
        const bool hugeWidth = j - (i + 1) > 3;
        while (j < format.size() && format[j] == 'h')
            ++j;
        // The format ended before a conversion letter, as in "50%" or "%02", so the rest is copied
        // unchanged.
        if (j >= format.size()) {
            out.append(format, i, std::string::npos);
            break;
        }
        const char c = format[j];
        // The conversion as written, for the C formatter ("%02x", "%5s").
        const std::string spec = format.substr(i, j - i) + c;
        // Copying the conversion keeps a width such as 999999999 from making formatOne build a
        // string of that size. Bracketed placeholders are exempt because they do not use their
        // width.
        if (hugeWidth && c != '(' && c != '[') {
            out += spec;
            i = j;
            continue;
        }
        switch (c) {
        case '%':
            out.push_back('%');
            break;
        case '(':
        case '[': {
            const std::size_t close = format.find(c == '(' ? ')' : ']', j + 1);
            const std::size_t end = close == std::string::npos ? format.size() : close;
            if (j + 1 < format.size() && format[j + 1] == '!') {
                // Takes no value: a conversion inside shows the value that
                // the next placeholder takes ("0x%[!%02x], %(KEYS)").
                const std::string inner = format.substr(j + 2, end - (j + 2));
                // Holds the next value, or nothing when none is left, while next stays where it
                // is. With "0x%[!%02x], %(KEYS)" and the value 27, the inner call prints "1b" and
                // %(KEYS) then takes the same 27.
                const std::vector<std::uint32_t> peeked(values.begin() + static_cast<std::ptrdiff_t>(next),
                                                        values.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min(next + 1, values.size())));
                out += inner.find('%') == std::string::npos ? inner : renderFormat(inner, peeked, text, enumText);
            } else
                out += enumText(format.substr(j + 1, end - (j + 1)), nextValue());
            // Without a closing bracket the rest of the format counts as the name, and j at the
            // end stops the outer loop.
            j = close == std::string::npos ? format.size() : close;
            break;
        }
        case 'd':
        case 'c':
            // Values are stored unsigned; the cast makes 0xffffffff print as -1 under "%d".
            out += formatOne(spec, static_cast<int>(nextValue()));
            break;
        case 'u':
        case 'x':
        case 'X':
            out += formatOne(spec, static_cast<unsigned>(nextValue()));
            break;
        case 's':
            // The text is passed as a C string, so it ends at its first null byte.
            if (text != nullptr)
                out += formatOne(spec, text->c_str());
            break;
        default:
            out += spec;
            break;
        }
        i = j;
    }
    return out;
}

} // namespace

ParvixDecoder::ParvixDecoder(EnumerationLookup lookup) : lookup_(std::move(lookup)) {
    for (const parvix::OwnMessage& m : parvix::ownMessages())
        addSource(parvix::kOwnFileId, static_cast<int>(m.line), m.format);
}

void ParvixDecoder::addSource(int fileId, int line, std::string format) {
    // A second call for the same id and line replaces the earlier entry, including a built-in one.
    sources_[{fileId, line}] = Source{std::move(format), false};
}

void ParvixDecoder::addMemorySource(int fileId, int line) {
    sources_[{fileId, line}] = Source{"", true};
}

void ParvixDecoder::addSources(std::istream& in) {
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        // getline leaves the carriage return of a CRLF file in place; it would end up in the
        // format and keep "memory" from matching.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text.front() == '#')
            continue;
        std::size_t idEnd = 0, lineEnd = 0;
        int fileId = 0, line = 0;
        try {
            // std::stoi reports missing digits as invalid_argument and a number too large as
            // out_of_range; both are logic_error, so one handler covers them.
            fileId = std::stoi(text, &idEnd);
            if (idEnd >= text.size() || text[idEnd] != ' ')
                throw std::invalid_argument("no blank");
            line = std::stoi(text.substr(idEnd + 1), &lineEnd);
        } catch (const std::logic_error&) {
            throw BadParvixDataException("Bad source line " + std::to_string(number) + ": " + text);
        }
        // Skips both numbers and the blank after each. For "12 340 Creating", idEnd is 2 and
        // lineEnd is 3, so the format starts at 7. A line that ends after the second number gets
        // an empty format.
        const std::size_t formatStart = idEnd + 1 + lineEnd + 1;
        const std::string format = formatStart <= text.size() ? text.substr(formatStart) : "";
        if (format == "memory")
            addMemorySource(fileId, line);
        else
            addSource(fileId, line, format);
    }
}

void ParvixDecoder::dump(const std::vector<ParvixEntry>& entries, std::ostream& out) const {
    for (const ParvixEntry& entry : entries) {
        if (!entry.record)
            continue;
        const ParvixRecord& record = *entry.record;
        out << entry.tick << ' ' << record.fileId() << ':' << record.line() << ' ';
        // render finishes the text before any of it is inserted, so after a failure the line holds
        // just its prefix and the handler can complete it. One unreadable record does not end the
        // dump.
        try {
            out << render(entry.tick, record).text << '\n';
        } catch (const BadParvixDataException&) {
            out << '?' << (record.payload().empty() ? "" : " ") << hexBytes(record.payload()) << '\n';
        }
    }
}

const ParvixDecoder::Source* ParvixDecoder::findSource(int fileId, int line) const {
    auto it = sources_.find({fileId, line});
    return it == sources_.end() ? nullptr : &it->second;
}

std::vector<ParvixEntry> ParvixDecoder::readFile(std::span<const std::uint8_t> bytes) {
    // The size test must come first, as the four bytes are read right after it. The magic is
    // stored low byte first.
    if (bytes.size() < 4 || (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24) !=
                                parvix::kMagic)
        throw BadParvixDataException("Not a debug-print log: the magic word is missing");
    return readEntries(bytes.subspan(4));
}

std::vector<ParvixEntry> ParvixDecoder::readEntries(std::span<const std::uint8_t> bytes) {
    std::vector<ParvixEntry> entries;
    std::size_t pos = 0;
    // Captures pos by reference, so the message names the offset reached when the error is raised.
    auto cutOff = [&pos] {
        return BadParvixDataException("Debug-print data cut off at offset " + std::to_string(pos));
    };
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 6)
            throw cutOff();
        if (bytes[pos] != parvix::kLeadByte || bytes[pos + 1] != parvix::kEntryType)
            throw BadParvixDataException("No debug-print entry at offset " + std::to_string(pos));
        ParvixEntry entry;
        // The tick is stored low byte first: 10 27 00 00 in hexadecimal gives 0x2710, or 10000.
        for (int i = 0; i < 4; ++i)
            entry.tick |= static_cast<std::uint32_t>(bytes[pos + 2 + i]) << (8 * i);
        pos += 6;
        // After the tick, the end of the data or another lead byte means a synchronisation entry.
        // Any other byte is the record's length, so a length equal to the lead byte could not be
        // told from a new entry.
        if (pos < bytes.size() && bytes[pos] != parvix::kLeadByte) {
            const std::size_t length = bytes[pos];
            std::uint8_t record[parvix::kMaxRecordLength];
            // This range check also keeps the loop below inside the record array.
            if (length < parvix::kHeaderLength || length > parvix::kMaxRecordLength)
                throw BadParvixDataException("Bad debug-print record length " + std::to_string(length) +
                                             " at offset " + std::to_string(pos));
            // The length byte is itself the first byte of the record, so pos has not moved past
            // it. The length counts unescaped bytes: a record containing two lead bytes takes
            // length + 2 bytes of the stream.
            for (std::size_t n = 0; n < length; ++n) {
                if (pos >= bytes.size())
                    throw cutOff();
                const std::uint8_t b = bytes[pos++];
                if (b == parvix::kLeadByte) {
                    if (pos >= bytes.size() || bytes[pos] != parvix::kLeadByte)
                        throw BadParvixDataException("Lone escape byte inside a record at offset " +
                                                     std::to_string(pos - 1));
                    ++pos;
                }
                record[n] = b;
            }
            entry.record = ParvixRecord::fromBytes({record, length});
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ParvixDecoder::enumerationText(const std::string& type, std::uint32_t value) const {
    // Calling an empty std::function would throw, so a decoder built without a lookup goes
    // straight to the signed decimal number.
    if (lookup_)
        if (auto name = lookup_(type, static_cast<int>(value)))
            return *name;
    return std::to_string(static_cast<int>(value));
}

std::string ParvixDecoder::renderArguments(const std::string& format, const ParvixRecord& record) const {
    const ParvixFormat scanned = ParvixFormat::scan(format);
    auto enumText = [this](const std::string& type, std::uint32_t v) { return enumerationText(type, v); };
    switch (scanned.kind()) {
    case ParvixFormat::Kind::Arguments:
        return renderFormat(format, record.argumentValues(scanned.integers()), nullptr, enumText);
    case ParvixFormat::Kind::SingleText: {
        const std::string text = textOf(record.payload());
        return renderFormat(format, {}, &text, enumText);
    }
    default:
        throw BadParvixDataException("No record is written for the format \"" + format + "\"");
    }
}

ParvixMessage ParvixDecoder::render(std::uint32_t tick, const ParvixRecord& record) const {
    ParvixMessage m{tick, record.fileId(), record.line(), {}};
    const auto payload = record.payload();
    // The length is tested along with the header because the fixed offsets below reach 33 bytes
    // into the payload.
    if (record.header() == parvix::kSessionHeader && record.length() == parvix::kSessionRecordLength) {
        auto field = [&](std::size_t offset, std::size_t size) {
            std::string s(payload.begin() + offset, payload.begin() + offset + size);
            // Cuts the field at its first null; a field filled to the end has none and is kept
            // whole.
            return s.substr(0, s.find('\0'));
        };
        char version[16];
        std::snprintf(version, sizeof version, "%08x",
                      static_cast<unsigned>(payload[0] | payload[1] << 8 | payload[2] << 16 |
                                            static_cast<std::uint32_t>(payload[3]) << 24));
        m.text = "session " + std::string(version) + " " + field(6, 10) + " " + field(16, 12) + " " + field(28, 5);
        return m;
    }
    const Source* source = findSource(m.fileId, m.line);
    // The second condition needs no registered source, so it must be tested before the missing
    // source raises an exception.
    if ((source != nullptr && source->memory) || (m.fileId == parvix::kSessionFileId && m.line == 0)) {
        m.text = hexBytes(payload);
        return m;
    }
    if (source == nullptr)
        throw BadParvixDataException("No format known for file id " + std::to_string(m.fileId) + ", line " +
                                     std::to_string(m.line));
    m.text = renderArguments(source->format, record);
    return m;
}

std::vector<std::string> ParvixDecoder::texts(const std::vector<ParvixEntry>& entries) const {
    std::vector<std::string> out;
    std::size_t lastPiece = 0; // characters of the last text piece
    std::size_t lastRoom = 0;  // the room that piece had
    for (const ParvixEntry& entry : entries) {
        if (!entry.record || entry.record->header() == parvix::kSessionHeader)
            continue;
        const ParvixRecord& record = *entry.record;
        // A continuation with no message before it, as when the ring data starts in the middle of
        // a long text, is rendered by its own format instead.
        if (isContinuation(record.fileId(), record.line()) && !out.empty()) {
            // With a room of 70, a piece of 70 characters was cut for length and is joined
            // directly, while one of 50 ended at a line feed.
            if (lastPiece < lastRoom)
                out.back().push_back('\n');
            out.back() += textOf(record.payload());
            lastPiece = record.payload().size();
            // The next join must measure this piece against the continuation format's room, which
            // may differ from that of the first piece.
            lastRoom = ParvixFormat::scan(parvix::findOwnMessage(record.line())->format).textRoom();
            continue;
        }
        out.push_back(render(entry.tick, record).text);
        const Source* source = findSource(record.fileId(), record.line());
        const ParvixFormat scanned = ParvixFormat::scan(source != nullptr ? source->format : "");
        lastPiece = record.payload().size();
        // A room of 0 means no line feed is added after a message that is not a single text.
        lastRoom = scanned.kind() == ParvixFormat::Kind::SingleText ? scanned.textRoom() : 0;
    }
    return out;
}

} // namespace tarnel
