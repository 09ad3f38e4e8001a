// Assembled programs run by the interpreter: arithmetic on tables of edge
// values, loops, recursion, fields, statics, arrays, calls and natives.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Collector.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Keeps the low 32 bits, which is how an argument word is passed: -1 becomes 0xFFFFFFFF. The upper
// half of a long is passed by shifting it down by 32 first.
std::uint32_t u(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// --- integer arithmetic on edge values ------------------------------------------------------

struct IntOp {
    const char* mnemonic;
    // On true the result is written through the last pointer. On false it is left alone, and the
    // caller must not compare it.
    std::function<bool(std::int64_t, std::int64_t, std::int64_t*)> expected;  // false: ArithmeticException
};

// The values 31, 32, 33, -1 and -33 matter as shift counts, where only the low five bits count: 32
// shifts by 0, 33 by 1, and -1 and -33 both by 31.
const std::int64_t kIntEdges[] = {0, 1, -1, 2, -2, 7, -7, 31, 32, 33, -33, INT_MAX, INT_MIN, 0x12345678, -0x12345678};

// Java's int results computed in 64 bits and wrapped.
std::int64_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

// The operands are ints held in 64 bits, so sums, products and shifts cannot overflow before
// wrap32 cuts them down. INT_MIN / -1 gives 2^31 here and wraps back to INT_MIN. Each lambda
// assigns its result and then returns true through the comma; division and remainder return false
// for a zero divisor before they divide.
const IntOp kIntOps[] = {
    {"int_add", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = wrap32(a + b), true; }},
    {"int_sub", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = wrap32(a - b), true; }},
    {"int_mul", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = wrap32(a * b), true; }},
    {"int_div", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return b != 0 && (*r = wrap32(a / b), true); }},
    {"int_rem", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return b != 0 && (*r = wrap32(a % b), true); }},
    {"int_and", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = a & b, true; }},
    {"int_or", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = a | b, true; }},
    {"int_xor", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = a ^ b, true; }},
    {"int_shl", [](std::int64_t a, std::int64_t b, std::int64_t* r) { return *r = wrap32(a * (std::int64_t{1} << (b & 31))), true; }},
    {"int_shr", [](std::int64_t a, std::int64_t b, std::int64_t* r) {
         // An arithmetic shift rounds towards minus infinity, while C++ division rounds towards
         // zero. Taking one off a negative value before each halving makes up for it: -7 becomes
         // -8 / 2 = -4, the same as -7 >> 1.
         std::int64_t v = a;
         for (std::int64_t i = 0; i < (b & 31); ++i) v = v >= 0 ? v / 2 : (v - 1) / 2;
         return *r = v, true;
     }},
    {"int_ushr", [](std::int64_t a, std::int64_t b, std::int64_t* r) {
         // The mask turns the operand into its unsigned 32-bit value before dividing. Shifting -1
         // by 0 gives 4294967295, which wraps back to -1; shifting it by 31 gives 1.
         return *r = wrap32(static_cast<std::int64_t>((a & 0xFFFFFFFF) / (std::int64_t{1} << (b & 31)))), true;
     }},
};

TEST(InterpreterArithmetic, IntegerOpcodesOnEdgeValues) {
    // One method per opcode, named after it, is assembled into a single class. The module is
    // loaded once and each method is then called for each pair of edge values.
    std::string source = "module intops\nclass Ops\n";
    for (const IntOp& o : kIntOps)
        source += std::string("method ") + o.mnemonic + " static sig int int stack 3\n load_word_0\n load_word_1\n " +
                  o.mnemonic + "\n return_word\nend\n";
    source += "end\n";
    VmProgram p;
    p.load(source);
    for (const IntOp& o : kIntOps)
        for (std::int64_t a : kIntEdges)
            for (std::int64_t b : kIntEdges) {
                std::int64_t want = 0;
                const bool ok = o.expected(a, b, &want);
                std::uint64_t got = 0;
                const VmStatus s = p.call(std::string("Ops.") + o.mnemonic, {u(a), u(b)}, &got);
                // A zero divisor must end the run with the arithmetic status. There is no result
                // to compare, so the loop goes on with the next pair.
                if (!ok) {
                    EXPECT_EQ(s, status::kArithmetic) << o.mnemonic << " " << a << " " << b;
                    continue;
                }
                ASSERT_EQ(s, status::kThreadFinished) << o.mnemonic << " " << a << " " << b;
                // The answer is one word in a 64-bit variable. It is narrowed to a signed int so
                // that negative results compare with the signed expectation.
                EXPECT_EQ(static_cast<std::int32_t>(got), want) << o.mnemonic << " " << a << " " << b;
            }
}

struct LongOp {
    const char* mnemonic;
    bool shift;  // second operand is one int word
    // The 128-bit type plays the part that 64 bits play for ints: the product of two longs fits,
    // and so does INT64_MIN / -1 = 2^63, which then wraps to INT64_MIN.
    std::function<bool(__int128, __int128, __int128*)> expected;
};

// Going through unsigned types drops the upper bits by plain modulo arithmetic, with no signed
// overflow on the way.
std::int64_t wrap64(__int128 v) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(v))); }

// 63, 64 and 65 test the six-bit shift mask. The values around 2^32 test the carry and borrow
// between the two words of a long.
const std::int64_t kLongEdges[] = {0, 1, -1, 3, -3, 63, 64, 65, INT64_MAX, INT64_MIN, 0x100000000LL, 0xFFFFFFFFLL,
                                   0x123456789ABCDEF0LL, -0x100000000LL};

const LongOp kLongOps[] = {
    {"long_add", false, [](__int128 a, __int128 b, __int128* r) { return *r = wrap64(a + b), true; }},
    {"long_sub", false, [](__int128 a, __int128 b, __int128* r) { return *r = wrap64(a - b), true; }},
    {"long_mul", false, [](__int128 a, __int128 b, __int128* r) { return *r = wrap64(a * b), true; }},
    {"long_div", false, [](__int128 a, __int128 b, __int128* r) { return b != 0 && (*r = wrap64(a / b), true); }},
    {"long_rem", false, [](__int128 a, __int128 b, __int128* r) { return b != 0 && (*r = wrap64(a % b), true); }},
    {"long_and", false, [](__int128 a, __int128 b, __int128* r) { return *r = a & b, true; }},
    {"long_or", false, [](__int128 a, __int128 b, __int128* r) { return *r = a | b, true; }},
    {"long_xor", false, [](__int128 a, __int128 b, __int128* r) { return *r = a ^ b, true; }},
    {"long_shl", true, [](__int128 a, __int128 b, __int128* r) { return *r = wrap64(a * (__int128{1} << (b & 63))), true; }},
    {"long_shr", true, [](__int128 a, __int128 b, __int128* r) {
         // The same halving as for ints, rounding negative values down. Up to 63 steps are needed,
         // as the count is masked to six bits.
         __int128 v = a;
         for (int i = 0; i < (b & 63); ++i) v = v >= 0 ? v / 2 : (v - 1) / 2;
         return *r = v, true;
     }},
    {"long_ushr", true, [](__int128 a, __int128 b, __int128* r) {
         // The mask leaves the operand's unsigned 64-bit value, so the division fills with zeros
         // from the top: -1 shifted by 63 gives 1.
         return *r = wrap64((a & 0xFFFFFFFFFFFFFFFFULL) / (__int128{1} << (b & 63))), true;
     }},
    {"long_cmp", false, [](__int128 a, __int128 b, __int128* r) { return *r = a < b ? -1 : a > b ? 1 : 0, true; }},
};

TEST(InterpreterArithmetic, LongOpcodesOnEdgeValues) {
    std::string source = "module longops\nclass Ops\n";
    for (const LongOp& o : kLongOps) {
        // long_cmp takes two longs but answers -1, 0 or 1 as a single int, so its method must end
        // in return_word where the others return two words.
        const bool toInt = std::string(o.mnemonic) == "long_cmp";
        // A long takes two locals, so the second operand starts at local 2 whether it is a long or
        // the one-word shift count.
        source += std::string("method ") + o.mnemonic + (o.shift ? " static sig long int" : " static sig long long") +
                  "\n load_long 0\n " + (o.shift ? "load_word 2" : "load_long 2") + "\n " + o.mnemonic + "\n " +
                  (toInt ? "return_word" : "return_long") + "\nend\n";
    }
    source += "end\n";
    VmProgram p;
    p.load(source);
    for (const LongOp& o : kLongOps)
        for (std::int64_t a : kLongEdges)
            for (std::int64_t b : kLongEdges) {
                // A shift count is an int operand. Edge values that do not fit in one word cannot
                // be passed as one and are left out, while 63, 64 and 65 remain.
                if (o.shift && (b < INT_MIN || b > INT_MAX)) continue;
                __int128 want = 0;
                const bool ok = o.expected(a, b, &want);
                // Longs are passed as two words, the low one first. For a shift only the low word
                // of b is sent, because the method takes three argument words and not four.
                std::vector<std::uint32_t> args = {u(a), u(a >> 32), u(b)};
                if (!o.shift) args.push_back(u(b >> 32));
                std::uint64_t got = 0;
                const VmStatus s = p.call(std::string("Ops.") + o.mnemonic, args, &got);
                if (!ok) {
                    EXPECT_EQ(s, status::kArithmetic) << o.mnemonic << " " << a << " " << b;
                    continue;
                }
                ASSERT_EQ(s, status::kThreadFinished) << o.mnemonic;
                // The comparison's answer is one word, so it is widened from a signed 32-bit
                // value. Read as 64 bits, its -1 would appear as 4294967295.
                const std::int64_t result = std::string(o.mnemonic) == "long_cmp" ? static_cast<std::int32_t>(got)
                                                                                 : static_cast<std::int64_t>(got);
                EXPECT_EQ(result, static_cast<std::int64_t>(want)) << o.mnemonic << " " << a << " " << b;
            }
}

struct UnaryCase {
    const char* code;  // the method body between the argument load and the return
    std::int64_t arg;
    std::int64_t want;
    bool longResult;
};

TEST(InterpreterArithmetic, ConversionsNegationAndConstants) {
    // Narrowing keeps the low bits and then extends them: 0x1FF keeps 0xFF, which is -1 as a byte,
    // and 0x17F keeps 0x7F, which is 127. 0x18000 keeps 0x8000, -32768 as a short. A char is
    // extended with zeros, so -1 becomes 65535. Negating INT_MIN gives INT_MIN again.
    const UnaryCase cases[] = {
        {"int_to_byte", 0x1FF, -1, false},       {"int_to_byte", 0x17F, 127, false},
        {"int_to_short", 0x18000, -32768, false}, {"int_to_char", -1, 65535, false},
        {"int_neg", INT_MIN, INT_MIN, false},     {"int_neg", 5, -5, false},
        {"int_to_long", -2, -2, true},            {"int_to_long", INT_MAX, INT_MAX, true},
        {"int_inc 0 -1", INT_MIN, INT_MAX, false},
    };
    std::string source = "module unary\nclass U\n";
    int i = 0;
    for (const UnaryCase& c : cases) {
        const std::string body = std::string(c.code);
        // int_inc changes a local and touches no operand, so it goes in front of the load. The
        // other instructions take the argument from the stack and stand between the load and the
        // return.
        if (body.rfind("int_inc", 0) == 0)
            source += "method m" + std::to_string(i++) + " static sig int\n " + body + "\n load_word_0\n return_word\nend\n";
        else
            source += "method m" + std::to_string(i++) + " static sig int\n load_word_0\n " + body + "\n " +
                      (c.longResult ? "return_long" : "return_word") + "\nend\n";
    }
    source += "method pushes static stack 8\n push_short -32768\n push_byte -1\n int_add\n push_long 8589934593\n long_to_int\n int_add\n return_word\nend\n";
    // The method takes the two words of the long in locals 0 and 1 and hands back both words
    // negated.
    source += "method negl static sig long\n load_long 0\n long_neg\n return_long\nend\n";
    source += "end\n";
    VmProgram p;
    p.load(source);
    // The counter starts again from 0 and follows the table in the same order as the assembling
    // loop, which ties method m0 to the first case, m1 to the second and so on.
    i = 0;
    for (const UnaryCase& c : cases) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("U.m" + std::to_string(i++), {u(c.arg)}, &got), status::kThreadFinished) << c.code;
        if (c.longResult)
            EXPECT_EQ(static_cast<std::int64_t>(got), c.want) << c.code;
        else
            EXPECT_EQ(static_cast<std::int32_t>(got), c.want) << c.code;
    }
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("U.pushes", {}, &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), -32768 - 1 + 1);  // push_long pushes 1 then 2: low word 1
    // The low word 0 and the high word 0x80000000 make up INT64_MIN, which has no positive
    // counterpart and must come back unchanged.
    ASSERT_EQ(p.call("U.negl", {0, 0x80000000u}, &got), status::kThreadFinished);
    EXPECT_EQ(got, 0x8000000000000000ULL);
}

TEST(InterpreterArithmetic, ConditionalBranchesOnEdgeValues) {
    struct Branch {
        const char* mnemonic;
        bool twoOperands;
        std::function<bool(std::int64_t, std::int64_t)> taken;
    } branches[] = {
        {"if_int_eq", true, [](std::int64_t a, std::int64_t b) { return a == b; }},
        {"if_ref_eq", true, [](std::int64_t a, std::int64_t b) { return a == b; }},
        {"if_int_ne", true, [](std::int64_t a, std::int64_t b) { return a != b; }},
        {"if_ref_ne", true, [](std::int64_t a, std::int64_t b) { return a != b; }},
        {"if_int_gt", true, [](std::int64_t a, std::int64_t b) { return a > b; }},
        {"if_int_ge", true, [](std::int64_t a, std::int64_t b) { return a >= b; }},
        {"if_int_lt", true, [](std::int64_t a, std::int64_t b) { return a < b; }},
        {"if_int_le", true, [](std::int64_t a, std::int64_t b) { return a <= b; }},
        {"if_zero", false, [](std::int64_t a, std::int64_t) { return a == 0; }},
        {"if_null", false, [](std::int64_t a, std::int64_t) { return a == 0; }},
        {"if_nonzero", false, [](std::int64_t a, std::int64_t) { return a != 0; }},
        {"if_nonnull", false, [](std::int64_t a, std::int64_t) { return a != 0; }},
        {"if_gt_zero", false, [](std::int64_t a, std::int64_t) { return a > 0; }},
        {"if_ge_zero", false, [](std::int64_t a, std::int64_t) { return a >= 0; }},
        {"if_lt_zero", false, [](std::int64_t a, std::int64_t) { return a < 0; }},
        {"if_le_zero", false, [](std::int64_t a, std::int64_t) { return a <= 0; }},
    };
    std::string source = "module branches\nclass B\n";
    // Each method returns 1 when its branch is taken and 0 when it falls through, so the result is
    // the branch decision itself. The reference branches get the same plain numbers, as they
    // compare words without following them.
    for (const Branch& b : branches)
        source += std::string("method ") + b.mnemonic + " static sig int int stack 3\n load_word_0\n" +
                  (b.twoOperands ? " load_word_1\n" : "") + " " + b.mnemonic + " yes\n push_zero\n return_word\n" +
                  "yes:\n push_one\n return_word\nend\n";
    source += "end\n";
    VmProgram p;
    p.load(source);
    for (const Branch& b : branches)
        for (std::int64_t x : kIntEdges)
            for (std::int64_t y : kIntEdges) {
                std::uint64_t got = 0;
                ASSERT_EQ(p.call(std::string("B.") + b.mnemonic, {u(x), u(y)}, &got), status::kThreadFinished);
                EXPECT_EQ(got & 0xFFFFFFFF, b.taken(x, y) ? 1u : 0u) << b.mnemonic << " " << x << " " << y;
                // A branch with one operand ignores y, so a single y for each x is enough.
                if (!b.twoOperands) break;
            }
}

