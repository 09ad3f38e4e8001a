// The big-number routines: the edge cases as tables, and random operands of
// 0-512 bytes with leading zeros checked against Crypto++'s Integer.
#include "jvm/crypto/BigNumber.h"
#include "jvm/crypto/test/CipherTestBytes.h"

#include <gtest/gtest.h>

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using CryptoPP::Integer;
using testing::Bytes;

// Shared by all tests in the file and never cleared between them, so a test that measures it must
// set it to 0 first.
int yields = 0;
void countYield(void*) { ++yields; }

// An empty vector may have a null data(), so zero bytes are mapped to the value 0 without handing
// Integer a pointer.
Integer toInt(const Bytes& b) { return b.empty() ? Integer::Zero() : Integer(b.data(), b.size()); }

// Big-endian, padded with leading zeros up to n bytes. A value that needs more than n bytes
// silently loses its high ones, so callers must choose n large enough for the expected result.
Bytes toBytes(const Integer& v, std::size_t n) {
    Bytes out(n);
    if (n > 0) v.Encode(out.data(), n);
    return out;
}

// A zero is still n bytes long: num(0) is one zero byte, not an empty operand, and num(7, 2) is 00
// 07.
Bytes num(unsigned v, std::size_t n = 1) { return toBytes(Integer(static_cast<long>(v)), n); }

// A work buffer of exactly the documented size, so that the sanitizer build
// catches a routine that reaches past it.
struct Work {
    // The buffer starts out non-zero, so a routine that counts on cleared work space gives a wrong
    // result here.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBnWorkBytes, 0xA5);
    std::uint8_t* get() { return bytes.data(); }
};

std::int32_t len(const Bytes& b) { return static_cast<std::int32_t>(b.size()); }

// Random operand: 0-512 bytes in all, of which a random part is leading zeros.
Bytes randomOperand(std::mt19937& random, std::int32_t maxLength = kBnMaxBytes) {
    // One shape in four is tiny (0-8 bytes), one has exactly maxLength bytes, and the other two
    // spread over the whole range.
    const auto shape = random() % 4;
    std::int32_t total = shape == 0 ? static_cast<std::int32_t>(random() % 9)
                                    : static_cast<std::int32_t>(random() % (maxLength + 1));
    if (shape == 3) total = maxLength;
    // The tiny shape can draw up to 8 bytes, which may be more than a small maxLength.
    total = std::min(total, maxLength);
    Bytes out = testing::randomBytes(random, static_cast<std::size_t>(total));
    // Either up to all of the bytes or at most an eighth of them become zero: for 512 bytes, up to
    // 512 or up to 64. The + 1 lets the whole operand be zero, so callers that need a value must
    // use nonZero().
    const auto zeros = total == 0 ? 0u : random() % (total + 1) / (random() % 2 ? 1 : 8);
    for (std::size_t i = 0; i < zeros; ++i) out[i] = 0;
    return out;
}

// Draws again until the value is not zero, which also rules out an empty result, so callers may
// use back() on it. maxLength must be at least 1, or the loop never ends.
Bytes nonZero(std::mt19937& random, std::int32_t maxLength = kBnMaxBytes) {
    for (;;) {
        Bytes b = randomOperand(random, maxLength);
        if (!toInt(b).IsZero()) return b;
    }
}

Integer pow2(int e) { return Integer::Power2(static_cast<std::size_t>(e)); }

TEST(BigNumber, CompareIgnoresLeadingZeros) {
    struct Case {
        Bytes a, b;
        int want;
    };
    // Values decide, not lengths or first bytes: 00 01 00 is 256 and beats FF, and 02 00 (512)
    // beats 01 FF (511). An empty operand equals any run of zeros.
    const std::vector<Case> cases = {
        {{0, 0, 5}, {5}, 0},     {{5}, {0, 0, 5}, 0},  {{0, 1, 0}, {0xFF}, 1}, {{0xFF}, {1, 0}, -1},
        {{}, {0, 0}, 0},         {{}, {1}, -1},        {{2, 0}, {1, 0xFF}, 1}, {{0, 0x80}, {0x7F}, 1},
    };
    for (const auto& c : cases) {
        // 9 is none of the three possible answers, so a call that leaves out unset fails the
        // comparison.
        int out = 9;
        // Null is refused even with length 0, as checked after the loop, and an empty vector may
        // have a null data(). Empty operands therefore pass the address of this byte with length
        // 0.
        const std::uint8_t none = 0;
        ASSERT_TRUE(bnCompare(c.a.empty() ? &none : c.a.data(), len(c.a), c.b.empty() ? &none : c.b.data(), len(c.b),
                              out));
        EXPECT_EQ(out, c.want) << testing::toHex(c.a) << " vs " << testing::toHex(c.b);
    }
    int out = 0;
    const std::uint8_t one = 1;
    EXPECT_FALSE(bnCompare(nullptr, 0, &one, 1, out));
    EXPECT_FALSE(bnCompare(&one, -1, &one, 1, out));
}

