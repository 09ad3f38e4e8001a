/*
 * Reads back what the record file system holds, through its operations and handle table, so that
 * tests can compare whole states. contents() gathers each database's records in chain order and
 * the orphans as a multiset, whose comparison ignores handle order. describe() turns such a state
 * into text for failure messages.
 */
#include "FsTestSupport.h"

#include <sstream>

namespace tarnel::testing {

std::string describe(const FsContents& contents) {
    std::ostringstream out;
    for (const auto& [name, records] : contents.databases) {
        out << name << ":";
        for (const std::string& record : records) {
            out << " [" << record << "]";
        }
        out << "\n";
    }
    out << "orphans:";
    for (const std::string& orphan : contents.orphans) {
        out << " [" << orphan << "]";
    }
    return out.str();
}

std::uint32_t FsTest::deviceData(const std::string& data) {
    // One buffer of 1 MB serves all calls, so each call overwrites the data of the one before, and
    // longer data would not fit.
    static auto* scratch = static_cast<char*>(platform::DeviceArena::global().allocate(1 << 20, 16));
    std::memcpy(scratch, data.data(), data.size());
    return platform::DeviceArena::global().toDevice(scratch);
}

std::string FsTest::data(std::uint16_t h) {
    auto* table = static_cast<const std::uint32_t*>(DbPointTable());
    std::uint32_t size = DbRecSize(h, 1);
    return std::string(reinterpret_cast<const char*>(at(table[h])), size);
}

std::vector<std::uint16_t> FsTest::chain(std::uint16_t db) {
    std::vector<std::uint16_t> handles;
    // Values from 0xFFD0 up are result codes and end the walk. The limit of 70000, more than
    // 16-bit handles can number, stops a chain that loops.
    for (std::uint16_t h = DbFirstRec(db); h < 0xFFD0 && handles.size() < 70000; h = DbNextRec(h)) {
        handles.push_back(h);
    }
    return handles;
}

std::vector<std::uint16_t> FsTest::orphanHandles() {
    std::vector<std::uint16_t> handles;
    std::uint32_t maximum = 0;
    std::uint32_t second = 0;
    DbMaxHandles(&maximum, &second);
    auto* table = static_cast<const std::uint32_t*>(DbPointTable());
    for (std::uint32_t h = 1; table != nullptr && h < maximum; ++h) {
        if (table[h] != 0) {
            std::uint16_t status;
            std::memcpy(&status, at(table[h] - 12), 2);
            // An orphan still has all three bits set: 0xFFFF passes, 0x7FFF does not.
            if ((status & 0xC080) == 0xC080) {
                handles.push_back(static_cast<std::uint16_t>(h));
            }
        }
    }
    return handles;
}

std::vector<std::string> FsTest::databaseNames() {
    std::vector<std::string> names;
    // 0xFFFF starts the search; each database found is then the starting point for the next.
    for (std::uint16_t db = find(0xFFFF, "*"); db < 0xFFD0 && names.size() < 70000;
         db = find(db, "*")) {
        names.emplace_back(static_cast<const char*>(DbName(db)));
    }
    return names;
}

FsContents FsTest::contents() {
    FsContents result;
    for (std::uint16_t db = find(0xFFFF, "*"); db < 0xFFD0 && result.databases.size() < 70000;
         db = find(db, "*")) {
        std::vector<std::string>& records = result.databases[static_cast<const char*>(DbName(db))];
        for (std::uint16_t h : chain(db)) {
            records.push_back(data(h));
        }
    }
    for (std::uint16_t h : orphanHandles()) {
        // The status bits alone are not enough: DbSize must also answer 0xFFFFFFFE for the handle.
        if (static_cast<std::uint32_t>(DbSize(h, 1)) == 0xFFFFFFFE) {
            result.orphans.insert(data(h));
        }
    }
    return result;
}

} // namespace tarnel::testing
