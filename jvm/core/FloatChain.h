// FloatChain: the interpreter's floating-point instructions, run a stretch
// at a time.
//
// Translated code computes with floats and doubles in stretches: typed loads
// of locals and constants (each behind the typed prefix `nop2`), escape
// opcodes X0-X25 (the prefix `escape` and the X byte), and a typed store of
// the result. The threaded handlers hand such a stretch to vmRunFloatChain
// at its first escape opcode, which runs it in threaded handlers of its own,
// with the integer instructions of the loop around it: each takes a typed prefix
// or an escape prefix in front of the next instruction together with that
// instruction, so an operation costs one dispatch instead of two. It stops
// in front of the first instruction it does not take (anything that can
// fail, call or allocate), which the caller then dispatches itself.
// While it runs no foreign code runs, so the host's arithmetic state is read
// once at its start (SoftFloat.h), not at every operation. Every result is
// the software floating point's, bit for bit.
//
// Where the interpreter loop must see every instruction (a debugger, the
// profiler) it runs each escape opcode alone at its own label instead.
#pragma once

#include "jvm/core/Opcodes.h"

#include <cstdint>

namespace tarnel::jvm {

// The interpreter's working values, handed over and taken back whole.
struct FloatRegs {
    const std::uint8_t* pc;   // the next instruction's first byte
    std::uint32_t* sp;        // first free stack word
    std::uint32_t* locals;    // local 0 of the top frame
    std::int32_t budget;      // division, remainder and taken branches take one unit each
};

enum class FloatEnd : std::uint8_t {
    kNext,         // pc is the first instruction not taken: the caller runs it
    kBudgetUsed,   // a division, remainder or taken branch took the last unit; pc is the next instruction
    kOtherEscape,  // pc is an escape prefix whose opcode is not floating point (X26 and up)
};

// Runs from pc (an escape prefix, or any instruction of a stretch) until the
// first instruction it does not take.
FloatEnd vmRunFloatChain(FloatRegs& regs);

// The instructions that vmRunFloatChain takes as they stand: the typed
// prefix, the word and long loads and stores of locals, and the word and
// long constants (behind the typed prefix or not); besides them it takes the
// escape prefix with a floating-point opcode behind it.
#define TARNEL_FLOAT_CHAIN_MOVES(X)                                                                              \
    X(nop2) X(push_int) X(push_long) X(load_word) X(load_long) X(load_word_0) X(load_word_1) X(load_word_2)       \
    X(load_word_3) X(load_word_4) X(load_word_5) X(load_word_6) X(load_word_7) X(store_word) X(store_long)        \
    X(store_word_0) X(store_word_1) X(store_word_2) X(store_word_3) X(store_word_4) X(store_word_5)              \
    X(store_word_6) X(store_word_7)
// The integer instructions of the loops around floating-point code, which a
// stretch takes on its way (none can fail): small constants, copies and
// pops of stack words, the counter's increment and arithmetic, and the branches, each taken branch costing a
// budget unit as in the threaded handlers (a stretch ends on the branch's
// target when the budget is used up). With them a loop that computes in
// floating point runs in one stretch.
#define TARNEL_FLOAT_CHAIN_INTEGERS(X)                                                                           \
    X(push_zero) X(push_one) X(push_byte) X(push_short) X(dup) X(dup2) X(pop) X(pop2) X(int_inc) X(int_add)       \
    X(int_sub) X(int_mul)                                                                                       \
    X(if_int_eq) X(if_int_ne) X(if_int_gt) X(if_int_ge) X(if_int_lt) X(if_int_le) X(if_zero) X(if_nonzero)       \
    X(if_gt_zero) X(if_ge_zero) X(if_lt_zero) X(if_le_zero) X(goto_) X(goto_wide)

} // namespace tarnel::jvm