// Each modular routine by name over (a, b, m), answering the result of lr
// bytes or "none" when no result exists.
using ModOp = std::function<bool(Work&, const Bytes&, const Bytes&, const Bytes&, Bytes&, bool&)>;

// The returned bool says whether the arguments were accepted; the last parameter says whether a
// result exists. Only half and inverse set the latter, so callers must start it at true. Routines
// with one operand ignore b. The table is static, so references into it stay valid.
const std::vector<std::pair<std::string, ModOp>>& modOps() {
    static const std::vector<std::pair<std::string, ModOp>> ops = {
        {"mod",
         [](Work& w, const Bytes& a, const Bytes&, const Bytes& m, Bytes& r, bool&) {
             return bnMod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(), len(r));
         }},
        {"add",
         [](Work& w, const Bytes& a, const Bytes& b, const Bytes& m, Bytes& r, bool&) {
             return bnAddMod(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), m.data(), len(m),
                             r.data(), len(r));
         }},
        {"sub",
         [](Work& w, const Bytes& a, const Bytes& b, const Bytes& m, Bytes& r, bool&) {
             return bnSubMod(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), m.data(), len(m),
                             r.data(), len(r));
         }},
        {"mul2",
         [](Work& w, const Bytes& a, const Bytes&, const Bytes& m, Bytes& r, bool&) {
             return bnMul2Mod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(), len(r));
         }},
        {"half",
         [](Work& w, const Bytes& a, const Bytes&, const Bytes& m, Bytes& r, bool& ok) {
             return bnHalfMod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(), len(r),
                              ok);
         }},
        {"mul",
         [](Work& w, const Bytes& a, const Bytes& b, const Bytes& m, Bytes& r, bool&) {
             return bnMulMod(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), m.data(), len(m),
                             r.data(), len(r));
         }},
        {"sqr",
         [](Work& w, const Bytes& a, const Bytes&, const Bytes& m, Bytes& r, bool&) {
             return bnSqrMod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(), len(r));
         }},
        {"inverse",
         [](Work& w, const Bytes& a, const Bytes&, const Bytes& m, Bytes& r, bool& ok) {
             return bnInverseMod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(),
                                 len(r), ok);
         }},
    };
    return ops;
}

// The value Crypto++ gives for a modular routine; false when none exists.
bool expectedMod(const std::string& op, const Integer& a, const Integer& b, const Integer& m, Integer& out) {
    // These names must match those in modOps(): an unmatched name leaves out as it was and still
    // answers true.
    if (op == "mod") out = a % m;
    if (op == "add") out = (a + b) % m;
    // Adding m and reducing again keeps the result in 0..m-1 whatever sign the first remainder
    // has: 3 - 5 mod 7 gives 5.
    if (op == "sub") out = ((a - b) % m + m) % m;
    if (op == "mul2") out = (a * 2) % m;
    if (op == "mul") out = (a * b) % m;
    if (op == "sqr") out = (a * a) % m;
    // An odd residue can be halved only after adding an odd modulus: 3 mod 7 becomes (3 + 7) / 2 =
    // 5, while 3 mod 8 has no half. With an even modulus there are two halves and the smaller is
    // expected: 6 mod 8 gives 3, although 7 doubles to 6 as well.
    if (op == "half") {
        const Integer r = a % m;
        if (r.IsOdd() && m.IsEven()) return false;
        out = (r.IsEven() ? r : r + m) / 2;
    }
    if (op == "inverse") {
        // Modulus 1 needs its own test: every number has gcd 1 with it, yet the routine is
        // expected to report no inverse. A zero a is caught by the gcd, which is then m itself.
        if (m.IsUnit() || Integer::Gcd(a, m) != Integer::One()) return false;
        out = a.InverseMod(m);
    }
    return true;
}