TEST(InterpreterArrays, ElementWidthsAndExtensions) {
    VmProgram p;
    // roundTrip picks its store and load by element type, as each opcode has one fixed width; make
    // does the same for new_array, whose type is part of the instruction. Chars and shorts go
    // through one store and differ only in the load. The long array has its own method because its
    // elements take two words.
    p.load(R"(
module elements
class E
  method roundTrip static sig int int locals 3 stack 5  ; type, value: store at index 1 and load back
    push_byte 3
    load_word_0
    invoke_static 0 @E.make
    store_ref_2
    load_word_0
    push_byte 5
    if_int_eq ints
    load_word_0
    push_byte 2
    if_int_eq bytes
    load_ref_2
    push_one
    load_word_1
    store_half_elem
    load_word_0
    push_byte 3
    if_int_eq chars
    load_ref_2
    push_one
    load_short_elem
    return_word
  chars:
    load_ref_2
    push_one
    load_char_elem
    return_word
  bytes:
    load_ref_2
    push_one
    load_word_1
    store_byte_elem
    load_ref_2
    push_one
    load_byte_elem
    return_word
  ints:
    load_ref_2
    push_one
    load_word_1
    store_int_elem
    load_ref_2
    push_one
    load_int_elem
    return_word
  end
  method make static sig int int stack 3             ; new_array of a type given at run time
    load_word_1
    push_byte 2
    if_int_eq b
    load_word_1
    push_byte 3
    if_int_eq c
    load_word_1
    push_byte 4
    if_int_eq s
    load_word_0
    new_array 5
    return_word
  b:
    load_word_0
    new_array 2
    return_word
  c:
    load_word_0
    new_array 3
    return_word
  s:
    load_word_0
    new_array 4
    return_word
  end
  method longs static sig long locals 3 stack 6
    push_byte 2
    new_array 6
    store_ref_2
    load_ref_2
    push_one
    load_long 0
    store_long_elem
    load_ref_2
    push_one
    load_long_elem
    return_long
  end
  method negative static stack 3
    push_byte -1
    new_array 5
    return_word
  end
end
)");
    struct Case {
        std::uint32_t type;
        std::int32_t value, want;
    } cases[] = {{2, 0x17F, 127}, {2, 0x80, -128}, {3, 0x18000, 0x8000}, {3, -1, 0xFFFF},
                 {4, 0x18000, -32768}, {4, 0x7FFF, 32767}, {5, INT_MIN, INT_MIN}};
    // The stored value is cut to the element's width and extended by the load: 0x17F in a byte
    // array reads 127 and 0x80 reads -128. The half-word 0x8000 reads 32768 as a char and -32768
    // as a short.
    for (const Case& c : cases) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("E.roundTrip", {c.type, u(c.value)}, &got), status::kThreadFinished) << c.type;
        EXPECT_EQ(static_cast<std::int32_t>(got), c.want) << c.type << " " << c.value;
    }
    std::uint64_t got = 0;
    // The low word comes first in the arguments, and the value has eight different bytes, so
    // swapped words or a lost half would show.
    ASSERT_EQ(p.call("E.longs", {0x89ABCDEF, 0x01234567}, &got), status::kThreadFinished);
    EXPECT_EQ(got, 0x0123456789ABCDEFULL);
    EXPECT_EQ(p.call("E.negative", {}, &got), status::kNegativeArraySize);
}

TEST(InterpreterStack, ShufflesMatchTheirTables) {
    // Each method pushes 1 2 3 4, shuffles, and folds the stack into one
    // decimal number, the deepest word as the first digit.
    struct Case {
        const char* op;
        // The number of words on the stack after the operation, which says how many the folding
        // code has to join.
        int depth;
        std::int64_t want;
    } cases[] = {{"dup", 5, 12344},      {"dup2", 6, 123434},    {"dup_x1", 5, 12434}, {"dup_x2", 5, 14234},
                 {"dup2_x1", 6, 134234}, {"dup2_x2", 6, 341234}, {"swap", 4, 1243},    {"pop", 3, 123},
                 {"pop2", 2, 12},        {"nop", 4, 1234},       {"nop2", 4, 1234}};
    std::string source = "module stack\nclass S\n";
    for (const Case& c : cases) {
        source += std::string("method ") + c.op + " static stack 8\n push_byte 1\n push_byte 2\n push_byte 3\n push_byte 4\n " +
                  c.op + "\n";
        // Folding joins the top two words into one number each time round. With 1 2 3 on the
        // stack, swap, times 10 and add give 2 × 10 + 3 = 23; the next round takes the 1 times 100
        // and gives 123. A stack of depth n needs n - 1 rounds.
        std::int64_t scale = 10;
        for (int k = 1; k < c.depth; ++k, scale *= 10)
            source += " swap\n push_int " + std::to_string(scale) + "\n int_mul\n int_add\n";
        source += " return_word\nend\n";
    }
    source += "end\n";
    VmProgram p;
    p.load(source);
    for (const Case& c : cases) {
        // The folding uses swap, int_mul and int_add itself, so if one of those were broken almost
        // all rows would fail and not just one.
        std::uint64_t got = 0;
        ASSERT_EQ(p.call(std::string("S.") + c.op, {}, &got), status::kThreadFinished) << c.op;
        EXPECT_EQ(static_cast<std::int32_t>(got), c.want) << c.op;
    }
}

// --- control flow, recursion, calls ----------------------------------------------------

const char* kProgram = R"(
module prog
class Main
  static counter int
  static big long
  method sum static sig int locals 2 stack 3      ; sum of 1..n by a counted loop
    push_zero
    store_word_1
  loop:
    load_word_0
    if_le_zero done
    load_word_1
    load_word_0
    int_add
    store_word_1
    int_inc 0 -1
    goto loop
  done:
    load_word_1
    return_word
  end
  method fib static sig int stack 3
    load_word_0
    push_byte 2
    if_int_lt small
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.fib
    load_word_0
    push_byte 2
    int_sub
    invoke_static 0 @Main.fib
    int_add
    return_word
  small:
    load_word_0
    return_word
  end
  method depth static sig int stack 3             ; recursion n deep, for stack growth
    load_word_0
    if_zero bottom
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.depth
    push_byte 1
    int_add
    return_word
  bottom:
    push_zero
    return_word
  end
  method statics static stack 4
    push_int 40
    put_static 0 $Main.counter
    get_static 0 $Main.counter
    push_byte 2
    int_add
    put_static 0 $Main.counter
    push_long 0x100000002
    put_static_long 0 $Main.big
    get_static_long 0 $Main.big
    long_to_int
    get_static 0 $Main.counter
    int_add
    return_word
  end
  method switches static sig int stack 3
    load_word_0
    table_switch 10 other ten eleven
  ten:
    push_byte 100
    return_word
  eleven:
    push_byte 110
    return_word
  other:
    load_word_0
    lookup_switch_short none 5 five -7 minus
  five:
    push_byte 50
    return_word
  minus:
    push_byte -70
    return_word
  none:
    push_byte -1
    return_word
  end
  method print static sig int native
    native_void 1 !print_int
  end
  method printTwice static sig int stack 3
    load_word_0
    invoke_static 0 @Main.print
    load_word_0
    push_byte 1
    int_add
    invoke_static 0 @Main.print
    return_void
  end
  method divide static sig int int stack 3
    load_word_0
    load_word_1
    int_div
    return_word
  end
end
)";

// A thread about to run a static method of module 1 with one int argument.
VmThread* threadAt(VmProgram& p, const char* method, std::uint32_t argument) {
    // The thread gets a stack of 256 bytes, which is 64 slots, and holds the argument when its
    // bottom frame is pushed. The method offset is relative to module 1, so the thread's module is
    // set before the frame. The thread is not started or queued: the caller runs it directly and
    // has to kill it.
    VmThread* t = vmCreateThread(p.vm, 0);
    std::uint32_t* slots = vmAllocStackBlock(t, 256);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 64;
    *t->stackTop++ = argument;
    t->module = vmModuleTableGet(p.vm, 1);
    vmPushBottomFrame(t, p.method(method));
    return t;
}

TEST(InterpreterFlow, CountedLoopRunsAcrossSlices) {
    VmProgram p;
    p.load(kProgram);
    // With 0 the loop body does not run at all. With 1000 it runs a thousand times, more than one
    // slice of branches allows, so the sum has to survive being stopped and resumed.
    for (std::uint32_t n : {0u, 1u, 10u, 1000u}) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("Main.sum", {n}, &got), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(got), n * (n + 1) / 2) << n;
    }
}

TEST(InterpreterFlow, BudgetEndsASliceOnTheBranchTarget) {
    VmProgram p;
    p.load(kProgram);
    VmThread* t = threadAt(p, "Main.sum", 1000);
    // Called directly, without the run loop, so that one call is one slice and the state between
    // two slices can be looked at.
    EXPECT_EQ(vmInterpret(t), status::kBudgetUsed);
    // 100 units: 50 iterations of a taken if_le_zero-not-taken + goto: only goto is taken.
    EXPECT_EQ(t->module->codeBase[t->pc], op::load_word_0);  // the loop head, the goto's target
    // A pass through the loop takes one branch, the goto, and so uses one unit. A hundred units
    // take local 0 from 1000 down to 900.
    EXPECT_EQ(static_cast<std::int32_t>(t->topFrame->locals[0]), 1000 - 100);
    // The second call goes on from the saved pc and frame with a full budget again, which takes
    // off another hundred.
    EXPECT_EQ(vmInterpret(t), status::kBudgetUsed);
    EXPECT_EQ(static_cast<std::int32_t>(t->topFrame->locals[0]), 1000 - 200);
    // The loop has 800 passes left, so the thread is removed by hand and not by reaching its end.
    vmKillThread(p.vm, t);
}

TEST(InterpreterFlow, RecursionGrowsTheStack) {
    VmProgram p;
    p.load(kProgram);
    std::uint64_t got = 0;
    // fib keeps the result of its first call on the operand stack while the second one runs, so
    // the words must still be right after deep nesting and any move of the stack.
    ASSERT_EQ(p.call("Main.fib", {15}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 610u);
    ASSERT_EQ(p.call("Main.depth", {300}, &got), status::kThreadFinished);  // 300 frames of 3+ slots
    EXPECT_EQ(got & 0xFFFFFFFF, 300u);
    // At three or more slots for each frame, 3000 levels need at least 9000 slots, far beyond the
    // limit, while the 300 levels above stay within it.
    EXPECT_EQ(p.call("Main.depth", {3000}, &got), status::kStackOverflow);  // beyond 2560 slots
}

TEST(HandlerTable, NormalViewHasAHandlerForEveryFastOpcodeAndSingleStepNone) {
    // The table has two halves of kOpcodeCount entries: the normal view first, then the
    // single-step view. Pointers to handlers can only be compared with each other, so the
    // breakpoint's entry serves as the mark for the shared fallback.
    const void* const* table = vmHandlerTable();
    const void* const fallback = table[op::breakpoint];
    for (unsigned i = 0; i < kOpcodeCount; ++i) {
        // In the normal half an opcode has a handler of its own exactly when its executor is F. In
        // the second half each entry is the fallback, which is what brings control back after one
        // instruction.
        EXPECT_EQ(table[i] != fallback, kOpcodes[i].executor == Executor::F) << kOpcodes[i].mnemonic;
        EXPECT_EQ(table[kOpcodeCount + i], fallback) << kOpcodes[i].mnemonic;
    }
    // Neighbouring opcodes with different work must not end up at the same handler.
    EXPECT_NE(table[op::load_word_3], table[op::load_word_4]);
    EXPECT_NE(table[op::int_add], table[op::int_sub]);
}

TEST(HandlerTable, SingleStepViewRunsOneInstructionPerEntry) {
    VmProgram p;
    p.load(kProgram);
    vmSetHandlerView(p.vm, HandlerView::kSingleStep);
    VmThread* t = threadAt(p, "Main.sum", 5);
    // The handlers are entered directly here and not through vmInterpret, so the test has to fill
    // the budget and name the current thread itself.
    t->budget = kSliceBudget;
    vmSetCurrentThreadWord(t);
    // The entry, push_zero, store_word_1, then the loop: load_word_0, if_le_zero (not taken), load_word_1.
    const std::uint8_t* pc = t->module->codeBase + t->pc;
    for (unsigned step = 0; step < 6; ++step) {
        const unsigned opcode = *pc;
        // Only instructions with a handler of their own may be entered this way. The check stops
        // the test before another kind is tried.
        ASSERT_EQ(kOpcodes[opcode].executor, Executor::F) << step;
        const std::uint8_t* next = vmEnterHandlers(pc + 1, t->topFrame->locals, opcode);
        // Entering takes the address behind the opcode and gives back the address of the next
        // instruction. That is one byte for the opcode plus its operands, which holds for the
        // if_le_zero too, as 5 is above zero and the branch is not taken.
        ASSERT_EQ(next, pc + 1 + kOperandLengths[opcode]) << kOpcodes[opcode].mnemonic;
        pc = next;
    }
    EXPECT_EQ(t->stackTop - t->topFrame->locals, 2 + 1);  // two locals, then local 1 pushed
    // The normal view runs on through the loop and the return to the thread's end.
    vmSetHandlerView(p.vm, HandlerView::kNormal);
    // A null address means that control left the handlers; the reason is then in
    // interpreterExitStatus. Here the loop ends, the method returns and the thread is finished.
    EXPECT_EQ(vmEnterHandlers(pc + 1, t->topFrame->locals, *pc), nullptr);
    EXPECT_EQ(p.vm->interpreterExitStatus, status::kThreadFinished);
    // 5 + 4 + 3 + 2 + 1 = 15. The result lies in the first slot of the stack, where the argument
    // was.
    EXPECT_EQ(t->stackBase[0], 15u);
    vmKillThread(p.vm, t);
}

// --- values on the operand stack while control leaves the handlers ----------------------

// Each method computes its answer from words it left on the stack below a
// call, a native, a collection that moves objects, or a loop's backward
// branches (where the budget ends slices): a word lost or left stale on the
// way out of the handlers and back shows in the result.
const char* kValuesAcrossLeaves = R"(
module across
class V
  method twice static sig int stack 2
    load_word_0
    load_word_0
    int_add
    return_word
  end
  method nothing static stack 1
    return_void
  end
  method widen static sig int stack 2
    load_word_0
    int_to_long
    return_long
  end
  method acrossCalls static sig int stack 8       ; 1000 + 10a + twice(a) + (int) widen(a)
    push_short 1000
    load_word_0
    push_byte 10
    int_mul
    load_word_0
    invoke_static 0 @V.twice
    invoke_static 0 @V.nothing
    load_word_0
    invoke_static 0 @V.widen
    long_to_int
    int_add
    int_add
    int_add
    return_word
  end
  method print static sig int native
    native_void 1 !print_int
  end
  method acrossNative static sig int stack 4      ; 7 + a, a printed on the way
    push_byte 7
    load_word_0
    invoke_static 0 @V.print
    load_word_0
    int_add
    return_word
  end
  method collect static sig int native
    native_void 1 !collect
  end
  method acrossCollection static sig int stack 7  ; a collection of kind a with a new array on the stack
    push_short 500
    new_array 5
    pop
    push_byte 50
    new_array 5
    dup
    push_byte 3
    push_byte 42
    store_int_elem
    load_word_0
    invoke_static 0 @V.collect
    dup
    array_length
    swap
    push_byte 3
    load_int_elem
    int_add
    return_word
  end
  method stackAccumulator static sig int stack 4  ; 1 + 2 + ... + a, the sum kept on the stack
    push_zero
  head:
    load_word_0
    if_le_zero done
    load_word_0
    int_add
    int_inc 0 -1
    goto head
  done:
    return_word
  end
end
)";

