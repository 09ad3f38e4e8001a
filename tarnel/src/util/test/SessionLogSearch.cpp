/*
 * Looks up log messages by the pair of file id and line number. The constructor loads the ids;
 * hasMessage turns a format into a line by searching the source, then hands over to hasRecord,
 * which decodes the whole log and compares records.
 */
#include "SessionLogSearch.h"

#include "module/Enumeration.h"
#include "ParvixDecoder.h"
#include "module/WParvix.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace tarnel::testing {

namespace {

// The number of the first line of the file that holds the format's
// literal, or 0.
int lineOf(const std::filesystem::path& source, const std::string& format) {
    std::ifstream in(source);
    // The quotes are part of the search, so a format that is only a piece of a longer literal does
    // not match.
    const std::string literal = "\"" + format + "\"";
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find(literal) != std::string::npos) {
            return number;
        }
    }
    return 0;
}

} // namespace

SessionLogSearch::SessionLogSearch(const std::filesystem::path& definitions, std::filesystem::path sourceRoot)
    : sourceRoot_(std::move(sourceRoot)) {
    std::ifstream enumerations(definitions);
    readEnumerationDefinitions(enumerations);
    // Each pass over the definitions gets its own stream, starting at the top.
    std::ifstream files(definitions);
    WParvix::readFileIds(files, ids_);
}

bool SessionLogSearch::hasMessage(const std::filesystem::path& log, const std::string& sourceFile,
                                  const std::string& unit, const std::string& format) const {
    const int line = lineOf(sourceRoot_ / sourceFile, format);
    // Without an id or a line no record can be matched, so the raw bytes are searched for the
    // unexpanded format.
    if (ids_.find(unit) == ids_.end() || line == 0) {
        std::ifstream in(log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(format) != std::string::npos;
    }
    return hasRecord(log, unit, line);
}

bool SessionLogSearch::hasRecord(const std::filesystem::path& log, const std::string& unit, int line) const {
    const auto id = ids_.find(unit);
    if (id == ids_.end()) {
        return false;
    }
    std::ifstream in(log, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ParvixEntry> entries;
    try {
        entries = ParvixDecoder::readFile(bytes);
    } catch (const BadParvixDataException&) {
        return false;
    }
    for (const ParvixEntry& entry : entries) {
        if (entry.record && entry.record->fileId() == id->second && entry.record->line() == (line & 0x1FFF)) {
            return true;
        }
    }
    return false;
}

} // namespace tarnel::testing
