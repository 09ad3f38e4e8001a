// The verifier's scripts held against the instruction set's own table: every
// opcode has a script, the scripts are well formed, and the operand bytes a
// script reads from the instruction are the opcode's operand layout.
#include "jvm/linker/OpcodeScripts.h"

#include "jvm/core/Opcodes.h"

#include <gtest/gtest.h>

namespace tarnel::jvm {
namespace {

constexpr unsigned kVariable = kVariableLength;

// Instruction operand bytes that one micro-operation reads (script operand
// `arg` for 66 and 67), kVariable for the switch and array-constant forms.
unsigned instructionBytes(std::uint8_t op, std::uint8_t arg) {
    switch (op) {
    case 58: case 63: case 64: case 68: case 69: case 70: case 71: case 73: case 77: case 78: case 81: case 86:
        return 1;
    case 57: case 59: case 60: case 61: case 62: case 72: case 74: case 83: case 84:
        return 2;
    case 87: return 3;
    case 85: return 4;
    case 82: return 5;
    case 66: case 67: return arg;
    case 92: case 94: case 95: case 96: return kVariable;
    default: return 0;
    }
}

// The operand bytes of `opcode` as its script reads them; 88 and 89 read the
// next opcode byte, which the instruction set counts as an opcode of its own.
unsigned scriptOperandBytes(unsigned opcode) {
    const auto script = vmVerifierScript(opcode);
    if (script[0] == mop::kAsOpcode7) return scriptOperandBytes(7);
    if (script[0] == mop::kAsOpcode8) return scriptOperandBytes(8);
    unsigned total = 0;
    for (std::size_t i = 0; i < script.size(); i += 1 + microOpScriptOperands(script[i])) {
        const std::uint8_t arg = i + 1 < script.size() ? script[i + 1] : 0;
        const unsigned n = instructionBytes(script[i], arg);
        if (n == kVariable) return kVariable;
        total += n;
    }
    return total;
}

TEST(OpcodeScriptsTest, EveryOpcodeHasAWellFormedScript) {
    for (unsigned opcode = 0; opcode < kOpcodeCount; ++opcode) {
        SCOPED_TRACE(opcode);
        const auto script = vmVerifierScript(opcode);
        ASSERT_FALSE(script.empty());
        std::size_t i = 0;
        std::uint8_t last = 0;
        for (; i < script.size(); i += 1 + microOpScriptOperands(script[i])) {
            last = script[i];
            EXPECT_LT(last, kMicroOpCount);
        }
        EXPECT_EQ(i, script.size()) << "script operands run past the end";
        const bool ends = last == mop::kEnd || last == mop::kInvalid ||
                          (last >= mop::kTypedPrefix && last <= mop::kAsOpcode8);
        EXPECT_TRUE(ends) << "script ends with " << int(last);
    }
}

TEST(OpcodeScriptsTest, OperandWidthsAgreeWithTheInstructionSet) {
    for (unsigned opcode = 0; opcode < kOpcodeCount; ++opcode) {
        if (vmVerifierScript(opcode)[0] == mop::kInvalid) continue; // refused before any operand
        SCOPED_TRACE(std::string(kOpcodes[opcode].mnemonic));
        EXPECT_EQ(scriptOperandBytes(opcode), kOperandLengths[opcode]) << "opcode " << opcode;
    }
}

} // namespace
} // namespace tarnel::jvm
