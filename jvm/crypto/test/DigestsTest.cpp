// The digests against their standards' examples and against Crypto++, fed
// whole and in pieces, and their refusal of bad arguments and of records that
// Java code has changed out of range.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/test/CipherTestBytes.h"
#include "jvm/crypto/test/DigestsTable.h"
#include "jvm/crypto/test/ProcessorForms.h"

#include <cryptopp/md2.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using testing::Bytes;
using testing::DigestRow;
using testing::kDigestRows;
using testing::toHex;

// Checks each row of the digest table against fixed published digests and against the Crypto++
// class that this function picks by the row's name; a name not listed above the last line gets
// SHA-512, so a new row needs its own line here. The helpers below build a record, finish it or
// hash in one call, and the tests compare those paths with each other. Some tests repeat the work
// for each processor form, others spoil arguments or record bytes and expect a refusal that
// changes nothing.
std::unique_ptr<CryptoPP::HashTransformation> reference(const std::string& name) {
    if (name == "MD2") return std::make_unique<CryptoPP::Weak::MD2>();
    if (name == "MD4") return std::make_unique<CryptoPP::Weak::MD4>();
    if (name == "MD5") return std::make_unique<CryptoPP::Weak::MD5>();
    if (name == "RIPEMD-128") return std::make_unique<CryptoPP::RIPEMD128>();
    if (name == "RIPEMD-160") return std::make_unique<CryptoPP::RIPEMD160>();
    if (name == "SHA-1") return std::make_unique<CryptoPP::SHA1>();
    if (name == "SHA-224") return std::make_unique<CryptoPP::SHA224>();
    if (name == "SHA-256") return std::make_unique<CryptoPP::SHA256>();
    if (name == "SHA-384") return std::make_unique<CryptoPP::SHA384>();
    return std::make_unique<CryptoPP::SHA512>();
}

Bytes referenceDigest(const DigestRow& row, const Bytes& m) {
    // CalculateDigest writes the full digest of its class, so digestBytes of the row must equal
    // that size.
    Bytes out(static_cast<std::size_t>(row.digestBytes));
    reference(row.name)->CalculateDigest(out.data(), m.data(), m.size());
    return out;
}

// A record in plain bytes, reset for the row's algorithm.
Bytes freshState(const DigestRow& row) {
    // The filler is not zero, so a reset that forgets a field it depends on shows up as a wrong
    // digest instead of passing by luck.
    Bytes state(row.stateBytes, 0xA5);
    EXPECT_TRUE(row.reset(state.data())) << row.name;
    return state;
}

// Works on the caller's record: with resetAfter the record is ready for a new message afterwards,
// without it more input may follow.
Bytes digestOf(const DigestRow& row, Bytes& state, bool resetAfter = true) {
    Bytes out(static_cast<std::size_t>(row.digestBytes));
    EXPECT_TRUE(row.digest(state.data(), out.data(), resetAfter)) << row.name;
    return out;
}

// The bytes of a message, never null (an empty vector's data may be).
const std::uint8_t* bytesOf(const Bytes& m) {
    static const std::uint8_t none = 0;
    return m.empty() ? &none : m.data();
}

// Goes through bytesOf because hash may get an empty message here, and the pointer should be valid
// even then.
Bytes oneShot(const DigestRow& row, const Bytes& m) {
    Bytes out(static_cast<std::size_t>(row.digestBytes));
    EXPECT_TRUE(row.hash(bytesOf(m), static_cast<int>(m.size()), out.data())) << row.name;
    return out;
}

// Throws for an unknown name, so a misspelt algorithm in a table of cases stops the test and does
// not pick a wrong row.
const DigestRow& row(const std::string& name) {
    for (const DigestRow& r : kDigestRows)
        if (name == r.name) return r;
    throw std::invalid_argument(name);
}

