/*
 * Checks how a TargetDevice stores named attributes, matches them against patterns and supplies
 * them to expandVariables. The two parameterised suites define one attribute on a fresh device and
 * compare a single result, while the plain tests cover removal, log messages and the explicitly
 * passed application version.
 */
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace modcatalog {
namespace {

struct MatchCase {
    const char* name;
    // Undefined and empty are different inputs: the pattern "~" accepts the first and refuses the
    // second.
    const char* value; // null: undefined
    const char* pattern;
    bool expected;
};

// GoogleTest finds this by the argument's type, so it stays in the same namespace as MatchCase. A
// null value is replaced because streaming a null char pointer is undefined.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name << "=" << (c.value ? c.value : "(undefined)") << "_" << c.pattern; }

class MatchAttributeTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchAttributeTest, MatchesAsTheDescriptorsExpect) {
    const MatchCase& c = GetParam();
    TargetDevice t(nullptr, false);
    if (c.value)
        t.define(c.name, c.value);
    EXPECT_EQ(t.matchAttribute(c.name, c.pattern), c.expected) << c.name << "=" << (c.value ? c.value : "(none)")
                                                               << " ~ " << c.pattern;
}

// Square brackets include a bound and round ones exclude it, so 64M is in "[32M,64M]" but not in
// "[32M,64M)". Units are converted before comparing: 65536K equals 64M, while a bare 64 lies below
// 1M. "|a" accepts an empty value through its empty first alternative, and "~mobitex" also accepts
// an undefined one.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MatchAttributeTest,
    ::testing::Values(
        MatchCase{"_flashSize", "64M", "[32M,64M]", true}, MatchCase{"_flashSize", "64M", "[32M,64M)", false},
        MatchCase{"_flashSize", "64M", "(64M,]", false}, MatchCase{"_flashSize", "64M", "[32768K,65536K]", true},
        MatchCase{"_flashSize", "64M", "[16M,xyz]", true}, MatchCase{"_flashSize", "64", "[1M,]", false},
        MatchCase{"_flashSize", "64M", "[16M", false}, MatchCase{"radio", "Mobitex", "datatac|mobitex", true},
        MatchCase{"radio", "gsm", "datatac|mobitex", false}, MatchCase{"radio", nullptr, "mobitex", false},
        MatchCase{"radio", nullptr, "~mobitex", true}, MatchCase{"radio", "gsm", "~mobitex", true},
        MatchCase{"radio", nullptr, "~", true}, MatchCase{"radio", "", "~", false}, MatchCase{"radio", "x", "~", true},
        MatchCase{"radio", "", "|a", true}, MatchCase{"_platformVersion", "4.2.1.64", "[4.2.1,4.3)", true},
        MatchCase{"_platformVersion", "4.2.1.64", "(4.2.1.64,]", false},
        MatchCase{"_platformVersion", "4.2.1.64", "[4.2.1.64a,]", false},
        MatchCase{"_appsVersion", "0x1234", "[4.0,]", false}, MatchCase{"model", "8700", "[1,9000]", false},
        MatchCase{"radio", "gsm", "", true}));

TEST(TargetDevice, DefineLogsAndRemoves) {
    TargetDevice t(nullptr, false);
    t.define("_flashSize", "64M");
    EXPECT_STREQ(t.lookup("_flashSize"), "64M");
    // A null value removes the attribute, after which lookup answers null again.
    t.define("_flashSize", nullptr);
    EXPECT_EQ(t.lookup("_flashSize"), nullptr);
    std::string log = test::catalogueLog();
    EXPECT_NE(log.find("Defining \"_flashSize\" as \"64M\""), std::string::npos);
    EXPECT_NE(log.find("Removing definition for \"_flashSize\""), std::string::npos);
    EXPECT_EQ(t.lookup(""), nullptr);
    EXPECT_EQ(t.lookup(nullptr), nullptr);
}

TEST(TargetDevice, MalformedRangeIsLogged) {
    TargetDevice t(nullptr, false);
    t.define("_flashSize", "64M");
    // The closing bracket is missing, so the match fails and the log names the pattern. The
    // version attribute below has its own message.
    EXPECT_FALSE(t.matchAttribute("_flashSize", "[16M"));
    EXPECT_NE(test::catalogueLog().find("Malformed numeric range attribute \"[16M\""), std::string::npos);
    t.define("_platformVersion", "1.0");
    EXPECT_FALSE(t.matchAttribute("_platformVersion", "(1.0"));
    EXPECT_NE(test::catalogueLog().find("Malformed version range attribute \"(1.0\""), std::string::npos);
}

struct ExpandCase {
    const char* text;
    const char* platform;
    const char* expected;
    bool replaced;
};

void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.text; }

class ExpandVariablesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandVariablesTest, Substitutes) {
    const ExpandCase& c = GetParam();
    TargetDevice t(nullptr, false);
    t.define("_platformVersion", c.platform);
    std::string out;
    EXPECT_EQ(expandVariables(out, c.text, nullptr, &t), c.replaced);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    References, ExpandVariablesTest,
    ::testing::Values(ExpandCase{"app-%_platformVersion:V3%.cod", "4.2.0.64", "app-4.2.cod", true},
                      ExpandCase{"app-%_platformVersion:V03%.cod", "4.2.0.64", "app-4.2.0.cod", true},
                      ExpandCase{"%_platformVersion:V2%", "4.0.0.64", "4", true},
                      ExpandCase{"%_platformVersion:V02%", "4.0.0.64", "4.0", true},
                      ExpandCase{"%_platformVersion%", "4.0.0.64", "4.0.0.64", true},
                      ExpandCase{"a%%b", "1", "a%%b", false}, ExpandCase{"a%undefined%b", "1", "a%undefined%b", false},
                      ExpandCase{"100% sure", "1", "100% sure", false},
                      ExpandCase{"%x%_platformVersion%", "9", "%x9", true}));

TEST(ExpandVariables, AppVersionTakesPrecedence) {
    std::string out;
    // No device is given, so both names take the passed 3.1.0; V1 then shortens the second to 3.
    EXPECT_TRUE(expandVariables(out, "v%_appsVersion%/%_appVersion:V1%", "3.1.0", nullptr));
    EXPECT_EQ(out, "v3.1.0/3");
}

} // namespace
} // namespace modcatalog