// The routine of that name in a table of named routines.
template <typename Op>
const Op& byName(const std::vector<std::pair<std::string, Op>>& ops, const std::string& name) {
    for (const auto& [n, op] : ops)
        if (n == name) return op;
    // A misspelled name in a case table ends the test with an error instead of passing unnoticed.
    throw std::runtime_error(name);
}

TEST(BigNumber, ModularEdgeCases) {
    struct Case {
        std::string op;
        Bytes a, b, m;
        std::size_t lr;
        std::string want;  // hex of lr bytes, or "none"
    };
    // Several rows carry out of the operand's byte: half of FD mod FF is (253 + 255) / 2 = 254,
    // whose sum needs nine bits, and doubling 80 mod FF passes through 256 to give 1. Others
    // reduce operands larger than the modulus: 3 - 30 mod 7 is -27 + 28 = 1.
    const std::vector<Case> cases = {
        {"mod", num(5), {}, num(5), 1, "00"},
        {"mod", num(4), {}, num(5), 1, "04"},
        {"mod", num(4), {}, num(5), 3, "000004"},
        {"mod", {0, 0, 0x10}, {}, {0, 7}, 2, "0002"},
        {"sub", num(3), num(5), num(7), 1, "05"},
        {"sub", num(5), num(3), num(7), 1, "02"},
        {"sub", num(3), num(30), num(7), 1, "01"},
        {"half", num(3), {}, num(7), 1, "05"},
        {"half", num(3), {}, num(8), 1, "none"},
        {"half", num(6), {}, num(8), 1, "03"},
        {"half", num(0xFF), {}, num(0xFF), 1, "00"},
        {"half", num(0xFD), {}, num(0xFF), 1, "fe"},
        {"inverse", num(3), {}, num(7), 1, "05"},
        {"inverse", num(3), {}, num(8), 1, "03"},
        {"inverse", num(2), {}, num(8), 1, "none"},
        {"inverse", num(5), {}, num(1), 1, "none"},
        {"inverse", num(0), {}, num(7), 1, "none"},
        {"inverse", num(6), {}, num(9), 1, "none"},
        {"inverse", num(7), {}, num(10), 2, "0003"},
        {"add", num(0xFF), num(0xFF), num(0xFF, 2), 2, "0000"},
        {"add", num(0xFF), num(2), {1, 0}, 2, "0001"},
        {"mul2", num(0x80), {}, num(0xFF), 1, "01"},
        {"mul", num(0xFF), num(0xFF), num(7), 1, "02"},
        {"sqr", num(12), {}, num(100), 1, "2c"},
    };
    for (const auto& c : cases) {
        Work w;
        // The filler shows up as "ee" in the hex text if a routine leaves a leading byte of the
        // result unwritten.
        Bytes r(c.lr, 0xEE);
        bool ok = true;
        ASSERT_TRUE(byName(modOps(), c.op)(w, c.a, c.b, c.m, r, ok)) << c.op;
        // Without a result the bytes of r are not looked at; only the flag counts.
        EXPECT_EQ(ok ? testing::toHex(r) : "none", c.want) << c.op << " " << testing::toHex(c.a);
    }
}

TEST(BigNumber, ModularArgumentChecksWriteNothing) {
    for (const auto& [name, op] : modOps()) {
        Work w;
        bool ok = true;
        // All the refused calls share this buffer, and one comparison after them shows that none
        // of them touched it.
        Bytes r(2, 0xEE);
        EXPECT_FALSE(op(w, num(3), num(1), Bytes{0, 0}, r, ok)) << name << ": zero modulus";
        EXPECT_FALSE(op(w, num(3), num(1), Bytes{}, r, ok)) << name << ": empty modulus";
        EXPECT_FALSE(op(w, Bytes(kBnMaxBytes + 1, 1), num(1), num(7), r, ok)) << name << ": 513 bytes";
        EXPECT_EQ(testing::toHex(r), "eeee") << name;
        if (name != "mod") {
            // The length of the modulus counts, leading zeros included: 00 07 needs two result
            // bytes although every residue fits in one. No such expectation is checked for mod.
            Bytes shortR(1, 0xEE);
            EXPECT_FALSE(op(w, num(3), num(1), num(7, 2), shortR, ok)) << name << ": result shorter than modulus";
        }
    }
}

