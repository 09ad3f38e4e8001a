// Float and double opcodes run by the interpreter on tables of edge values:
// every result must be bit-exact with the software floating point.
#include "jvm/core/SoftFloat.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Operand kinds: f float word, d double (two words), i int, l long (two words).
struct FloatOp {
    const char* mnemonic;
    const char* operands;  // one letter per operand
    char result;
    // The expected result from the software floating point, given the operand words.
    std::uint64_t (*expected)(const std::vector<std::uint32_t>& w);
};

std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t i32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

const FloatOp kOps[] = {
    {"float_add", "ff", 'f', [](const auto& w) -> std::uint64_t { return vmFloatAdd(w[0], w[1]); }},
    {"float_sub", "ff", 'f', [](const auto& w) -> std::uint64_t { return vmFloatSub(w[0], w[1]); }},
    {"float_mul", "ff", 'f', [](const auto& w) -> std::uint64_t { return vmFloatMul(w[0], w[1]); }},
    {"float_div", "ff", 'f', [](const auto& w) -> std::uint64_t { return vmFloatDiv(w[0], w[1]); }},
    {"float_rem", "ff", 'f', [](const auto& w) -> std::uint64_t { return vmFloatRem(w[0], w[1]); }},
    {"double_add", "dd", 'd', [](const auto& w) { return vmDoubleAdd(w[0], w[1], w[2], w[3]); }},
    {"double_sub", "dd", 'd', [](const auto& w) { return vmDoubleSub(w[0], w[1], w[2], w[3]); }},
    {"double_mul", "dd", 'd', [](const auto& w) { return vmDoubleMul(w[0], w[1], w[2], w[3]); }},
    {"double_div", "dd", 'd', [](const auto& w) { return vmDoubleDiv(w[0], w[1], w[2], w[3]); }},
    {"double_rem", "dd", 'd', [](const auto& w) { return vmDoubleRem(w[0], w[1], w[2], w[3]); }},
    {"float_neg", "f", 'f', [](const auto& w) -> std::uint64_t { return vmFloatNeg(w[0]); }},
    {"double_neg", "d", 'd', [](const auto& w) { return vmDoubleNeg(w[0], w[1]); }},
    {"int_to_float", "i", 'f', [](const auto& w) -> std::uint64_t { return vmIntToFloat(static_cast<std::int32_t>(w[0])); }},
    {"int_to_double", "i", 'd', [](const auto& w) { return vmIntToDouble(static_cast<std::int32_t>(w[0])); }},
    {"long_to_float", "l", 'f', [](const auto& w) -> std::uint64_t { return vmLongToFloat(w[0], w[1]); }},
    {"long_to_double", "l", 'd', [](const auto& w) { return vmLongToDouble(w[0], w[1]); }},
    {"float_to_int", "f", 'i', [](const auto& w) { return i32(vmFloatToInt(w[0])); }},
    {"float_to_long", "f", 'l', [](const auto& w) { return u64(vmFloatToLong(w[0])); }},
    {"float_to_double", "f", 'd', [](const auto& w) { return vmFloatToDouble(w[0]); }},
    {"double_to_int", "d", 'i', [](const auto& w) { return i32(vmDoubleToInt(w[0], w[1])); }},
    {"double_to_long", "d", 'l', [](const auto& w) { return u64(vmDoubleToLong(w[0], w[1])); }},
    {"double_to_float", "d", 'f', [](const auto& w) -> std::uint64_t { return vmDoubleToFloat(w[0], w[1]); }},
    {"float_cmp_l", "ff", 'i', [](const auto& w) { return i32(vmFloatCompare(w[0], w[1], -1)); }},
    {"float_cmp_g", "ff", 'i', [](const auto& w) { return i32(vmFloatCompare(w[0], w[1], 1)); }},
    {"double_cmp_l", "dd", 'i', [](const auto& w) { return i32(vmDoubleCompare(w[0], w[1], w[2], w[3], -1)); }},
    {"double_cmp_g", "dd", 'i', [](const auto& w) { return i32(vmDoubleCompare(w[0], w[1], w[2], w[3], 1)); }},
};

