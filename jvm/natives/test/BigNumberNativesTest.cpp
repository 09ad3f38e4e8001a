// The big-number rows from an assembled module: random operands of 0-512
// bytes with leading zeros agree with Crypto++'s Integer for every routine,
// and the edge cases answer with their statuses and exception texts.
#include "jvm/natives/test/BigNumberOps.h"
#include "jvm/natives/test/PublicKeyModule.h"

#include <cryptopp/nbtheory.h>


namespace tarnel::jvm {
namespace {

using namespace test;

// Fixture that adds operand generators to the module test's setup. Both draw from the engine the
// caller passes in, so the seed and the order of draws together fix the operands. Adding or
// removing a draw changes every later case of that test.
class BigNumberNatives : public PublicKeyModuleTest {
public:
    // A random operand of n bytes whose first `zeros` bytes are zero.
    Bytes operand(std::mt19937& random, std::size_t n) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<std::uint8_t>(random());
        // The remainder is taken first and then halved, so the zeroed prefix runs from 0 to n / 2
        // bytes: for n = 64 the remainder is 0 to 64 and the prefix 0 to 32. Values are therefore
        // often shorter than their arrays. An empty operand skips this.
        if (n > 0) std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(random() % (n + 1) / 2), 0);
        return b;
    }
    std::size_t length(std::mt19937& random) {
        static const std::size_t kLengths[] = {0, 1, 2, 7, 20, 63, 64, 65, 128, 257, 511, 512};
        // One draw in three picks a length evenly from 0 to 512. The others pick from the list, so
        // that the empty operand, the sizes around 64 bytes and the 512-byte limit come up often.
        return random() % 3 == 0 ? random() % 513 : kLengths[random() % std::size(kLengths)];
    }
};

TEST_F(BigNumberNatives, RandomOperandsAgreeWithIntegerForEveryRoutine) {
    std::mt19937 random(0xb16b00b5);
    for (const Op& op : kOps) {
        for (int i = 0; i < 10; ++i) {
            const Bytes a = operand(random, length(random)), b = operand(random, length(random));
            // At least one byte, since the parity step below writes the last byte and an empty
            // array has none.
            Bytes m = operand(random, std::max<std::size_t>(1, length(random)));
            // Odd and even moduli; never zero (the zero cases are edge cases below).
            m.back() = static_cast<std::uint8_t>(i % 2 ? m.back() | 1 : m.back() & 0xFE);
            // With i even this catches 0 and writes 2; with i odd it catches 1 and writes 3. The
            // parity chosen above survives, and modulus 1 stays out of the random cases too.
            if (num(m) < 2) m.back() = 2 + static_cast<std::uint8_t>(i % 2);
            const bool pow2 = op.kind == Kind::kPow2Unary || op.kind == Kind::kPow2Binary;
            // The routines refuse a result range shorter than the modulus, so the range is the
            // modulus length plus 0 to 2 bytes. The cap cannot cut below the modulus, which is
            // itself at most 512 bytes: 511 + 2 becomes 512.
            std::size_t rLength = std::min<std::size_t>(512, m.size() + random() % 3);
            // gcd needs a range as long as the longer of its two operands, not just the second.
            if (std::string(op.row) == "gcd") rLength = std::min<std::size_t>(512, std::max(a.size(), m.size()) + random() % 2);
            // Power-of-two rows take e instead of a modulus, so the range may have any length,
            // even 0 or less than the operands'.
            if (pow2) rLength = random() % 513;
            // e may not exceed the bits of the result range: a 3-byte range allows 0 to 24. With e
            // = 0 the modulus is 1 and every value reduces to zero.
            const auto e = static_cast<std::int32_t>(rLength == 0 ? 0 : random() % (8 * rLength + 1));
            const Integer modulus = pow2 ? Integer::Power2(static_cast<unsigned>(e)) : num(m);
            const std::int32_t ao = static_cast<std::int32_t>(random() % 4), ro = static_cast<std::int32_t>(random() % 4);
            const ObjectRef aArr = at(a, ao, 2), bArr = at(b, 1, 1), mArr = at(m, 2, 0);
            // The 0xCC fill makes a result byte that was never written show up in the comparison,
            // leading zeros included. The offset ro given here must match the one passed in the
            // arguments.
            const ObjectRef rArr = at(Bytes(rLength, 0xCC), ro, 3);
            const auto n = [](const Bytes& v) { return u(static_cast<std::int32_t>(v.size())); };
            // All thirteen fields are filled for every kind; bnArguments drops b for the unary
            // rows and the modulus for the power-of-two rows.
            const std::vector<std::uint32_t> args = bnArguments(
                op.kind, {aArr, u(ao), n(a), bArr, 1, n(b), mArr, 2, n(m), u(e), rArr, u(ro), u(static_cast<std::int32_t>(rLength))});
            const Outcome o = call(op.row, args);
            const std::optional<Integer> want = op.expect(num(a), num(b), modulus);
            const std::string what = std::string(op.row) + " case " + std::to_string(i);
            // No expected value means the row must raise, as when halving an odd residue under an
            // even modulus or inverting a value that shares a factor with the modulus. The result
            // array is not looked at then.
            if (!want) {
                EXPECT_EQ(o.exception, "ArithmeticException") << what;
                continue;
            }
            ASSERT_EQ(o.exception, "") << what << " " << o.message;
            EXPECT_EQ(slice(rArr, static_cast<std::size_t>(ro), rLength), enc(*want, rLength)) << what;
            // The three bytes behind the range must keep their filler, which catches a routine
            // that writes too far.
            EXPECT_EQ(slice(rArr, static_cast<std::size_t>(ro) + rLength, 3), Bytes(3, 0x5A)) << what << ": past the range";
        }
    }
}