TEST(InterpreterStack, WordsBelowACallNativeCollectionOrBudgetEscapeKeepTheirValues) {
    VmProgram p;
    p.load(kValuesAcrossLeaves);
    // In acrossCalls(3) the words 1000, 30 and 6 wait on the stack while the later calls run; the
    // last call adds 3, and the sum is 1039. With -2 it is 1000 - 20 - 4 - 2 = 974. The two
    // collection rows expect the length 50 plus the stored 42, read through a reference that was
    // only on the stack.
    const struct {
        const char* method;
        std::uint32_t argument;
        std::uint32_t want;
    } cases[] = {
        {"V.acrossCalls", 3, 1000 + 30 + 6 + 3},
        {"V.acrossCalls", u(-2), 1000 - 20 - 4 - 2},
        {"V.acrossNative", 35, 42},
        {"V.acrossCollection", gckind::kCompact, 50 + 42},
        {"V.acrossCollection", gckind::kPersist, 50 + 42},
        {"V.stackAccumulator", 1000, 1000 * 1001 / 2},
    };
    for (const auto& c : cases) {
        std::uint64_t got = 0;
        // The call reports the status of each slice here, which shows how often the thread was
        // stopped on the way.
        std::vector<VmStatus> slices;
        ASSERT_EQ(p.call(c.method, {c.argument}, &got, 0, &slices), status::kThreadFinished) << c.method;
        EXPECT_EQ(static_cast<std::uint32_t>(got), c.want) << c.method << " " << c.argument;
        if (std::string_view(c.method) == "V.stackAccumulator") {
            // One unit is used for each of the 1000 passes, and a slice has 100, so there are ten
            // slices or more. With fewer, the sum would not have been carried over the slice ends
            // that this row is about.
            EXPECT_GE(slices.size(), 10u);  // the budget ended slices with the sum on the stack
        }
    }
    EXPECT_NE(VmProgram::host().output.find("value=35\n"), std::string::npos);
}

// A debugger (the single-step view, its checking path before every
// instruction) that changes the word on top before an instruction: the
// instruction sees the new value.
TEST(InterpreterStack, ADebuggerWritingTheTopWordBeforeAnInstructionIsSeenByIt) {
    VmProgram p;
    p.load(kValuesAcrossLeaves);
    // The VM keeps a pointer to this table and the hooks are plain functions, so it is static. The
    // hooks with nothing to do get empty bodies, so that none of them stays null.
    static VmDebugHooks hooks{};
    hooks.instruction = [](VmThread* t) -> unsigned {
        const unsigned opcode = t->module->codeBase[t->pc];
        // stackTop[-1] is the word on top, here the multiplier 10. It can be changed only if the
        // interpreter has written its top word to memory before the hook and reads it again after
        // it.
        if (opcode == op::int_mul) t->stackTop[-1] = 100;  // 10 becomes 100
        // The opcode is handed back unchanged, so the instruction at the thread's pc is the one
        // that runs.
        return opcode;
    };
    hooks.exception = [](VmThread*, ObjectRef, bool) {};
    hooks.runLoop = [](VmInstance*, VmThread*) {};
    hooks.collection = [](VmInstance*, bool) {};
    hooks.allocated = [](VmThread*, ObjectRef) {};
    hooks.handleFreed = [](VmInstance*, ObjectRef) {};
    hooks.lockProblem = [](VmThread*, const std::uint32_t (&)[10], bool) {};
    p.vm->debugHooks = &hooks;
    vmSetHandlerView(p.vm, HandlerView::kSingleStep);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("V.acrossCalls", {3}, &got), status::kThreadFinished);
    // The product is now 3 × 100 = 300 instead of 30; the other parts of the sum stay as they
    // were.
    EXPECT_EQ(static_cast<std::uint32_t>(got), 1000u + 300 + 6 + 3);
    // The hooks are taken off and the normal view is set again before the VM goes out of scope.
    p.vm->debugHooks = nullptr;
    vmSetHandlerView(p.vm, HandlerView::kNormal);
}

TEST(InterpreterFlow, StaticsSwitchesAndDivisionByZero) {
    VmProgram p;
    p.load(kProgram);
    std::uint64_t got = 0;
    // The low word of the long static is 2, and the counter holds 40 + 2 = 42 after being read,
    // raised and written back.
    ASSERT_EQ(p.call("Main.statics", {}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 2u + 42u);
    // Entry 0 of table_switch serves both the base value and every value out of range.
    const std::pair<std::int32_t, std::int32_t> switches[] = {{10, -1}, {11, 100}, {12, 110}, {13, -1}, {9, -1},
                                                              {5, 50},  {-7, -70}};
    // The table's base is 10, so 11 and 12 reach the labels ten and eleven. The values 10, 13 and
    // 9 go through entry 0 to the second switch, which knows only 5 and -7 and answers -1 for the
    // rest.
    for (auto [in, want] : switches) {
        ASSERT_EQ(p.call("Main.switches", {u(in)}, &got), status::kThreadFinished) << in;
        EXPECT_EQ(static_cast<std::int32_t>(got), want) << in;
    }
    // No exception classes are set up in this program, so the status itself comes out of the call.
    EXPECT_EQ(p.call("Main.divide", {7, 0}, &got), status::kArithmetic);
}

TEST(InterpreterNatives, NativeBodyPrintsThroughTheHostOutput) {
    VmProgram p;
    p.load(kProgram);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.printTwice", {41}, &got), status::kThreadFinished);
    EXPECT_NE(VmProgram::host().output.find("value=41\nvalue=42\n"), std::string::npos);
    // After the natives have returned, no native row may stay noted as the running one.
    EXPECT_EQ(p.vm->transient.nativeRow, -1);
}

const char* kObjects = R"(
module objects
class Animal
  field legs int
  field weight long
  method <init> virtual
    return_void
  end
  method speak virtual stack 3
    push_byte 1
    return_word
  end
  method legsOf virtual stack 3
    get_this_field &Animal.legs
    return_word
  end
end
class Dog extends Animal
  method speak virtual stack 3
    push_byte 2
    return_word
  end
end
class Speaker interface
  method talk virtual sig int
  end
end
class Cat extends Animal implements Speaker
  method talk virtual sig int stack 3
    load_word_1
    push_byte 3
    int_mul
    return_word
  end
end
class Bird implements Speaker
  method talk virtual sig int stack 3
    load_word_1
    push_byte 5
    int_add
    return_word
  end
end
class Main
  method fields static locals 1 stack 6
    new_object %Dog
    store_ref_0
    load_ref_0
    push_byte 4
    put_field &Animal.legs
    load_ref_0
    push_long 0x700000001
    put_field_long &Animal.weight
    load_ref_0
    invoke_virtual #Animal.legsOf 1
    load_ref_0
    get_field_long &Animal.weight
    int_add
    int_add
    return_word
  end
  method virtuals static locals 2 stack 4
    new_object %Animal
    store_ref_0
    new_object %Dog
    store_ref_1
    load_ref_0
    invoke_virtual #Animal.speak 1
    push_byte 10
    int_mul
    load_ref_1
    invoke_virtual_short 4
    int_add
    return_word
  end
  method interfaces static locals 3 stack 5
    new_object %Cat
    store_ref_0
    new_object %Bird
    store_ref_1
    push_zero
    store_word_2
    load_ref_0
    push_byte 7
    invoke_interface ^Speaker.talk 2 ?
    load_ref_1
    push_byte 7
    invoke_interface ^Speaker.talk 2 ?
    int_add
    return_word
  end
  method alternate static sig ref locals 1 stack 4
    load_ref_0
    push_byte 7
    invoke_interface ^Speaker.talk 2 ?
    return_word
  end
  method nullField static stack 3
    push_null
    get_field 0
    return_word
  end
  method arrays static locals 2 stack 6
    push_short 2000
    new_array 5
    store_ref_0
    load_ref_0
    push_short 1999
    push_byte 9
    store_int_elem
    load_ref_0
    push_short 1999
    load_int_elem
    load_ref_0
    array_length
    int_add
    push_byte 3
    new_array 2
    store_ref_1
    load_ref_1
    push_byte 2
    push_short 200
    store_byte_elem
    load_ref_1
    push_byte 2
    load_byte_elem
    int_add
    return_word
  end
  method badIndex static sig int locals 1 stack 4
    push_byte 3
    new_array 5
    load_word_0
    load_int_elem
    return_word
  end
end
)";

TEST(InterpreterObjects, FieldsVirtualAndInterfaceCalls) {
    VmProgram p;
    p.load(kObjects);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.fields", {}, &got), status::kThreadFinished);
    // legs is 4, and the long 0x700000001 adds its low word 1 and its high word 7 separately, as
    // get_field_long pushes two words and two int_add follow. A word written to the wrong place
    // changes the sum.
    EXPECT_EQ(got & 0xFFFFFFFF, 4u + 1u + 7u);
    ASSERT_EQ(p.call("Main.virtuals", {}, &got), status::kThreadFinished);
    // Animal's speak gives 1, times 10, and Dog's own one gives 2. If the call went by the
    // declaring class and not by the object, the answer would be 11.
    EXPECT_EQ(got & 0xFFFFFFFF, 12u);
    ASSERT_EQ(p.call("Main.interfaces", {}, &got), status::kThreadFinished);
    // Cat answers 7 × 3 = 21 and Bird 7 + 5 = 12 to the same interface method, each from its own
    // place in its class.
    EXPECT_EQ(got & 0xFFFFFFFF, 21u + 12u);
    // The field is read through null, which must end in the null pointer status before an address
    // is formed from it.
    EXPECT_EQ(p.call("Main.nullField", {}, &got), status::kNullPointer);
}

TEST(InterpreterObjects, InterfaceCacheFollowsAlternatingReceivers) {
    VmProgram p;
    VmModule* m = p.load(kObjects);
    // The class index is the position in the module: Animal 0, Dog 1, Speaker 2, Cat 3, Bird 4,
    // Main 5.
    const ObjectRef cat = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, 3), false);
    VmPin catPin(p.vm, cat);  // held across allocations: pinned
    const ObjectRef bird = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, 4), false);
    VmPin birdPin(p.vm, bird);
    // Both receivers go through the one call instruction in alternate. Each time it meets the
    // other class, so what it remembered from the last call must be noticed as not fitting.
    for (int round = 0; round < 3; ++round) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("Main.alternate", {cat}, &got), status::kThreadFinished);
        EXPECT_EQ(got & 0xFFFFFFFF, 21u);
        // The module has three interface calls, numbered in the order of the code, and this one is
        // the third. Its cache entry starts at 4 × 2 and has the class id of the last receiver in
        // the second half-word.
        EXPECT_EQ(rdU16(m->callCache + 4 * 2 + 2), vmObjectClassId(vmRefToHeader(p.vm, cat)));
        ASSERT_EQ(p.call("Main.alternate", {bird}, &got), status::kThreadFinished);
        EXPECT_EQ(got & 0xFFFFFFFF, 12u);
    }
}

// Signatures that name their receivers, as compilers write them: the
// interface's method names the interface, the implementation its own class.
// They are compared past the receivers, so the class's method is found; one
// whose arguments differ is not the interface's and the call raises Error.
const char* const kReceiverSignatures = R"(
module receivers
class Greeter interface
  method greet virtual sig ref:Greeter int args 2
  end
end
class Plain implements Greeter
  method greet virtual sig ref:Plain int args 2 stack 3
    load_word_1
    push_byte 2
    int_mul
    return_word
  end
end
class Other implements Greeter
  method greet virtual sig ref:Other long args 3 stack 3
    push_byte 1
    return_word
  end
end
class Main
  method call static sig ref locals 1 stack 4
    load_ref_0
    push_byte 7
    invoke_interface ^Greeter.greet 2 ?
    return_word
  end
end
)";