const std::uint32_t kFloatEdges[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
    0x7F800001,  // signalling NaN
    0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x4F000000, 0xCF000000, 0x5F000000, 0x40490FDB, 0x3EAAAAAB};
const std::uint64_t kDoubleEdges[] = {
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x7FF0000000000000,
    0xFFF0000000000000, 0x7FF8000000000000, 0xFFF8000000000123, 0x7FF0000000000001, 0x0000000000000001,
    0x800FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x41E0000000000000, 0xC1E0000000200000, 0x43E0000000000000,
    0x444B1AE4D6E2EF50,  // 1e21
    0x400921FB54442D18, 0x3FD5555555555555};
const std::int64_t kIntegerEdges[] = {0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 16777217, -16777217,
                                      0x7FFFFFFFFFFFFFFF, -0x7FFFFFFFFFFFFFFF - 1, 9007199254740993};

// All values of one operand kind, as operand words.
std::vector<std::vector<std::uint32_t>> valuesOf(char kind) {
    std::vector<std::vector<std::uint32_t>> v;
    switch (kind) {
    case 'f': for (std::uint32_t f : kFloatEdges) v.push_back({f}); break;
    case 'd':
        for (std::uint64_t d : kDoubleEdges) v.push_back({vmDoubleLow(d), vmDoubleHigh(d)});
        break;
    case 'i':
        for (std::int64_t i : kIntegerEdges) v.push_back({static_cast<std::uint32_t>(i)});
        break;
    default:
        for (std::int64_t l : kIntegerEdges)
            v.push_back({static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(static_cast<std::uint64_t>(l) >> 32)});
        break;
    }
    return v;
}

bool wide(char kind) { return kind == 'd' || kind == 'l'; }

// Each operation in two forms: its operands loaded plainly, and as translated
// code has them, each load behind the typed prefix and a float or double
// result stored and loaded again behind it before the return (so that the
// operation follows a typed load and a typed prefix follows the operation).
TEST(InterpreterFloat, EveryFloatOpcodeIsBitExactWithSoftFloat) {
    const char* const kForms[] = {"Ops", "Typed"};
    std::string source = "module floatops\n";
    for (const std::string form : kForms) {
        const bool typed = form == "Typed";
        const std::string prefix = typed ? " nop2\n" : "";
        source += "class " + form + "\n";
        for (const FloatOp& o : kOps) {
            std::string body;
            std::uint32_t local = 0;
            std::string sig;
            for (const char* k = o.operands; *k; ++k) {
                body += prefix + " " + (wide(*k) ? "load_long " : "load_word ") + std::to_string(local) + "\n";
                sig += wide(*k) ? " long" : " int";
                local += wide(*k) ? 2 : 1;
            }
            body += std::string(" ") + o.mnemonic + "\n";
            if (typed && (o.result == 'f' || o.result == 'd'))
                body += wide(o.result) ? " nop2\n store_long 0\n nop2\n load_long 0\n" : " nop2\n store_word 0\n nop2\n load_word 0\n";
            source += std::string("method ") + o.mnemonic + " static sig" + sig + " stack 4\n" + body + " " +
                      (wide(o.result) ? "return_long" : "return_word") + "\nend\n";
        }
        source += "end\n";
    }
    VmProgram p;
    p.load(source);
    for (const std::string form : kForms)
        for (const FloatOp& o : kOps) {
            const std::string ops = o.operands;
            const auto first = valuesOf(ops[0]);
            const auto second = ops.size() > 1 ? valuesOf(ops[1]) : std::vector<std::vector<std::uint32_t>>{{}};
            for (const auto& a : first)
                for (const auto& b : second) {
                    std::vector<std::uint32_t> words = a;
                    words.insert(words.end(), b.begin(), b.end());
                    std::uint64_t got = 0;
                    ASSERT_EQ(p.call(form + "." + o.mnemonic, words, &got), status::kThreadFinished) << o.mnemonic;
                    if (!wide(o.result)) got &= 0xFFFFFFFF;
                    EXPECT_EQ(got, o.expected(words)) << form << " " << o.mnemonic << " " << std::hex << words[0];
                }
        }
}

