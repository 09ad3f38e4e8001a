/*
 * Checks a registry that finds bytes by type and name: an entry registered during static
 * initialisation, exact-case lookup, replacement by a second registration, and removal.
 */
#include "platform/BuiltinResources.h"

#include <gtest/gtest.h>

namespace tarnel::platform {
namespace {

const std::uint8_t kFirst[] = {1, 2, 3};
const std::uint8_t kSecond[] = {4, 5};
const BuiltinResourceRegistration registered{"TEST", "STATIC", kFirst};

TEST(BuiltinResources, StaticRegistrationIsFoundByTypeAndName) {
    auto found = findBuiltinResource("TEST", "STATIC");
    ASSERT_TRUE(found);
    // Equal addresses show that the registry refers to the caller's array, which must therefore
    // outlive its entry.
    EXPECT_EQ(found->data(), kFirst);
    EXPECT_EQ(found->size(), 3u);
    EXPECT_FALSE(findBuiltinResource("TEST", "static"));
    EXPECT_FALSE(findBuiltinResource("OTHER", "STATIC"));
}

TEST(BuiltinResources, ReplacedAndRemoved) {
    registerBuiltinResource("TEST", "CHANGING", kFirst);
    registerBuiltinResource("TEST", "CHANGING", kSecond);
    EXPECT_EQ(findBuiltinResource("TEST", "CHANGING")->data(), kSecond);
    removeBuiltinResource("TEST", "CHANGING");
    EXPECT_FALSE(findBuiltinResource("TEST", "CHANGING"));
    // Removing an absent name must not throw.
    removeBuiltinResource("TEST", "CHANGING");
}

} // namespace
} // namespace tarnel::platform