TEST(InterpreterObjects, InterfaceCallsCompareSignaturesPastTheirReceivers) {
    VmProgram p;
    p.load(kReceiverSignatures);
    const struct {
        // Positions in the module: 1 is Plain and 2 is Other, behind the interface at 0.
        std::uint32_t classIndex;
        VmStatus status;
        std::uint32_t result;
    } cases[] = {{1, status::kThreadFinished, 14}, {2, status::kError, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classIndex);
        const ObjectRef o = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, c.classIndex), false);
        VmPin pin(p.vm, o);
        std::uint64_t got = 0;
        // Plain's greet has the same signature once the receiver is left out and answers 7 × 2 =
        // 14. Other's takes a long where the interface says int, so no method is found and the
        // call raises Error.
        ASSERT_EQ(p.call("Main.call", {o}, &got), c.status);
        // Only a finished run leaves a result worth comparing.
        if (c.status == status::kThreadFinished) {
            EXPECT_EQ(got & 0xFFFFFFFF, c.result);
        }
    }
}

TEST(InterpreterObjects, ArraysContiguousAndPieced) {
    VmProgram p;
    p.load(kObjects);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.arrays", {}, &got), status::kThreadFinished);
    // The element 9, the length 2000, and 200 stored in a byte array, which reads back as -56,
    // make 1953.
    EXPECT_EQ(static_cast<std::int32_t>(got), 9 + 2000 + static_cast<std::int8_t>(200));
    // The array has three elements, so -1 and 3 are the nearest indexes on either side that must
    // be refused.
    for (std::int32_t index : {-1, 3}) EXPECT_EQ(p.call("Main.badIndex", {u(index)}, &got), status::kArrayIndex) << index;
}

// Element access to an int array in pieces that were flushed to flash: the
// handlers read the elements in place on both sides of a piece boundary, a
// store copies only the piece it meets back to RAM first, and an index at the
// length or below zero is refused before any piece is looked at.
const char* const kPieceAccess = R"(
module pieces
class Main
  method get static sig ref int locals 2 stack 3
    load_ref_0
    load_word_1
    load_int_elem
    return_word
  end
  method put static sig ref int int locals 3 stack 4
    load_ref_0
    load_word_1
    load_word_2
    store_int_elem
    push_zero
    return_word
  end
end
)";

TEST(InterpreterArrays, FlashPiecesAreReadInPlaceAndCopiedOneByOneOnStores) {
    VmProgram p;
    p.load(kPieceAccess);
    // 2000 ints take 8000 bytes, more than is kept in one run, so the array is split into pieces.
    // The test asserts this below before it relies on it.
    constexpr std::int32_t kLength = 2000;
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kInt, &a, kLength, 0), status::kOk);
    // Each element holds 1000 plus its index, so a value read from the wrong place gives itself
    // away.
    for (std::int32_t i = 0; i < kLength; ++i) wrU32(vmArrayWritableElement(p.vm, a, 4 * static_cast<std::uint32_t>(i)), 1000 + u(i));
    ASSERT_EQ(vmFlushRamChunks(p.vm), status::kOk);
    VmPin pin(p.vm, a);
    // The header's address is looked up after the flush, as the flush changes where objects are
    // kept.
    const std::uint8_t* h = vmRefToHeader(p.vm, a);
    ASSERT_FALSE(vmObjectIsContiguous(h));
    const std::uint8_t* table = h + 8;
    // The mask covers the byte offsets within one piece, so mask plus one is the size of a piece
    // and a quarter of that the number of ints. A mask of 1023 would mean 256 ints.
    const std::int32_t perPiece = static_cast<std::int32_t>((vmPiecedArrayOffsetMask(table) + 1) / 4);
    // The cases below need a piece boundary inside the array with elements on both sides; these
    // two checks make sure there is one.
    ASSERT_GT(perPiece, 1);
    ASSERT_LT(perPiece, kLength);
    // The array's header and the piece are looked up again each time, since a store may replace
    // both. Bit 1 of the handle entry is set while the piece is in RAM.
    const auto pieceInRam = [&](std::int32_t index) {
        const ObjectRef piece = vmPiecedArrayPiece(vmRefToHeader(p.vm, a) + 8, static_cast<std::uint32_t>(index / perPiece));
        return (p.vm->handles.entries[vmRefHandle(piece)] & 2u) != 0;
    };
    ASSERT_FALSE(pieceInRam(0));
    ASSERT_FALSE(pieceInRam(perPiece));

    std::uint64_t got = 0;
    // The first element, the two on either side of the first piece boundary, and the last one.
    for (std::int32_t index : {0, perPiece - 1, perPiece, kLength - 1}) {
        ASSERT_EQ(p.call("Main.get", {a, u(index)}, &got), status::kThreadFinished) << index;
        EXPECT_EQ(got & 0xFFFFFFFF, 1000 + u(index)) << index;
    }
    // INT_MIN and -1 are large numbers when taken as unsigned, and kLength is the first index past
    // the end. Loads and stores must refuse all three.
    for (std::int32_t index : {-1, kLength, INT_MIN}) {
        EXPECT_EQ(p.call("Main.get", {a, u(index)}, &got), status::kArrayIndex) << index;
        EXPECT_EQ(p.call("Main.put", {a, u(index), 5}, &got), status::kArrayIndex) << index;
    }
    // Neither the reads nor the refused stores may have brought this piece back to RAM.
    EXPECT_FALSE(pieceInRam(perPiece));

    // The first store into the second piece copies it; the first piece stays in flash.
    ASSERT_EQ(p.call("Main.put", {a, u(perPiece), 7}, &got), status::kThreadFinished);
    // The index perPiece is the first element of the second piece, and perPiece - 1 is the last of
    // the first, so the two checks show that the copy took one piece and not the whole array.
    EXPECT_TRUE(pieceInRam(perPiece));
    EXPECT_FALSE(pieceInRam(perPiece - 1));
    // The last element of the second piece, which is already in RAM. The store has to land in the
    // same copy that took the 7.
    ASSERT_EQ(p.call("Main.put", {a, u(2 * perPiece - 1), 8}, &got), status::kThreadFinished);
    const struct {
        std::int32_t index;
        std::uint32_t value;
    } after[] = {{perPiece - 1, 1000 + u(perPiece - 1)}, {perPiece, 7}, {perPiece + 1, 1000 + u(perPiece + 1)},
                 {2 * perPiece - 1, 8}, {kLength - 1, 1000 + u(kLength - 1)}};
    // The neighbours of the written elements still hold 1000 plus their index, so the copy brought
    // the old contents along. The last element is read as well, from a part of the array no store
    // went to.
    for (const auto& c : after) {
        ASSERT_EQ(p.call("Main.get", {a, u(c.index)}, &got), status::kThreadFinished) << c.index;
        EXPECT_EQ(got & 0xFFFFFFFF, c.value) << c.index;
    }
}

// Loops over arrays of every element width, contiguous and pieced (the last
// piece partly used): up to and past the length, down to and past index 0,
// from both ends at once (two places of one array in turn), and from one
// array into another. Every element comes out of the place it went into, and
// the first index outside the array fails however many elements came before.
struct ElementKind {
    // The element type for the allocation and the element's size in bytes, from which the tests
    // work out lengths and offsets.
    std::uint32_t type, bytes;
    const char *load, *store, *add;  // add: one more, in the element's stack form
    // Cuts an expected value down to the element's width, because adding one may carry out of it:
    // a byte of 0xFF becomes 0.
    std::uint64_t mask;
};
const ElementKind kElementKinds[] = {
    {jtype::kByte, 1, "load_byte_elem", "store_byte_elem", "push_one\n    int_add", 0xFF},
    {jtype::kChar, 2, "load_char_elem", "store_half_elem", "push_one\n    int_add", 0xFFFF},
    {jtype::kShort, 2, "load_short_elem", "store_half_elem2", "push_one\n    int_add", 0xFFFF},
    {jtype::kInt, 4, "load_int_elem", "store_int_elem", "push_one\n    int_add", 0xFFFFFFFF},
    {jtype::kLong, 8, "load_long_elem", "store_long_elem", "push_one\n    int_to_long\n    long_add", ~0ull},
};

std::string elementLoops(const ElementKind& k) {
    // A long takes two stack words and two locals, which changes the instructions for the
    // temporary but not the loops around them.
    const bool wide = k.bytes == 8;
    const std::string load = k.load, store = k.store;
    // The temporary of reverse is at local 5. A long also fills local 6, and this is why that
    // method asks for seven locals.
    const std::string loadT = wide ? "load_long 5" : "load_word 5", storeT = wide ? "store_long 5" : "store_word 5";
    // Each loop pushes the array and index for the store first, then those for the load, so the
    // new value ends up on top, as the store needs it. In reverse, a[i] is saved in the temporary,
    // a[j] is moved into its place, and the saved value goes to a[j].
    return R"(
module loops
class L
  method up static sig ref int locals 3 stack 8      ; a[i] += 1 for i from 0 below n
    push_zero
    store_word_2
  next:
    load_word_2
    load_word_1
    if_int_ge done
    load_ref_0
    load_word_2
    load_ref_0
    load_word_2
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    int_inc 2 1
    goto next
  done:
    push_zero
    return_word
  end
  method down static sig ref int locals 3 stack 8    ; a[i] += 1 for i from n down to (and with) -1
    load_word_1
    store_word_2
  next:
    load_word_2
    push_byte -1
    if_int_lt done
    load_ref_0
    load_word_2
    load_ref_0
    load_word_2
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    int_inc 2 -1
    goto next
  done:
    push_zero
    return_word
  end
  method reverse static sig ref int locals 7 stack 8 ; a[0..n) reversed, i and j in turn
    push_zero
    store_word_2
    load_word_1
    push_one
    int_sub
    store_word_3
  next:
    load_word_2
    load_word_3
    if_int_ge done
    load_ref_0
    load_word_2
    )" + load + "\n    " + storeT + R"(
    load_ref_0
    load_word_2
    load_ref_0
    load_word_3
    )" + load + "\n    " + store + R"(
    load_ref_0
    load_word_3
    )" + loadT + "\n    " + store + R"(
    int_inc 2 1
    int_inc 3 -1
    goto next
  done:
    push_zero
    return_word
  end
  method copy static sig ref ref int locals 4 stack 8 ; b[i] = a[i] + 1 for i below n
    push_zero
    store_word_3
  next:
    load_word_3
    load_word_2
    if_int_ge done
    load_ref_1
    load_word_3
    load_ref_0
    load_word_3
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    int_inc 3 1
    goto next
  done:
    push_zero
    return_word
  end
end
)";
}

// Runs `body` for every element kind on arrays small enough to be
// contiguous and on pieced ones with a part of their last piece used, each
// time in a program of its own made from `source`.
void forEachKindAndLength(const std::function<std::string(const ElementKind&)>& source,
                          const std::function<void(VmProgram&, const ElementKind&, std::uint32_t)>& body) {
    // 37 elements are contiguous for all the kinds. 5003 divided by the element size gives 5003,
    // 2501, 1250 and 625 elements for sizes 1, 2, 4 and 8, each at least 5000 bytes, so these
    // arrays are pieced with the last piece partly filled.
    for (const ElementKind& k : kElementKinds)
        for (const std::uint32_t length : {std::uint32_t{37}, 5003 / k.bytes}) {
            SCOPED_TRACE(std::string(k.load) + " " + std::to_string(length));
            // The program depends on the element kind, and a new VM also keeps arrays and handler
            // state of one case away from the next.
            VmProgram p;
            p.load(source(k));
            body(p, k, length);
        }
}

// The elements of arrays of one kind, read and written from outside the code.
struct Elements {
    VmInstance* vm;
    const ElementKind& k;
    std::uint32_t length;

    // A new array, kept from its making on (a collection may come with every allocation).
    ObjectRef make(std::vector<std::unique_ptr<VmPin>>& pins) const {
        // The array is pinned as soon as it exists, before the caller can allocate again. Pins are
        // held through pointers, so a growing vector does not move them, and they end when the
        // caller's vector does, which must be before the VM goes.
        ObjectRef a = 0;
        if (vmAllocArray(nullptr, vm, k.type, &a, static_cast<std::int32_t>(length), 0) != status::kOk) {
            ADD_FAILURE() << "no array of " << length << " elements";
            return 0;
        }
        pins.push_back(std::make_unique<VmPin>(vm, a));
        return a;
    }
    std::uint64_t get(ObjectRef a, std::uint32_t i) const {
        // The variable starts at zero and only the element's bytes are copied in, so narrow
        // elements come out without a sign: a byte of -1 reads as 255.
        std::uint64_t v = 0;
        std::memcpy(&v, vmArrayElementPtr(vm, a, i * k.bytes), k.bytes);
        return v;
    }
    void put(ObjectRef a, std::uint32_t i, std::uint64_t v) const {
        // Copies the low bytes of the value, as many as the element has. The writable lookup is
        // needed, as the element's piece might have to be brought to RAM first.
        std::memcpy(vmArrayWritableElement(vm, a, i * k.bytes), &v, k.bytes);
    }
    // How many elements differ from want(index), taken in the element's width.
    std::uint32_t wrong(ObjectRef a, const std::function<std::uint64_t(std::uint32_t)>& want) const {
        std::uint32_t n = 0;
        // Mismatches are counted and not reported one by one, so a broken loop gives one message
        // instead of thousands. The expectation is cut to the element's width before it is
        // compared.
        for (std::uint32_t i = 0; i < length; ++i) n += get(a, i) != (want(i) & k.mask);
        return n;
    }
};

