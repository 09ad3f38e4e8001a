/*
 * These tests pin down the VM's text helpers: number conversions, appends to a caller's buffer,
 * bounded copies, and output through a VM. The plain tests need no VM, while the fixture tests set
 * the VM's tick rate or compare what the fake host collected. Conversions hand back a pointer into
 * shared storage, so a result must be copied or compared before the next conversion runs.
 */
#include "jvm/linker/VmText.h"
#include "jvm/core/test/VmTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarnel::jvm {
namespace {

TEST(VmText, NumberConversions) {
    struct Case {
        // Strings rather than pointers: each result is copied before the next conversion
        // overwrites it.
        std::string text, expected;
    } cases[] = {
        {vmHexText(0x1A, 4), "0x001A"},
        {vmHexText(0, 0), "0x0"},
        {vmHexText(0xDEADBEEF, 8), "0xDEADBEEF"},
        {vmHexText(0xABC, 2), "0xABC"},
        {vmHexText64(0x123456789ABCDEF0ull, 0), "0x123456789ABCDEF0"},
        {vmDecimalText(7, 3), "007"},
        {vmDecimalText(0, 0), "0"},
        {vmDecimalText(0xFFFFFFFF, 0), "4294967295"},
        {vmDecimalText64(18446744073709551615ull, 0), "18446744073709551615"},
        {vmSizeText(999), "999"},
        {vmSizeText(1000), "1K"},
        {vmSizeText(1536), "2K"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(VmText, ConversionsShareOneBufferAndClampTheWidth) {
    const char* first = vmDecimalText(12, 0);
    vmHexText(0xFF, 0);
    // Comparing just the last two characters works wherever in the buffer "0xFF" begins.
    EXPECT_STREQ(first + std::strlen(first) - 2, "FF");  // the next conversion reuses the text
    EXPECT_EQ(std::string(vmDecimalText(5, 1000)).size(), 32u);
}

TEST(VmText, AppendsContinueAtTheTerminatingZero) {
    char line[32];
    char* p = vmAppendText(line, "VM:");
    p = vmAppendChar(p, 'x');
    p = vmAppendTwoChars(p, '=', '1');
    p = vmAppendText(p, "");
    EXPECT_STREQ(line, "VM:x=1");
    EXPECT_EQ(p, line + 6);
}

TEST(VmText, BoundedCopiesStopOneShortOfTheLength) {
    struct Case {
        const char* text;
        std::size_t len;
        const char* written;
        std::size_t copied;
    } cases[] = {{"abcdef", 4, "abc", 3}, {"ab", 4, "ab", 2}, {"abc", 1, "", 0}, {"", 8, "", 0}};
    for (const Case& c : cases) {
        char buffer[8];
        // The filler exposes a missing terminating zero, since stale '#' characters would then
        // follow the text.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(vmCopyTextBounded(buffer, c.text, c.len), c.copied) << c.text;
        EXPECT_STREQ(buffer, c.written) << c.text;
        EXPECT_EQ(vmAppendTextBounded(buffer, c.text, c.len), buffer + c.copied) << c.text;
    }
    char untouched[2] = {'#', '#'};
    // Length 0 leaves no room even for the terminating zero, so nothing is written.
    EXPECT_EQ(vmCopyTextBounded(untouched, "abc", 0), 0u);
    EXPECT_EQ(untouched[0], '#');
}

class VmTextOnVm : public test::VmTest {};

TEST_F(VmTextOnVm, CentisecondsFollowTheTickRate) {
    vm->ticksPerSecond = 1000;
    EXPECT_STREQ(vmCentisecondsText(vm, 1234), "123");
    vm->ticksPerSecond = 32768;
    EXPECT_STREQ(vmCentisecondsText(vm, 65536), "200");
    // Twelve hours of ticks at 1000 a second still give the right figure.
    vm->ticksPerSecond = 1000;
    // 43200000 * 100 is 4320000000, which exceeds 32 bits; a 32-bit product would wrap.
    EXPECT_STREQ(vmCentisecondsText(vm, 43200000u), "4320000");
}

TEST_F(VmTextOnVm, TraceBracketPrintsItsNameOnEntryAndExit) {
    host().output.clear();
    {
        TraceBracket bracket(vm, "LINK");
        vmOutput(vm, "body\n");
    }
    EXPECT_EQ(host().output, "+LINK\nbody\n-LINK\n");
    char buffer[8];
    vmFormat(vm, buffer, sizeof buffer, "%s=%d", "value", 12345);
    // Eight bytes hold seven characters and the zero, so 12345 is cut after its first digit.
    EXPECT_STREQ(buffer, "value=1");
}

} // namespace
} // namespace tarnel::jvm
