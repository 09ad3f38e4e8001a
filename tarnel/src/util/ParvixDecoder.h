// ParvixDecoder: reads the debug-print channel's bytes back into texts.
//
// The channel writes no format text: a record names its source by file id
// and line, and only a reader that knows the format logged at that line can
// rebuild the message. The decoder is such a reader, for tests and for a
// developer reading a session log: it is told the formats of the sources it
// should know (`addSource`; the channel's own lines are built in), splits a
// byte stream into entries, and renders each record with its format:
// integer conversions take the record's values, "%(Name)" and "%[Name]"
// show the member of the named enumeration (or the number when the lookup
// does not know it), "%(!x)" and "%[!x]" take no value and show x as it
// stands, a conversion in x rendered with the value the next placeholder
// takes ("0x%[!%02x], %(KEYS)" shows one value twice), and a single
// "%s" takes the record's text.
//
// `texts` joins what the channel cut: a text record under the channel's
// continuation line ("... %s") continues the message before it. A piece
// shorter than the room it had ended at a line feed, which the channel
// dropped; the join puts one line feed back.
//
// Malformed bytes (a bad magic, a record length out of range, a record cut
// off, an argument record that does not fit its format) raise
// BadParvixDataException.
#pragma once

#include "ParvixRecord.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {

// One entry of the stream: a synchronisation entry carries only its value
// (in `tick`), a record entry its tick and record.
struct ParvixEntry {
    std::uint32_t tick = 0;
    std::optional<ParvixRecord> record;
};

// One rendered record.
struct ParvixMessage {
    std::uint32_t tick = 0;
    int fileId = 0;
    int line = 0;
    std::string text;
};

class ParvixDecoder {
public:
    // The member name of `value` in the enumeration `type`, or nullopt.
    using EnumerationLookup = std::function<std::optional<std::string>(const std::string& type, int value)>;

    explicit ParvixDecoder(EnumerationLookup lookup = {});

    // The format logged at `line` of the source with `fileId`.
    void addSource(int fileId, int line, std::string format);
    // A line of the source that shows memory (ShowMemory) rather than a message.
    void addMemorySource(int fileId, int line);
    // Reads sources from text, one a line: the file id, the line and the
    // format, separated by single blanks ("12 340 Creating %(ThreadId)");
    // the format "memory" marks a ShowMemory line. Blank lines and lines
    // starting with '#' are skipped; another line that does not start with
    // two numbers raises BadParvixDataException.
    void addSources(std::istream& in);

    // Splits a session log file (magic first) into its entries.
    static std::vector<ParvixEntry> readFile(std::span<const std::uint8_t> bytes);
    // Splits bytes taken from the ring (no magic; the stream starts at an
    // entry) into entries.
    static std::vector<ParvixEntry> readEntries(std::span<const std::uint8_t> bytes);

    // Renders one record; the session record renders as
    // "session <version> <user> <date> <time>" and memory as hexadecimal
    // bytes separated by blanks.
    ParvixMessage render(std::uint32_t tick, const ParvixRecord& record) const;

    // Every record of `entries` rendered, continuations joined, the session
    // record and the synchronisation entries left out.
    std::vector<std::string> texts(const std::vector<ParvixEntry>& entries) const;

    // Writes one line per record entry, for a developer reading a log:
    // "<tick> <file id>:<line> <text>", or, for a record whose source is not
    // known, "<tick> <file id>:<line> ? " and its bytes after the header in
    // hexadecimal. Synchronisation entries are left out.
    void dump(const std::vector<ParvixEntry>& entries, std::ostream& out) const;

private:
    struct Source {
        std::string format;
        bool memory = false;
    };
    const Source* findSource(int fileId, int line) const;
    std::string renderArguments(const std::string& format, const ParvixRecord& record) const;
    std::string enumerationText(const std::string& type, std::uint32_t value) const;

    EnumerationLookup lookup_;
    std::map<std::pair<int, int>, Source> sources_;
};

} // namespace tarnel