TEST(InterpreterArrays, ElementLoopsMeetEveryElementOnceAcrossPiecesAndStopAtTheEnds) {
    forEachKindAndLength(elementLoops, [](VmProgram& p, const ElementKind& k, std::uint32_t length) {
        const Elements elements{p.vm, k, length};
        std::vector<std::unique_ptr<VmPin>> pins;
        // b is made after a is pinned, so a collection during the second allocation cannot take
        // the first array.
        const ObjectRef a = elements.make(pins), b = elements.make(pins);
        // Up to 4096 bytes an array is contiguous. The check makes sure that the two lengths
        // really cover both forms.
        ASSERT_EQ(vmObjectIsContiguous(vmRefToHeader(p.vm, a)), length * k.bytes <= 4096);
        // Multiplying by a large odd number scatters the starting values over the index, so that
        // an element moved to a wrong place is likely to differ from its new neighbours.
        const auto start = [&](std::uint32_t i) { return (std::uint64_t{i} * 0x9E3779B97F4A7C15ull >> 7) & k.mask; };
        for (std::uint32_t i = 0; i < length; ++i) elements.put(a, i, start(i));
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("L.up", {a, length}, &got), status::kThreadFinished);
        EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(i) + 1; }), 0u);
        // One past the length: every element is met once more, then the index fails.
        EXPECT_EQ(p.call("L.up", {a, length + 1}, &got), status::kArrayIndex);
        EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(i) + 2; }), 0u);
        // Starting at length - 1, the loop meets each element once and then tries index -1. All
        // elements are at start + 3 after it, which the next checks build on.
        EXPECT_EQ(p.call("L.down", {a, length - 1}, &got), status::kArrayIndex);
        EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(i) + 3; }), 0u);
        ASSERT_EQ(p.call("L.reverse", {a, length}, &got), status::kThreadFinished);
        // Element i now holds what was at length - 1 - i. Both test lengths with an odd count
        // leave the middle element in place, as the loop stops when i and j meet.
        EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(length - 1 - i) + 3; }), 0u);
        ASSERT_EQ(p.call("L.copy", {a, b, length}, &got), status::kThreadFinished);
        // b gets each element of the reversed array plus one, so start + 4.
        EXPECT_EQ(elements.wrong(b, [&](std::uint32_t i) { return start(length - 1 - i) + 4; }), 0u);
        // The source must be as it was: a store that went to the array read last and not to b
        // would show here.
        EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(length - 1 - i) + 3; }), 0u);
    });
}

// Loops that meet another block of an array at nearly every step: strides
// over a pieced array (another piece each step, the last one partly used),
// two arrays of one element width strided in turn, and three arrays used in
// turn (more than the handlers keep at hand). Every element meets exactly
// the steps that reach it, and the first index past the end fails.
std::string stridedLoops(const ElementKind& k) {
    // The methods are put together from the same pieces as in elementLoops, only with steps and
    // arrays that change the block at hand much more often. In three, c is written from a and read
    // again in the same pass, so a stale read of c would spoil b.
    const std::string load = k.load, store = k.store;
    return R"(
module strides
class S
  method stride static sig ref int int locals 4 stack 8   ; a[i] += 1 for i = 0, s, 2s, ... below n
    push_zero
    store_word_3
  next:
    load_word_3
    load_word_1
    if_int_ge done
    load_ref_0
    load_word_3
    load_ref_0
    load_word_3
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    load_word_3
    load_word_2
    int_add
    store_word_3
    goto next
  done:
    push_zero
    return_word
  end
  method pair static sig ref ref int int locals 5 stack 8 ; b[i] = a[i] + 1 for i = 0, s, 2s, ... below n
    push_zero
    store_word 4
  next:
    load_word 4
    load_word_2
    if_int_ge done
    load_ref_1
    load_word 4
    load_ref_0
    load_word 4
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    load_word 4
    load_word_3
    int_add
    store_word 4
    goto next
  done:
    push_zero
    return_word
  end
  method three static sig ref ref ref int locals 5 stack 8 ; c[i] = a[i] + 1, then b[i] = c[i] + 1, for i below n
    push_zero
    store_word 4
  next:
    load_word 4
    load_word_3
    if_int_ge done
    load_ref_2
    load_word 4
    load_ref_0
    load_word 4
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    load_ref_1
    load_word 4
    load_ref_2
    load_word 4
    )" + load + "\n    " + k.add + "\n    " + store + R"(
    int_inc 4 1
    goto next
  done:
    push_zero
    return_word
  end
end
)";
}

TEST(InterpreterArrays, StridedAndTakenInTurnArraysMeetEachElementTheirStepsReach) {
    forEachKindAndLength(stridedLoops, [](VmProgram& p, const ElementKind& k, std::uint32_t length) {
        const Elements elements{p.vm, k, length};
        std::vector<std::unique_ptr<VmPin>> pins;
        const ObjectRef a = elements.make(pins), b = elements.make(pins), c = elements.make(pins);
        const std::uint8_t* h = vmRefToHeader(p.vm, a);
        // For a pieced array this is the number of elements in a piece. A contiguous array has no
        // pieces, and 8 serves to form its steps: 1, 7, 9 and 29 on 37 elements.
        const std::uint32_t perPiece = vmObjectIsContiguous(h) ? 8 : (vmPiecedArrayOffsetMask(h + 8) + 1) / k.bytes;
        ASSERT_LT(perPiece, length);
        const auto start = [&](std::uint32_t i) { return (std::uint64_t{i} * 0x9E3779B97F4A7C15ull >> 9) & k.mask; };
        // b begins 7 higher than the others, so an element that pair leaves alone can be told from
        // one it has copied.
        for (ObjectRef array : {a, b, c})
            for (std::uint32_t i = 0; i < length; ++i) elements.put(array, i, start(i) + (array == b ? 7 : 0));
        // How many steps have reached each element so far. Several strides run over the same array
        // without resetting it, so the expectation adds up in the same way.
        std::vector<std::uint32_t> added(length, 0);
        std::uint64_t got = 0;
        for (const std::uint32_t step : {1u, perPiece - 1, perPiece + 1, 3 * perPiece + 5}) {
            SCOPED_TRACE(step);
            // Up to the last index the steps reach, then one step past the end.
            ASSERT_EQ(p.call("S.stride", {a, length, step}, &got), status::kThreadFinished);
            for (std::uint32_t i = 0; i < length; i += step) ++added[i];
            // Raising the limit by one step lets the loop try exactly one index past the end. With
            // length 37 and step 9 it meets 0, 9, 18, 27 and 36 and fails at 45, which is below
            // 46. The elements inside are therefore raised once more.
            EXPECT_EQ(p.call("S.stride", {a, length + step, step}, &got), status::kArrayIndex);
            for (std::uint32_t i = 0; i < length; i += step) ++added[i];
            EXPECT_EQ(elements.wrong(a, [&](std::uint32_t i) { return start(i) + added[i]; }), 0u);
        }
        ASSERT_EQ(p.call("S.pair", {a, b, length, perPiece + 1}, &got), status::kThreadFinished);
        // Multiples of the step were copied from a and hold its value plus one. The others must
        // still have the 7 they began with.
        EXPECT_EQ(elements.wrong(b, [&](std::uint32_t i) {
                      return i % (perPiece + 1) == 0 ? start(i) + added[i] + 1 : start(i) + 7;
                  }), 0u);
        // With step 1 the loop fills all of b before it fails at index length. The next call
        // overwrites b, so what it left there is not checked.
        EXPECT_EQ(p.call("S.pair", {a, b, length + 1, 1}, &got), status::kArrayIndex);
        ASSERT_EQ(p.call("S.three", {a, b, c, length}, &got), status::kThreadFinished);
        // c is a plus one, and b is c plus one, so a plus two. Both are counted from a as the
        // strides left it.
        EXPECT_EQ(elements.wrong(c, [&](std::uint32_t i) { return start(i) + added[i] + 1; }), 0u);
        EXPECT_EQ(elements.wrong(b, [&](std::uint32_t i) { return start(i) + added[i] + 2; }), 0u);
        EXPECT_EQ(p.call("S.three", {a, b, c, length + 1}, &got), status::kArrayIndex);
    });
}

// Array lengths read one after another in one run: the same array twice,
// two arrays, and null after an array (NullPointerException, as null first).
const char* const kLengthsInTurn = R"(
module lengths
class T
  method sum static sig ref ref locals 2 stack 4
    load_ref_0
    array_length
    load_ref_1
    array_length
    int_add
    load_ref_0
    array_length
    int_add
    return_word
  end
end
)";

TEST(InterpreterArrays, LengthsReadInTurnAreEachArraysOwn) {
    VmProgram p;
    p.load(kLengthsInTurn);
    ObjectRef a = 0, b = 0;
    // Seven ints are contiguous and 5000 bytes are pieced, so the two lengths come from both forms
    // of array. Each array is pinned before the next allocation.
    ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kInt, &a, 7, 0), status::kOk);
    VmPin pinA(p.vm, a);
    ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kByte, &b, 5000, 0), status::kOk);
    VmPin pinB(p.vm, b);
    const struct {
        ObjectRef first, second;
        VmStatus status;
        std::uint32_t sum;
    } cases[] = {{a, a, status::kThreadFinished, 21},
                 {a, b, status::kThreadFinished, 5014},
                 {b, a, status::kThreadFinished, 10007},
                 {a, 0, status::kNullPointer, 0},
                 {0, a, status::kNullPointer, 0}};
    for (const auto& c : cases) {
        std::uint64_t got = 0;
        // The length of the first array is read, then that of the second, then the first again: 7
        // + 5000 + 7 = 5014, and the other way round 5000 + 7 + 5000 = 10007. A null in second
        // place comes right after a good read and must not be answered with the length just seen.
        ASSERT_EQ(p.call("T.sum", {c.first, c.second}, &got), c.status) << c.first << " " << c.second;
        if (c.status == status::kThreadFinished) {
            EXPECT_EQ(got & 0xFFFFFFFF, c.sum) << c.first << " " << c.second;
        }
    }
}

// An element reached just before a collection that moves the array (a
// compaction of RAM, or the array written to flash) is reached again in the
// array's new place after it, in the same run of the method: stores land in
// the moved array (copied back from flash first), and loads read it.
const char* const kElementsAcrossACollection = R"(
module moves
class M
  method bumpAround static sig ref int int locals 3 stack 6   ; a, index, kind: a[i] += 1, collect, a[i] += 1
    load_ref_0
    load_word_1
    load_ref_0
    load_word_1
    load_int_elem
    push_one
    int_add
    store_int_elem
    load_word_2
    invoke_static 0 @N.collect
    load_ref_0
    load_word_1
    load_ref_0
    load_word_1
    load_int_elem
    push_one
    int_add
    store_int_elem
    load_ref_0
    load_word_1
    load_int_elem
    return_word
  end
end
class N
  method collect static sig int native
    native_void 1 !collect
  end
end
)";

TEST(InterpreterArrays, ElementsReachedBeforeACollectionThatMovesTheArrayAreReachedInTheirNewPlace) {
    for (const std::uint32_t kind : {gckind::kCompact, gckind::kPersist}) {
        // 40 ints are contiguous; 2000 are pieced, so there the element's own piece has to be
        // found again after the move.
        for (const std::uint32_t length : {std::uint32_t{40}, std::uint32_t{2000}}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(length));
            VmProgram p;
            p.load(kElementsAcrossACollection);
            // Garbage in front of the array, so that a compaction moves it: kept
            // while the array is made (a collection may come with every
            // allocation), let go of before the run.
            ObjectRef garbage = 0, a = 0;
            ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kInt, &garbage, 500, 0), status::kOk);
            {
                // The pin lasts to the end of this block. From then on nothing holds the garbage,
                // and the collection can take the space in front of the array.
                VmPin keep(p.vm, garbage);
                ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kInt, &a, length, 0), status::kOk);
            }
            // Near the end of the array, which for the long one is a piece well behind the first.
            const std::uint32_t index = length - 3;
            wrU32(vmArrayWritableElement(p.vm, a, 4 * index), 100);
            // Kept only to compare addresses later. It must not be read through after the
            // collection, as the array is no longer there.
            const std::uint8_t* before = vmArrayElementPtr(p.vm, a, 4 * index);
            std::uint64_t got = 0;
            ASSERT_EQ(p.call("M.bumpAround", {a, index, kind}, &got), status::kThreadFinished);
            // 100, raised once before the collection and once after it. Had the second round used
            // the old place, the array would hold 101 or the read would give something else.
            EXPECT_EQ(got & 0xFFFFFFFF, 102u);
            EXPECT_NE(vmArrayElementPtr(p.vm, a, 4 * index), before);  // the collection did move it
            // Looked up afresh from outside the method, so the stores are seen to have reached the
            // array itself.
            EXPECT_EQ(rdU32(vmArrayElementPtr(p.vm, a, 4 * index)), 102u);
        }
    }
}

// An array of two dimensions takes as elements only arrays of its element
// type with one dimension less; any other array is refused
// with ArrayStoreException. Null is stored without a check.
const char* kWrongArrayStoredIntoTwoDimensionalArray = R"(
module grid
class Base
end
class Leaf extends Base
end
class Other
end
class G
  method leafRow static stack 5
    push_byte 2
    new_multi_ref_array %Base 1 2
    push_zero
    push_byte 3
    new_ref_array %Leaf
    store_ref_elem
    push_one
    return_word
  end
  method otherRow static stack 5
    push_byte 2
    new_multi_ref_array %Base 1 2
    push_zero
    push_byte 3
    new_ref_array %Other
    store_ref_elem
    push_one
    return_word
  end
  method intRow static stack 5
    push_byte 2
    new_multi_ref_array %Base 1 2
    push_one
    push_byte 3
    new_array 5
    store_ref_elem
    push_one
    return_word
  end
  method gridRow static stack 6
    push_byte 2
    new_multi_ref_array %Base 1 2
    push_one
    push_byte 1
    push_byte 1
    new_multi_ref_array %Base 2 2
    store_ref_elem
    push_one
    return_word
  end
  method nullRow static stack 5
    push_byte 2
    new_multi_ref_array %Base 1 2
    push_one
    push_null
    store_ref_elem
    push_one
    return_word
  end
  method intsIntoIntGrid static stack 5
    push_byte 2
    new_multi_array 1 2 5
    push_zero
    push_byte 3
    new_array 5
    store_ref_elem
    push_one
    return_word
  end
  method bytesIntoIntGrid static stack 5
    push_byte 2
    new_multi_array 1 2 5
    push_zero
    push_byte 3
    new_array 2
    store_ref_elem
    push_one
    return_word
  end
end
)";

TEST(InterpreterArrays, StoreIntoTwoDimensionalArrayChecksTheElementType) {
    VmProgram p;
    p.load(kWrongArrayStoredIntoTwoDimensionalArray);
    const std::pair<const char*, VmStatus> cases[] = {
        {"G.leafRow", status::kThreadFinished},       {"G.otherRow", status::kArrayStore},
        {"G.intRow", status::kArrayStore},            {"G.gridRow", status::kArrayStore},
        {"G.nullRow", status::kThreadFinished},       {"G.intsIntoIntGrid", status::kThreadFinished},
        {"G.bytesIntoIntGrid", status::kArrayStore},
    };
    // Leaf's array is taken because Leaf extends Base, and Other's is refused. The int array has
    // the right number of dimensions but the wrong element type, and the grid the right type but
    // one dimension too many. For a grid of ints the element type must match exactly, so a byte
    // array is refused.
    for (const auto& [method, want] : cases) {
        std::uint64_t got = 0;
        EXPECT_EQ(p.call(method, {}, &got), want) << method;
    }
}

