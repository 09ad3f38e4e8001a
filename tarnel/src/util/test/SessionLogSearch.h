// Finds messages in a session log as a log viewer does: a message is known
// by the file id of its source unit (from the debug-print definitions) and
// the line of its LogPrint call (from the unit's source file), since a
// compact record carries neither its format nor its text.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tarnel::testing {

class SessionLogSearch {
public:
    // Reads the file ids of the definition file `definitions` (its
    // enumerations are registered); source files are found under
    // `sourceRoot`.
    SessionLogSearch(const std::filesystem::path& definitions, std::filesystem::path sourceRoot);

    // True when the session log at `log` holds a record of the LogPrint
    // call with the format `format` in `sourceFile` (relative to the source
    // root), logged under the source path `unit`. A message whose unit has
    // no file id is looked for as text. A log that ends inside an entry, as
    // one being written may, reads as not holding it yet.
    bool hasMessage(const std::filesystem::path& log, const std::string& sourceFile, const std::string& unit,
                    const std::string& format) const;
    // True when the session log holds a record logged under the source path
    // `unit` with the line number `line` as given to LogPrint (the posting
    // lines give their own numbers).
    bool hasRecord(const std::filesystem::path& log, const std::string& unit, int line) const;

private:
    std::map<std::string, int> ids_;
    std::filesystem::path sourceRoot_;
};

} // namespace tarnel::testing
