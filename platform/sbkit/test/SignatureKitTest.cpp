// The kit against keys the test makes with Crypto++: the RSA public
// operation undoes a private one; ECDSA signatures over sect163k1 made on the
// raw integer verify, altered ones do not, and bad keys fail the kit.
#include "platform/sbkit/SignatureKit.h"

#include <cryptopp/eccrypto.h>
#include <cryptopp/ec2n.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <vector>

namespace tarnel::platform::sbkit {
namespace {

using Vec = std::vector<std::uint8_t>;

Vec encode(const CryptoPP::Integer& v, std::size_t n) {
    Vec out(n);
    v.Encode(out.data(), n);
    return out;
}

TEST(SignatureKit, RsaPublicOperationUndoesThePrivateOne) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(rng, 1024, 3);
    Vec block(128, 0x00);
    block[1] = 0x01;
    for (std::size_t i = 2; i < 100; ++i) block[i] = 0xFF;
    block[127] = 0x42;
    const CryptoPP::Integer signature = key.CalculateInverse(rng, CryptoPP::Integer(block.data(), block.size()));
    const Vec modulus = encode(key.GetModulus(), 128);
    const Vec three{3};
    const auto result = rsaPublicOperation(modulus, three, encode(signature, 128));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, block);
    // An input not below the modulus, and no modulus at all, fail the kit.
    EXPECT_FALSE(rsaPublicOperation(modulus, three, modulus));
    EXPECT_FALSE(rsaPublicOperation(Vec(128, 0), three, encode(signature, 128)));
}

TEST(SignatureKit, EcdsaOverSect163k1VerifiesTheRawInteger) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DL_GroupParameters_EC<CryptoPP::EC2N> params(CryptoPP::ASN1::sect163k1());
    const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), params.GetSubgroupOrder() - 1);
    const CryptoPP::EC2N::Point q = params.ExponentiateBase(x);
    Vec key(params.GetCurve().EncodedPointSize(true));
    params.GetCurve().EncodePoint(key.data(), q, true);
    ASSERT_EQ(key.size(), 22u);

    Vec digest(20);
    rng.GenerateBlock(digest.data(), digest.size());
    // The textbook signature of the integer e: r = (kG).x mod n, s = k^-1 (e + x r) mod n.
    const CryptoPP::Integer n = params.GetSubgroupOrder();
    const CryptoPP::Integer k(rng, CryptoPP::Integer::One(), n - 1);
    const CryptoPP::Integer r = params.ConvertElementToInteger(params.ExponentiateBase(k)) % n;
    const CryptoPP::Integer s = (k.InverseMod(n) * (CryptoPP::Integer(digest.data(), 20) + x * r)) % n;
    const Vec rb = encode(r, 21), sb = encode(s, 21);

    EXPECT_EQ(ecdsaSect163k1Verify(key, digest, rb, sb), std::optional<bool>(true));
    EXPECT_EQ(ecdsaSect163k1Verify(key, digest, sb, rb), std::optional<bool>(false));
    Vec other = digest;
    other[19] ^= 1;
    EXPECT_EQ(ecdsaSect163k1Verify(key, other, rb, sb), std::optional<bool>(false));
    Vec badKey = key;
    badKey[0] = 0x07;  // no point encoding starts so
    EXPECT_FALSE(ecdsaSect163k1Verify(badKey, digest, rb, sb));
    EXPECT_FALSE(ecdsaSect163k1Verify(Vec{}, digest, rb, sb));
}

} // namespace
} // namespace tarnel::platform::sbkit
