/*
 * Runs vmScanMethod over short bytecode arrays and compares the rewritten bytes with hand-written
 * ones. The scan edits the code in place and pairs unlinked operands with the prepared entries in
 * the order in which distinct symbol keys turn up. Failure is read afterwards from the fixup state
 * and from its key lists. The second test checks the start and length arguments on one buffer that
 * holds two methods.
 */
#include "jvm/linker/MethodScan.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Static-method and static-field lists of two resolved entries each:
// methods at slot 1 class 0 offset 0x0120 and slot 2 class 3 offset 0x0340;
// fields at slot 1 class 2 static slot 5 and slot 0 class 1 static slot 9.
FixupState twoEntries() {
    FixupState state;
    // Offsets go into the code low byte first, so 0x0120 appears as 0x20, 0x01 in the expected
    // bytes, behind slot and class.
    state.staticMethods = {SymbolList(2), {{1, 0, 0x0120}, {2, 3, 0x0340}}};
    state.staticFields = {SymbolList(2), {{1, 2, 5}, {0, 1, 9}}};
    return state;
}

// Without a VM the scan binds but leaves the class-initialisation check in.
const VmModule module{};

TEST(MethodScan, FarCallsBindTheirKeysInTheOrderTheScanMeetsThem) {
    struct Case {
        const char* what;
        Bytes code, expected;
        bool failed;
    } cases[] = {
        {"opcode 8 takes slot, class and offset", {8, 255, 255, 7, 0}, {8, 1, 0, 0x20, 0x01}, false},
        {"the second distinct key takes the second entry",
         {8, 255, 255, 7, 0, 8, 255, 255, 9, 0},
         {8, 1, 0, 0x20, 0x01, 8, 2, 3, 0x40, 0x03},
         false},
        {"a key met again keeps its entry",
         {8, 255, 255, 7, 0, 8, 255, 255, 7, 0},
         {8, 1, 0, 0x20, 0x01, 8, 1, 0, 0x20, 0x01},
         false},
        {"opcodes 4, 6 and 13 carry slot and offset",
         {4, 255, 7, 0, 2, 6, 255, 9, 0, 2, 13, 255, 7, 0},
         {4, 1, 0x20, 0x01, 2, 6, 2, 0x40, 0x03, 2, 13, 1, 0x20, 0x01},
         false},
        {"220 becomes 8, which checks class initialisation", {220, 255, 255, 7, 0}, {8, 1, 0, 0x20, 0x01}, false},
        {"a linked slot is left as it is", {8, 4, 1, 7, 0}, {8, 4, 1, 7, 0}, false},
        {"a symbol word of 0xFFFF is left as it is", {8, 255, 255, 0xFF, 0xFF}, {8, 255, 255, 0xFF, 0xFF}, false},
        {"an entry stub inside a method becomes four no-op bytes", {14, 252, 1, 2, 3}, {14, 255, 255, 255, 255}, false},
        {"operands of other opcodes are not taken for calls", {1, 255, 255, 7, 8, 255, 255, 7, 0},
         {1, 255, 255, 7, 8, 1, 0, 0x20, 0x01}, false},
        {"a third distinct key overflows the list",
         {8, 255, 255, 1, 0, 8, 255, 255, 2, 0, 8, 255, 255, 3, 0},
         {8, 1, 0, 0x20, 0x01, 8, 2, 3, 0x40, 0x03, 8, 255, 255, 3, 0},
         true},
        {"an instruction cut by the method's end", {8, 255, 255}, {8, 255, 255}, true},
        {"far static-field accesses bind through their own list",
         {110, 255, 255, 4, 0, 106, 255, 255, 6, 0, 112, 255, 255, 4, 0, 108, 255, 255, 6, 0, 8, 255, 255, 4, 0},
         {110, 1, 2, 5, 0, 106, 0, 1, 9, 0, 112, 1, 2, 5, 0, 108, 0, 1, 9, 0, 8, 1, 0, 0x20, 0x01},
         false},
        {"near static-field accesses are left as they are", {109, 255, 4, 0}, {109, 255, 4, 0}, false},
    };
    for (const Case& c : cases) {
        // A scan takes keys in the state and rewrites the code, so each case gets a fresh copy of
        // both; with a shared state the next case would find entries already taken.
        FixupState state = twoEntries();
        Bytes code = c.code;
        vmScanMethod(&module, code, 0, static_cast<std::uint32_t>(code.size()), &state);
        EXPECT_EQ(code, c.expected) << c.what;
        // Failure can be held by the state or by either key list, so the three are joined.
        EXPECT_EQ(state.failed || state.staticMethods.keys.overflowed() || state.staticFields.keys.overflowed(), c.failed)
            << c.what;
    }
}

TEST(MethodScan, TheScanStopsAtTheMethodsLength) {
    FixupState state = twoEntries();
    Bytes code = {14, 24, 8, 255, 255, 7, 0};  // a second method follows at 2
    vmScanMethod(&module, code, 0, 2, &state);
    EXPECT_EQ(code, (Bytes{14, 24, 8, 255, 255, 7, 0}));
    EXPECT_EQ(state.staticMethods.keys.used(), 0u);
    // The last number is a length, not an end: 5 bytes from 2 reach the end of the 7-byte buffer.
    // The first call took no key, so in the same state symbol 7 still gets the first entry.
    vmScanMethod(&module, code, 2, 5, &state);
    EXPECT_EQ(code, (Bytes{14, 24, 8, 1, 0, 0x20, 0x01}));
}

} // namespace
} // namespace tarnel::jvm
