// SHA-1 against the published test vectors and against Crypto++ over
// lengths around the block and padding boundaries, fed whole and in pieces.
#include "jvm/crypto/Sha1.h"

#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

// Compares digests from sha1() and from Sha1State with fixed answers and with Crypto++; hex()
// turns a digest into lowercase text so that it can be compared with the published strings.
std::string hex(const Sha1Digest& d) {
    std::string s;
    // Room for two hex digits and the terminator snprintf adds; %02x keeps a leading zero, so 0x09
    // gives 09.
    char b[3];
    for (std::uint8_t v : d) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.input.data(), c.input.size())), c.digest) << c.input;
}

TEST(Sha1, MatchesCryptoPlusPlusAcrossBoundariesAndPieces) {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Padding takes at least nine bytes, so 55 still ends within one 64-byte block (55 + 9 = 64)
    // while 56 needs a second; 119 and 120 repeat this one block later.
    for (std::size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        Sha1Digest reference;
        CryptoPP::SHA1().CalculateDigest(reference.data(), data.data(), n);
        EXPECT_EQ(sha1(data.data(), n), reference) << n;
        Sha1State pieces;
        pieces.reset();
        // Seven does not divide 64, so pieces straddle the block ends: n = 64 arrives as nine
        // sevens and a one.
        for (std::size_t at = 0; at < n; at += 7) pieces.update(data.data() + at, std::min<std::size_t>(7, n - at));
        Sha1Digest digest;
        ASSERT_TRUE(pieces.digest(digest.data(), true));
        EXPECT_EQ(digest, reference) << n;
    }
}

} // namespace
} // namespace tarnel::jvm