// Floating-point loads and constants behind the typed prefix, each form once,
// in chains as translated code runs them: a typed load behind a typed load,
// an operation behind a typed load and behind an operation, a typed prefix
// behind an operation. The normal and the single-step view give the same.
TEST(InterpreterFloat, TypedLoadsAndConstantsFeedTheOperationsBehindThem) {
    VmProgram p;
    p.load("module typed\nclass T\n"
           // (1 + 2 + ... + 9) * 0.5 over the word loads
           "method words static sig int int int int int int int int int stack 12\n"
           " nop2\n load_word_0\n nop2\n load_word_1\n nop2\n load_word_2\n nop2\n load_word_3\n"
           " nop2\n load_word_4\n nop2\n load_word_5\n nop2\n load_word_6\n nop2\n load_word_7\n"
           " nop2\n load_word 8\n float_add\n float_add\n float_add\n float_add\n float_add\n float_add\n"
           " float_add\n float_add\n nop2\n push_int 1056964608\n float_mul\n return_word\nend\n"
           // (a / b) * 2 + c, a and c through the elements of a long and an int array
           "method elements static sig long long int locals 7 stack 10\n"
           " push_byte 2\n new_array 6\n store_ref 5\n push_one\n new_array 5\n store_ref 6\n"
           " load_ref 5\n push_one\n nop2\n load_long 0\n nop2\n store_long_elem\n"
           " load_ref 6\n push_zero\n nop2\n load_word 4\n nop2\n store_int_elem\n"
           " load_ref 5\n push_one\n nop2\n load_long_elem\n nop2\n load_long 2\n double_div\n"
           " nop2\n push_long 4611686018427387904\n double_mul\n"
           " load_ref 6\n push_zero\n nop2\n load_int_elem\n float_to_double\n double_add\n return_long\nend\n"
           "end\n");
    std::vector<std::uint32_t> words;
    for (float f = 1; f <= 9; ++f) words.push_back(std::bit_cast<std::uint32_t>(f));
    const std::uint64_t a = std::bit_cast<std::uint64_t>(7.0), b = std::bit_cast<std::uint64_t>(2.0);
    const std::vector<std::uint32_t> elements = {vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b),
                                                 std::bit_cast<std::uint32_t>(0.25f)};
    for (const HandlerView view : {HandlerView::kNormal, HandlerView::kSingleStep}) {
        vmSetHandlerView(p.vm, view);
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("T.words", words, &got), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(22.5f));
        ASSERT_EQ(p.call("T.elements", elements, &got), status::kThreadFinished);
        EXPECT_EQ(got, std::bit_cast<std::uint64_t>(7.25));
    }
    vmSetHandlerView(p.vm, HandlerView::kNormal);
}

// The typed prefix does nothing to the instruction behind it, whatever it is.
TEST(InterpreterFloat, ATypedPrefixBeforeAnyInstructionRunsThatInstruction) {
    VmProgram p;
    p.load("module anytyped\nclass A\n"
           "method ints static stack 4\n nop2\n push_byte 5\n nop2\n push_byte 7\n nop2\n int_add\n nop2\n dup\n"
           " nop2\n int_mul\n nop2\n nop2\n push_byte 4\n nop2\n if_int_gt big\n push_zero\n return_word\n"
           " big:\n nop2\n push_one\n nop2\n int_neg\n nop2\n return_word\nend\n"
           "method negated static sig int stack 2\n load_word_0\n nop2\n float_neg\n nop2\n return_word\nend\n"
           "end\n");
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("A.ints", {}, &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), -1);
    ASSERT_EQ(p.call("A.negated", {0x3F800000}, &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::uint32_t>(got), 0xBF800000u);
}

