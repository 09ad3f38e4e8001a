/*
 * Measures bytecode instructions, patches them in place and numbers the symbols that code refers
 * to. A caller steps through code by adding the length that vmDecodeInstruction returns, and the
 * patching functions keep the code's size, so offsets stay valid. SymbolList gives each key an
 * entry number and a target, and vmListsConsistent judges three such lists together.
 */
#include "jvm/linker/CodeScan.h"

#include "platform/ByteReader.h"

#include <algorithm>
#include <array>

namespace tarnel::jvm {

namespace {

// Cannot be mistaken for a fixed length, the longest of which is 8.
constexpr std::uint8_t kVariable = 0xFF;

// Operand bytes after each opcode 0-282; kVariable for the opcodes measured
// by their own length word.
constexpr std::array<std::uint8_t, 283> operandLengths() {
    // Opcodes not set below keep 0 operand bytes. Opcode 0, the breakpoint byte, is one of them,
    // so a walk over code with a breakpoint set would step one byte there, whatever the replaced
    // instruction's length.
    std::array<std::uint8_t, 283> n{};
    auto set = [&n](unsigned first, unsigned last, std::uint8_t length) {
        for (unsigned q = first; q <= last; ++q) n[q] = length;
    };
    set(1, 1, 3), set(2, 2, 5), set(3, 3, 3), set(4, 4, 4), set(5, 5, 3), set(6, 6, 4), set(7, 7, 3), set(8, 8, 4);
    set(9, 11, 3), set(12, 12, 2), set(13, 13, 3), set(15, 15, 3), set(17, 17, 3), set(19, 19, 1), set(21, 21, 1);
    set(22, 22, 2), set(23, 23, 4), set(25, 26, 1), set(28, 29, 1), set(36, 36, 1), set(37, 37, 2), set(38, 38, 4);
    set(39, 39, 8), set(40, 40, 2), set(41, 41, 3), set(42, 42, 4), set(43, 43, 5), set(45, 45, 5), set(46, 46, 6);
    set(47, 47, kVariable), set(48, 48, 6), set(49, 49, 1), set(50, 50, 2), set(51, 51, 1), set(52, 52, 2);
    set(53, 53, 1), set(54, 54, 2), set(71, 71, 1), set(72, 72, 2), set(73, 73, 1), set(74, 74, 2), set(75, 75, 1);
    set(76, 76, 2), set(93, 104, 1), set(105, 105, 3), set(106, 106, 4), set(107, 107, 3), set(108, 108, 4);
    set(109, 109, 3), set(110, 110, 4), set(111, 111, 3), set(112, 112, 4), set(120, 120, 2), set(121, 121, 4);
    set(145, 161, 1), set(162, 162, 2), set(163, 164, kVariable), set(165, 165, 1), set(166, 166, 3);
    set(168, 168, 1), set(169, 169, 2), set(170, 170, 3), set(171, 171, 4), set(184, 184, 1), set(185, 185, 2);
    set(186, 186, 1), set(187, 187, 2), set(189, 190, 2), set(191, 191, 1), set(192, 192, 2), set(193, 193, 1);
    set(194, 194, 2), set(195, 195, 3), set(196, 197, 4), set(198, 198, 2), set(199, 199, 3), set(200, 200, 2);
    set(201, 201, 3), set(214, 214, 2), set(219, 219, 3), set(220, 220, 4), set(222, 222, 1), set(244, 244, 3);
    set(246, 247, 3), set(252, 252, 3), set(254, 255, 3), set(282, 282, kVariable);
    return n;
}
constexpr auto kOperandLengths = operandLengths();

} // namespace

std::optional<Instruction> vmDecodeInstruction(std::span<const std::uint8_t> code, std::uint32_t at) {
    const platform::ByteReader r(code);
    auto q = r.u8At(at);
    if (!q) return std::nullopt;
    Instruction insn{*q, 1, at + 1};
    if (insn.opcode == opcode::kPrefix) {
        const auto next = r.u8At(at + 1);
        // The table ends at 282, so a second byte above 26 is refused.
        if (!next || 256u + *next >= kOperandLengths.size()) return std::nullopt;
        insn = {static_cast<std::uint16_t>(256 + *next), 2, at + 2};
    }
    std::uint32_t operand = kOperandLengths[insn.opcode];
    if (operand == kVariable) {
        const auto n = r.u16At(insn.operand);
        if (!n) return std::nullopt;
        // The totals include the count word itself. With a count of 3, opcode 47 has 6 + 6 = 12
        // operand bytes and a length of 13; opcode 282 has 2 + 6 = 8 and, with its two opcode
        // bytes, a length of 10.
        switch (insn.opcode) {
        case 47: operand = 6 + 2u * *n; break;
        case 163: operand = 4 + 4u * *n; break;
        case 164: operand = 4 + 6u * *n; break;
        default: operand = 2 + 2u * *n; break;  // 282
        }
    }
    insn.length += operand;
    if (!platform::fitsWithin<std::size_t>(at, insn.length, code.size())) return std::nullopt;
    return insn;
}

bool vmSetFieldOperand(std::span<std::uint8_t> code, std::uint32_t site, std::uint32_t wordIndex, bool reset) {
    if (site == 0 || site >= code.size() || wordIndex > 0xFFFF) return false;
    std::uint8_t& q = code[site - 1];
    if (q < opcode::kFirstFieldAccess || q > opcode::kLastFieldAccess) return false;
    // Opcodes come in pairs, the narrow one at an even distance from the first. Rounding down lets
    // a site be patched again whichever form it holds.
    const std::uint8_t narrow = static_cast<std::uint8_t>(q - ((q - opcode::kFirstFieldAccess) & 1));
    if (reset) {
        q = narrow;
        code[site] = 255;
        return true;
    }
    // Index 20 gives the narrow opcode and byte 20; index 300 gives the wide opcode and byte 44.
    q = static_cast<std::uint8_t>(narrow + (wordIndex >= 256 ? 1 : 0));
    code[site] = static_cast<std::uint8_t>(wordIndex & 0xFF);
    return true;
}

bool vmRewriteEntryStub(std::span<std::uint8_t> code, std::uint32_t at) {
    if (!platform::fitsWithin<std::size_t>(at, 4, code.size())) return false;
    if (code[at] != opcode::kEntryStub && code[at] != opcode::kEntryStubWide) return false;
    std::fill_n(code.begin() + at, 4, std::uint8_t(opcode::kEntryNop));
    return true;
}

// The entry number is the key's position, so it stays valid as the list grows. A full list still
// returns keys it holds; a new key sets overflow_, which makes consistent fail later.
std::optional<std::uint32_t> SymbolList::bind(std::uint32_t key) {
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it != keys_.end()) return static_cast<std::uint32_t>(it - keys_.begin());
    if (keys_.size() >= capacity_) {
        overflow_ = true;
        return std::nullopt;
    }
    keys_.push_back(key);
    targets_.emplace_back();
    return static_cast<std::uint32_t>(keys_.size() - 1);
}

void SymbolList::setTarget(std::uint32_t entry, std::uint32_t target) {
    if (entry < targets_.size()) targets_[entry] = target;
}

// Different keys must not share a target: {7, unset, 7} fails, while {7, unset, unset} passes.
bool SymbolList::consistent() const {
    if (overflow_) return false;
    for (std::size_t i = 0; i < targets_.size(); ++i)
        for (std::size_t j = i + 1; j < targets_.size(); ++j)
            if (targets_[i] && targets_[i] == targets_[j]) return false;
    return true;
}

// Targets are compared within each list, so a method and a field may have equal ones.
bool vmListsConsistent(const SymbolList& staticMethods, const SymbolList& staticFields, const SymbolList& classRefs,
                       bool slotTranslationFailed) {
    return !slotTranslationFailed && staticMethods.consistent() && staticFields.consistent() && classRefs.consistent();
}

} // namespace tarnel::jvm
