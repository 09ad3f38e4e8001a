// CodeScan: the pieces of the code pass that walk and rewrite bytecode.
//
// The scan steps over a method's instructions by the operand-length table
// (opcode 216 prefixes the next byte, which then stands for 256 + byte;
// opcodes 47, 163, 164 and 282 carry their own length word). Field-access
// opcodes 95-104 come in narrow/wide pairs; the operand byte holds the word
// index modulo 256 and the wide form is used from word 256 on. Opcodes 252
// and 254 become four bytes 255, which the interpreter runs as a no-op.
//
// Symbol lists bind the distinct keys that the scan meets, in order, to the
// entries of a fixup table: the n-th distinct key takes entry n; a key beyond
// the table's count overflows the list. The scan's end check passes only
// when no slot translation failed, no list overflowed and no two entries of
// a list are bound to one target; a list that was not used to its full
// capacity passes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel::jvm {

namespace opcode {
inline constexpr std::uint16_t kPrefix = 216, kEntryStub = 252, kEntryStubWide = 254, kEntryNop = 255;
inline constexpr std::uint16_t kFirstFieldAccess = 95, kLastFieldAccess = 104;
} // namespace opcode

// The opcode at `at` (a prefixed one as 256 + byte) and the length of the
// whole instruction; nothing when it runs past the code.
struct Instruction {
    std::uint16_t opcode = 0;
    std::uint32_t length = 0;
    std::uint32_t operand = 0;  // offset of the first operand byte
};
std::optional<Instruction> vmDecodeInstruction(std::span<const std::uint8_t> code, std::uint32_t at);

// Rewrites the field-access instruction whose operand byte is at `site`:
// narrow or wide form by the word index, operand the index modulo 256; in
// reset mode the narrow form and 255. False when the opcode before the site
// is not a field access or the index does not fit 16 bits.
bool vmSetFieldOperand(std::span<std::uint8_t> code, std::uint32_t site, std::uint32_t wordIndex, bool reset);

// Turns an entry stub (252 or 254 and its three operand bytes) at `at` into
// four bytes 255; false when there is none.
bool vmRewriteEntryStub(std::span<std::uint8_t> code, std::uint32_t at);

class SymbolList {
public:
    explicit SymbolList(std::uint32_t capacity) : capacity_(capacity) {}

    // The entry index bound to `key`; a new key takes the next entry, and
    // one beyond the capacity overflows the list (nothing).
    std::optional<std::uint32_t> bind(std::uint32_t key);
    // Records what entry i resolved to.
    void setTarget(std::uint32_t entry, std::uint32_t target);

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t used() const { return static_cast<std::uint32_t>(keys_.size()); }
    bool overflowed() const { return overflow_; }
    // No overflow and no two entries in use bound to one target.
    bool consistent() const;

private:
    std::uint32_t capacity_;
    std::vector<std::uint32_t> keys_;
    std::vector<std::optional<std::uint32_t>> targets_;
    bool overflow_ = false;
};

// The end-of-scan check over the three lists.
bool vmListsConsistent(const SymbolList& staticMethods, const SymbolList& staticFields, const SymbolList& classRefs,
                       bool slotTranslationFailed);

} // namespace tarnel::jvm