// A class with a method of the interface's name and signature that does not
// implement the interface is no target of the interface call: Error (68).
const char* kReceiverWithoutTheInterface = R"(
class Impostor
  method talk virtual sig int stack 3
    load_word_1
    return_word
  end
end
)";

TEST(InterpreterObjects, InterfaceCallOnAReceiverWithoutTheInterfaceRaisesError) {
    VmProgram p;
    // The extra class is added behind the last one of kObjects, which makes its index 6.
    p.load(std::string(kObjects) + kReceiverWithoutTheInterface);
    const ObjectRef impostor = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, 6), false);
    VmPin impostorPin(p.vm, impostor);  // held across allocations: pinned
    const ObjectRef cat = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, 3), false);
    VmPin catPin(p.vm, cat);
    std::uint64_t got = 0;
    EXPECT_EQ(p.call("Main.alternate", {impostor}, &got), status::kError);
    // Cat is served through the same call instruction straight after the refusal, and this leaves
    // Cat's method remembered there for the last call below.
    ASSERT_EQ(p.call("Main.alternate", {cat}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 21u);
    EXPECT_EQ(p.call("Main.alternate", {impostor}, &got), status::kError);  // a cache miss again, not a stale hit
}

// push_empty_string before any empty string exists (no module linked one in).
const char* kEmptyStringPushedBeforeAnyWasMade = R"(
module empty
class E
  method empty static stack 2
    push_empty_string
    return_word
  end
  method constant static stack 2
    push_string ""
    return_word
  end
end
)";

TEST(InterpreterObjects, PushEmptyStringAlwaysPushesTheEmptyString) {
    VmProgram p;
    p.load(kEmptyStringPushedBeforeAnyWasMade);
    // The test means something only while no empty string exists yet, so that the first push has
    // to make one.
    ASSERT_EQ(p.vm->emptyString, 0u);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("E.empty", {}, &got), status::kThreadFinished);
    const auto empty = static_cast<ObjectRef>(got);
    ASSERT_NE(empty, 0u);
    // The object made on the first push is also the one the VM remembers, which lets later pushes
    // find it.
    EXPECT_EQ(empty, p.vm->emptyString);
    EXPECT_TRUE(vmObjectIsString(vmRefToHeader(p.vm, empty)));
    EXPECT_EQ(vmRefArrayLength(p.vm, empty), 0u);
    ASSERT_EQ(p.call("E.empty", {}, &got), status::kThreadFinished);
    // The second push gives the same object and not an equal new one.
    EXPECT_EQ(static_cast<ObjectRef>(got), empty);
    ASSERT_EQ(p.call("E.constant", {}, &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<ObjectRef>(got), empty);
}

// Natives that answer 13, 14 or 33 have Java code run before their caller
// goes on: the static initialiser of the class they name, the
// constructor of the object they return, the method they describe.
const std::string kNativesAskingForJavaCode = R"(
module natives
class C
  static x int
  method <clinit> static stack 2
    lock_class %C
    clinit_enter
    push_byte 5
    put_static %C $C.x
    clinit_return
  end
end
class P
  field v int
  method <init> stack 3
    load_ref_0
    push_byte 42
    put_field &P.v
    return_void
  end
end
class T
  method initialise static sig int native
    native_void 1 !run_initialiser
  end
  method make static sig int native
    native_word 1 !make_object
  end
  method tail static sig int int native
    native_word 2 !tail_call
  end
  method triple static sig int stack 3
    load_word_0
    push_byte 3
    int_mul
    return_word
  end
  method useInitialiser static stack 3
    push_byte %C
    invoke_static 0 @T.initialise
    get_static %C $C.x
    return_word
  end
  method useConstructor static stack 3
    push_byte %P
    invoke_static 0 @T.make
    get_field &P.v
    return_word
  end
  method useTailCall static stack 4
    push_short @T.triple
    push_byte 6
    invoke_static 0 @T.tail
    push_one
    int_add
    return_word
  end
end
)" + kClassObjectClass + R"(
)";

TEST(InterpreterNatives, NativeStatusesRunJavaCodeBeforeTheCallerGoesOn) {
    VmProgram p;
    p.load(kNativesAskingForJavaCode);
    // Index 3 is the class that kClassObjectClass adds behind C, P and T. If classes are added in
    // front of it, the number must change too.
    vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, vmMakeClassRef(1, 3));
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("T.useInitialiser", {}, &got), status::kThreadFinished);
    // The method's get_static has no check of its own to thank for this: the native asked for the
    // initialiser, and without that the static would still read 0.
    EXPECT_EQ(got & 0xFFFFFFFF, 5u);  // the initialiser ran before get_static
    ASSERT_EQ(p.call("T.useConstructor", {}, &got), status::kThreadFinished);
    // The native hands back the object only after its constructor has run. Otherwise v would still
    // be 0.
    EXPECT_EQ(got & 0xFFFFFFFF, 42u);  // the object came back constructed
    ASSERT_EQ(p.call("T.useTailCall", {}, &got), status::kThreadFinished);
    // The native passes its value plus one to T.triple, so 7 × 3 = 21 comes back as if the native
    // had returned it, and the caller adds 1.
    EXPECT_EQ(got & 0xFFFFFFFF, (6u + 1u) * 3u + 1u);  // the described method's result is the native's
}

// A static method reached by a native's tail call (status 33) is a static
// call: its class's initialiser runs before it, once. D's initialiser adds 7
// to Y.flag, which D.probe reads without touching D's own statics.
const std::string kTailCallsSkipClassInitialisation = "module tailinit\n" + kClassObjectClass + R"(
class Y
  static flag int
end
class D
  static unused int
  method <clinit> static stack 3
    lock_class %D
    clinit_enter
    get_static %Y $Y.flag
    push_byte 7
    int_add
    put_static %Y $Y.flag
    clinit_return
  end
  method probe static sig int stack 2
    get_static %Y $Y.flag
    load_word_0
    int_mul
    return_word
  end
end
class T
  method tail static sig int int native
    native_word 2 !tail_call
  end
  method viaTail static stack 4
    push_short @D.probe
    push_byte 0
    invoke_static 0 @T.tail
    return_word
  end
  method direct static stack 3
    push_one
    invoke_static_init %D @D.probe
    return_word
  end
end
)";

TEST(InterpreterNatives, TailCallsSkipClassInitialisation) {
    struct Case {
        const char* method;
        std::uint32_t want;
    };
    // The tail call passes its value plus one (1): probe answers Y.flag.
    const Case cases[] = {{"T.viaTail", 7}, {"T.viaTail", 7}, {"T.direct", 7}};
    // All three calls share one VM, so D is initialised once, before the first probe. Had it not
    // run, Y.flag would be 0; had it run again, the second call would give 14.
    VmProgram p;
    p.load(kTailCallsSkipClassInitialisation);
    // The class-object class stands first in this program, so its index is 0.
    vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, vmMakeClassRef(1, 0));
    for (const Case& c : cases) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call(c.method, {}, &got), status::kThreadFinished) << c.method;
        EXPECT_EQ(got & 0xFFFFFFFF, c.want) << c.method;
    }
}

// A lenient class (the verifier's class flag bit 6) initialises as any
// other: its static initialiser runs at the first static access or call.
const std::string kLenientClassFailsItsOwnInitialisation = "module lenientinit\n" + kClassObjectClass + R"(
class L lenient
  static x int
  method <clinit> static stack 2
    lock_class %L
    clinit_enter
    push_byte 9
    put_static %L $L.x
    clinit_return
  end
  method read static stack 2
    get_static %L $L.x
    return_word
  end
end
class T
  method viaStatic static stack 2
    get_static %L $L.x
    return_word
  end
  method viaCall static stack 2
    invoke_static_init %L @L.read
    return_word
  end
end
)";

TEST(InterpreterObjects, LenientClassRunsItsOwnInitialisation) {
    // Each way gets its own VM, since the class is initialised once and the second way would
    // otherwise find the work done.
    for (const char* method : {"T.viaCall", "T.viaStatic"}) {
        VmProgram p;
        p.load(kLenientClassFailsItsOwnInitialisation);
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, vmMakeClassRef(1, 0));
        std::uint64_t got = 0;
        ASSERT_EQ(p.call(method, {}, &got), status::kThreadFinished) << method;
        // 9 is written only by the initialiser, so a 0 would mean that the class was used before
        // it ran.
        EXPECT_EQ(got & 0xFFFFFFFF, 9u) << method;
    }
}

// The values the print_int native printed, in order (the VM's trace lines left out).
std::vector<int> printedValues(const std::string& output) {
    std::vector<int> values;
    // The number starts six characters on, behind "value=", and the conversion stops at the end of
    // the line. The search goes on from the next character, so other lines in between are passed
    // over.
    for (std::size_t at = output.find("value="); at != std::string::npos; at = output.find("value=", at + 1))
        values.push_back(std::stoi(output.substr(at + 6)));
    return values;
}

// A method entered from outside the code (a process's entry, a thread
// started at a method, the run loop given a start address) is a static call
// as well: its class's initialiser runs before its first instruction, once.
// E.main reaches E's own statics only through a call without the check (as
// the linker leaves calls within a class), and reads Y.flag, which E's
// initialiser sets after printing 1. F's initialiser fails, so F.main, which
// prints 99, must never run.
const std::string kEntrySkipsClassInitialisation = R"(
module entryinit
)" + kClassObjectClass + R"(
class Y
  static flag int
  method print static sig int native
    native_void 1 !print_int
  end
end
class E
  static unused int
  method <clinit> static stack 3
    lock_class %E
    clinit_enter
    push_byte 1
    invoke_static 0 @Y.print
    get_static %Y $Y.flag
    push_byte 7
    int_add
    put_static %Y $Y.flag
    clinit_return
  end
  method probe static sig int stack 2
    get_static %Y $Y.flag
    return_word
  end
  method main static stack 3
    invoke_static 0 @E.probe
    invoke_static 0 @Y.print
    return_void
  end
end
class F
  static unused int
  method <clinit> static stack 3
    lock_class %F
    clinit_enter
    push_byte 1
    push_zero
    int_div
    put_static %F $F.unused
    clinit_return
  end
  method main static stack 3
    push_byte 99
    invoke_static 0 @Y.print
    return_void
  end
end
)";

TEST(InterpreterObjects, EntrySkipsClassInitialisation) {
    // The ways a method is entered with no Java caller; each answers the run's status.
    struct Entry {
        // A name for the failure messages, since the four ways run the same checks.
        const char* name;
        std::function<VmStatus(VmProgram&, const char*)> run;
    };
    // A thread with a stack and no frame yet.
    const auto bareThread = [](VmProgram& p) {
        // Just enough for code to be entered: a thread with an empty stack and module 1 as its
        // module. It is not queued or started, which the two ways that use it deal with on their
        // own.
        VmThread* t = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
        t->stackBase = t->stackTop = slots;
        t->stackEnd = slots + kFirstStackSlots;
        t->module = vmModuleTableGet(p.vm, 1);
        return t;
    };
    const Entry entries[] = {
        {"started thread", [](VmProgram& p, const char* method) { p.start(method); return p.run(); }},
        {"called slice by slice", [](VmProgram& p, const char* method) { return p.call(method, {}, nullptr); }},
        {"run loop from a start address",
         [&](VmProgram& p, const char* method) {
             // The thread has no frame, so the loop must push one for the start address. It has to
             // be in the run queue and marked alive and started before the loop is entered.
             VmThread* t = bareThread(p);
             vmRunQueueAppend(p.vm, t);
             vmThreadSetFlags(t, tflag::kAlive | tflag::kStarted, true);
             return vmRunThreads(p.vm, t, vmModuleTableGet(p.vm, 1), p.method(method));
         }},
        {"native's nested call",
         [&](VmProgram& p, const char* method) {
             // A nested call does not go through the run queue, and its thread is not ended by the
             // call, so it is killed here after the status has been saved.
             VmThread* t = bareThread(p);
             const VmStatus s = vmInvokeNested(t, 1, p.method(method));
             vmKillThread(p.vm, t);
             return s;
         }},
    };
    for (const Entry& e : entries) {
        // One VM for each way of entering, because the checks below depend on the first entry
        // finding the class not yet initialised.
        VmProgram p;
        p.load(kEntrySkipsClassInitialisation);
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, vmMakeClassRef(1, 0));
        // The host's output is shared and may hold lines from loading or from an earlier run, so
        // it is emptied before each entry.
        VmProgram::host().output.clear();
        e.run(p, "E.main");
        // 1 is printed by the initialiser and 7 by main, in this order. Main alone would print 0.
        // The status is not compared, as a finished run is reported differently by run and by
        // call.
        EXPECT_EQ(printedValues(VmProgram::host().output), (std::vector<int>{1, 7})) << e.name;
        // A second entry finds the class initialised.
        VmProgram::host().output.clear();
        e.run(p, "E.main");
        // Running the initialiser again would print another 1 and raise the flag to 14.
        EXPECT_EQ(printedValues(VmProgram::host().output), std::vector<int>{7}) << e.name << ", again";
        // A failing initialiser keeps its class's entry from running.
        VmProgram::host().output.clear();
        // The division by zero in F's initialiser comes out as the status of the entry itself, and
        // the 99 of its main must be missing from the output.
        EXPECT_EQ(e.run(p, "F.main"), status::kArithmetic) << e.name;
        EXPECT_EQ(printedValues(VmProgram::host().output), std::vector<int>{}) << e.name << ", failed class";
    }
}

// Unverified code may call any offset: one outside the module's code (or
// inside the first method header's bytes) is refused with VMError (67)
// before a frame runs it.
const char* kThrowCrashesOnABadCallTarget = R"(
module badcalls
class T
  method beyond static stack 2
    invoke_static 0 65000
    return_word
  end
  method header static stack 2
    invoke_static 0 3
    return_word
  end
end
)";

TEST(InterpreterErrors, ThrowCrashesOnABadCallTarget) {
    VmProgram p;
    p.load(kThrowCrashesOnABadCallTarget);
    // 65000 lies beyond this small module's code, and 3 lies within the bytes of the first
    // method's header, where no method starts.
    for (const char* method : {"T.beyond", "T.header"}) {
        std::uint64_t got = 0;
        EXPECT_EQ(p.call(method, {}, &got), status::kVmError) << method;
        EXPECT_EQ(p.vm->errorReason, 17u) << method;  // as a call into a missing module
    }
}

