/*
 * Checks that building an exception writes its text to the log, that what() and getMessage()
 * agree, and how a structured exception record is put into words. The recording fixture supplies
 * the log, so a test builds exceptions and then reads which entries arrived. The fault texts come
 * from one table, run through both the string form and the buffer form of
 * describeStructuredException.
 */
#include "util/Exception.h"

#include "RecordingServices.h"
#include "util/TextHelpers.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using ExceptionLogging = testing::RecordingServicesFixture;

TEST_F(ExceptionLogging, TextIsLoggedOnceWhenBuilt) {
    Exception original("abc");
    Exception copy(original);
    // Neither the copy above nor this exception without text adds an entry, so three constructions
    // leave one entry in the log.
    Exception empty;
    ASSERT_EQ(log.count("abc"), 1u);
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, 0);
    EXPECT_EQ(log.entries()[0].file, "src/util/Exception");
    EXPECT_STREQ(copy.what(), "abc");
    EXPECT_EQ(std::string(empty.what()), "");
}

TEST_F(ExceptionLogging, WhatEqualsMessageAcrossTheFamily) {
    BadNumberException bad("12q");
    EXPECT_EQ(bad.getMessage(), "The string \"12q\" could not be parsed as a number.");
    EXPECT_STREQ(bad.what(), bad.getMessage().c_str());
    SystemException fault(StructuredExceptionRecord{fault_code::kIntegerDivideByZero, {0, 0}});
    EXPECT_STREQ(fault.what(), "Division by zero");
    EXPECT_EQ(log.count("Division by zero"), 1u);
}

TEST_F(ExceptionLogging, ClassNotFoundNamesTheClass) {
    ClassNotFoundException missing("FooApi");
    EXPECT_EQ(missing.getMessage(), "Allocator had no class named FooApi registered");
    EXPECT_EQ(log.count(missing.getMessage()), 1u);
}

// An exception may be copied on its way to a handler; a flag lost in the copy would make a failure
// already reported look new.
TEST_F(ExceptionLogging, ReportedFlagIsCopied) {
    Exception original("x");
    original.setReported();
    Exception copy(original);
    EXPECT_TRUE(copy.isReported());
    EXPECT_FALSE(Exception("y").isReported());
}

// One fault and its text. In an access violation, write 1 gives "writing to" and 0 gives "reading
// from", followed by the address.
struct FaultCase {
    std::uint32_t code;
    std::uint64_t write;
    std::uint64_t address;
    const char* text;
};

class DescribeStructuredException : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DescribeStructuredException, Table) {
    const FaultCase& c = GetParam();
    StructuredExceptionRecord record{c.code, {c.write, c.address}};
    EXPECT_EQ(describeStructuredException(record), c.text);
    // Ten bytes leave room for nine characters, so "Breakpoint hit" must come back as "Breakpoin"
    // with length 9, not as the length of the whole text.
    char small[10];
    std::size_t length = describeStructuredException(record, small, sizeof small);
    EXPECT_EQ(std::string(small, length), std::string(c.text).substr(0, sizeof small - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeStructuredException,
    ::testing::Values(FaultCase{0xC0000005, 1, 0x1234, "Access violation writing to 0x00001234"},
                      FaultCase{0xC0000005, 0, 0, "Access violation reading from 0x00000000"},
                      FaultCase{0xC0000005, 0, 0xFFFFFFFF, "Access violation reading from 0xFFFFFFFF"},
                      // A 64-bit address is written whole.
                      FaultCase{0xC0000005, 1, 0x7FFF12345678, "Access violation writing to 0x00007FFF12345678"},
                      FaultCase{0x80000002, 0, 0, "Data type misalignment"},
                      FaultCase{0x80000003, 0, 0, "Breakpoint hit"},
                      FaultCase{0xC000008E, 0, 0, "Division by zero"},
                      FaultCase{0xC0000094, 0, 0, "Division by zero"},
                      FaultCase{0xC0000095, 0, 0, "Integer overflow"},
                      FaultCase{0xC0000096, 0, 0, "Privalleged instruction"},
                      FaultCase{0xC00000FD, 0, 0, "Stack overflow"},
                      FaultCase{0xC000001D, 0, 0, "Illegal instruction"},
                      FaultCase{0x12345678, 0, 0, "Unknown Windows error"}));

} // namespace
} // namespace tarnel