TEST(Digests, StandardExamples) {
    const std::string abc = "abc";
    // 80 bytes: one 64-byte block and 16 bytes over, or exactly five of MD2's 16-byte blocks.
    const std::string digits = "1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                               "0";
    // 56 bytes, the shortest message whose padding spills into a second 64-byte block: 56 + 1 + 8
    // = 65.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 bytes, the same edge for 128-byte blocks: 112 + 1 + 16 = 129.
    const std::string twoBlocks512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                                     "klmnopqrlmnopqrsmnopqrstnopqrstu";
    const std::string million(1000000, 'a');
    // The message is held by reference, so the strings must be named locals that outlive the
    // table; this is why the empty message has a variable too.
    struct Case {
        const char* algorithm;
        const std::string& message;
        const char* digest;
    };
    const std::string empty;
    const Case cases[] = {
        {"MD2", empty, "8350e5a3e24c153df2275c9f80692773"},
        {"MD2", abc, "da853b0d3f88d99b30283a69e6ded6bb"},
        {"MD2", digits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {"MD4", empty, "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"MD4", abc, "a448017aaf21d8525fc10ae87aa6729d"},
        {"MD4", digits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {"MD5", empty, "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", abc, "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5", digits, "57edf4a22be3c955ac49da2e2107b67a"},
        {"RIPEMD-128", empty, "cdf26213a150dc3ecb610f18f6b38b46"},
        {"RIPEMD-128", abc, "c14a12199c66e4ba84636b0f69144c77"},
        {"RIPEMD-128", twoBlocks, "a1aa0689d0fafa2ddc22e88b49133a06"},
        {"RIPEMD-128", million, "4a7f5723f954eba1216c9d8f6320431f"},
        {"RIPEMD-160", empty, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"RIPEMD-160", abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"RIPEMD-160", twoBlocks, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"RIPEMD-160", million, "52783243c1697bdbe16d37f97f68f08325dc1528"},
        {"SHA-1", empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA-1", abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-1", twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA-1", million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"SHA-224", empty, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"SHA-224", abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SHA-224", twoBlocks, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {"SHA-224", million, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {"SHA-256", empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-256", abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256", twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"SHA-384", empty,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"SHA-384", abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA-384", twoBlocks512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"SHA-384", million,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {"SHA-512", empty,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
         "7a81a538327af927da3e"},
        {"SHA-512", abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442364"
         "3ce80e2a9ac94fa54ca49f"},
        {"SHA-512", twoBlocks512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6"
         "dd26545e96e55b874be909"},
        {"SHA-512", million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c"
         "49aa2e4eadb217ad8cc09b"},
    };
    for (const Case& c : cases) {
        // The digests take bytes, not characters, so the string is copied first; the terminating
        // zero is not part of the message.
        const Bytes m(c.message.begin(), c.message.end());
        EXPECT_EQ(toHex(oneShot(row(c.algorithm), m)), c.digest) << c.algorithm << " of " << m.size() << " bytes";
    }
}

// Every digest in every form: with the processor's SHA instructions where it
// has them, portable with the vector units, and plain. Messages up to 16
// blocks give the vector forms' runs of both parities.
TEST(Digests, RandomMessagesMatchCryptoPlusPlusInEveryForm) {
    testing::FormsInTurn forms;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        // Seeded again for each form, so all forms digest the same messages and a failure in just
        // one of them points at that form.
        std::mt19937 random(0xD16E57);
        for (const DigestRow& r : kDigestRows) {
            for (int i = 0; i < 40; ++i) {
                // Lengths run from 0 to 2048 bytes, which is 16 blocks of 128 bytes or 32 blocks
                // of 64.
                const Bytes m = testing::randomBytes(random, random() % 2049);
                EXPECT_EQ(oneShot(r, m), referenceDigest(r, m)) << r.name << " of " << m.size() << " bytes";
            }
        }
    }
}

// The block size is not in the row, so it is found by name. The copy into a string makes the
// comparisons below compare text and not pointers.
std::size_t blockBytes(const DigestRow& r) {
    const std::string name = r.name;
    if (name == "MD2") return 16;
    return name == "SHA-384" || name == "SHA-512" ? 128 : 64;
}

// The most bytes a final block holds with the 0x80 byte and the length
// field (8 bytes, 16 in the 128-byte blocks) after them.
std::size_t paddingRoom(const DigestRow& r) {
    // One byte for the 0x80 mark plus the length field: 128 - 1 - 16 = 111 and 64 - 1 - 8 = 55.
    const std::size_t b = blockBytes(r);
    return b == 128 ? b - 17 : b - 9;
}

// The vector forms take runs of whole blocks two at a time, making the next
// pair's schedule during the rounds of the pair before: runs of one to six
// blocks (both parities, with and without a following pair), each with the
// padding in the same final block or a block of its own. Fed whole, and as
// one byte and then the rest, so that the run starts at an odd address.
TEST(Digests, RunsAroundTheVectorPairsMatchCryptoPlusPlusInEveryForm) {
    testing::FormsInTurn forms;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        std::mt19937 random(0x9A1B);
        for (const DigestRow& r : kDigestRows) {
            const std::size_t b = blockBytes(r), room = paddingRoom(r);
            std::vector<std::size_t> lengths;
            for (std::size_t n = 0; n <= 6; ++n) {
                // Around each block edge: for n = 1 and 64-byte blocks this adds 63, 64 and 65. At
                // n = 0 the unsigned n * b - 1 would wrap to a huge length, hence the condition.
                if (n > 0) lengths.insert(lengths.end(), {n * b - 1, n * b, n * b + 1});
                // The last length whose padding fits the final block and the first that needs one
                // more: for n = 2 and 64-byte blocks, 183 and 184.
                lengths.insert(lengths.end(), {n * b + room, n * b + room + 1});
            }
            // The empty message is added by hand, since the loop's first pass starts at the
            // padding edge.
            lengths.push_back(0);
            for (std::size_t n : lengths) {
                const Bytes m = testing::randomBytes(random, n);
                const Bytes expected = referenceDigest(r, m);
                EXPECT_EQ(oneShot(r, m), expected) << r.name << " of " << n << " bytes";
                // An empty message has no first byte to feed apart, and n - 1 below would wrap.
                if (n == 0) continue;
                Bytes state = freshState(r);
                ASSERT_TRUE(r.update(state.data(), m.data(), 1));
                // With one byte already buffered, this call must first fill up that block, for
                // example with 63 bytes, before it can take whole blocks straight from the input.
                ASSERT_TRUE(r.update(state.data(), m.data() + 1, static_cast<int>(n - 1)));
                EXPECT_EQ(digestOf(r, state), expected) << r.name << " of " << n << " bytes, one byte first";
            }
        }
    }
}

// Lengths around the end of the padding: one final block up to 55 (111)
// buffered bytes, two from 56 (112).
TEST(Digests, PaddingBoundariesMatchCryptoPlusPlus) {
    std::mt19937 random(0xB0DA);
    for (const DigestRow& r : kDigestRows) {
        // One list serves all block sizes: 15 to 17 surround MD2's block, 55 to 65 the padding and
        // block edges of 64 bytes, and 111 to 129 those of 128 bytes. 119 and 120 are the padding
        // edge again in a second 64-byte block, as 64 + 55 = 119.
        for (std::size_t n : {15u, 16u, 17u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 119u, 120u, 127u, 128u, 129u}) {
            const Bytes m = testing::randomBytes(random, n);
            EXPECT_EQ(oneShot(r, m), referenceDigest(r, m)) << r.name << " of " << n << " bytes";
        }
    }
}

// 300 bytes span several blocks of every size and end inside one: 2 * 128 + 44, 4 * 64 + 44 and 18
// * 16 + 12. The splits therefore fall before, on and after each block edge.
TEST(Digests, EverySplitPointGivesTheOneShotDigest) {
    std::mt19937 random(0x5A17);
    const Bytes m = testing::randomBytes(random, 300);
    for (const DigestRow& r : kDigestRows) {
        const Bytes whole = oneShot(r, m);
        // Splits 0 and 300 make one of the two updates empty, which must succeed and add nothing.
        for (int split = 0; split <= 300; ++split) {
            Bytes state = freshState(r);
            ASSERT_TRUE(r.update(state.data(), m.data(), split));
            ASSERT_TRUE(r.update(state.data(), m.data() + split, 300 - split));
            // ASSERT and not EXPECT, so that a broken digest stops at its first bad split and does
            // not report hundreds of them.
            ASSERT_EQ(digestOf(r, state), whole) << r.name << " split at " << split;
        }
    }
}

TEST(Digests, IntermediateDigestWithoutResetThenMoreInput) {
    std::mt19937 random(0x1D);
    const Bytes m = testing::randomBytes(random, 200);
    for (const DigestRow& r : kDigestRows) {
        Bytes state = freshState(r);
        // 77 bytes leave a partly filled buffer in every digest: 13 bytes for 64-byte and 16-byte
        // blocks, all 77 for 128-byte blocks.
        ASSERT_TRUE(r.update(state.data(), m.data(), 77));
        // Padding and final rounds must not remain in the record here, or the 123 bytes that
        // follow would continue from a finished state and the next digest would differ from that
        // of all 200 bytes.
        EXPECT_EQ(digestOf(r, state, false), oneShot(r, Bytes(m.begin(), m.begin() + 77))) << r.name;
        ASSERT_TRUE(r.update(state.data(), m.data() + 77, 123));
        EXPECT_EQ(digestOf(r, state, true), oneShot(r, m)) << r.name;
        // The reset after the digest leaves the record as a fresh one.
        EXPECT_EQ(digestOf(r, state), oneShot(r, {})) << r.name;
    }
}

TEST(Digests, RefusedArgumentsLeaveTheRecordUnchanged) {
    const std::uint8_t byte = 1;
    std::uint8_t out[64];
    for (const DigestRow& r : kDigestRows) {
        Bytes state = freshState(r);
        // One byte is buffered first, so the record differs from a fresh one and a refusal that
        // resets it or drops input is noticed.
        ASSERT_TRUE(r.update(state.data(), &byte, 1));
        const Bytes before = state;
        EXPECT_FALSE(r.update(state.data(), nullptr, 1)) << r.name;
        EXPECT_FALSE(r.update(state.data(), &byte, -1)) << r.name;
        EXPECT_FALSE(r.update(nullptr, &byte, 1)) << r.name;
        // Asks for a reset as well: the null output has to be noticed before the reset, or the
        // comparison with the saved record below fails.
        EXPECT_FALSE(r.digest(state.data(), nullptr, true)) << r.name;
        EXPECT_FALSE(r.digest(nullptr, out, true)) << r.name;
        EXPECT_FALSE(r.reset(nullptr)) << r.name;
        // The one-shot form has no record; it must refuse a null message with a length above zero,
        // and a negative length.
        EXPECT_FALSE(r.hash(nullptr, 1, out)) << r.name;
        EXPECT_FALSE(r.hash(&byte, -1, out)) << r.name;
        EXPECT_EQ(state, before) << r.name;
        // A length of zero is valid, unlike a negative one, and must leave the record byte for
        // byte as it was.
        EXPECT_TRUE(r.update(state.data(), &byte, 0)) << r.name;
        EXPECT_EQ(state, before) << r.name;
    }
}

// Java code can change a record's bytes: a field that indexes or bounds the
// work, out of range, makes every function but the reset refuse.
TEST(Digests, RecordsOutOfRangeAreRefused) {
    // The buffered count must stay below the block size, so 16, 64 and 128 are the first bad
    // values for their records. 0xFFFFFFFF and 0x80000000 would be negative if taken as signed,
    // which a test of the upper limit alone would let through. The one-byte cases put something
    // other than 0 or 1 into a flag.
    struct Case {
        const char* algorithm;
        std::size_t offset;  // of the changed 32-bit or 8-bit field
        std::uint32_t value;
        int width;
    } cases[] = {
        {"MD2", offsetof(Md2State, buffered), 16, 4},
        {"MD2", offsetof(Md2State, buffered), 0xFFFFFFFF, 4},
        {"MD4", offsetof(Md4State, buffered), 64, 4},
        {"MD5", offsetof(Md4State, buffered), 200, 4},
        {"RIPEMD-128", offsetof(Md4State, buffered), 0x80000000, 4},
        {"RIPEMD-160", offsetof(Ripemd160State, buffered), 64, 4},
        {"SHA-1", offsetof(Sha1State, buffered), 200, 4},
        {"SHA-224", offsetof(Sha256State, is224), 2, 1},
        {"SHA-256", offsetof(Sha256State, buffered), 64, 4},
        {"SHA-384", offsetof(Sha512State, is384), 0xFF, 1},
        {"SHA-512", offsetof(Sha512State, buffered), 128, 4},
    };
    const std::uint8_t bytes[3] = {1, 2, 3};
    std::uint8_t out[64];
    for (const Case& c : cases) {
        const DigestRow& r = row(c.algorithm);
        Bytes state = freshState(r);
        // Copies the first width bytes of value. For a one-byte field that is the low byte on a
        // little-endian machine, so the value 2 arrives as 2.
        std::memcpy(state.data() + c.offset, &c.value, static_cast<std::size_t>(c.width));
        const Bytes before = state;
        EXPECT_FALSE(r.update(state.data(), bytes, 3)) << c.algorithm << " " << c.value;
        EXPECT_FALSE(r.digest(state.data(), out, true)) << c.algorithm << " " << c.value;
        // A refused call must not repair or partly process the record either.
        EXPECT_EQ(state, before) << c.algorithm;
        // The reset reads nothing it relies on from the old record, so it brings even a spoilt one
        // back; the empty digest on the next line proves that it is like new.
        EXPECT_TRUE(r.reset(state.data())) << c.algorithm;
        EXPECT_EQ(digestOf(r, state), oneShot(r, {})) << c.algorithm;
    }
}

TEST(Digests, Sha256RecordResetAsSha224GivesShortDigests) {
    const Bytes m = testing::textBytes("abc");
    Sha256State s;
    ASSERT_TRUE(sha256Reset(&s));
    ASSERT_TRUE(sha256Update(&s, m.data(), 3));
    // This second reset has two effects that the digest shows: the "abc" already fed is dropped,
    // and the record becomes a SHA-224 one although the SHA-256 functions go on using it.
    ASSERT_TRUE(sha224Reset(&s));
    ASSERT_TRUE(sha256Update(&s, m.data(), 3));
    // Filled with 0xEE to show how much is written: 28 bytes of digest, then the last four bytes
    // must still be EE.
    Bytes out(32, 0xEE);
    ASSERT_TRUE(sha256GetDigest(&s, out.data(), true));
    EXPECT_EQ(toHex(out), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7eeeeeeee");
    // The reset after the digest keeps the record a SHA-224 one.
    ASSERT_TRUE(sha256Update(&s, m.data(), 3));
    ASSERT_TRUE(sha256GetDigest(&s, out.data(), false));
    // 56 hex digits are the 28 bytes of a SHA-224 digest; the rest of the buffer is left out of
    // the comparison.
    EXPECT_EQ(toHex(out).substr(0, 56), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
}

TEST(Digests, Sha1UnpaddedOutputIsTheBareCompression) {
    std::mt19937 random(0x64);
    const Bytes block = testing::randomBytes(random, 64);
    // The initial chaining words of SHA-1; the test runs the compression on them itself to get the
    // expected output.
    std::uint32_t words[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // Captures the words by reference, so the same lambda gives the initial values now and the
    // compressed ones after the call below.
    auto bigEndian = [&words] {
        Bytes b;
        for (std::uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(w >> shift));
        return b;
    };
    Bytes out(20);
    const std::uint8_t none = 0;
    // With no block and no padding nothing is compressed, so the output is the five initial words,
    // highest byte first.
    ASSERT_TRUE(sha1HashUnpadded(&none, 0, out.data()));
    EXPECT_EQ(out, bigEndian());

    // Updates words in place. The unpadded hash of the same 64 bytes must equal this one step; a
    // padded hash would compress a second block.
    Sha1State::compress(words, block.data());
    ASSERT_TRUE(sha1HashUnpadded(block.data(), 64, out.data()));
    EXPECT_EQ(out, bigEndian());
}

} // namespace
} // namespace tarnel::jvm