// --- threads and the run loop ------------------------------------------------------------

const char* kThreads = R"(
module threads
class T
  method worker static sig int locals 2 stack 3    ; prints its id 120 times
    push_byte 120
    store_word_1
  again:
    load_word_0
    invoke_static 0 @T.print
    int_inc 1 -1
    load_word_1
    if_gt_zero again
    return_void
  end
  method one static stack 3
    push_byte 1
    invoke_static 0 @T.worker
    return_void
  end
  method two static stack 3
    push_byte 2
    invoke_static 0 @T.worker
    return_void
  end
  method print static sig int native
    native_void 1 !print_int
  end
  method nap static sig int native
    native_void 1 !sleep
  end
  method sleeper static stack 3
    push_short 500
    invoke_static 0 @T.nap
    push_byte 7
    invoke_static 0 @T.print
    return_void
  end
  method crash static stack 3
    push_byte 1
    push_zero
    int_div
    return_word
  end
end
)";

TEST(RunLoop, TwoThreadsAlternateByBudget) {
    VmProgram p;
    p.load(kThreads);
    p.start("T.one");
    p.start("T.two");
    EXPECT_EQ(p.run(), 0u);
    const std::vector<int> values = printedValues(VmProgram::host().output);
    // Two threads of 120 lines each.
    ASSERT_EQ(values.size(), 240u);
    // Each iteration takes two units (the call and the taken branch): runs of
    // about 50 of one thread, then of the other.
    std::vector<std::size_t> runs(1, 1);
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] == values[i - 1])
            ++runs.back();
        else
            runs.push_back(1);
    }
    // At about 50 lines a slice, each thread needs two full slices and a short one, so the output
    // changes hands several times.
    EXPECT_GE(runs.size(), 4u);
    // Full slices until each thread is down to its last partial one.
    for (std::size_t i = 0; i + 2 < runs.size(); ++i) EXPECT_NEAR(static_cast<double>(runs[i]), 50.0, 2.0) << i;
    EXPECT_EQ(VmProgram::host().output.find("VM:RTSX"), std::string::npos);
}

TEST(RunLoop, HigherPriorityThreadRunsItsSlicesFirst) {
    VmProgram p;
    p.load(kThreads);
    p.start("T.two", 1);  // started first, so it is the current thread
    p.start("T.one", 10);
    EXPECT_EQ(p.run(), 0u);
    const std::vector<int> values = printedValues(VmProgram::host().output);
    ASSERT_EQ(values.size(), 240u);
    // The loop runs the current thread's slice first; from then on the
    // priority-10 thread wins every pick until it ends (the other would need
    // 90 losing picks to overtake it), so its 120 lines come in one run.
    const std::size_t first = static_cast<std::size_t>(std::find(values.begin(), values.end(), 1) - values.begin());
    EXPECT_NEAR(static_cast<double>(first), 50.0, 2.0);
    ASSERT_LE(first + 120, values.size());
    for (std::size_t i = first; i < first + 120; ++i) EXPECT_EQ(values[i], 1) << i;
}

TEST(Scheduler, PriorityCreditPicksTheNextThread) {
    VmProgram p;
    p.load(kThreads);
    VmThread* high = p.start("T.one", 10);
    VmThread* low = p.start("T.two", 1);
    // Threads are told apart by their index, which is copied while both records are known to be
    // good.
    const std::uint32_t highIndex = high->index, lowIndex = low->index;
    int highSlices = 0, lowSlices = 0;
    // 910 picks are ten rounds of 91: the credit lets the priority-10 thread win about 90 times
    // for each win of the other one, so roughly 900 and 10 slices are expected.
    for (int slice = 0; slice < 910; ++slice) {
        VmThread* t = vmPickNextThread(p.vm);
        ASSERT_NE(t, nullptr);
        (t->index == highIndex ? highSlices : lowSlices) += 1;
        vmThreadSetPriority(t, t->priority);  // the interpreter recharges the running thread
        // Moves on as the run loop would after a slice, so that the next pick does not start from
        // the same thread.
        vmRunQueueAdvance(p.vm);
    }
    EXPECT_EQ(highSlices + lowSlices, 910);
    EXPECT_NEAR(static_cast<double>(highSlices) / lowSlices, 90.0, 10.0);
    (void)lowIndex;
}

TEST(Scheduler, CurrentThreadWinsACreditTie) {
    VmProgram p;
    p.load(kThreads);
    VmThread* a = p.start("T.one");
    p.start("T.two");
    // Both threads have the same priority and have not run, so their credit is equal, and the one
    // started first is current.
    EXPECT_EQ(vmPickNextThread(p.vm), a);
}

TEST(RunLoop, TrackedTimeSlicesTraceTheIdlePeriodsAndASliceAfterALongRun) {
    VmProgram p;
    p.load(kThreads);
    p.start("T.sleeper");
    // Tracking is switched on after the load and before the run, so that the whole run is traced.
    p.vm->optionFlags |= vmoption::kTimeSlices;
    // Two seconds since the VM's time was last set: the first slice reports
    // a long run and sets the time; the slice after the 500-tick sleep does not.
    VmProgram::host().ticks = 2000;
    EXPECT_EQ(p.run(), 0u);
    const std::string& out = VmProgram::host().output;
    // Times in centiseconds; one slice ran before the first idle period.
    const std::size_t idle = out.find("VM:+It=200,s=1\n");
    EXPECT_NE(idle, std::string::npos) << out;
    EXPECT_NE(out.find("VM:-It="), std::string::npos) << out;
    const std::size_t longRun = out.find("VM:+LONG\n");
    ASSERT_NE(longRun, std::string::npos) << out;
    // The long run is reported when its slice ends, which is before the loop goes idle.
    EXPECT_LT(longRun, idle);
    EXPECT_EQ(out.find("VM:+LONG\n", longRun + 1), std::string::npos) << "one long run";
    // The position lines: the module's name, then " <index>:<offset>" in hex.
    EXPECT_NE(out.find(" 1:", longRun), std::string::npos) << out;
}

TEST(RunLoop, SleepingThreadMakesTheLoopIdleUntilItsWakeTime) {
    VmProgram p;
    p.load(kThreads);
    p.start("T.sleeper");
    EXPECT_EQ(p.run(), 0u);
    const std::string& out = VmProgram::host().output;
    EXPECT_NE(out.find("VM:TOSSv=500\n"), std::string::npos);
    EXPECT_NE(out.find("VM:TOSSv=0\n"), std::string::npos);
    // The idle traces belong to time-slice tracking, which is off.
    EXPECT_EQ(out.find("VM:+It="), std::string::npos);
    EXPECT_NE(out.find("value=7\n"), std::string::npos);
    ASSERT_FALSE(VmProgram::host().timers.empty());
    // The first timer asked for is the wake-up timer, with the 500 ticks that the thread sleeps.
    EXPECT_EQ(VmProgram::host().timers.front(), (std::pair<std::uint32_t, std::uint32_t>{kWakeTimerId, 500}));
    // The loop came back only after the clock had reached the wake time, so the thread did not
    // print early.
    EXPECT_GE(VmProgram::host().ticks, 500u);
}

// The set-up's deferred scope ends, and the host's start-up link flag is
// cleared, when the loop first goes idle with something still to come (a
// timed wake-up here); with nothing left at all the requests stay held back
// and the flag stays.
TEST(RunLoop, TheFirstIdleWithAWakeUpAheadEndsTheStartUpsDeferredScope) {
    // The callback is a plain function pointer and cannot capture, so what it was called with is
    // kept in a static and reset for each case.
    static VmInstance* linkDoneFor = nullptr;
    struct Case {
        const char* start;
        std::uint8_t kind;
    } cases[] = {{"T.sleeper", hstate::kKindRetired}, {nullptr, hstate::kKindRam}};
    for (const Case& c : cases) {
        VmProgram p;
        p.load(kThreads);
        ObjectRef x = 0;
        ASSERT_EQ(vmAllocObjectArray(nullptr, p.vm, &x, vmMakeClassRef(1, 0), 2, 0), status::kOk);
        vmSetHeaderBit(vmRefToHeader(p.vm, x), hdr::kPersistable);
        // Held as the process's object, so that the array stays reachable through the run although
        // no thread refers to it.
        p.vm->processTable[0].processObject = x;
        vmBeginDeferredPersistence(p.vm);
        // Inside the deferred scope the request succeeds but is only noted, and the object stays
        // in RAM until the scope ends.
        ASSERT_EQ(vmMakePersistent(p.vm, x, false), status::kOk);
        linkDoneFor = nullptr;
        p.vm->startupLinkDone = [](VmInstance* vm) { linkDoneFor = vm; };
        if (c.start) p.start(c.start);
        EXPECT_EQ(p.run(), 0u);
        // With the sleeper there is an idle period with a wake-up ahead, so the callback has run
        // for this VM. With no thread the loop ends at once and it must not have been called.
        EXPECT_EQ(linkDoneFor, c.start ? p.vm : nullptr) << (c.start ? c.start : "none");
        // In the first case the noted request was carried out and the RAM copy is retired. In the
        // second the object is still an ordinary one in RAM.
        EXPECT_EQ(p.vm->handles.states[vmRefHandle(x)] & hstate::kKindMask, c.kind) << (c.start ? c.start : "none");
        EXPECT_EQ(p.vm->deferredPersistenceDepth, c.start ? 0u : 1u);
        p.vm->processTable[0].processObject = 0;
    }
}

TEST(RunLoop, NothingLeftToRunAndFatalStatuses) {
    VmProgram p;
    p.load(kThreads);
    // With no thread the loop has nothing to wait for and returns at once.
    EXPECT_EQ(p.run(), 0u);  // no thread at all
    p.start("T.crash");
    EXPECT_EQ(p.run(), status::kArithmetic);  // no exception objects yet: the status ends the loop
}

TEST(InterpreterObjects, FarCallsAndStaticsThroughModuleSlots) {
    VmProgram p;
    // Loaded first, so that it is module 1 and the import in the second program can be resolved.
    p.load(R"(
module lib
class Lib
  static counter int
  field value int
  method twice static sig int stack 3
    load_word_0
    push_byte 2
    int_mul
    return_word
  end
  method valueOf stack 3
    get_this_field &Lib.value
    return_word
  end
end
)");
    p.load(R"(
module app
import lib
class App
  method run static sig int locals 2 stack 5
    load_word_0
    invoke_static_far =lib 0 @lib:Lib.twice
    put_static_far =lib %lib:Lib $lib:Lib.counter
    new_object_ref 0x0001       ; LocalClassRef {slot 1, class 0}: the Lib of lib
    store_ref_1
    load_ref_1
    push_byte 5
    put_field 0
    load_ref_1
    invoke_direct_far =lib @lib:Lib.valueOf 1
    get_static_far =lib %lib:Lib $lib:Lib.counter
    int_add
    return_word
  end
end
)");
    std::uint64_t got = 0;
    // The last argument picks the second loaded program. Its run stores twice(21) = 42 in lib's
    // static, makes a Lib with value 5, and adds what the far call and the far static read give.
    ASSERT_EQ(p.call("App.run", {21}, &got, 1), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 42u + 5u);
    // The static lives in lib's statics of the process.
    const VmModule* lib = vmModuleTableGet(p.vm, 1);
    // Statics are kept in an array for each process, and the entry for process 0 is there once the
    // static has been written.
    ASSERT_NE(lib->statics[0], 0u);
    const std::uint32_t slot = p.assembled(0).staticSlots_.at("Lib.counter");
    // Read from outside the code to show that the far store went to lib's own slot and not to a
    // place in app.
    EXPECT_EQ(rdU32(vmArrayElementPtr(p.vm, lib->statics[0], 4 * slot)), 42u);
}

// --- the opcode table and undefined opcodes --------------------------------------------------

TEST(OpcodeTable, ExecutorsAndVariableLengths) {
    // The loop's own set and the slow set, as the interpreter's description lists them.
    const std::set<unsigned> loop = {0,   7,   8,   9,   10,  11,  15,  17,  19,  20,  32,  40,  41,  42,  43,  45,
                                     46,  105, 106, 107, 108, 109, 110, 111, 112, 165, 166, 168, 169, 170, 171, 184,
                                     185, 186, 187, 188, 214, 216, 250};
    const std::set<unsigned> slow = {26, 29, 50, 52, 54, 72, 74, 76, 94, 96, 98, 100, 102, 104};
    unsigned fast = 0;
    for (unsigned i = 0; i < kOpcodeCount; ++i) {
        const Executor e = kOpcodes[i].executor;
        // Opcode 48 and those from 224 to 255 are not run directly. The two exceptions are 250,
        // which is in the loop's list, and 251, which has a handler.
        const bool notExecutable = i == 48 || (i >= 224 && i <= 255 && i != 250 && i != 251);
        // The order of the tests matters: the lists come first, and everything from kEscapeBase on
        // counts as slow. Only what is left is split into not executable and fast.
        const Executor want = loop.count(i)                          ? Executor::L
                              : slow.count(i) || i >= kEscapeBase ? Executor::S
                              : notExecutable                     ? Executor::N
                                                                  : Executor::F;
        EXPECT_EQ(e, want) << i;
        fast += e == Executor::F;
        // Four opcodes have a length that depends on their operands; all the others must have a
        // fixed one in the table.
        EXPECT_EQ(kOperandLengths[i] == kVariableLength, i == 47 || i == 163 || i == 164 || i == 282) << i;
    }
    // The total is a second check on the loop above, so that an opcode that changes its executor
    // has to be counted here too.
    EXPECT_EQ(fast, 172u);
    EXPECT_EQ(kOperandLengths[op::invoke_interface], 5u);
    EXPECT_EQ(kOperandLengths[op::push_long], 8u);
    EXPECT_EQ(kOperandLengths[op::op48], 6u);
    EXPECT_EQ(kOperandLengths[op::op252], 3u);
}

TEST(InterpreterFlow, UndefinedOpcodesAnswerVmErrorReason17) {
    VmProgram p;
    p.load(R"(
module undefined
class U
  method notLinked static
    op252 0 0 0
  end
  method badEscape static
    escape
    op252 0 0 0
  end
  method escape27 static
    escape
    return_word2
  end
  method escape255 static
    escape
    op255 0 0 0
  end
end
)");
    for (const char* m : {"U.notLinked", "U.badEscape", "U.escape27", "U.escape255"}) {
        // Reset before each call, so that the 17 read below belongs to this method and was not
        // left by the one before.
        p.vm->errorReason = 0;
        std::uint64_t got = 0;
        EXPECT_EQ(p.call(m, {}, &got), status::kVmError) << m;
        EXPECT_EQ(p.vm->errorReason, 17) << m;
    }
}