TEST(BigNumber, ModularRoutinesAgreeWithIntegerOnRandomOperands) {
    std::mt19937 random(0x5eed0145);
    for (const auto& [name, op] : modOps()) {
        const int rounds = name == "inverse" ? 24 : 40;
        for (int i = 0; i < rounds; ++i) {
            const Bytes a = randomOperand(random);
            const Bytes b = randomOperand(random);
            Bytes m = nonZero(random);
            // Odd, even and tiny moduli all come up.
            if (i % 3 == 0) m.back() |= 1;
            // One round in three forces an even modulus, which is where half and inverse can have
            // no result. The remaining third keeps the parity it was drawn with.
            if (i % 3 == 1) m.back() &= 0xFE;
            // Clearing the low bit turns a modulus of 1 into 0, which the routines refuse; 2 keeps
            // it even and valid.
            if (toInt(m).IsZero()) m.back() = 2;
            // The result must be at least as long as the modulus. Up to two more bytes test the
            // zero padding, and the cap cannot go below m.size(), since m is never longer than
            // kBnMaxBytes.
            const std::size_t lr = std::min<std::size_t>(m.size() + random() % 3, kBnMaxBytes);
            Work w;
            Bytes r(lr, 0xEE);
            bool ok = true;
            ASSERT_TRUE(op(w, a, b, m, r, ok)) << name << " " << a.size() << " " << b.size() << " " << m.size() << " " << lr;
            Integer want;
            const bool exists = expectedMod(name, toInt(a), toInt(b), toInt(m), want);
            // Existence is compared first, because want holds no expected value when expectedMod()
            // answers false.
            ASSERT_EQ(ok, exists) << name << " a=" << testing::toHex(a) << " m=" << testing::toHex(m);
            if (exists) {
                ASSERT_EQ(testing::toHex(r), testing::toHex(toBytes(want, lr)))
                    << name << " a=" << testing::toHex(a) << " b=" << testing::toHex(b) << " m=" << testing::toHex(m);
            }
        }
    }
}

// The power-of-two routines by name over (a, b, e).
using Pow2Op = std::function<bool(Work&, const Bytes&, const Bytes&, int, Bytes&, bool&)>;

// The same contract as modOps(), with the exponent e in place of a modulus: results are modulo
// 2^e. Only half sets the existence flag.
const std::vector<std::pair<std::string, Pow2Op>>& pow2Ops() {
    static const std::vector<std::pair<std::string, Pow2Op>> ops = {
        {"truncate",
         [](Work&, const Bytes& a, const Bytes&, int e, Bytes& r, bool&) {
             return bnTruncate(a.data(), len(a), e, r.data(), len(r));
         }},
        {"add",
         [](Work&, const Bytes& a, const Bytes& b, int e, Bytes& r, bool&) {
             return bnAddPow2(a.data(), len(a), b.data(), len(b), e, r.data(), len(r));
         }},
        {"sub",
         [](Work& w, const Bytes& a, const Bytes& b, int e, Bytes& r, bool&) {
             return bnSubPow2(w.get(), a.data(), len(a), b.data(), len(b), e, r.data(), len(r));
         }},
        {"mul2",
         [](Work&, const Bytes& a, const Bytes&, int e, Bytes& r, bool&) {
             return bnMul2Pow2(a.data(), len(a), e, r.data(), len(r));
         }},
        {"half",
         [](Work&, const Bytes& a, const Bytes&, int e, Bytes& r, bool& ok) {
             return bnHalfPow2(a.data(), len(a), e, r.data(), len(r), ok);
         }},
        {"mul",
         [](Work& w, const Bytes& a, const Bytes& b, int e, Bytes& r, bool&) {
             return bnMulPow2(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), e, r.data(), len(r));
         }},
        {"sqr",
         [](Work& w, const Bytes& a, const Bytes&, int e, Bytes& r, bool&) {
             return bnSqrPow2(countYield, nullptr, w.get(), a.data(), len(a), e, r.data(), len(r));
         }},
    };
    return ops;
}

bool expectedPow2(const std::string& op, const Integer& a, const Integer& b, int e, Integer& out) {
    // With e = 0 the modulus is 1, so each result that exists is 0.
    const Integer m = pow2(e);
    if (op == "truncate") out = a % m;
    if (op == "add") out = (a + b) % m;
    if (op == "sub") out = ((a - b) % m + m) % m;
    if (op == "mul2") out = (a * 2) % m;
    if (op == "mul") out = (a * b) % m;
    if (op == "sqr") out = (a * a) % m;
    if (op == "half") {
        // The parity of a itself decides, not that of its residue, so an odd a has no half even
        // for e = 0, where the residue is 0. Otherwise the residue is halved: 0x106 with e = 4
        // leaves 6 and gives 3.
        if (a.IsOdd()) return false;
        out = (a % m) / 2;
    }
    return true;
}

