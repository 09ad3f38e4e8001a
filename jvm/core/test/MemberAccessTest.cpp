// The member access rule over a small class world: classes 1 and 2 share a
// package, 3 subclasses 1 in another package, 4 is unrelated elsewhere, and
// 5 is a sibling-module class that takes part in the private exception with 1.
#include "jvm/core/MemberAccess.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace tarnel::jvm {
namespace {

// Runs the access rule against a table of queries, with World standing in for real class data. The
// rule asks World about packages, subclassing and sibling pairs, so each verdict depends only on
// the query and those three answers. This constant is the object class given when an access has no
// object.
constexpr std::uint32_t kNone = 0xFFFF00FF;

struct World final : MemberAccessClasses {
    bool samePackage(std::uint32_t a, std::uint32_t b) override { return packageOf(a) == packageOf(b); }
    // A class counts as its own subclass; the one other relation is 3 under 1.
    bool isSubclass(std::uint32_t sub, std::uint32_t of) override { return sub == of || (sub == 3 && of == 1); }
    bool privateSiblings(std::uint32_t a, std::uint32_t d) override {
        // Both orders are listed, so the exception holds whichever of 1 and 5 is the accessor.
        return std::set<std::pair<std::uint32_t, std::uint32_t>>{{1, 5}, {5, 1}}.count({a, d}) != 0;
    }
    // Classes 1 and 2 map to package 0; a higher number is its own package, so 3, 4 and 5 share
    // with nobody.
    static int packageOf(std::uint32_t c) { return c <= 2 ? 0 : static_cast<int>(c); }
};

TEST(MemberAccess, Rule) {
    using namespace maccess;
    struct Case {
        const char* what;
        // Given in the order write, member flags, accessing class, declaring class and,
        // optionally, the object's class. Thus {false, kProtected, 3, 1, 1} is class 3 reading a
        // protected member of 1 on an object of 1, refused because 1 is no subclass of 3.
        MemberAccessQuery q;
        bool allowed;
    } cases[] = {
        {"public from anywhere", {false, kPublic, 4, 1}, true},
        {"private from its own class", {false, kPrivate, 1, 1}, true},
        {"private from the same package", {false, kPrivate, 2, 1}, false},
        {"private through the sibling exception", {false, kPrivate, 5, 1}, true},
        {"final read from the same package", {false, kFinal, 2, 1}, true},
        {"final write from the same package", {true, kFinal, 2, 1}, false},
        {"final write from its own class", {true, kFinal, 1, 1}, true},
        {"a final write gets no sibling exception", {true, kFinal, 5, 1}, false},
        {"package member from the same package", {false, 0, 2, 1}, true},
        {"package member from a subclass elsewhere", {false, 0, 3, 1}, false},
        {"protected from a subclass elsewhere", {false, kProtected, 3, 1}, true},
        {"protected from an unrelated class elsewhere", {false, kProtected, 4, 1}, false},
        {"protected on an object of the subclass", {false, kProtected, 3, 1, 3}, true},
        {"protected on an object of the declaring class", {false, kProtected, 3, 1, 1}, false},
        {"protected on no object", {false, kProtected, 3, 1, kNone}, true},
    };
    World world;
    for (const Case& c : cases) EXPECT_EQ(vmVerifyAccess(world, c.q), c.allowed) << c.what;
}

} // namespace
} // namespace tarnel::jvm
