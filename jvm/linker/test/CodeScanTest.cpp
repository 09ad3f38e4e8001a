/*
 * Checks the routines that walk and patch bytecode, on short byte arrays with no VM instance.
 * Decoding gives an instruction's opcode and full length, by which a scan steps to the next one;
 * the patching calls change operands and entry stubs in place without altering that length. Symbol
 * lists collect the distinct keys a scan meets, and a final check over three of them decides
 * whether the scan's result can be used.
 */
#include "jvm/linker/CodeScan.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodeScan, InstructionLengths) {
    struct Case {
        const char* what;
        Bytes code;
        std::optional<std::uint16_t> opcode;
        std::uint32_t length;
    } cases[] = {
        {"no operand", {14}, 14, 1},
        {"three operand bytes", {8, 1, 2, 3, 4}, 8, 5},
        {"field access", {96, 44}, 96, 2},
        {"prefixed 26 is 282 with its length word", {216, 26, 2, 0, 1, 1, 2, 2}, 282, 8},
        {"47 measures 6 + 2n", {47, 1, 0, 0, 0, 0, 0, 9, 9}, 47, 9},
        {"163 measures 4 + 4n", {163, 1, 0, 0, 0, 5, 5, 5, 5}, 163, 9},
        {"164 measures 4 + 6n", {164, 0, 0, 0, 0}, 164, 5},
        {"entry stub", {252, 1, 2, 3}, 252, 4},
        {"an operand cut by the end", {8, 1, 2}, std::nullopt, 0},
        {"a length word past the end", {47, 200, 0}, std::nullopt, 0},
        {"a prefix at the end", {216}, std::nullopt, 0},
        {"a prefix beyond the table", {216, 100}, std::nullopt, 0},
    };
    // Lengths include the opcode byte. For 47 the count n is the word after it: n = 1 gives 1 + 6
    // + 2 = 9, and 163 with n = 1 gives 1 + 4 + 4 = 9. After prefix 216 the next byte counts from
    // 256, so 26 becomes 282. An instruction that does not fit in the array gives no result.
    for (const Case& c : cases) {
        const auto insn = vmDecodeInstruction(c.code, 0);
        ASSERT_EQ(insn.has_value(), c.opcode.has_value()) << c.what;
        if (!insn) continue;
        EXPECT_EQ(insn->opcode, *c.opcode) << c.what;
        EXPECT_EQ(insn->length, c.length) << c.what;
    }
}

TEST(CodeScan, FieldOperandsNarrowAndWide) {
    struct Case {
        std::uint8_t opcode;
        std::uint32_t word;
        bool reset;
        Bytes expected;
    } cases[] = {
        {95, 3, false, {95, 3}},   {95, 300, false, {96, 44}}, {96, 255, false, {95, 255}},
        {103, 256, false, {104, 0}}, {98, 300, true, {97, 255}}, {101, 0, true, {101, 255}},
    };
    // Words from 256 take the wide opcode and keep the low part: 300 - 256 = 44. A wide opcode
    // goes back to the narrow one when the word fits, as 96 with 255 does. A reset ignores the
    // word and leaves the narrow opcode with 255.
    for (const Case& c : cases) {
        Bytes code = {c.opcode, 0};
        ASSERT_TRUE(vmSetFieldOperand(code, 1, c.word, c.reset));
        EXPECT_EQ(code, c.expected) << int(c.opcode) << " " << c.word;
    }
    Bytes other = {94, 0};
    // 94 is not a field opcode, and position 2 lies past the end of the two bytes.
    EXPECT_FALSE(vmSetFieldOperand(other, 1, 3, false));
    EXPECT_FALSE(vmSetFieldOperand(other, 2, 3, false));
    Bytes field = {95, 0};
    EXPECT_FALSE(vmSetFieldOperand(field, 1, 0x10000, false));
}

TEST(CodeScan, EntryStubsBecomeFourNoOps) {
    Bytes code = {252, 1, 2, 3, 254, 4, 5, 6, 14};
    EXPECT_TRUE(vmRewriteEntryStub(code, 0));
    EXPECT_TRUE(vmRewriteEntryStub(code, 4));
    // 14 starts no stub, so it is refused and stays as it was.
    EXPECT_FALSE(vmRewriteEntryStub(code, 8));
    EXPECT_EQ(code, (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 14}));
    Bytes cut = {252, 1};
    EXPECT_FALSE(vmRewriteEntryStub(cut, 0));
}

TEST(CodeScan, SymbolListsBindDistinctKeysInOrder) {
    SymbolList list(2);
    EXPECT_EQ(list.bind(0x10), 0u);
    EXPECT_EQ(list.bind(0x20), 1u);
    EXPECT_EQ(list.bind(0x10), 0u);
    EXPECT_FALSE(list.overflowed());
    // Repeating 0x10 took no room, so only this third distinct key exceeds the capacity of 2.
    EXPECT_EQ(list.bind(0x30), std::nullopt);
    EXPECT_TRUE(list.overflowed());
}

TEST(CodeScan, EndOfScanCheck) {
    auto list = [](std::uint32_t capacity, std::vector<std::uint32_t> targets, bool overflow = false) {
        SymbolList l(capacity);
        // Keys 100 + i are distinct, so each target gets its own entry. A case must not give more
        // targets than the capacity, or bind returns nothing to dereference.
        for (std::uint32_t i = 0; i < targets.size(); ++i) l.setTarget(*l.bind(100 + i), targets[i]);
        // The extra key overflows only a list that is already full, as in the case with capacity 1
        // and one target.
        if (overflow) l.bind(999);
        return l;
    };
    struct Case {
        const char* what;
        SymbolList methods, fields, classes;
        bool slotFailed;
        bool passes;
    } cases[] = {
        {"every list used to capacity", list(2, {1, 2}), list(1, {7}), list(0, {}), false, true},
        {"a list not used to its capacity", list(3, {1}), list(0, {}), list(0, {}), false, true},
        {"a failed slot translation", list(1, {1}), list(0, {}), list(0, {}), true, false},
        {"an overflowed list", list(1, {1}, true), list(0, {}), list(0, {}), false, false},
        {"two entries bound to one target", list(2, {5}), list(2, {3, 3}), list(0, {}), false, false},
    };
    // Unused capacity is accepted, but two keys leading to one target are not: the field list {3,
    // 3} fails although nothing overflowed.
    for (const Case& c : cases)
        EXPECT_EQ(vmListsConsistent(c.methods, c.fields, c.classes, c.slotFailed), c.passes) << c.what;
}

} // namespace
} // namespace tarnel::jvm