TEST(BigNumber, PowerOfTwoEdgeCases) {
    struct Case {
        std::string op;
        Bytes a, b;
        int e;
        std::size_t lr;
        std::string want;
    };
    // The same operand with neighbouring exponents shows where the cut falls: C3 doubled is 0x186,
    // which is 86 for e = 8 and 0186 for e = 9. Exponents inside a byte need a mask: FF * FF =
    // FE01, and twelve bits of it are 0E01. A zero-byte result is accepted when e is 0.
    const std::vector<Case> cases = {
        {"mul2", num(3), {}, 1, 1, "00"},
        {"mul2", num(3), {}, 0, 1, "00"},
        {"mul2", num(0xC3), {}, 8, 1, "86"},
        {"mul2", num(0xC3), {}, 9, 2, "0186"},
        {"half", num(3), {}, 8, 1, "none"},
        {"half", num(6), {}, 8, 1, "03"},
        {"half", {1, 0x06}, {}, 4, 1, "03"},
        {"truncate", {0xFF, 0xFF, 0xFF}, {}, 12, 2, "0fff"},
        {"truncate", {0xFF, 0xFF, 0xFF}, {}, 16, 3, "00ffff"},
        {"truncate", {0xFF}, {}, 0, 0, ""},
        {"sub", num(3), num(5), 8, 1, "fe"},
        {"sub", num(3), num(5), 3, 1, "06"},
        {"sub", num(3), {0xFF, 5}, 16, 2, "00fe"},
        {"add", {0xFF, 0xFF}, num(1), 16, 2, "0000"},
        {"add", {0xFF, 0xFF}, num(1), 17, 3, "010000"},
        {"mul", num(0xFF), num(0xFF), 12, 2, "0e01"},
    };
    for (const auto& c : cases) {
        Work w;
        Bytes r(c.lr, 0xEE);
        bool ok = true;
        ASSERT_TRUE(byName(pow2Ops(), c.op)(w, c.a, c.b, c.e, r, ok)) << c.op;
        EXPECT_EQ(ok ? testing::toHex(r) : "none", c.want) << c.op << " e=" << c.e;
    }
    for (const auto& [name, op] : pow2Ops()) {
        Work w;
        Bytes r(1, 0xEE);
        bool ok = true;
        // The exponent sets the needed length, not the value: one byte has 8 bits, so e = 9 is
        // refused although small results would fit.
        EXPECT_FALSE(op(w, num(2), num(1), 9, r, ok)) << name << ": result cannot hold e bits";
        EXPECT_FALSE(op(w, num(2), num(1), -1, r, ok)) << name << ": negative e";
        EXPECT_EQ(testing::toHex(r), "ee") << name;
    }
}

TEST(BigNumber, PowerOfTwoRoutinesAgreeWithIntegerOnRandomOperands) {
    std::mt19937 random(0x5eed2e);
    for (const auto& [name, op] : pow2Ops()) {
        for (int i = 0; i < 60; ++i) {
            const Bytes a = randomOperand(random);
            const Bytes b = randomOperand(random);
            const std::size_t lr = random() % (kBnMaxBytes + 1);
            // Up to lr * 8, so that the result can always hold e bits, including the case where it
            // is filled to the last one. The operands are drawn independently and may be far
            // longer than the result.
            const int e = lr == 0 ? 0 : static_cast<int>(random() % (lr * 8 + 1));
            Work w;
            Bytes r(lr, 0xEE);
            bool ok = true;
            ASSERT_TRUE(op(w, a, b, e, r, ok)) << name;
            Integer want;
            const bool exists = expectedPow2(name, toInt(a), toInt(b), e, want);
            ASSERT_EQ(ok, exists) << name;
            if (exists) {
                ASSERT_EQ(testing::toHex(r), testing::toHex(toBytes(want, lr)))
                    << name << " e=" << e << " a=" << testing::toHex(a) << " b=" << testing::toHex(b);
            }
        }
    }
}

