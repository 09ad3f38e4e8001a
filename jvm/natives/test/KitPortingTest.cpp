// The kit's porting layer over the native heap and the modular power of the
// big-number natives, run over an assembled module's VM thread.
#include "jvm/natives/KitPorting.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/test/CryptoModule.h"

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>

namespace tarnel::jvm {
namespace {

using CryptoPP::Integer;
using test::Bytes;

// An empty operand becomes zero explicitly, so the data pointer of an empty vector, which may be
// null, is not handed to Integer.
Integer toInt(const Bytes& b) { return b.empty() ? Integer::Zero() : Integer(b.data(), b.size()); }

// Encode writes big-endian and pads with leading zeros to n bytes, so the result compares byte for
// byte with the fixed-width output of cryModExp.
Bytes toBytes(const Integer& v, std::size_t n) {
    Bytes out(n);
    v.Encode(out.data(), n);
    return out;
}

class KitPorting : public test::CryptoModuleTest {
public:
    void SetUp() override {
        load({});
        cryKitInstallPorting();
        cryPool().seed();
        // Counted only after the module is loaded, the porting installed and the pool seeded, so
        // blocks those steps keep are not reported as leaks in TearDown.
        before = nativeBlocks();
    }
    void TearDown() override {
        EXPECT_EQ(nativeBlocks(), before) << "a natives' block was left in the transient heap";
        platform::sbkit::sbSetPorting({nullptr, nullptr});
    }
    std::uint32_t nativeBlocks() const { return p.vm->transient.counts[ttag::kFirstTemporary]; }

    // One length, that of base, is passed for every operand, so exponent and modulus must be at
    // least as long. out starts as 0xEE bytes, so a byte the power leaves unwritten shows up in
    // the comparison.
    bool modExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus, Bytes& out) {
        std::vector<std::uint8_t> work(kBnWorkBytes);
        out.assign(base.size(), 0xEE);
        return cryModExp(cryBnYieldHook, thread, static_cast<std::int32_t>(base.size()), work.data(), base.data(),
                         exponent.data(), modulus.data(), out.data());
    }

    std::uint32_t before = 0;
};

TEST_F(KitPorting, ModularPowersAgreeWithIntegerForOddEvenCompositeAndShortModuli) {
    std::mt19937 random(0x5eedcafe);
    for (int i = 0; i < 24; ++i) {
        const std::size_t l = i < 4 ? 512 : 64 + random() % 100;
        Bytes base(l), exponent(l), modulus(l);
        for (auto* b : {&base, &exponent, &modulus})
            for (auto& c : *b) c = static_cast<std::uint8_t>(random());
        // Moduli with leading zero bytes and bits (shorter than 64 bytes too),
        // odd and even.
        const std::size_t zeros = i % 3 == 0 ? random() % (l - 1) : random() % 2;
        std::fill(modulus.begin(), modulus.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
        modulus[zeros] &= static_cast<std::uint8_t>(0xFF >> (random() % 8));
        modulus[l - 1] = static_cast<std::uint8_t>(i % 2 ? modulus[l - 1] | 1 : modulus[l - 1] & 0xFE);
        // Bit 8 of the modulus is forced on, so it is at least 256 even when the masks above
        // cleared everything else; a zero modulus would have no defined result.
        modulus[l - 2] |= 1;
        std::fill(exponent.begin(), exponent.begin() + static_cast<std::ptrdiff_t>(random() % l), 0);
        Bytes out;
        ASSERT_TRUE(modExp(base, exponent, modulus, out)) << i;
        EXPECT_EQ(out, toBytes(a_exp_b_mod_c(toInt(base), toInt(exponent), toInt(modulus)), l)) << i;
    }
}

TEST_F(KitPorting, ModularPowerEdgeCases) {
    Bytes out;
    Bytes m(64, 0), one(64, 0), zero(64, 0);
    m[63] = 7;
    one[63] = 1;
    Bytes base = one;
    base[63] = 3;
    ASSERT_TRUE(modExp(base, zero, m, out)) << "zero exponent";
    EXPECT_EQ(out, one);
    Bytes x = zero;
    x[63] = 5;
    ASSERT_TRUE(modExp(base, x, m, out));
    // 3 to the power 5 is 243, and 243 = 34 * 7 + 5, so the last byte must be 5.
    EXPECT_EQ(out, toBytes(Integer(243 % 7), 64));
    ASSERT_TRUE(modExp(m, x, m, out)) << "base a multiple of the modulus";
    EXPECT_EQ(out, zero);

    // A length of 63 is one below the shortest the random rounds use; it must be refused with a
    // message rather than computed.
    const Bytes b63(63, 1);
    std::vector<std::uint8_t> work(kBnWorkBytes);
    Bytes o63(63);
    EXPECT_FALSE(cryModExp(cryBnYieldHook, thread, 63, work.data(), b63.data(), b63.data(), b63.data(), o63.data()));
    EXPECT_NE(p.host().output.find("failed param check\n"), std::string::npos) << p.host().output;
}

TEST_F(KitPorting, EntropyHookReturnsExactlyNFreshBytes) {
    for (std::size_t n : {0u, 1u, 20u, 256u}) {
        // The four extra bytes act as a guard: a hook that writes more than n bytes changes their
        // 0xEE.
        Bytes a(n + 4, 0xEE), b(n + 4, 0xEE);
        ASSERT_EQ(cryKitEntropyHook(nullptr, n, a.data()), static_cast<int>(n));
        ASSERT_EQ(cryKitEntropyHook(nullptr, n, b.data()), static_cast<int>(n));
        EXPECT_EQ(Bytes(a.begin() + static_cast<std::ptrdiff_t>(n), a.end()), Bytes(4, 0xEE)) << "past n untouched";
        // Short draws may coincide by chance: with n = 0 the buffers are always equal, and with n
        // = 1 they match about once in 256 runs.
        if (n >= 20) {
            EXPECT_NE(a, b) << "fresh bytes each call";
        }
    }
}

TEST_F(KitPorting, KitBlocksAreNativesBlocksEvenOfZeroBytes) {
    void* block = cryKitAlloc(0, thread);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(nativeBlocks(), before + 1);
    cryKitFree(block, thread);
    EXPECT_EQ(nativeBlocks(), before);
    {
        // The inner braces end the scope's life before the last count, so its destructor has run
        // by then.
        KitScope scope(thread);
        scope.useDl();
        ASSERT_EQ(scope.createYield(), 0);
        ASSERT_EQ(scope.createRng(32), 0);
        EXPECT_EQ(nativeBlocks(), before + 2);
    }
    EXPECT_EQ(nativeBlocks(), before) << "the scope releases what it holds";
}

} // namespace
} // namespace tarnel::jvm
