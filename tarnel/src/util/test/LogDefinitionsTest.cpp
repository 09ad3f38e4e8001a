// The debug-print definitions of the data archive: every unit that logs has
// a file id (so a session writes compact records, not text), and the
// enumerations that log placeholders and remote-control events name exist.
#include "module/Enumeration.h"
#include "RecordingServices.h"
#include "module/WParvix.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

const fs::path kDefinitions = fs::path(TARNEL_SOURCE_DIR) / "data/etc/parvix/tarnel.pvx";

// The source paths that the program's units pass to LogPrint: the "src/..."
// texts of every source file outside the tests.
std::set<std::string> loggingSources() {
    static const boost::regex sourcePath(R"re("(src/[a-z]+/\w+)")re");
    std::set<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARNEL_SOURCE_DIR) / "tarnel/src")) {
        const fs::path& file = entry.path();
        if (!entry.is_regular_file() || file.string().find("/test/") != std::string::npos ||
            (file.extension() != ".cpp" && file.extension() != ".h")) {
            continue;
        }
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (boost::sregex_iterator it(text.begin(), text.end(), sourcePath), end; it != end; ++it) {
            sources.insert((*it)[1].str());
        }
    }
    return sources;
}

class LogDefinitionsTest : public testing::RecordingServicesFixture {
protected:
    void SetUp() override {
        std::ifstream enumerations(kDefinitions);
        ASSERT_TRUE(enumerations) << kDefinitions;
        readEnumerationDefinitions(enumerations);
        std::ifstream files(kDefinitions);
        WParvix::readFileIds(files, ids);
    }

    std::map<std::string, int> ids;
};

TEST_F(LogDefinitionsTest, EveryLoggingUnitHasItsOwnFileId) {
    const std::set<std::string> sources = loggingSources();
    ASSERT_GT(sources.size(), 20u);
    for (const std::string& source : sources) {
        if (source == "src/util/WParvix") {
            continue; // the channel's own messages always take id 1
        }
        EXPECT_EQ(ids.count(source), 1u) << source << " logs without a file id: its messages become text";
    }
    std::set<int> seen;
    for (const auto& [path, id] : ids) {
        EXPECT_TRUE(seen.insert(id).second) << "file id " << id << " is used twice";
        EXPECT_GE(id, 2) << path << ": ids 0 and 1 are taken";
        EXPECT_LT(id, 2048) << path << ": a record holds 11 bits of id";
    }
}

TEST_F(LogDefinitionsTest, PostingLogPlaceholdersPrintByName) {
    EXPECT_EQ(Enumeration::getName("DEVICE", 2), "DEVICE_KEYPAD");
    EXPECT_EQ(Enumeration::getName("DEVICE", 119), "DEVICE_DISPLAY");
    EXPECT_EQ(Enumeration::getName("EVENT", 0x201), "KEY_DOWN");
    EXPECT_EQ(Enumeration::getName("EVENT", 0x203), "KEY_UP");
    EXPECT_EQ(Enumeration::getName("EVENT", 0x300), "RTC_ALARM_EXPIRED");
    EXPECT_EQ(Enumeration::getName("ThreadId", 19), "APPLICATION_THREAD");
}

TEST_F(LogDefinitionsTest, RemoteKeyEventsNameTheirKeys) {
    EXPECT_EQ(Enumeration::getValue("Key::KeyType", "ESCAPE"), 27);
    EXPECT_EQ(Enumeration::getValue("Key::KeyType", "A"), 65);
    EXPECT_EQ(Enumeration::getValue("Key::KeyType", "THUMBWHEEL"), 262);
    EXPECT_EQ(Enumeration::getName("Key::KeyType", 259), "POWER");
}

} // namespace
} // namespace tarnel