TEST(BigNumber, GcdAndDivisionEdgeCases) {
    struct GcdCase {
        Bytes a, b;
        std::size_t lr;
        std::string want;
    };
    // gcd(0, 0) is 0 and gcd(0, n) is n. In each row the result is at least as long as the longer
    // operand: 0x30 and 0x48 are 48 and 72, giving 24 = 0x18.
    const std::vector<GcdCase> gcds = {
        {num(0), num(0), 1, "00"}, {num(0), num(12), 1, "0c"}, {num(12), num(0), 2, "000c"},
        {num(12), num(18), 1, "06"}, {{0, 0x30}, num(0x48), 2, "0018"}, {num(17), num(5), 1, "01"},
    };
    for (const auto& c : gcds) {
        Work w;
        Bytes r(c.lr, 0xEE);
        ASSERT_TRUE(bnGcd(countYield, nullptr, w.get(), c.a.data(), len(c.a), c.b.data(), len(c.b), r.data(), len(r)));
        EXPECT_EQ(testing::toHex(r), c.want);
    }
    Work w;
    Bytes r(1);
    // Named for its length: the bytes are 00 12. Their gcd would fit in one byte, but a result
    // shorter than the operands is refused.
    const Bytes two = num(0x12, 2);
    EXPECT_FALSE(bnGcd(countYield, nullptr, w.get(), two.data(), 2, two.data(), 2, r.data(), 1)) << "short result";

    struct DivCase {
        Bytes a, b;
        std::size_t lq, lr;
        std::string q, r;
    };
    // The quotient is as long as the dividend or longer, the remainder as long as the divisor or
    // longer. 01 00 00 / 3 is 65536 / 3 = 21845, or 0x5555, remainder 1, and both are padded.
    const std::vector<DivCase> divs = {
        {num(10), num(3), 1, 1, "03", "01"},       {num(12), num(3), 1, 1, "04", "00"},
        {num(3), num(10), 1, 1, "00", "03"},       {num(10), num(10), 1, 1, "01", "00"},
        {{1, 0, 0}, num(3), 4, 2, "00005555", "0001"},
    };
    for (const auto& c : divs) {
        Bytes q(c.lq, 0xEE), rem(c.lr, 0xEE);
        ASSERT_TRUE(bnDivide(countYield, nullptr, w.get(), c.a.data(), len(c.a), c.b.data(), len(c.b), q.data(),
                             len(q), rem.data(), len(rem)));
        EXPECT_EQ(testing::toHex(q), c.q);
        EXPECT_EQ(testing::toHex(rem), c.r);
    }
    Bytes q(2), rem(2);
    const Bytes a = num(10, 2), zero = num(0, 2);
    // Four refusals, one cause each: a zero divisor, an empty dividend, a quotient buffer shorter
    // than the dividend, and the same buffer for quotient and remainder.
    EXPECT_FALSE(bnDivide(countYield, nullptr, w.get(), a.data(), 2, zero.data(), 2, q.data(), 2, rem.data(), 2));
    EXPECT_FALSE(bnDivide(countYield, nullptr, w.get(), a.data(), 0, a.data(), 2, q.data(), 2, rem.data(), 2));
    EXPECT_FALSE(bnDivide(countYield, nullptr, w.get(), a.data(), 2, a.data(), 2, q.data(), 1, rem.data(), 2));
    EXPECT_FALSE(bnDivide(countYield, nullptr, w.get(), a.data(), 2, a.data(), 2, q.data(), 2, q.data(), 2));
}

