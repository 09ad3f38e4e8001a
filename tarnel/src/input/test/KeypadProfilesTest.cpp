// The handheld profiles of the data archive: every device key that the
// host keyboard can give (the built-in translations and the profile's own
// host mappings) has a keypad mapping, and every name is a device key.
#include "module/Enumeration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Built from the source directory given at compile time, so the test does not depend on the
// working directory.
const fs::path kData = fs::path(TARNEL_SOURCE_DIR) / "data/etc";

// A file that cannot be opened gives an empty string, which the caller has to check.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of the element `name` (first occurrence).
std::string section(const std::string& text, const std::string& name) {
    // The result starts with the opening tag and stops before the closing one. If either is
    // missing it is empty, and matches() then finds nothing in it.
    std::size_t begin = text.find("<" + name + ">");
    std::size_t end = text.find("</" + name + ">");
    return begin == std::string::npos || end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// Collects the first capture group of each match, so the pattern must have one. Repeated names
// merge in the set.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.insert((*it)[1].str());
    }
    return found;
}

class KeypadProfilesTest : public ::testing::TestWithParam<const char*> {
protected:
    // Runs once before the first profile, since names can be turned into codes only after the
    // definitions are read.
    static void SetUpTestSuite() {
        std::ifstream definitions(kData / "parvix/tarnel.pvx");
        readEnumerationDefinitions(definitions);
    }
};

TEST_P(KeypadProfilesTest, EveryKeyTheHostGivesIsMapped) {
    const std::string text = readText(kData / "profile/handheld" / (std::string(GetParam()) + ".conf"));
    ASSERT_FALSE(text.empty()) << GetParam();
    const std::set<std::string> keypad =
        matches(section(text, "DefaultKeypadApi"), std::regex(R"re(<key name="(\w+)">)re"));
    // Compared by code and not by name, so two names of one key count as the same key.
    std::set<int> mapped;
    for (const std::string& name : keypad) {
        ASSERT_TRUE(Enumeration::hasMember("Key::KeyType", name)) << name;
        mapped.insert(Enumeration::getValue("Key::KeyType", name));
    }
    // Device codes from the built-in translations, followed by the capitals 65 to 90. The
    // profile's own mapped keys are added below.
    std::set<int> fromHost{8, 13, 27, 32, 127, 256, 257, 258};
    for (int letter = 'A'; letter <= 'Z'; ++letter) {
        fromHost.insert(letter);
    }
    const std::string settings = section(text, "KeypadSettings");
    for (const std::string& name : matches(settings, std::regex(R"re(<mapped-key>(\w+)</mapped-key>)re"))) {
        ASSERT_TRUE(Enumeration::hasMember("Key::KeyType", name)) << name;
        fromHost.insert(Enumeration::getValue("Key::KeyType", name));
    }
    for (int code : fromHost) {
        EXPECT_EQ(mapped.count(code), 1u) << GetParam() << ": device key " << code << " has no keypad mapping";
    }
    for (const std::string& name : matches(settings, std::regex(R"re(<description name="(\w+)">)re"))) {
        EXPECT_TRUE(Enumeration::hasMember("Key::KeyType", name)) << name;
    }
    // Only the presence of the opening tag is checked, not the value inside.
    EXPECT_NE(settings.find("<has-thumbwheel>"), std::string::npos);
    EXPECT_NE(settings.find("<cursor-right-is-escape>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Handhelds, KeypadProfilesTest, ::testing::Values("zephra-colour", "zephra-classic"),
                         [](const auto& info) {
                             // GoogleTest does not accept a hyphen in a test name, so
                             // "zephra-colour" becomes "zephracolour".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace tarnel
