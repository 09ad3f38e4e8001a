/*
 * Turns big-endian byte strings into Crypto++ integers and runs one modular exponentiation or one
 * signature verification per call, keeping no state in between. Arguments it cannot work with give
 * an empty optional, as does a Crypto++ exception, so a caller has to test for a value before
 * reading the result.
 */
#include "platform/sbkit/SignatureKit.h"

#include <cryptopp/asn.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/ec2n.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oids.h>

namespace tarnel::platform::sbkit {

namespace {

CryptoPP::Integer integerOf(Bytes b) { return CryptoPP::Integer(b.data(), b.size()); }

} // namespace

std::optional<std::vector<std::uint8_t>> rsaPublicOperation(Bytes modulus, Bytes exponent, Bytes input) {
    try {
        const CryptoPP::Integer n = integerOf(modulus), e = integerOf(exponent), x = integerOf(input);
        if (n.IsZero() || n.IsEven() || e.IsZero() || x >= n) return std::nullopt;
        const CryptoPP::Integer y = a_exp_b_mod_c(x, e, n);
        // The block is as long as the modulus was passed, leading zero bytes included; y is below
        // n, so it fits and Encode pads it with zeros on the left.
        std::vector<std::uint8_t> block(modulus.size());
        y.Encode(block.data(), block.size());
        return block;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

std::optional<bool> ecdsaSect163k1Verify(Bytes key, Bytes digest, Bytes r, Bytes s) {
    try {
        CryptoPP::DL_GroupParameters_EC<CryptoPP::EC2N> params(CryptoPP::ASN1::sect163k1());
        CryptoPP::EC2N::Point q;
        if (!params.GetCurve().DecodePoint(q, key.data(), key.size()) || q.identity ||
            !params.GetCurve().VerifyPoint(q))
            return std::nullopt;
        CryptoPP::DL_PublicKey_EC<CryptoPP::EC2N> publicKey;
        publicKey.Initialize(params, q);
        const CryptoPP::Integer e = integerOf(digest), ri = integerOf(r), si = integerOf(s);
        const CryptoPP::DL_Algorithm_GDSA<CryptoPP::EC2N::Point> gdsa;
        // An r or s outside 1 to the group order less one gives false here, not an empty optional.
        return gdsa.Verify(params, publicKey, e, ri, si);
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

} // namespace tarnel::platform::sbkit
