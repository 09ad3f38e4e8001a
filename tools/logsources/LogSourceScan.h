// Finds the formats that a unit's source logs at each line, for the reader
// of session logs: a session writes compact records that name only a file
// id and a line, and the reader needs the format logged there.
//
// A call `LogPrint(level, source, line, format, ...)` is found when its
// source is a string literal or a constant of the file holding one, its line
// is __LINE__ (the line the token stands on), a number or a constant of the
// file holding one, and its format is string literals or such a constant. A
// call `ShowMemory(source, line, ...)` marks a line that shows memory, and a
// posting logger's `logPostingLine(message, source, line, format)` is read
// as LogPrint is. A function of the file that passes its own parameters on
// as the line (and the format) of such a call is read too: its calls in the
// file name the line (and the format). Calls whose parts are computed
// otherwise are not found; their records stay bytes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::logsources {

struct LoggedLine {
    std::string source; // the unit's source path, "src/kernel/EventThread"
    int line = 0;
    std::string format; // "memory" for a ShowMemory line
    bool memory = false;
    bool operator==(const LoggedLine&) const = default;
};

// The calls found in the text of one source file.
std::vector<LoggedLine> scanText(const std::string& text);

// The lines of the sources file ("<file id> <line> <format>", one a line)
// for what was logged by units that have a file id in `ids`; a format that
// holds a line feed before its end cannot stand on one line and is left
// out, a trailing one is dropped (the channel drops it too). Sorted by id
// and line; the first call found at a line wins.
std::vector<std::string> sourceLines(const std::vector<LoggedLine>& logged, const std::map<std::string, int>& ids);

} // namespace tarnel::logsources
