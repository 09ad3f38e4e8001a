// OpcodeScripts: what the verifier does for each opcode, as data.
//
// Every opcode of the instruction set (0-255 and the escaped 256-282) has a
// script: a short string of micro-operations (0-112) that the method walk
// runs for an instruction of that opcode. Nine micro-operations take operand
// bytes from the script itself (1, 9, 66, 67, 75, 98, 111, 112 one byte; 53
// two). A script ends with 55 (next instruction), with one of 88-91 (which
// continue with another opcode's script) or with 20 (invalid opcode).
//
// The scripts are written once, as rows of text in OpcodeScripts.cpp, and
// turned into byte strings on first use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::jvm {

inline constexpr unsigned kScriptOpcodeCount = 283;
inline constexpr unsigned kMicroOpCount = 113;

namespace mop {
inline constexpr std::uint8_t kInvalid = 20;
inline constexpr std::uint8_t kTypeRegister = 53;
inline constexpr std::uint8_t kEnd = 55;
inline constexpr std::uint8_t kTypedPrefix = 88;
inline constexpr std::uint8_t kEscape = 89;
inline constexpr std::uint8_t kAsOpcode7 = 90;
inline constexpr std::uint8_t kAsOpcode8 = 91;
} // namespace mop

// The number of operand bytes micro-operation `op` takes from the script.
constexpr unsigned microOpScriptOperands(std::uint8_t op) {
    switch (op) {
    case 1: case 9: case 66: case 67: case 75: case 98: case 111: case 112: return 1;
    case 53: return 2;
    default: return 0;
    }
}

// The script of every opcode, indexed by opcode.
const std::array<std::vector<std::uint8_t>, kScriptOpcodeCount>& vmVerifierScriptTable();

inline std::span<const std::uint8_t> vmVerifierScript(unsigned opcode) {
    return vmVerifierScriptTable().at(opcode);
}

} // namespace tarnel::jvm