// The fixed answers the instruction set promises, independent of the helpers.
TEST(InterpreterFloat, KnownResults) {
    VmProgram p;
    p.load("module known\nclass K\n"
           "method d2i static sig long stack 2\n load_long 0\n double_to_int\n return_word\nend\n"
           "method fcmpl static sig int int stack 2\n load_word 0\n load_word 1\n float_cmp_l\n return_word\nend\n"
           "method fcmpg static sig int int stack 2\n load_word 0\n load_word 1\n float_cmp_g\n return_word\nend\n"
           "end\n");
    struct Case {
        const char* method;
        std::vector<std::uint32_t> args;
        std::int32_t want;
    } cases[] = {
        {"K.d2i", {0, 0x7FF80000}, 0},
        {"K.d2i", {vmDoubleLow(0x4415AF1D78B58C40), vmDoubleHigh(0x4415AF1D78B58C40)}, 2147483647},   // 1e20
        {"K.d2i", {vmDoubleLow(0xC415AF1D78B58C40), vmDoubleHigh(0xC415AF1D78B58C40)}, -2147483647 - 1},
        {"K.fcmpl", {0x7FC00000, 0x3F800000}, -1},
        {"K.fcmpg", {0x7FC00000, 0x3F800000}, 1},
        {"K.fcmpl", {0x80000000, 0x00000000}, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t got = 0;
        ASSERT_EQ(p.call(c.method, c.args, &got), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::int32_t>(got), c.want) << c.method << " " << std::hex << c.args[0];
    }
}

// A division that uses the last unit of the slice completes, then the slice ends behind it.
TEST(InterpreterFloat, DivisionAsLastBudgetUnitCompletesThenYields) {
    VmProgram p;
    // 99 taken branches, then double_div as the 100th unit.
    p.load("module budget\nclass B\n"
           "method run static locals 1 stack 4\n push_byte 100\n store_word_0\n"
           "loop:\n int_inc 0 -1\n load_word_0\n if_nonzero loop\n"
           " push_long 4607182418800017408\n push_long 4611686018427387904\n double_div\n return_long\nend\nend\n");
    std::vector<VmStatus> slices;
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("B.run", {}, &got, 0, &slices), status::kThreadFinished);
    EXPECT_EQ(got, 0x3FE0000000000000u);  // 1.0 / 2.0
    EXPECT_EQ(slices, (std::vector<VmStatus>{status::kBudgetUsed, status::kThreadFinished}));
}

// The same with an operation and a typed prefix right behind the division:
// the slice still ends behind the division, and the rest runs in the next.
TEST(InterpreterFloat, DivisionAsLastBudgetUnitBeforeAnOperationOrATypedPrefixYieldsBehindIt) {
    struct Case {
        const char* tail;
        std::uint64_t want;
    } cases[] = {
        {" double_add\n return_long\n", 0x4016000000000000u},                      // 5 + 1 / 2
        {" nop2\n store_long 0\n nop2\n load_long 0\n return_long\n", 0x3FE0000000000000u},  // 1 / 2
    };
    for (const Case& c : cases) {
        VmProgram p;
        p.load(std::string("module budget\nclass B\n"
                           "method run static locals 2 stack 6\n push_byte 100\n store_word_0\n"
                           "loop:\n int_inc 0 -1\n load_word_0\n if_nonzero loop\n"
                           " nop2\n push_long 4617315517961601024\n"
                           " nop2\n push_long 4607182418800017408\n nop2\n push_long 4611686018427387904\n double_div\n") +
               c.tail + "end\nend\n");
        std::vector<VmStatus> slices;
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("B.run", {}, &got, 0, &slices), status::kThreadFinished) << c.tail;
        EXPECT_EQ(got, c.want) << c.tail;
        EXPECT_EQ(slices, (std::vector<VmStatus>{status::kBudgetUsed, status::kThreadFinished})) << c.tail;
    }
}

