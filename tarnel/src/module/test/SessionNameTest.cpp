// The session name: the option it is read from and the one rule that every
// reader applies.
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/SessionName.h"
#include "util/Exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnel {
namespace {

// Pins down which session names are accepted, that a refusal carries the shared message, and that
// sessionName reads its value from the profile option.
TEST(SessionName, TheRuleKeepsNamesThatCanBePartOfAFileName) {
    struct Case {
        const char* name;
        bool valid;
    };
    // A dot is refused at the start but accepted at the end. Blanks, both kinds of slash, the
    // semicolon and the two bytes C3 A9 of a non-ASCII letter are refused, as is an empty name.
    const Case cases[] = {
        {"tarnel", true},   {"lab-2.b_c", true}, {"A9", true},        {"", false},
        {".hidden", false}, {"a/b", false},      {"../up", false},    {"two words", false},
        {"a\\b", false},    {"caf\xC3\xA9", false}, {"semi;colon", false}, {"x.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidSessionName(c.name), c.valid) << '"' << c.name << '"';
    }
}

TEST(SessionName, ABadNameIsRefusedWithTheRulesMessage) {
    EXPECT_NO_THROW(requireValidSessionName("lab"));
    try {
        requireValidSessionName(".x");
        FAIL() << "a name starting with '.' was accepted";
    } catch (const Exception& error) {
        EXPECT_EQ(error.getMessage(), invalidSessionNameMessage(".x"));
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(error.getMessage().rfind("The session name \".x\" is not valid: ", 0), 0u);
    }
}

TEST(SessionName, IsReadFromTheProfileOption) {
    OptionSet& profile = OptionSet::getProfileSet();
    profile.addOption(std::make_shared<OptionType<std::string>>("session-name"));
    profile.findOption("session-name").setFromText("bench");
    EXPECT_EQ(sessionName(), "bench");
    // The profile set outlives the test, so the option is removed again.
    profile.clear();
}

} // namespace
} // namespace tarnel
