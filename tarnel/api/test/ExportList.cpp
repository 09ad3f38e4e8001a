/*
 * Parses the export list into entries in file order, throwing on an unreadable file or a short
 * line rather than returning a partial list.
 */
#include "ExportRows.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnel::test {

std::vector<ListedExport> readExportList(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<ListedExport> result;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        ListedExport entry;
        std::string arguments;
        // Whitespace ends a field, so the arguments must be one unspaced word; text after it is
        // ignored.
        if (!(fields >> entry.name >> entry.kind >> entry.result >> arguments)) {
            throw std::runtime_error("bad line in " + path + ": " + line);
        }
        // A lone "-" fills the required fourth field when there are no arguments; "ptr,32" becomes
        // "ptr" and "32".
        if (arguments != "-") {
            std::istringstream parts(arguments);
            for (std::string part; std::getline(parts, part, ',');) {
                entry.arguments.push_back(part);
            }
        }
        result.push_back(entry);
    }
    return result;
}

} // namespace tarnel::test