// A loop that computes in doubles runs whole in a floating-point stretch,
// its branches and divisions taking their budget units there as in the
// handlers. 250 rounds of sum += 1 / 2 take 250 division units and 249
// taken branches, so the run yields four times at the end of a unit and
// finishes in the fifth slice, with the sum exact; with a second division
// by one (a local) the rounds take 749 units, and the slices end on each
// kind of unit in turn: a division by a constant, by a local, a branch.
TEST(InterpreterFloat, ALoopInDoublesTakesItsBudgetUnitsInTheStretch) {
    struct Case {
        const char* body;  // one round: sum (locals 0-1) += 1 / 2, one way or another
        std::size_t yields;
    } cases[] = {
        {" nop2\n load_long 0\n nop2\n push_long 4607182418800017408\n nop2\n push_long 4611686018427387904\n"
         " double_div\n double_add\n nop2\n store_long 0\n", 4},
        // the same through the stack copies, the int arithmetic and the conversions of the stretch
        {" nop2\n load_long 0\n dup2\n pop2\n push_one\n push_zero\n int_add\n int_to_double\n push_byte 2\n"
         " push_short 300\n int_mul\n push_short 299\n push_byte 2\n int_mul\n int_sub\n int_to_double\n"
         " double_div\n double_add\n nop2\n store_long 0\n", 4},
        // (1 / 2) / 1.0 from locals 3-4
        {" nop2\n load_long 0\n nop2\n push_long 4607182418800017408\n nop2\n push_long 4611686018427387904\n"
         " double_div\n nop2\n load_long 3\n double_div\n double_add\n nop2\n store_long 0\n", 7},
    };
    for (const Case& c : cases) {
        VmProgram p;
        p.load(std::string("module rounds\nclass R\nmethod run static locals 5 stack 8\n"
                           " nop2\n push_long 0\n nop2\n store_long 0\n push_short 250\n store_word_2\n"
                           " nop2\n push_long 4607182418800017408\n nop2\n store_long 3\n"
                           "loop:\n") +
               c.body + " int_inc 2 -1\n load_word_2\n if_nonzero loop\n nop2\n load_long 0\n return_long\nend\nend\n");
        std::vector<VmStatus> slices;
        std::uint64_t got = 0;
        ASSERT_EQ(p.call("R.run", {}, &got, 0, &slices), status::kThreadFinished) << c.body;
        EXPECT_EQ(got, std::bit_cast<std::uint64_t>(125.0)) << c.body;
        std::vector<VmStatus> want(c.yields, status::kBudgetUsed);
        want.push_back(status::kThreadFinished);
        EXPECT_EQ(slices, want) << c.body;
    }
}

// Two words that a stretch holds as a double come back bit for bit,
// whatever they are (a long, a signalling NaN, a NaN with a payload), and
// whatever takes them next: a store, a copy, a negation, an instruction the
// stretch does not take, or the end of the method.
TEST(InterpreterFloat, WordsHeldInAStretchComeBackUnchanged) {
    VmProgram p;
    p.load("module held\nclass H\n"
           "method stored static sig long stack 4\n nop2\n load_long 0\n nop2\n store_long 0\n nop2\n load_long 0\n"
           " return_long\nend\n"
           "method copied static sig long stack 6\n nop2\n load_long 0\n dup2\n pop2\n dup2\n long_xor\n nop2\n"
           " load_long 0\n long_or\n return_long\nend\n"
           "method negated static sig long stack 4\n nop2\n load_long 0\n double_neg\n double_neg\n return_long\nend\n"
           "method asLong static sig long stack 6\n nop2\n load_long 0\n push_long 0\n long_add\n return_long\nend\n"
           "end\n");
    const std::uint64_t kPatterns[] = {0x7FF0000000000001u, 0xFFF8000000000123u, 0x7FFFFFFFFFFFFFFFu,
                                       0x8000000000000000u, 0x0000000000000001u, 0x3FF0000000000000u};
    for (const char* method : {"H.stored", "H.copied", "H.negated", "H.asLong"})
        for (const std::uint64_t bits : kPatterns) {
            std::uint64_t got = 0;
            ASSERT_EQ(p.call(method, {vmDoubleLow(bits), vmDoubleHigh(bits)}, &got), status::kThreadFinished) << method;
            EXPECT_EQ(got, bits) << method << " " << std::hex << bits;
        }
}

} // namespace
} // namespace tarnel::jvm::test
