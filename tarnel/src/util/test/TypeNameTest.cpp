/*
 * Checks that compiler-dependent type names are reduced to short, readable ones. A table feeds
 * simplifyTypeName fixed strings written in MSVC's style, so its input is the same under every
 * compiler. The other tests ask typeName and demangleTypeName about real types, whose raw names
 * depend on the compiler that builds the test. The probe types serve only as template arguments;
 * no object of them is made.
 */
#include "util/TypeName.h"

#include "util/SerializedForm.h"
#include "util/SystemThread.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnel {

// Stand-ins with the shapes of the system's registered classes.
template <typename T>
class OptionTypeProbe {};
class SchedulerProbe {};
namespace KeyProbe {
enum KeyType { kNone };
}
namespace inner {
struct Holder {};
} // namespace inner

namespace {

struct SimplifyCase {
    const char* compilerName;
    const char* shortName;
};

class SimplifyTypeName : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyTypeName, Table) {
    EXPECT_EQ(simplifyTypeName(GetParam().compilerName), GetParam().shortName);
}

// Only the complete basic_string spelling, with traits and allocator, becomes "string"; the
// cut-off "basic_string<char" loses at most its "class std::" prefix. Text with nothing to
// shorten, the empty string included, passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    ReferenceCompilerNames, SimplifyTypeName,
    ::testing::Values(
        SimplifyCase{"class tarnel::OptionSet", "OptionSet"},
        SimplifyCase{"class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >",
                     "string"},
        SimplifyCase{"class tarnel::OptionType<class std::basic_string<char,struct std::char_traits<char>,class "
                     "std::allocator<char> > >",
                     "OptionType<string>"},
        SimplifyCase{"enum tarnel::Key::KeyType", "Key::KeyType"},
        SimplifyCase{"struct tarnel::Foo", "struct Foo"},
        SimplifyCase{"class std::vector<class std::basic_string<char,struct std::char_traits<char>,class "
                     "std::allocator<char> >,class std::allocator<class std::basic_string<char,struct "
                     "std::char_traits<char>,class std::allocator<char> > > >",
                     "vector<stringallocator<string> >"},
        SimplifyCase{"Plain", "Plain"}, SimplifyCase{"basic_string<char", "basic_string<char"},
        SimplifyCase{"class std::basic_string<char", "basic_string<char"}, SimplifyCase{"", ""}));

TEST(TypeName, DemanglesAndSimplifiesRealClasses) {
    EXPECT_EQ(typeName<SerializedForm>(), "SerializedForm");
    EXPECT_EQ(typeName<SchedulerProbe>(), "SchedulerProbe");
    EXPECT_EQ(typeName<OptionTypeProbe<std::string>>(), "OptionTypeProbe<string>");
    EXPECT_EQ(typeName<OptionTypeProbe<int>>(), "OptionTypeProbe<int>");
    EXPECT_EQ(typeName<KeyProbe::KeyType>(), "KeyProbe::KeyType");
    // Only the outer tarnel namespace is dropped; a nested namespace stays in the name.
    EXPECT_EQ(typeName<inner::Holder>(), "inner::Holder");
    EXPECT_EQ(typeName<std::string>(), "string");
    EXPECT_EQ(typeName<KillCurrentThreadException>(), "KillCurrentThreadException");
}

TEST(TypeName, DropsInlineNamespaces) {
    // libstdc++ puts std::string in the inline namespace std::__cxx11, which would otherwise show
    // up in the demangled name.
    std::string name = demangleTypeName(typeid(std::string).name());
    EXPECT_EQ(name.find("__cxx11"), std::string::npos) << name;
    // Input that cannot be demangled comes back as it was.
    EXPECT_EQ(demangleTypeName("not a mangled name"), "not a mangled name");
}

TEST(TypeName, NestedTemplatesOfStrings) {
    EXPECT_EQ(typeName<OptionTypeProbe<OptionTypeProbe<std::string>>>(), "OptionTypeProbe<OptionTypeProbe<string> >");
    using Table = std::map<std::string, int>;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // comparator and allocator arguments that follow are left open.
    EXPECT_EQ(typeName<Table>().rfind("map<string", 0), 0u) << typeName<Table>();
}

} // namespace
} // namespace tarnel