TEST_F(BigNumberNatives, ComparisonDivisionAndModularPowersAgreeWithInteger) {
    std::mt19937 random(0x0dd5eed);
    for (int i = 0; i < 12; ++i) {
        const Bytes a = operand(random, length(random)), b = operand(random, length(random));
        const Outcome c = call("bnCompare", {at(a, 1), 1, u(static_cast<std::int32_t>(a.size())), at(b),
                                             0, u(static_cast<std::int32_t>(b.size()))});
        // The result word is read as signed, so a negative answer matches Compare's -1. The two
        // lengths are drawn separately, so leading zeros must not affect the order.
        EXPECT_EQ(static_cast<std::int32_t>(c.result), num(a).Compare(num(b))) << i;

        Bytes d = operand(random, std::max<std::size_t>(1, length(random)));
        // A zero divisor raises an exception, which DivisionRefusals covers.
        if (num(d).IsZero()) d.back() = 3;
        // A dividend of length 0 is refused even though its value would be zero, hence the minimum
        // of one byte.
        const Bytes x = operand(random, std::max<std::size_t>(1, length(random)));
        // The quotient range must be at least as long as the dividend and the remainder range at
        // least as long as the divisor, whatever their values. Either may get one spare byte, up
        // to 512.
        const std::size_t lq = std::min<std::size_t>(512, x.size() + random() % 2),
                          lr = std::min<std::size_t>(512, d.size() + random() % 2);
        const ObjectRef q = at(Bytes(lq, 0xCC)), r = at(Bytes(lr, 0xCC), 2);
        ASSERT_EQ(call("divide", {at(x), 0, u(static_cast<std::int32_t>(x.size())), at(d), 0,
                                  u(static_cast<std::int32_t>(d.size())), q, 0, u(static_cast<std::int32_t>(lq)), r, 2,
                                  u(static_cast<std::int32_t>(lr))})
                      .exception,
                  "")
            << i;
        EXPECT_EQ(contents(q), enc(num(x) / num(d), lq)) << i;
        EXPECT_EQ(slice(r, 2, lr), enc(num(x) % num(d), lr)) << i;
    }
    // Modular powers: odd, even and composite moduli, and moduli shorter than 64 bytes.
    for (int i = 0; i < 10; ++i) {
        // The first two rounds use the full 512 bytes, once with an even and once with an odd
        // modulus; the rest use 1 to 130 bytes.
        const std::size_t lm = i < 2 ? 512 : 1 + random() % 130;
        Bytes m = operand(random, lm), base = operand(random, 1 + random() % lm), x = operand(random, 1 + random() % lm);
        m.back() = static_cast<std::uint8_t>(i % 2 ? m.back() | 1 : m.back() & 0xFE);
        // Only an even round can get here, because an odd round has just set the lowest bit; 6
        // keeps the modulus even.
        if (num(m).IsZero()) m.back() = 6;
        // modPow refuses a zero exponent, so it is replaced.
        if (num(x).IsZero()) x.back() = 5;
        const std::size_t lr = std::min<std::size_t>(512, lm + random() % 2);
        const ObjectRef r = at(Bytes(lr, 0xCC));
        const Outcome o = call("modPow", {at(base), 0, u(static_cast<std::int32_t>(base.size())), at(x), 0,
                                          u(static_cast<std::int32_t>(x.size())), at(m), 0, u(static_cast<std::int32_t>(lm)),
                                          r, 0, u(static_cast<std::int32_t>(lr))});
        ASSERT_EQ(o.exception, "") << i << " " << o.message;
        EXPECT_EQ(contents(r), enc(a_exp_b_mod_c(num(base), num(x), num(m)), lr)) << "modulus of " << lm << " bytes";
    }
}

