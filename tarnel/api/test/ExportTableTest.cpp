// The export table against the checked-in list of the 857 exports: the same
// names in the same kinds, with the same result and argument widths.
#include "ExportRows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarnel::test {
namespace {

std::vector<ListedExport> listed() {
    return readExportList(TARNEL_EXPORT_LIST_FILE);
}

TEST(ExportTableTest, EveryRowMatchesItsListedKindAndWidths) {
    std::map<std::string, ListedExport> byName;
    for (const auto& entry : listed()) {
        EXPECT_TRUE(byName.emplace(entry.name, entry).second) << "listed twice: " << entry.name;
    }
    std::set<std::string> rowNames;
    for (const auto& row : exportRows()) {
        EXPECT_TRUE(rowNames.insert(row.name).second) << "two rows: " << row.name;
        auto found = byName.find(row.name);
        if (found == byName.end()) {
            ADD_FAILURE() << "not listed: " << row.name;
            continue;
        }
        const ListedExport& entry = found->second;
        EXPECT_EQ(row.kind, entry.kind) << row.name;
        EXPECT_EQ(row.shape.result, entry.result) << row.name;
        EXPECT_EQ(row.shape.arguments, entry.arguments) << row.name;
    }
    for (const auto& [name, entry] : byName) {
        EXPECT_TRUE(rowNames.count(name)) << "listed without a row: " << name;
    }
    EXPECT_EQ(rowNames.size(), 857u);
}

TEST(ExportTableTest, KindsAndForwarderResultsAreCounted) {
    std::map<std::string, int> kinds;
    std::map<std::string, int> forwarderResults;
    for (const auto& row : exportRows()) {
        ++kinds[row.kind];
        if (std::string(row.kind) == "forward") {
            // A pointer result is a 32-bit value of the device.
            ++forwarderResults[row.shape.result == "ptr" ? "32" : row.shape.result];
        }
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"forward", 629}, {"stub", 187}, {"own", 41}}));
    EXPECT_EQ(forwarderResults,
              (std::map<std::string, int>{{"32", 335}, {"16", 113}, {"8", 18}, {"64", 4}, {"void", 159}}));
}

} // namespace
} // namespace tarnel::test
