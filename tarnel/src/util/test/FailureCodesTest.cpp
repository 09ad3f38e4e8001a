// The failure code table: captions and exit codes by code.
#include "util/FailureCodes.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnel {
namespace {

TEST(FailureCodes, CaptionsAndExitCodesComeFromTheCode) {
    struct Case {
        int code;
        const char* caption;
        int exitCode;
    };
    const Case cases[] = {
        {302, "Device Error", 46},
        {340, "Device Error (DE340)", 84},
        {343, "Memory Corruption (DE343)", 87},
        {346, "Assertion Failure (DE346)", 90},
        {372, "Unsupported API (DE372)", 116},
        {421, "Watchdog Timeout (DE421)", 165},
        // Without a row: "Device Error"; a low byte of 0 ends with 1, never
        // with success.
        {999, "Device Error (DE999)", 231},
        {256, "Device Error (DE256)", 1},
        {0, "Device Error (DE0)", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureCaption(c.code), c.caption) << c.code;
        EXPECT_EQ(failureCode(c.code).exitCode, c.exitCode) << c.code;
        EXPECT_EQ(failureCode(c.code).code, c.code);
    }
}

TEST(FailureCodes, EachCodeHasOneRow) {
    std::set<int> seen;
    for (const FailureCode& row : failure_code::kTable) {
        EXPECT_TRUE(seen.insert(row.code).second) << row.code;
    }
}

} // namespace
} // namespace tarnel
