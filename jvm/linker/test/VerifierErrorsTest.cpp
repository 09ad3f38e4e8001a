// The verifier's table of error numbers against its fault rows: every
// number is reached by some row's module, or the table says why no module
// can reach it.
#include "jvm/linker/VerifierErrors.h"

#include "jvm/linker/test/VerifierFixture.h"

#include <gtest/gtest.h>

namespace tarnel::jvm {
namespace {

using namespace tarnel::jvm::test;

TEST(VerifierErrorsTest, EveryNumberIsReachedByARowOrSaysWhyNoModuleReachesIt) {
    for (const VerifierError& e : kVerifierErrors) {
        const bool reached = rowNumbers().count(e.number) != 0;
        if (e.unreachable.empty()) {
            EXPECT_TRUE(reached) << e.number << " " << e.name << ": no fault row reaches it";
        } else {
            EXPECT_FALSE(reached) << e.number << " " << e.name << " is reached, though listed as unreachable";
        }
    }
}

TEST(VerifierErrorsTest, EveryNumberARowExpectsIsDeclared) {
    for (const int number : rowNumbers()) EXPECT_NE(vmVerifierError(number), nullptr) << number;
}

} // namespace
} // namespace tarnel::jvm