TEST(InterpreterFlow, InterruptedWaitRaisesBeforeAnyOpcode) {
    VmProgram p;
    p.load(kProgram);
    VmThread* t = p.start("Main.statics");
    // The flag is set by hand on a thread that has not run yet, as if its wait had been
    // interrupted.
    t->flags |= tflag::kInterruptedWaiting;
    EXPECT_EQ(vmInterpret(t), 75u);  // InterruptedException
    // Raising the exception uses the flag up, so it is raised once and not again on the next
    // entry.
    EXPECT_EQ(t->flags & tflag::kInterruptedWaiting, 0u);
    // The pc is still at the method's entry: not one instruction ran before the exception.
    EXPECT_EQ(t->pc, p.method("Main.statics"));
}

TEST(RunLoop, NestedRunFinishesTheMethodOnTheSameThread) {
    VmProgram p;
    p.load(kProgram);
    VmThread* t = vmCreateThread(p.vm, 0);
    std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 64;
    t->module = vmModuleTableGet(p.vm, 1);
    *t->stackTop++ = 300;  // Main.sum(300): several slices' worth of branches
    // Remembered to show that the nested run takes off all the frames it pushes.
    VmFrame* before = t->topFrame;
    EXPECT_EQ(vmInvokeNested(t, 1, p.method("Main.sum")), status::kOk);
    // The argument is replaced by the result in the first slot, as a normal call would do it: 300
    // × 301 / 2 = 45150.
    EXPECT_EQ(t->stackBase[0], 300u * 301u / 2u);
    // Adding 0 makes a copy of the pointer. The check macro takes its arguments by reference, and
    // the record's fields are packed.
    EXPECT_EQ(t->topFrame + 0, before);
    // The depth goes up for each nested run and must be back at 0 once the run has ended.
    EXPECT_EQ(p.vm->nestedRunDepth, 0u);
    // The result is dropped, and the stack is then filled with 7 and 0 for a division that fails.
    t->stackTop = t->stackBase;
    *t->stackTop++ = 7;
    *t->stackTop++ = 0;
    EXPECT_EQ(vmInvokeNested(t, 1, p.method("Main.divide")), status::kArithmetic);  // no exception objects yet
}

// --- the assembler -------------------------------------------------------------------------

TEST(ModuleAssembler, ErrorsNameTheLine) {
    struct Case {
        const char* source;
        int line;
    } cases[] = {
        {"module m\nclass A\nmethod f static\n frobnicate\nend\nend\n", 4},
        {"module m\nclass A\nmethod f static\n push_byte\nend\nend\n", 4},
        {"module m\nclass A\nmethod f static\n goto far\nend\nend\n", 4},
        {"module m\nclass A\nmethod f static\n push_byte 300\nend\nend\n", 4},
        {"class A\nend\n", 2},
        {"module m\nclass A extends B\nend\n", 2},
    };
    for (const Case& c : cases) {
        try {
            assembleModule(c.source);
            // Reached only if the assembler accepted the source, as an error leaves the block
            // through the exception.
            ADD_FAILURE() << "no error for: " << c.source;
        } catch (const AssemblerError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
        }
    }
}

TEST(ModuleAssembler, WritesTheModuleFormat) {
    AssemblerOptions options;
    // kProgram has a method with a native body, and its name can be resolved only with the table
    // of natives at hand.
    options.natives = VmProgram::nativeRows();
    const AssembledModule a = assembleModule(kProgram, options);
    ASSERT_GE(a.image.size(), 48u);
    EXPECT_EQ(rdU32(&a.image[0]), 0xFFFFC0DEu);
    EXPECT_GE(rdU32(&a.image[12]), 0x30000000u);
    EXPECT_EQ(rdU16(&a.image[26]), 0xFFFFu);
    EXPECT_EQ(rdU32(&a.image[28]), 0xFFFFFFFFu);
    EXPECT_EQ(rdU16(&a.image[36]), 78u);
    // The image is a header of 44 bytes, followed by two parts whose sizes stand at offsets 38 and
    // 40.
    EXPECT_EQ(a.image.size(), 44u + rdU16(&a.image[38]) + rdU16(&a.image[40]));
    // The data section comes right behind the code, and the offsets inside it are counted from its
    // own start.
    const std::uint8_t* ds = &a.image[44 + a.codeSize];
    EXPECT_EQ(ds[1], 5);                    // layout of versions 76-78
    EXPECT_EQ(ds[5], 1);                    // one class
    EXPECT_EQ(rdU16(ds + 38), 2u + 3u);     // the class's two words, int + long statics
    // The half-word at 0x34 leads to the class's descriptor, which has the offset of the class
    // name at 2. With one class, the next half-word leads to the module's name.
    const std::uint8_t* desc = ds + rdU16(ds + 0x34);
    EXPECT_STREQ(reinterpret_cast<const char*>(ds + rdU16(desc + 2)), "Main");
    EXPECT_STREQ(reinterpret_cast<const char*>(ds + rdU16(ds + 0x34 + 2)), "prog");
    // sum: compact header (2 locals, 1 argument, 3 stack words), entry opcode first.
    const std::uint8_t* code = &a.image[44 + a.method("Main.sum")];
    EXPECT_EQ(code[0], op::enter_compact);
    // The byte before the entry packs the three counts: 2 locals in the upper bits, 1 argument
    // above the lowest two, and 3 stack words in those, together 0x27.
    EXPECT_EQ(code[-1], (2 << 4) | (1 << 2) | 3);
    // The compact header starts nine bytes before the entry opcode and holds the offset of the
    // method's name at 6.
    EXPECT_STREQ(reinterpret_cast<const char*>(ds + rdU16(code - 9 + 6)), "sum");
    // A fixup table of a linked module is empty.
    EXPECT_EQ(rdU16(ds + rdU16(ds + 20)), 0u);
}

TEST(ModuleAssembler, HandlerTablesFollowTheCode) {
    VmProgram p;
    VmModule* m = p.load(R"(
module handlers
class Oops
end
class H
  method guarded static sig int stack 3
  from:
    load_word_0
    push_byte 2
    int_div
  to:
    return_word
  handler:
    push_byte -1
    return_word
    catch from to handler Oops
    catch from handler handler
  end
end
)");
    const MethodHeader h = vmMethodHeaderAt(p.vm, m, p.method("H.guarded"));
    ASSERT_TRUE(vmMethodHasHandlers(h));
    const std::uint8_t* table = vmMethodHandlerTable(h, m);
    const std::uint32_t code = p.method("H.guarded");
    // The positions in the table count from the start of the code. load_word_0 takes one byte,
    // push_byte 2 two and int_div one, so the guarded range is four bytes long; return_word takes
    // one more, and the handler follows at 5.
    EXPECT_EQ(vmHandlerStart(table), code + 1);  // behind the entry opcode
    EXPECT_EQ(vmHandlerEnd(table), code + 1 + 4);
    EXPECT_EQ(vmHandlerTarget(table), code + 1 + 5);
    EXPECT_EQ(vmResolveLocalClassRefValue(m, vmHandlerCatchClass(table)), vmMakeClassRef(1, 0));
    // Entries are eight bytes long and stand in the order of the catch lines, so the one without a
    // class comes second. The order matters, since the first fitting entry is meant to win.
    EXPECT_EQ(vmResolveLocalClassRefValue(m, vmHandlerCatchClass(table + 8)), kNoClass);  // catches everything
    // A start of 0xFFFF marks the end of the table, behind the two entries.
    EXPECT_EQ(vmHandlerStart(table + 16), 0xFFFFu);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("H.guarded", {9}, &got), status::kThreadFinished);
    // 9 / 2 = 4 comes back on the normal path: the table does not disturb a run in which nothing
    // is thrown.
    EXPECT_EQ(got & 0xFFFFFFFF, 4u);
}

// Method flags follow the VM's one layout: bit 4 static, bit 6 handler
// table, bit 7 constructor, bit 8 class initialiser, bits 0-2 access.
TEST(ModuleAssembler, MethodFlagsFollowTheOneLayout) {
    VmProgram p;
    VmModule* m = p.load(R"(
module flags
class F
  method <clinit> static
    return_void
  end
  method <init> sig ref:F
    return_void
  end
  method hidden private static
    return_void
  end
  method shared protected virtual sig ref:F
    return_void
  end
  method guarded static sig int stack 3
  from:
    load_word_0
  to:
    return_word
    catch from to to
  end
end
)");
    const struct {
        const char* method;
        // The whole flag word is compared, so a bit too many fails as well as a missing one.
        std::uint16_t flags;
    } cases[] = {
        {"F.<clinit>", mflag::kStatic | mflag::kClassInitializer},
        {"F.<init>", mflag::kConstructor},
        {"F.hidden", mflag::kPrivate | mflag::kStatic},
        {"F.shared", mflag::kPublic | mflag::kProtected},
        {"F.guarded", mflag::kStatic | mflag::kHasHandlers},
    };
    for (const auto& c : cases) {
        const MethodHeader h = vmMethodHeaderAt(p.vm, m, p.method(c.method));
        EXPECT_EQ(vmMethodFlags(h), c.flags) << c.method;
    }
    // Pins the number itself, because the comparisons above use the same names on both sides and
    // would still pass if the value changed.
    EXPECT_EQ(mflag::kStatic, 0x10u);
}

TEST(ModuleAssembler, VirtualTablesShareSlotsWithTheSuperclass) {
    const AssembledModule a = assembleModule(kObjects);
    const std::uint8_t* r = a.vtableRecord.data();
    EXPECT_EQ(rdU32(r), 0xFFFF2201u);
    // The number of classes sets the layout: behind the first 12 bytes come C offsets and then C
    // slot counts, two bytes each.
    const std::uint32_t C = static_cast<std::uint32_t>(a.classNames.size());
    EXPECT_EQ(rdU16(r + 10), 2 * C);
    // The counts lie behind the C offsets. For kObjects with its six classes the first count is at
    // 12 + 12 = 24.
    auto count = [&](std::uint32_t i) { return rdU16(r + 12 + 2 * C + 2 * i); };
    // The offset of a class's table is counted from byte 12. An entry is four bytes long and has
    // the method's position in its second half-word.
    auto entry = [&](std::uint32_t i, std::uint32_t slot) { return rdU16(r + 12 + rdU16(r + 12 + 2 * i) + 4 * slot + 2); };
    EXPECT_EQ(count(0), 3u);  // Animal: <init>, speak, legsOf
    EXPECT_EQ(count(1), 3u);  // Dog overrides speak only
    // Slot 1 is speak in both classes, so a call through Animal's slot finds Dog's method. Slot 2
    // still leads to the code of Animal, as Dog does not override legsOf.
    EXPECT_EQ(entry(1, 1), a.method("Dog.speak"));
    EXPECT_EQ(entry(1, 2), a.method("Animal.legsOf"));
    EXPECT_EQ(count(2), 0u);  // interface
    // An interface has no table at all, and its offset is 0 as well as its count.
    EXPECT_EQ(rdU16(r + 12 + 2 * 2), 0u);
}

} // namespace
} // namespace tarnel::jvm::test

namespace tarnel::jvm::test {
namespace {

// Code that the verifier left unchecked (the rest of a lenient class's
// method) can hold the operands the linker could not resolve: a module slot
// or class index of 255, a member reference of 65535, a field word of 255
// the object does not have. Each raises NoClassDefFoundError (a class or
// module) or Error (a member) instead of reading through it.
const char* kUnresolvedOperands = R"(
module loose
class L
  field a int
  static s int
  method target static stack 1
    push_zero
    return_word
  end
  method value virtual sig ref stack 1
    push_zero
    return_word
  end
  method newObject static stack 2
    new_object 255
    return_word
  end
  method newObjectOfNoSlot static stack 2
    new_object_ref 255
    return_word
  end
  method newObjectOfNoClass static stack 2
    new_object_ref 65280
    return_word
  end
  method checkCast static stack 2
    push_null
    check_cast 255
    return_word
  end
  method instanceOf static stack 2
    push_null
    instance_of_ref 65280
    return_word
  end
  method newArray static stack 2
    push_byte 2
    new_ref_array 255
    return_word
  end
  method farCallToNoModule static stack 2
    invoke_static_far 255 0 @L.target
    return_word
  end
  method callToNoMethod static stack 2
    invoke_static %L 65535
    return_word
  end
  method staticOfNoClass static stack 2
    get_static 255 $L.s
    return_word
  end
  method noStatic static stack 2
    get_static %L 65535
    return_word
  end
  method noField static stack 2
    new_object %L
    get_field 255
    return_word
  end
  method noVirtual static stack 3
    new_object %L
    invoke_virtual 65535 1
    return_word
  end
  method resolved static stack 3
    new_object %L
    get_field &L.a
    return_word
  end
end
)";

TEST(InterpreterUnresolvedOperands, RaiseNoClassDefFoundForClassesAndErrorForMembers) {
    VmProgram p;
    p.load(kUnresolvedOperands);
    // In a class operand of two bytes the low one is the module slot and the high one the class:
    // 255 names slot 255, and 65280 names class 255 in slot 0. The cast and the type test get null
    // and must fail all the same, because the class is resolved first. The last row reads an
    // existing field, which shows that the program itself runs.
    const std::pair<const char*, VmStatus> cases[] = {
        {"L.newObject", status::kNoClassDefFound},      {"L.newObjectOfNoSlot", status::kNoClassDefFound},
        {"L.newObjectOfNoClass", status::kNoClassDefFound}, {"L.checkCast", status::kNoClassDefFound},
        {"L.instanceOf", status::kNoClassDefFound},     {"L.newArray", status::kNoClassDefFound},
        {"L.farCallToNoModule", status::kNoClassDefFound}, {"L.callToNoMethod", status::kError},
        {"L.staticOfNoClass", status::kNoClassDefFound}, {"L.noStatic", status::kError},
        {"L.noField", status::kError},                  {"L.noVirtual", status::kError},
        {"L.resolved", status::kThreadFinished},
    };
    for (const auto& [method, want] : cases) {
        std::uint64_t got = 0;
        // A failed call leaves the VM usable, so all rows run in the same one, and a status must
        // not leak from one row into the next.
        EXPECT_EQ(p.call(method, {}, &got), want) << method;
    }
}

} // namespace
} // namespace tarnel::jvm::test
