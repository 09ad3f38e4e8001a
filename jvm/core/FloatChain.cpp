#include "jvm/core/FloatChain.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/SoftFloat.h"

#include <bit>
#include <cstring>

namespace tarnel::jvm {

namespace {

// A long or double in two stack or local words, the low word first, moved as
// one 64-bit value on this little-endian host.
inline std::uint64_t getLong(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void putLong(void* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
// The same two words moved as a double, straight between memory and the
// host's floating-point registers.
inline double getDouble(const void* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void putDouble(void* p, double v) { std::memcpy(p, &v, 8); }
inline std::int32_t asInt(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline std::int32_t s8(const std::uint8_t* p) { return static_cast<std::int8_t>(*p); }
inline std::int32_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(rdU16(p)); }
inline std::int64_t asLong(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// The escape opcodes X0-X25 as one table: mnemonic, whether the instruction
// takes a budget unit (division and remainder), and whether its result is a
// double.
#define TARNEL_FLOAT_OPCODES(X)                                                                                \
    X(float_add, false, false) X(double_add, false, true) X(float_sub, false, false)                          \
    X(double_sub, false, true) X(float_mul, false, false) X(double_mul, false, true)                          \
    X(float_div, true, false) X(double_div, true, true) X(float_rem, true, false) X(double_rem, true, true)   \
    X(float_neg, false, false) X(double_neg, false, true) X(int_to_float, false, false)                       \
    X(int_to_double, false, true) X(long_to_float, false, false) X(long_to_double, false, true)               \
    X(float_to_int, false, false) X(float_to_long, false, false) X(float_to_double, false, true)              \
    X(double_to_int, false, false) X(double_to_long, false, false) X(double_to_float, false, false)           \
    X(float_cmp_l, false, false) X(float_cmp_g, false, false) X(double_cmp_l, false, false)                   \
    X(double_cmp_g, false, false)

// An operation with the host's fast path (the host's state known to match)
// or the software path alone.
#define OP(name, ...) (kHost ? softfloat::known::name(__VA_ARGS__) : softfloat::name(__VA_ARGS__))
// The same for a double operation on values held as the host's doubles.
#define VALUE_OP(name, a, b)                                                                                    \
    (kHost ? softfloat::known::name(double{a}, double{b})                                                       \
           : std::bit_cast<double>(softfloat::name(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b))))

// Each escape opcode on the operand stack: the operands popped as bit
// patterns, the result pushed in their place.
template <bool kHost> struct Step {
    using Sp = std::uint32_t*&;
#define FLOATS(result)                                                            \
    do {                                                                          \
        const std::uint32_t a = sp[-2], b = sp[-1];                               \
        sp[-2] = (result);                                                        \
        sp -= 1;                                                                  \
    } while (0)
#define DOUBLES(result)                                                           \
    do {                                                                          \
        const std::uint64_t a = getLong(sp - 4), b = getLong(sp - 2);             \
        putLong(sp - 4, (result));                                                \
        sp -= 2;                                                                  \
    } while (0)
    [[gnu::always_inline]] static void float_add(Sp sp) { FLOATS(OP(floatAdd, a, b)); }
    [[gnu::always_inline]] static void float_sub(Sp sp) { FLOATS(OP(floatSub, a, b)); }
    [[gnu::always_inline]] static void float_mul(Sp sp) { FLOATS(OP(floatMul, a, b)); }
    [[gnu::always_inline]] static void float_div(Sp sp) { FLOATS(OP(floatDiv, a, b)); }
    [[gnu::always_inline]] static void float_rem(Sp sp) { FLOATS(vmFloatRem(a, b)); }
    [[gnu::always_inline]] static void double_add(Sp sp) { DOUBLES(OP(doubleAdd, a, b)); }
    [[gnu::always_inline]] static void double_sub(Sp sp) { DOUBLES(OP(doubleSub, a, b)); }
    [[gnu::always_inline]] static void double_mul(Sp sp) { DOUBLES(OP(doubleMul, a, b)); }
    [[gnu::always_inline]] static void double_div(Sp sp) { DOUBLES(OP(doubleDiv, a, b)); }
    [[gnu::always_inline]] static void double_rem(Sp sp) {
        DOUBLES(vmDoubleRem(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)));
    }
#undef DOUBLES
#undef FLOATS
    [[gnu::always_inline]] static void float_neg(Sp sp) { sp[-1] = vmFloatNeg(sp[-1]); }
    [[gnu::always_inline]] static void double_neg(Sp sp) { sp[-1] ^= 0x80000000u; }
    [[gnu::always_inline]] static void int_to_float(Sp sp) { sp[-1] = OP(intToFloat, asInt(sp[-1])); }
    [[gnu::always_inline]] static void int_to_double(Sp sp) {
        putLong(sp - 1, OP(intToDouble, asInt(sp[-1])));
        sp += 1;
    }
    [[gnu::always_inline]] static void long_to_float(Sp sp) {
        sp[-2] = OP(longToFloat, asLong(getLong(sp - 2)));
        sp -= 1;
    }
    [[gnu::always_inline]] static void long_to_double(Sp sp) { putLong(sp - 2, OP(longToDouble, asLong(getLong(sp - 2)))); }
    [[gnu::always_inline]] static void float_to_int(Sp sp) { sp[-1] = static_cast<std::uint32_t>(OP(floatToInt, sp[-1])); }
    [[gnu::always_inline]] static void float_to_long(Sp sp) {
        putLong(sp - 1, static_cast<std::uint64_t>(OP(floatToLong, sp[-1])));
        sp += 1;
    }
    [[gnu::always_inline]] static void float_to_double(Sp sp) {
        putLong(sp - 1, OP(floatToDouble, sp[-1]));
        sp += 1;
    }
    [[gnu::always_inline]] static void double_to_int(Sp sp) {
        sp[-2] = static_cast<std::uint32_t>(OP(doubleToInt, getLong(sp - 2)));
        sp -= 1;
    }
    [[gnu::always_inline]] static void double_to_long(Sp sp) {
        putLong(sp - 2, static_cast<std::uint64_t>(OP(doubleToLong, getLong(sp - 2))));
    }
    [[gnu::always_inline]] static void double_to_float(Sp sp) {
        sp[-2] = OP(doubleToFloat, getLong(sp - 2));
        sp -= 1;
    }
    [[gnu::always_inline]] static void float_cmp_l(Sp sp) { floatCompare(sp, kCompareUnorderedLow); }
    [[gnu::always_inline]] static void float_cmp_g(Sp sp) { floatCompare(sp, kCompareUnorderedHigh); }
    [[gnu::always_inline]] static void double_cmp_l(Sp sp) { doubleCompare(sp, kCompareUnorderedLow); }
    [[gnu::always_inline]] static void double_cmp_g(Sp sp) { doubleCompare(sp, kCompareUnorderedHigh); }
    [[gnu::always_inline]] static void floatCompare(Sp sp, std::int32_t unordered) {
        sp[-2] = static_cast<std::uint32_t>(OP(floatCompare, sp[-2], sp[-1], unordered));
        sp -= 1;
    }
    [[gnu::always_inline]] static void doubleCompare(Sp sp, std::int32_t unordered) {
        sp[-4] = static_cast<std::uint32_t>(OP(doubleCompare, getLong(sp - 4), getLong(sp - 2), unordered));
        sp -= 3;
    }
};

// The stretch's threaded handlers, in two states. Plain: every value lies
// in the operand stack's memory. Cached: besides, the top two words (a
// double, or any 64-bit value) are held in a register, `top`, and sp lies
// below them; the handlers of double arithmetic then take their second
// operand from there and leave their result there, so that a run of double
// operations does not go through memory from one to the next. An
// instruction that the cached state does not take stores the top first
// ("spill") and runs as in the plain state. The working values are locals
// here, kept in registers, and go back into regs when the stretch ends.
template <bool kHost> [[gnu::hot]] FloatEnd chain(FloatRegs& regs) {
    // Per opcode the handler of an instruction taken as it stands, and per
    // escape opcode (256 + the byte behind the prefix, every byte having an
    // entry) its operation; everything else ends the stretch.
#define TARNEL_CHAIN_MOVE(name) table.plain[op::name] = &&move_##name;
#define TARNEL_CHAIN_INTEGER(name) table.plain[op::name] = &&int_##name;
#define TARNEL_CHAIN_OPERATION(name, division, isDouble) table.plain[op::name] = &&x_##name;
#define TARNEL_CHAIN_CACHED(name) table.cached[op::name] = &&cached_##name;
    struct Tables {
        const void* plain[2 * kOpcodeCount];
        const void* cached[2 * kOpcodeCount];
    };
    static_assert(kEscapeBase + 255 < 2 * kOpcodeCount);
    static const Tables kTables = ({
        Tables table;
        for (unsigned code = 0; code < 2 * kOpcodeCount; ++code) {
            table.plain[code] = code < kEscapeBase ? &&end_next : &&end_other_escape;
            table.cached[code] = &&spill;
        }
        TARNEL_FLOAT_CHAIN_MOVES(TARNEL_CHAIN_MOVE)
        TARNEL_CHAIN_MOVE(escape)
        TARNEL_FLOAT_CHAIN_INTEGERS(TARNEL_CHAIN_INTEGER)
        TARNEL_FLOAT_OPCODES(TARNEL_CHAIN_OPERATION)
        TARNEL_CHAIN_CACHED(load_long) TARNEL_CHAIN_CACHED(push_long) TARNEL_CHAIN_CACHED(store_long)
        TARNEL_CHAIN_CACHED(dup2) TARNEL_CHAIN_CACHED(pop2)
        TARNEL_CHAIN_CACHED(double_add) TARNEL_CHAIN_CACHED(double_sub) TARNEL_CHAIN_CACHED(double_mul)
        TARNEL_CHAIN_CACHED(double_div) TARNEL_CHAIN_CACHED(double_neg)
        table;
    });
#undef TARNEL_CHAIN_CACHED
#undef TARNEL_CHAIN_OPERATION
#undef TARNEL_CHAIN_INTEGER
#undef TARNEL_CHAIN_MOVE

    const std::uint8_t* pc = regs.pc;
    std::uint32_t* sp = regs.sp;
    std::uint32_t* const locals = regs.locals;
    std::int32_t budget = regs.budget;
    unsigned opcode;
    double top = 0;  // the cached state's top two words

// Next instruction: a typed prefix is passed over and an escape prefix taken
// with the opcode behind it, in the same dispatch; in the plain or the
// cached state. (Translated code has a typed prefix only in front of loads,
// stores and constants; an escape prefix behind one takes a dispatch of its
// own.)
#define DISPATCH(state)                                                           \
    do {                                                                          \
        opcode = *pc++;                                                           \
        if (opcode == op::nop2)                                                   \
            opcode = *pc++;                                                       \
        else if (opcode == op::escape)                                            \
            opcode = kEscapeBase + *pc++;                                         \
        goto* kTables.state[opcode];                                              \
    } while (0)
#define NEXT() DISPATCH(plain)
#define NEXT_CACHED() DISPATCH(cached)
#define LEAVE(how)                                                                \
    do {                                                                          \
        regs.pc = pc;                                                             \
        regs.sp = sp;                                                             \
        regs.budget = budget;                                                     \
        return (how);                                                             \
    } while (0)
// The bit pattern of the cached top, and a pattern made the cached top.
#define TOP_BITS() std::bit_cast<std::uint64_t>(top)
#define SET_TOP(bits) (top = std::bit_cast<double>(static_cast<std::uint64_t>(bits)))

    NEXT();

move_nop2: NEXT();
move_escape: opcode = kEscapeBase + *pc++; goto* kTables.plain[opcode];
move_push_int: *sp++ = rdU32(pc); pc += 4; NEXT();
move_push_long: top = getDouble(pc); pc += 8; NEXT_CACHED();
move_load_word: *sp++ = locals[*pc++]; NEXT();
move_load_long: top = getDouble(locals + *pc); pc += 1; NEXT_CACHED();
move_load_word_0: *sp++ = locals[0]; NEXT();
move_load_word_1: *sp++ = locals[1]; NEXT();
move_load_word_2: *sp++ = locals[2]; NEXT();
move_load_word_3: *sp++ = locals[3]; NEXT();
move_load_word_4: *sp++ = locals[4]; NEXT();
move_load_word_5: *sp++ = locals[5]; NEXT();
move_load_word_6: *sp++ = locals[6]; NEXT();
move_load_word_7: *sp++ = locals[7]; NEXT();
move_store_word: locals[*pc++] = *--sp; NEXT();
move_store_long: sp -= 2; putLong(locals + *pc, getLong(sp)); pc += 1; NEXT();
move_store_word_0: locals[0] = *--sp; NEXT();
move_store_word_1: locals[1] = *--sp; NEXT();
move_store_word_2: locals[2] = *--sp; NEXT();
move_store_word_3: locals[3] = *--sp; NEXT();
move_store_word_4: locals[4] = *--sp; NEXT();
move_store_word_5: locals[5] = *--sp; NEXT();
move_store_word_6: locals[6] = *--sp; NEXT();
move_store_word_7: locals[7] = *--sp; NEXT();

int_push_zero: *sp++ = 0; NEXT();
int_push_one: *sp++ = 1; NEXT();
int_push_byte: *sp++ = static_cast<std::uint32_t>(s8(pc)); pc += 1; NEXT();
int_push_short: *sp++ = static_cast<std::uint32_t>(s16(pc)); pc += 2; NEXT();
int_dup: sp[0] = sp[-1]; sp += 1; NEXT();
int_dup2: putLong(sp, getLong(sp - 2)); sp += 2; NEXT();
int_pop: sp -= 1; NEXT();
int_pop2: sp -= 2; NEXT();
int_int_inc: locals[pc[0]] += static_cast<std::uint32_t>(s8(pc + 1)); pc += 2; NEXT();
int_int_add: sp[-2] += sp[-1]; sp -= 1; NEXT();
int_int_sub: sp[-2] -= sp[-1]; sp -= 1; NEXT();
int_int_mul: sp[-2] *= sp[-1]; sp -= 1; NEXT();
// A taken branch costs a budget unit; the stretch ends on the target when it is used up.
#define BRANCH(pop, cond, width)                                                  \
    do {                                                                          \
        sp -= (pop);                                                              \
        if (cond) {                                                               \
            pc += (width) == 1 ? s8(pc) : s16(pc);                                \
            if (--budget <= 0) LEAVE(FloatEnd::kBudgetUsed);                      \
        } else {                                                                  \
            pc += (width);                                                        \
        }                                                                         \
        NEXT();                                                                   \
    } while (0)
int_if_int_eq: BRANCH(2, sp[0] == sp[1], 1);
int_if_int_ne: BRANCH(2, sp[0] != sp[1], 1);
int_if_int_gt: BRANCH(2, asInt(sp[0]) > asInt(sp[1]), 1);
int_if_int_ge: BRANCH(2, asInt(sp[0]) >= asInt(sp[1]), 1);
int_if_int_lt: BRANCH(2, asInt(sp[0]) < asInt(sp[1]), 1);
int_if_int_le: BRANCH(2, asInt(sp[0]) <= asInt(sp[1]), 1);
int_if_zero: BRANCH(1, sp[0] == 0, 1);
int_if_nonzero: BRANCH(1, sp[0] != 0, 1);
int_if_gt_zero: BRANCH(1, asInt(sp[0]) > 0, 1);
int_if_ge_zero: BRANCH(1, asInt(sp[0]) >= 0, 1);
int_if_lt_zero: BRANCH(1, asInt(sp[0]) < 0, 1);
int_if_le_zero: BRANCH(1, asInt(sp[0]) <= 0, 1);
int_goto_: BRANCH(0, true, 1);
int_goto_wide: BRANCH(0, true, 2);
#undef BRANCH

    // The plain state's operations. A division or remainder takes a budget
    // unit once it has completed. The double results that the cached state
    // takes on are left in the top.
#define TARNEL_CHAIN_HANDLER(name, division, isDouble)                            \
    x_##name:                                                                     \
    Step<kHost>::name(sp);                                                         \
    if (division && --budget <= 0) LEAVE(FloatEnd::kBudgetUsed);                  \
    if (isDouble) {                                                               \
        sp -= 2;                                                                  \
        top = getDouble(sp);                                                      \
        NEXT_CACHED();                                                            \
    }                                                                             \
    NEXT();
    TARNEL_FLOAT_OPCODES(TARNEL_CHAIN_HANDLER)
#undef TARNEL_CHAIN_HANDLER

    // The cached state's instructions.
    // A load or constant right in front of a double operation is that
    // operation's second operand: both run at once, the first operand and
    // the result staying in the top.
#define FUSED(name, fn)                                                           \
    if (x == op::name) {                                                          \
        pc += 2;                                                                  \
        top = VALUE_OP(fn, top, b);                                                    \
        NEXT_CACHED();                                                            \
    }
#define OPERAND(value)                                                            \
    do {                                                                          \
        const double b = (value);                                                 \
        if (pc[0] == op::escape) {                                                \
            const unsigned x = kEscapeBase + pc[1];                               \
            FUSED(double_mul, doubleMul)                                          \
            FUSED(double_add, doubleAdd)                                          \
            FUSED(double_sub, doubleSub)                                          \
            if (x == op::double_div) {                                            \
                pc += 2;                                                          \
                top = VALUE_OP(doubleDiv, top, b);                                     \
                if (--budget <= 0) {                                              \
                    putDouble(sp, top);                                           \
                    sp += 2;                                                      \
                    LEAVE(FloatEnd::kBudgetUsed);                                 \
                }                                                                 \
                NEXT_CACHED();                                                    \
            }                                                                     \
        }                                                                         \
        putDouble(sp, top);                                                       \
        sp += 2;                                                                  \
        top = b;                                                                  \
        NEXT_CACHED();                                                            \
    } while (0)
cached_load_long: pc += 1; OPERAND(getDouble(locals + pc[-1]));
cached_push_long: pc += 8; OPERAND(getDouble(pc - 8));
#undef OPERAND
#undef FUSED
cached_store_long: putDouble(locals + *pc, top); pc += 1; NEXT();
cached_dup2: putDouble(sp, top); sp += 2; NEXT_CACHED();
cached_pop2: NEXT();
cached_double_neg: SET_TOP(TOP_BITS() ^ 0x8000000000000000ull); NEXT_CACHED();
#define CACHED_BINARY(name, fn, division)                                         \
    cached_##name: {                                                              \
        sp -= 2;                                                                  \
        top = VALUE_OP(fn, getDouble(sp), top);                                        \
        if (division && --budget <= 0) {                                          \
            putDouble(sp, top);                                                   \
            sp += 2;                                                              \
            LEAVE(FloatEnd::kBudgetUsed);                                         \
        }                                                                         \
        NEXT_CACHED();                                                            \
    }
    CACHED_BINARY(double_add, doubleAdd, false)
    CACHED_BINARY(double_sub, doubleSub, false)
    CACHED_BINARY(double_mul, doubleMul, false)
    CACHED_BINARY(double_div, doubleDiv, true)
#undef CACHED_BINARY
spill:
    // Any other instruction: the top goes back into memory, and the
    // instruction (already decoded) runs in the plain state.
    putDouble(sp, top);
    sp += 2;
    goto* kTables.plain[opcode];

end_next:
    pc -= 1;  // the instruction not taken (a typed prefix before it is passed over)
    LEAVE(FloatEnd::kNext);
end_other_escape:
    pc -= 2;  // the escape prefix
    LEAVE(FloatEnd::kOtherEscape);
#undef SET_TOP
#undef TOP_BITS
#undef LEAVE
#undef NEXT_CACHED
#undef NEXT
#undef DISPATCH
}
#undef VALUE_OP
#undef OP

} // namespace

FloatEnd vmRunFloatChain(FloatRegs& regs) {
    // Only foreign code changes the host's arithmetic state, and none runs
    // inside a stretch: the flag is read once for the whole of it.
    if (softfloat::gHostMatches) [[likely]]
        return chain<true>(regs);
    return chain<false>(regs);
}

} // namespace tarnel::jvm
