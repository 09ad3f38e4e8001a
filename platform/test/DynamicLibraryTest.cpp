/*
 * Opens real and missing libraries through DynamicLibrary and checks what its callers build on. A
 * refused open or a failed lookup yields a false or null result, with the reason kept in error().
 * Closing may be repeated, and a move takes the open handle along. The tests share no state, as
 * each opens its own library.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel::platform {
namespace {

// The C math library is on every machine that runs the tests.
constexpr const char* kMathLibrary = "libm.so.6";

TEST(DynamicLibrary, FindsAFunctionOfAnOpenLibrary) {
    DynamicLibrary library = DynamicLibrary::open(kMathLibrary);
    ASSERT_TRUE(library) << library.error();
    auto cosine = library.function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(library.close());
    EXPECT_FALSE(library.isOpen());
    EXPECT_TRUE(library.close()) << "closing twice is harmless";
}

TEST(DynamicLibrary, MissingSymbolIsNullWithTheLoadersText) {
    DynamicLibrary library = DynamicLibrary::open(kMathLibrary);
    ASSERT_TRUE(library);
    // The failing lookup has to come first, because error() is then expected to name this very
    // symbol.
    EXPECT_EQ(library.symbol("no_such_symbol_here"), nullptr);
    EXPECT_NE(library.error().find("no_such_symbol_here"), std::string::npos) << library.error();
}

TEST(DynamicLibrary, RefusedOpensSayWhy) {
    struct Case {
        const char* path;
        const char* expectedText;
    };
    const Case cases[] = {
        {"/nonexistent/libnothing.so", "libnothing.so"},
        {"", "no library named"},
    };
    for (const Case& c : cases) {
        DynamicLibrary library = DynamicLibrary::open(c.path);
        EXPECT_FALSE(library) << c.path;
        EXPECT_NE(library.error().find(c.expectedText), std::string::npos) << library.error();
        // A lookup without an open library must stay null. With glibc, dlsym takes a null handle
        // as RTLD_DEFAULT and could find a cos elsewhere in the process.
        EXPECT_EQ(library.symbol("cos"), nullptr);
    }
}

TEST(DynamicLibrary, MovingHandsTheHandleOver) {
    DynamicLibrary first = DynamicLibrary::open(kMathLibrary);
    ASSERT_TRUE(first);
    DynamicLibrary second = std::move(first);
    EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): moved-from is closed by contract
    EXPECT_TRUE(second);
    EXPECT_NE(second.symbol("sin"), nullptr);
}

} // namespace
} // namespace tarnel::platform
