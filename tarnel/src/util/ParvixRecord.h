// ParvixRecord: the bytes of the debug-print channel.
//
// Every logged message becomes one compact record: a 32-bit header (record
// length in bits 0-7, the low 13 bits of the source line in bits 8-20, the
// low 11 bits of the source's file id in bits 21-31) followed by up to five
// integer arguments in their narrowest width, or up to 67 characters of
// text, or up to 80 bytes of memory; one 40-byte session record opens each
// run. A record never exceeds 84 bytes, so its length byte is never 0x66.
//
// Records travel in entries: the lead byte 0x66, the type byte 0x00, a
// 4-byte tick (milliseconds, never escaped), then the record with each byte
// 0x66 written twice. A synchronisation entry is the same lead, type and
// four value bytes with no record. The session log file starts with the
// magic word 0x2D4A82E2 and three synchronisation entries (the magic again,
// the start time, 0). The viewer's shared memory holds a handshake word, a
// flush word, a write index and a 65536-byte ring. All multi-byte values are
// little-endian.
//
// The channel's own messages use file id 1 and the fixed lines of
// parvixOwnMessages(), which are part of the format.
#pragma once

#include "Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

namespace parvix {

inline constexpr std::uint32_t kMagic = 0x2D4A82E2;
inline constexpr std::uint8_t kLeadByte = 0x66;
inline constexpr std::uint8_t kEntryType = 0x00;
inline constexpr std::size_t kMaxRecordLength = 84;
inline constexpr std::size_t kMaxTextLength = 67;
inline constexpr std::size_t kMaxMemoryLength = 80;
inline constexpr std::size_t kMaxArguments = 5;
inline constexpr std::size_t kHeaderLength = 4;
inline constexpr std::size_t kSessionRecordLength = 40;
inline constexpr std::uint32_t kSessionHeader = 0x00002028;
// The log file's magic and three synchronisation entries.
inline constexpr std::size_t kFileStartLength = 4 + 3 * 6;

// File ids with a fixed meaning.
inline constexpr int kSessionFileId = 0; // session record (line 32), memory without a source (line 0)
inline constexpr int kOwnFileId = 1;     // the channel's own messages
// The source path under which the channel logs its own messages.
inline constexpr std::string_view kOwnSourcePath = "src/util/WParvix";

// The viewer's shared memory.
inline constexpr std::size_t kHandshakeOffset = 0;
inline constexpr std::size_t kFlushOffset = 4;
inline constexpr std::size_t kWriteIndexOffset = 8;
inline constexpr std::size_t kRingOffset = 12;
inline constexpr std::size_t kRingSize = 65536;
inline constexpr std::size_t kSharedSize = kRingOffset + kRingSize;

// The channel's own lines (file id 1).
enum class OwnLine : int {
    DumpingArguments = 89,
    CommandLineArgument = 91,
    GetParvixLogNyi = 105,
    LoggingDisabled = 113,
    CouldNotOpen = 136,
    TextLevel0 = 282,
    TextLevel1 = 285,
    TextLevel2 = 288,
    BadFormat = 367,
    Continuation = 412,
};

struct OwnMessage {
    OwnLine line;
    int level;
    const char* format;
};

// The table of the channel's own messages, in line order.
std::span<const OwnMessage> ownMessages() noexcept;
// The entry for `line`; nullptr when the channel has no message there.
const OwnMessage* findOwnMessage(int line) noexcept;
// The line under which a message of `level` that could not be encoded is
// written as text (282, 285 or 288).
OwnLine textLineForLevel(int level) noexcept;

// The header word: id << 21 | (line & 0x1FFF) << 8 | lowByte.
constexpr std::uint32_t composeHeader(int fileId, int line, std::uint8_t lowByte) noexcept {
    return (static_cast<std::uint32_t>(fileId) & 0x7FFu) << 21 |
           (static_cast<std::uint32_t>(line) & 0x1FFFu) << 8 | lowByte;
}
constexpr int headerFileId(std::uint32_t header) noexcept { return static_cast<int>(header >> 21); }
constexpr int headerLine(std::uint32_t header) noexcept { return static_cast<int>((header >> 8) & 0x1FFFu); }
constexpr std::size_t headerLength(std::uint32_t header) noexcept { return header & 0xFFu; }

// The width code of one argument value (0: none, 1: one byte, 2: two, 3: four).
constexpr unsigned widthCode(std::uint32_t value) noexcept {
    return value == 0 ? 0 : value < 0x100 ? 1 : value < 0x10000 ? 2 : 3;
}
constexpr std::size_t widthBytes(unsigned code) noexcept { return code == 3 ? 4 : code; }

// What the session record tells about the program.
struct BuildInfo {
    std::uint32_t version = 0; // major in the top byte, then minor, patch, build
    std::string user;          // cut to 10 bytes
    std::string date;          // as __DATE__: "Dec 17 2026"
    std::string time;          // as __TIME__; its first five characters are kept
};

} // namespace parvix

// Bytes that do not form a valid record or entry, or a record asked for
// what it cannot hold.
class BadParvixDataException : public Exception {
public:
    explicit BadParvixDataException(const std::string& message) : Exception(message) {}
};

// One record of at most 84 bytes.
class ParvixRecord {
public:
    // An argument record for 0 to 5 values under `header` (its low byte is
    // replaced by the length). More than five values are refused with
    // BadParvixDataException: the caller decides what to do with them.
    static ParvixRecord arguments(std::uint32_t header, std::span<const std::uint32_t> values);
    // A text record with the first 67 characters of `text`.
    static ParvixRecord text(std::uint32_t header, std::string_view text);
    // A memory record with the first 80 bytes at `address`.
    static ParvixRecord memory(std::uint32_t header, const void* address, std::size_t length);
    static ParvixRecord session(const parvix::BuildInfo& info);
    // A record read back from its bytes: `bytes` must hold exactly the
    // length its header gives (4 to 84), else BadParvixDataException.
    static ParvixRecord fromBytes(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), length_}; }
    std::size_t length() const noexcept { return length_; }
    std::uint32_t header() const noexcept;
    int fileId() const noexcept { return parvix::headerFileId(header()); }
    int line() const noexcept { return parvix::headerLine(header()); }
    // The bytes after the header.
    std::span<const std::uint8_t> payload() const noexcept { return bytes().subspan(parvix::kHeaderLength); }

    // The values of an argument record, read for `count` arguments (the
    // record itself does not say how many there are; the reader knows it
    // from the message's format). Throws BadParvixDataException when the
    // record's length does not fit `count` arguments.
    std::vector<std::uint32_t> argumentValues(std::size_t count) const;

private:
    ParvixRecord() = default;
    void put(std::uint8_t b) noexcept { bytes_[length_++] = b; }
    void putValue(std::uint32_t value, unsigned code) noexcept;
    void setHeader(std::uint32_t header) noexcept;

    std::array<std::uint8_t, parvix::kMaxRecordLength> bytes_{};
    std::size_t length_ = 0;
};

namespace parvix {

// Appends one entry: lead, type, tick, then the record with 0x66 doubled.
void appendEntry(std::vector<std::uint8_t>& out, std::uint32_t tick, const ParvixRecord& record);
// Appends one synchronisation entry carrying `value`.
void appendSyncEntry(std::vector<std::uint8_t>& out, std::uint32_t value);
// The first 22 bytes of a log file: the magic and the synchronisation
// entries for the magic, `startTime` and 0.
std::vector<std::uint8_t> fileStart(std::uint32_t startTime);

} // namespace parvix

} // namespace tarnel