TEST(BigNumber, GcdAndDivisionAgreeWithIntegerOnRandomOperands) {
    std::mt19937 random(0x5eedd1);
    for (int i = 0; i < 50; ++i) {
        Bytes a = randomOperand(random);
        Bytes b = randomOperand(random);
        // Independent random numbers seldom share more than a small factor, so every fifth round
        // builds a pair with a large gcd.
        if (i % 5 == 0) {
            // A shared power of two and a shared factor.
            const Integer f = toInt(nonZero(random, 40)) * pow2(static_cast<int>(random() % 50));
            // The shared factor has at most 40 bytes and 49 bits and the other one 200 bytes, so
            // the products stay within 247 bytes. toBytes() thus drops nothing, and the shared
            // factor survives in both operands.
            a = toBytes(toInt(nonZero(random, 200)) * f, 512);
            b = toBytes(toInt(nonZero(random, 200)) * f, 300);
        }
        Work w;
        // Long enough for the longer operand, as bnGcd() requires; at times one byte longer to
        // check the padding.
        const std::size_t lr = std::min<std::size_t>(std::max(a.size(), b.size()) + random() % 2, kBnMaxBytes);
        Bytes r(lr, 0xEE);
        ASSERT_TRUE(bnGcd(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), r.data(), len(r)));
        ASSERT_EQ(testing::toHex(r), testing::toHex(toBytes(Integer::Gcd(toInt(a), toInt(b)), lr)));

        // The gcd above takes empty and zero operands, but division refuses an empty dividend and
        // a zero divisor, so they are replaced only now.
        if (a.empty()) a = num(0);
        if (toInt(b).IsZero()) b = nonZero(random);
        const std::size_t lq = std::min<std::size_t>(a.size() + random() % 2, kBnMaxBytes);
        const std::size_t lrem = std::min<std::size_t>(b.size() + random() % 2, kBnMaxBytes);
        Bytes q(lq, 0xEE), rem(lrem, 0xEE);
        ASSERT_TRUE(bnDivide(countYield, nullptr, w.get(), a.data(), len(a), b.data(), len(b), q.data(), len(q),
                             rem.data(), len(rem)));
        Integer wantQ, wantR;
        // Integer::Divide() takes the remainder first and the quotient second, the reverse of
        // bnDivide().
        Integer::Divide(wantR, wantQ, toInt(a), toInt(b));
        ASSERT_EQ(testing::toHex(q), testing::toHex(toBytes(wantQ, lq)));
        ASSERT_EQ(testing::toHex(rem), testing::toHex(toBytes(wantR, lrem)));
    }
}

TEST(BigNumber, LongLoopsYield) {
    Work w;
    // 64 bytes of FF are 512 significant bits, so one yield per bit passes the floor of 500 below.
    const Bytes a(64, 0xFF), m = num(3);
    Bytes r(1);
    yields = 0;
    ASSERT_TRUE(bnMod(countYield, nullptr, w.get(), a.data(), len(a), m.data(), len(m), r.data(), len(r)));
    EXPECT_GE(yields, 500) << "one yield per bit step";
    yields = 0;
    // One operand serves as both factors and as the modulus. The result goes to a temporary that
    // lives until the call returns, since only the yields are examined.
    ASSERT_TRUE(bnMulMod(countYield, nullptr, w.get(), a.data(), len(a), a.data(), len(a), a.data(), len(a),
                         Bytes(64).data(), 64));
    EXPECT_GE(yields, 64) << "one yield per multiplier byte";
}

TEST(BigNumber, SignedArithmeticTakesTheLargerMagnitudesSign) {
    struct Case {
        unsigned a;
        std::uint8_t as;
        unsigned b;
        std::uint8_t bs;
        bool add;
        unsigned want;
        std::uint8_t ws;
    };
    // Equal signs add the magnitudes; opposite signs subtract the smaller from the larger and keep
    // the larger one's sign: 5 with sign 1 plus 7 with sign 0 is 2 with sign 0. Subtraction acts
    // like addition with b's sign flipped, so 5 with sign 0 minus 3 with sign 1 is 8 with sign 0.
    // The row that cancels to zero expects sign 1.
    const std::vector<Case> cases = {
        {5, 1, 3, 1, true, 8, 1},  {5, 0, 3, 0, true, 8, 0},  {5, 1, 7, 0, true, 2, 0}, {5, 0, 7, 1, true, 2, 1},
        {5, 1, 5, 0, true, 0, 1},  {5, 1, 7, 1, false, 2, 0}, {5, 0, 3, 1, false, 8, 0},
    };
    for (const auto& c : cases) {
        Bytes am = num(c.a, 3), bm = num(c.b, 3);
        BnSigned a{am.data(), c.as}, b{bm.data(), c.bs};
        // The result goes into a, the first operand, so this also covers working in place. a
        // points at the bytes of am, which is why am is compared afterwards, while the new sign is
        // read from a.
        ASSERT_TRUE(c.add ? bnSignedAdd(a, b, a, 3) : bnSignedSub(a, b, a, 3));
        EXPECT_EQ(testing::toHex(am), testing::toHex(num(c.want, 3)));
        EXPECT_EQ(a.sign, c.ws) << c.a << (c.add ? "+" : "-") << c.b;
    }
}

} // namespace
} // namespace tarnel::jvm