TEST_F(BigNumberNatives, EdgeCasesGiveTheirResultsStatusesAndTexts) {
    // Each operand is (array, 0, length); pow2 rows take e after their operands.
    struct Case {
        const char* what;
        const char* row;
        std::vector<Bytes> operands;
        std::optional<std::int32_t> e;
        std::size_t resultLength;
        Bytes result;
        const char* exception;
        const char* message;
    };
    // An empty exception text means success, and only then is the result compared; an empty
    // message leaves the text unchecked. Some values by hand: 3 is odd, so its half mod 7 is (3 +
    // 7) / 2 = 5, while 3 + 8 = 11 is odd and has no half mod 8. The inverse of 3 mod 7 is 5, as
    // 15 = 2 x 7 + 1, and 3^5 = 243 = 34 x 7 + 5. When exponent and modulus are both zero, the
    // exponent is reported.
    const Case cases[] = {
        {"5 mod 5", "mod", {{5}, {5}}, {}, 1, {0}, "", ""},
        {"4 mod 5 into 3 bytes", "mod", {{4}, {5}}, {}, 3, {0, 0, 4}, "", ""},
        {"3 - 5 mod 7", "subMod", {{3}, {5}, {7}}, {}, 1, {5}, "", ""},
        {"half of 3 mod 7", "halfMod", {{3}, {7}}, {}, 1, {5}, "", ""},
        {"half of 3 mod 8", "halfMod", {{3}, {8}}, {}, 1, {}, "ArithmeticException", "divideByTwo - odd number, even modulus"},
        {"half of 6 mod 8", "halfMod", {{6}, {8}}, {}, 1, {3}, "", ""},
        {"double mod 2^1", "mul2Pow2", {{0xFF}}, 1, 1, {0}, "", ""},
        {"double mod 2^0", "mul2Pow2", {{0xFF}}, 0, 1, {0}, "", ""},
        {"half of an odd value mod 2^8", "halfPow2", {{7}}, 8, 1, {}, "ArithmeticException", "divideByTwo - odd number, even modulus"},
        {"gcd(0, 0)", "gcd", {{0}, {0}}, {}, 1, {0}, "", ""},
        {"gcd(0, 12)", "gcd", {{0}, {12}}, {}, 1, {12}, "", ""},
        {"gcd(12, 18)", "gcd", {{12}, {18}}, {}, 1, {6}, "", ""},
        {"gcd with a result shorter than an operand", "gcd", {{0, 12}, {18}}, {}, 1, {}, "IllegalArgumentException", ""},
        {"inverse of 3 mod 7", "inverse", {{3}, {7}}, {}, 1, {5}, "", ""},
        {"inverse of 3 mod 8", "inverse", {{3}, {8}}, {}, 1, {3}, "", ""},
        {"inverse of 2 mod 8", "inverse", {{2}, {8}}, {}, 1, {}, "ArithmeticException", "inverse does not exist"},
        {"inverse mod 1", "inverse", {{5}, {1}}, {}, 1, {}, "ArithmeticException", "inverse does not exist"},
        {"mod with a result shorter than the modulus", "mod", {{5}, {1, 0}}, {}, 1, {}, "IllegalArgumentException", ""},
        {"mod by zero", "mod", {{5}, {0}}, {}, 1, {}, "ArithmeticException", "zero modulus"},
        {"mulMod by zero", "mulMod", {{5}, {3}, {0, 0}}, {}, 2, {}, "ArithmeticException", "zero modulus"},
        {"mod by an empty modulus", "sqrMod", {{5}, {}}, {}, 1, {}, "ArithmeticException", "zero modulus"},
        {"e above the result's bits", "truncate", {{5}}, 9, 1, {}, "IllegalArgumentException", ""},
        {"negative e", "addPow2", {{5}, {6}}, -1, 1, {}, "IllegalArgumentException", ""},
        {"1-byte modular power", "modPow", {{3}, {5}, {7}}, {}, 1, {5}, "", ""},
        {"zero exponent, zero modulus", "modPow", {{3}, {0}, {0}}, {}, 1, {}, "ArithmeticException", "zero exponent"},
        {"zero modulus", "modPow", {{3}, {1}, {0}}, {}, 1, {}, "ArithmeticException", "zero modulus"},
        {"power into a result shorter than the modulus", "modPow", {{3}, {1}, {0, 7}}, {}, 1, {}, "IllegalArgumentException", ""},
        {"10 / 3", "divide", {{10}, {3}}, {}, 0, {}, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> args;
        for (const Bytes& v : c.operands) args.insert(args.end(), {at(v), 0, u(static_cast<std::int32_t>(v.size()))});
        if (c.e) args.push_back(u(*c.e));
        const ObjectRef r = at(Bytes(c.resultLength, 0xCC));
        // divide writes two ranges, so it does not fit the table's single result; its expected
        // values stand here: 10 = 3 x 3 + 1.
        if (std::string(c.row) == "divide") {
            const ObjectRef q = at(Bytes(2, 0xCC)), rem = at(Bytes(1, 0xCC));
            args.insert(args.end(), {q, 0, 2, rem, 0, 1});
            ASSERT_EQ(call(c.row, args).exception, "") << c.what;
            EXPECT_EQ(contents(q), (Bytes{0, 3})) << "a quotient longer than the dividend, right-aligned";
            EXPECT_EQ(contents(rem), Bytes{1});
            continue;
        }
        args.insert(args.end(), {r, 0, u(static_cast<std::int32_t>(c.resultLength))});
        const Outcome o = call(c.row, args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        if (*c.exception == '\0') {
            EXPECT_EQ(contents(r), c.result) << c.what;
        }
        if (*c.message != '\0') {
            EXPECT_EQ(o.message, c.message) << c.what;
        }
    }
}

TEST_F(BigNumberNatives, DivisionRefusals) {
    // The cases share these two arrays, so each successful division overwrites the one before.
    const ObjectRef q = at(Bytes(2)), r = at(Bytes(2));
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* exception;
        const char* message;
    };
    const ObjectRef ten = at({10}), three = at({3}), zero = at({0}), empty = at({});
    // Lengths are judged as declared, not by value: 256 / 3 = 85 would fit one byte, yet a 1-byte
    // quotient for the 2-byte dividend is refused. Quotient and remainder may not share an array
    // even when their ranges, here bytes 0 and 1, do not overlap.
    const Case cases[] = {
        {"12 / 3", {at({12}), 0, 1, three, 0, 1, q, 0, 2, r, 0, 1}, "", ""},
        {"3 / 10", {three, 0, 1, ten, 0, 1, q, 0, 1, r, 0, 1}, "", ""},
        {"a zero divisor", {ten, 0, 1, zero, 0, 1, q, 0, 1, r, 0, 1}, "ArithmeticException", "zero divisor"},
        {"a divisor of length 0", {ten, 0, 1, empty, 0, 0, q, 0, 1, r, 0, 1}, "ArithmeticException", "zero divisor"},
        {"a dividend of length 0", {empty, 0, 0, three, 0, 1, q, 0, 1, r, 0, 1}, "CryptoFailureException", "bad divide"},
        {"quotient and remainder in one array", {ten, 0, 1, three, 0, 1, q, 0, 1, q, 1, 1}, "IllegalArgumentException", ""},
        {"a quotient shorter than the dividend", {at({1, 0}), 0, 2, three, 0, 1, q, 0, 1, r, 0, 1}, "IllegalArgumentException", ""},
        {"a remainder shorter than the divisor", {ten, 0, 1, at({0, 3}), 0, 2, q, 0, 1, r, 0, 0}, "IllegalArgumentException", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = call("divide", c.args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        if (*c.message) {
            EXPECT_EQ(o.message, c.message) << c.what;
        }
    }
    // Run again because 3 / 10 has since left its remainder 3 in r. 12 / 3 then gives 4,
    // right-aligned in two bytes, and remainder 0.
    EXPECT_EQ(call("divide", cases[0].args).exception, "");
    EXPECT_EQ(slice(q, 0, 2), (Bytes{0, 4}));
    EXPECT_EQ(slice(r, 0, 1), Bytes{0});
}

TEST_F(BigNumberNatives, LengthsOf512AreAcceptedAnd513Refused) {
    const Bytes big(512, 0xF1), bigger(513, 0xF1);
    const ObjectRef r512 = at(Bytes(512)), r513 = at(Bytes(513));
    EXPECT_EQ(call("mulMod", {at(big), 0, 512, at(big), 0, 512, at(big), 0, 512, r512, 0, 512}).exception, "");
    EXPECT_EQ(call("modPow", {at(big), 0, 512, at({3}), 0, 1, at(big), 0, 512, r512, 0, 512}).exception, "");
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
    };
    // Each row aims at one fault. The 513-byte modulus also gets a 513-byte result, so that a
    // short result is not the reason for the refusal. 0x7FFFFFFF + 2 wraps to a negative number in
    // signed 32-bit arithmetic, which a plain comparison of the sum with the array length would
    // let through.
    const Case refused[] = {
        {"a 513-byte operand", {at(bigger), 0, 513, at(big), 0, 512, r513, 0, 512}},
        {"a 513-byte modulus", {at(big), 0, 512, at(bigger), 0, 513, r513, 0, 513}},
        {"a 513-byte result", {at(big), 0, 512, at(big), 0, 512, r513, 0, 513}},
        {"a range past its array", {at(big), 1, 512, at(big), 0, 512, r512, 0, 512}},
        {"a negative offset", {at(big), u(-1), 2, at(big), 0, 512, r512, 0, 512}},
        {"an offset whose sum overflows 32 bits", {at(big), 0x7FFFFFFF, 2, at(big), 0, 512, r512, 0, 512}},
        {"a null operand", {0, 0, 0, at(big), 0, 512, r512, 0, 512}},
    };
    for (const Case& c : refused) EXPECT_EQ(call("mod", c.args).exception, "IllegalArgumentException") << c.what;
    // The arguments are otherwise acceptable, so the read-only mark alone causes the exception. It
    // is cleared again afterwards.
    readOnly(r512, true);
    EXPECT_EQ(call("mod", {at(big), 0, 512, at(big), 0, 512, r512, 0, 512}).exception, "ObjectGroupReadOnlyException");
    readOnly(r512, false);
}

TEST_F(BigNumberNatives, AResultRangeOverlappingAnOperandGivesTheRightValue) {
    const Bytes a = randomBytes(40, 7), b = randomBytes(40, 8), m = randomBytes(40, 9);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    // One 80-byte array holds a in bytes 0 to 39 and b in 40 to 79. The result goes to bytes 20 to
    // 59, over the end of a and the start of b, so writing it before both operands are fully read
    // would spoil them. The expected value comes from the separate copies.
    const ObjectRef shared = at(all);
    // r = a x b mod m written over the middle of a and b.
    ASSERT_EQ(call("mulMod", {shared, 0, 40, shared, 40, 40, at(m), 0, 40, shared, 20, 40}).exception, "");
    EXPECT_EQ(slice(shared, 20, 40), enc((num(a) * num(b)) % num(m), 40));
    const ObjectRef x = at(a);
    // Here the result range is exactly the base's own, the fully overlapping case.
    ASSERT_EQ(call("modPow", {x, 0, 40, at({0x11}), 0, 1, at(m), 0, 40, x, 0, 40}).exception, "");
    EXPECT_EQ(contents(x), enc(a_exp_b_mod_c(num(a), Integer(0x11), num(m)), 40));
}

TEST_F(BigNumberNatives, DiscreteLogClassConstantAndParameterCheck) {
    EXPECT_EQ(call("dlConst", {}).result, 0x10000u);
    const ObjectRef p = at(Bytes(128, 0xC1)), g = at(Bytes(128, 2)), q = at(Bytes(20, 0xC3)), p64 = at(Bytes(64, 1));
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        std::uint32_t result;
        const char* exception;
    };
    // The arguments are p, q, g, n and a last word, which is 0xDEAD in the first row and still
    // gives 1. A null q is allowed, a null p is not. Some misfits answer 0 without raising, such
    // as n = 19 or a g shorter than p; others raise, such as a g longer than p or n = 21 with a
    // 20-byte q.
    const Case cases[] = {
        {"128-byte p and g, 20-byte q, n = 20", {p, q, g, 20, 0xDEAD}, 1, ""},
        {"n = 19 without q", {p, 0, g, 19, 0}, 0, ""},
        {"n = 20 without q", {p, 0, g, 20, 0}, 1, ""},
        {"n = 19 with q", {p, q, g, 19, 0}, 0, ""},
        {"n = 21 with a 20-byte q", {p, q, g, 21, 0}, 0, "IllegalArgumentException"},
        {"g is p", {p, q, p, 20, 0}, 0, "IllegalArgumentException"},
        {"g shorter than p", {p, 0, p64, 20, 0}, 0, ""},
        {"g longer than p", {p64, 0, g, 20, 0}, 0, "IllegalArgumentException"},
        {"n not positive", {p, 0, g, 0, 0}, 0, "IllegalArgumentException"},
        {"a null p", {0, 0, g, 20, 0}, 0, "IllegalArgumentException"},
    };
    for (const Case& c : cases) {
        const Outcome o = call("dlCheck", c.args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        // The result column means nothing in the rows that raise, so it is compared only for the
        // others.
        if (!*c.exception) {
            EXPECT_EQ(o.result, c.result) << c.what;
        }
    }
}

} // namespace
} // namespace tarnel::jvm
