// The processor the simulator binds itself to. Every simulator bound itself
// to the first allowed processor, so simulators run side by side all shared
// it and each one's threads (its exit too) waited behind the others.
#include "simulator/ProcessorBinding.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace tarnel {
namespace {

cpu_set_t setOf(std::initializer_list<int> processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int processor : processors) {
        CPU_SET(processor, &set);
    }
    return set;
}

struct BindingCase {
    const char* name;
    cpu_set_t allowed;
    int current;
    int expected;
};

TEST(ProcessorBinding, SimulatorsStartedOnDifferentProcessorsStayOnThemInsteadOfAllSharingTheFirst) {
    const BindingCase cases[] = {
        {"the running processor", setOf({0, 1, 2, 3}), 2, 2},
        {"the running processor, the last allowed", setOf({0, 5, 9}), 9, 9},
        {"a running processor not allowed: the lowest allowed", setOf({3, 4}), 1, 3},
        {"the running processor unknown: the lowest allowed", setOf({6, 7}), -1, 6},
        {"beyond the set's range: the lowest allowed", setOf({2}), CPU_SETSIZE + 4, 2},
        {"nothing allowed", setOf({}), 1, -1},
    };
    for (const BindingCase& c : cases) {
        EXPECT_EQ(processorToBindTo(c.allowed, c.current), c.expected) << c.name;
    }
}

} // namespace
} // namespace tarnel
