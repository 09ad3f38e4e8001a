// Cipher and digest objects through rows 361-368 and 376-390, from an
// assembled module that declares the two classes.
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/Md2.h"
#include "jvm/crypto/Md4.h"
#include "jvm/crypto/Ripemd.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/Sha2.h"
#include "jvm/natives/CipherNatives.h"
#include "jvm/natives/test/CryptoModule.h"

#include <cstddef>

namespace tarnel::jvm {
namespace {

using namespace test;

// Wrapper name, table row and number of argument cells. The last must match the argument lists
// passed to call() below: "rc5" takes key, rounds, block length and direction, hence 4.
const std::vector<Row> kCipherRows = {
    {"cipherConst", 361, 0}, {"aes", 362, 3},      {"cast", 363, 2},      {"des", 364, 2},
    {"rc2", 365, 3},         {"rc5", 366, 4},      {"skipjack", 367, 2},  {"crypt", 368, 5},
    {"digestConst", 376, 0}, {"md2", 377, 0},      {"md4", 378, 0},       {"md5", 379, 0},
    {"ripemd128", 380, 0},   {"ripemd160", 381, 0}, {"sha1", 382, 0},     {"sha224", 383, 0},
    {"sha256", 384, 0},      {"sha384", 385, 0},   {"sha512", 386, 0},    {"reset", 387, 1},
    {"update", 388, 4},      {"getDigest", 389, 4}, {"updateByte", 390, 2},
};

// The order of the fields matters: the tests reach them by word index through field(), with 0 the
// length, 1 the state array and the function identifiers from 2 on. Moving or inserting a field
// means changing those indices.
const char* const kClasses = R"(
class CipherObject package net.kov.crypto
  field blockLength int
  field state byte[]
  field blockFunction int
end
class DigestObject package net.kov.crypto
  field digestLength int
  field state byte[]
  field resetFunction int
  field updateFunction int
  field digestFunction int
end
)";

// n bytes of b from `from` (to the end for npos).
Bytes slice(const Bytes& b, std::size_t from, std::size_t n = std::string::npos) {
    // npos is tested apart because from + npos would wrap around. The range must lie within b;
    // nothing here checks it.
    return Bytes(b.begin() + static_cast<long>(from), n == std::string::npos ? b.end() : b.begin() + static_cast<long>(from + n));
}

// Reads two digits at a time and stops at the terminator, so an odd last digit is dropped.
Bytes hex(const char* text) {
    Bytes b;
    for (const char* p = text; p[0] && p[1]; p += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return b;
}

// The members are public because the tamper functions reach them through a CipherNatives
// reference, and a test's class, being derived from this one, could not use protected members that
// way.
class CipherNatives : public CryptoModuleTest {
public:
    // The module declaring both classes is loaded before the cipher and digest set-up runs on the
    // thread. A failed assertion here ends the test before its body starts.
    void SetUp() override {
        load(kCipherRows, kClasses);
        ASSERT_TRUE(cryCipherInit(thread));
        ASSERT_TRUE(cryDigestInit(thread));
    }
    // Word `i` of an object's fields.
    std::uint8_t* field(ObjectRef object, std::uint32_t i) { return vmRefToAddress(p.vm, object) + 4 * i; }
    // One block through a cipher object: the output bytes.
    Bytes crypt(ObjectRef cipher, const Bytes& in) {
        // The output array is exactly as long as the input, so `in` should be one block of the
        // cipher. A raise is reported with EXPECT, as ASSERT cannot be used in a function that
        // returns a value.
        const ObjectRef out = bytes(Bytes(in.size()));
        const Outcome o = call("crypt", {cipher, bytes(in), 0, out, 0});
        EXPECT_EQ(o.exception, "");
        return contents(out);
    }
};

TEST_F(CipherNatives, ClassConstants) {
    // Both class constants have the same value, so this test would not notice the two rows being
    // swapped.
    EXPECT_EQ(call("cipherConst", {}).result, 0x10000u);
    EXPECT_EQ(call("digestConst", {}).result, 0x10000u);
}

TEST_F(CipherNatives, PublishedExamplesEncryptAndDecrypt) {
    // `extra` holds what a constructor takes besides key and direction: the block length for AES,
    // the effective key bits for RC2, the rounds and then the block length for RC5, and nothing
    // for DES and CAST-128.
    struct Case {
        const char* what;
        const char* row;
        const char* key;
        std::vector<std::uint32_t> extra;  // between the key and the direction
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"AES-128", "aes", "000102030405060708090a0b0c0d0e0f", {16}, "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-256", "aes", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", {16},
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"DES", "des", "133457799bbcdff1", {}, "0123456789abcdef", "85e813540f0ab405"},
        {"CAST-128", "cast", "0123456712345678234567893456789a", {}, "0123456789abcdef", "238b4fe5847e44b2"},
        {"RC2 63 bits", "rc2", "0000000000000000", {63}, "0000000000000000", "ebb773f993278eff"},
        {"RC5-32/12/16", "rc5", "915f4619be41b2516355a50110a9ce91", {12, 8}, "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
    };
    for (const Case& c : cases) {
        // The direction is fixed when the object is made, so each direction gets an object of its
        // own.
        for (bool encrypt : {true, false}) {
            // The argument order is key, extras, direction. The RC5 case thus encrypts with {key,
            // 12, 8, 1} and decrypts with {key, 12, 8, 0}.
            std::vector<std::uint32_t> args = {bytes(hex(c.key))};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back(encrypt);
            const Outcome made = call(c.row, args);
            ASSERT_EQ(made.exception, "") << c.what;
            ASSERT_NE(made.result, 0u) << c.what;
            // Decryption swaps the two texts, so a cipher wrong in the same way in both directions
            // still fails against the known values.
            EXPECT_EQ(crypt(made.result, hex(encrypt ? c.plain : c.cipher)), hex(encrypt ? c.cipher : c.plain))
                << c.what << (encrypt ? " encrypt" : " decrypt");
        }
    }
}

TEST_F(CipherNatives, KeysAndShapesTheCiphersRefuseGiveNoObject) {
    // A refused key or shape is answered with a null object and no exception; the caller has to
    // test the result. The accepted cases stand beside the refused ones to show where the limits
    // lie, such as 20 bytes against 15 for Rijndael.
    struct Case {
        const char* what;
        const char* row;
        std::size_t keyLength;
        std::vector<std::uint32_t> extra;
        std::uint32_t blockLength;  // of the object made; 0: none
    } cases[] = {
        {"Rijndael 20-byte key, 24-byte block", "aes", 20, {24}, 24},
        {"Rijndael 15-byte key", "aes", 15, {16}, 0},
        {"Rijndael 36-byte block", "aes", 16, {36}, 0},
        {"Rijndael 18-byte block", "aes", 16, {18}, 0},
        {"two-key triple DES", "des", 16, {}, 8},
        {"DES of a 12-byte key", "des", 12, {}, 0},
        {"RC5 with a 16-byte block", "rc5", 16, {12, 16}, 0},
        {"RC5 with 17 rounds", "rc5", 16, {17, 8}, 0},
        {"Skipjack with a 9-byte key", "skipjack", 9, {}, 0},
        {"Skipjack", "skipjack", 10, {}, 8},
        {"CAST-128 with a 15-byte key", "cast", 15, {}, 0},
    };
    for (const Case& c : cases) {
        // Odd parity in every byte, so that only the length decides for DES.
        std::vector<std::uint32_t> args = {bytes(Bytes(c.keyLength, 0x01))};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The direction, encrypting, comes last as in the constructors' signatures.
        args.push_back(1);
        const Outcome o = call(c.row, args);
        EXPECT_EQ(o.exception, "") << c.what;
        if (c.blockLength == 0) {
            EXPECT_EQ(o.result, 0u) << c.what;
        } else {
            ASSERT_NE(o.result, 0u) << c.what;
            // Field 0 is blockLength. For the Rijndael case it must be the 24 asked for, not the
            // key's 20.
            EXPECT_EQ(rdU32(field(o.result, 0)), c.blockLength) << c.what;
        }
    }
    // This is the DES key accepted above with its last byte changed from f1, which has five one
    // bits, to f0, which has four.
    EXPECT_EQ(call("des", {bytes(hex("133457799bbcdff0")), 1}).result, 0u) << "a key byte of even parity";
    // Unlike a key of bad length or parity, a null key raises.
    EXPECT_EQ(call("des", {0, 1}).exception, "IllegalArgumentException");
}

TEST_F(CipherNatives, OneBlockExactlyAndTheRangeChecks) {
    // One encrypting object serves the whole test, so a call must leave it fit for the next.
    const ObjectRef aes = call("aes", {bytes(hex("000102030405060708090a0b0c0d0e0f")), 16, 1}).result;
    const Bytes plain = hex("00112233445566778899aabbccddeeff"), expected = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    // More room than one block: only the block at the offsets changes.
    Bytes in(40, 0xEE);
    // The block sits at offset 3 among 0xEE bytes; reading from any other offset would give a
    // different result.
    std::copy(plain.begin(), plain.end(), in.begin() + 3);
    const ObjectRef out = bytes(Bytes(40, 0x55));
    EXPECT_EQ(call("crypt", {aes, bytes(in), 3, out, 7}).exception, "");
    // Bytes 7 to 22 must hold the ciphertext and the remaining 24 must keep their 0x55, which
    // shows a write before or after the block.
    Bytes want(40, 0x55);
    std::copy(expected.begin(), expected.end(), want.begin() + 7);
    EXPECT_EQ(contents(out), want);
    // In and out as the same array and offset.
    const ObjectRef same = bytes(in);
    // Encrypting in place must give the same block, so the input may not be overwritten while it
    // is still needed.
    EXPECT_EQ(call("crypt", {aes, same, 3, same, 3}).exception, "");
    EXPECT_EQ(slice(contents(same), 3, 16), expected);

    // The short cases miss by a single byte: offset 1 plus a block of 16 needs 17 bytes, and the
    // array has 16. A null array counts as a bad argument, while a null cipher object raises
    // NullPointerException.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* exception;
    } cases[] = {
        {"out one byte short", {aes, bytes(plain), 0, bytes(Bytes(16)), 1}, "IllegalArgumentException"},
        {"in one byte short", {aes, bytes(plain), 1, bytes(Bytes(16)), 0}, "IllegalArgumentException"},
        {"negative offset", {aes, bytes(plain), u(-1), bytes(Bytes(16)), 0}, "IllegalArgumentException"},
        {"null out", {aes, bytes(plain), 0, 0, 0}, "IllegalArgumentException"},
        {"null cipher", {0, bytes(plain), 0, bytes(Bytes(16)), 0}, "NullPointerException"},
    };
    for (const Case& c : cases) EXPECT_EQ(call("crypt", c.args).exception, c.exception) << c.what;
}

TEST_F(CipherNatives, TamperedCipherObjectsRaiseTheCryptoFailure) {
    // The tamper functions are plain function pointers, so their lambdas capture nothing and get
    // the fixture as a parameter. Each changes one field of a valid object or one member of its
    // state record.
    struct Case {
        const char* what;
        void (*tamper)(CipherNatives& t, ObjectRef cipher);
    } cases[] = {
        {"blockLength 33", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 0), 33); }},
        {"blockLength 24 over a 16-byte record", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 0), 24); }},
        {"blockLength 0", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 0), 0); }},
        {"a 10-byte state array", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 1), t.bytes(Bytes(10))); }},
        {"no state array", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 1), 0); }},
        {"an unknown identifier", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 2), 6); }},
        {"a negative identifier", [](CipherNatives& t, ObjectRef c) { wrU32(t.field(c, 2), 0xFFFFFFFF); }},
        {"Rijndael's Nr set to 40",
         [](CipherNatives& t, ObjectRef c) {
             // The state array holds the bytes of a RijndaelState, so offsetof gives the index of
             // the element where a member starts.
             const ObjectRef state = rdU32(t.field(c, 1));
             wrU32(vmArrayWritableElement(t.p.vm, state, offsetof(RijndaelState, nr)), 40);
         }},
        {"Rijndael's Nb set to 9",
         [](CipherNatives& t, ObjectRef c) {
             const ObjectRef state = rdU32(t.field(c, 1));
             wrU32(vmArrayWritableElement(t.p.vm, state, offsetof(RijndaelState, nb)), 9);
         }},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh object, since the tampering lasts. It is a valid AES object with
        // a 16-byte block, so the failure can come just from the change.
        const ObjectRef aes = call("aes", {bytes(Bytes(16, 1)), 16, 1}).result;
        ASSERT_NE(aes, 0u);
        c.tamper(*this, aes);
        // 40 bytes leave room even for the forged block length of 33, so the call cannot fail
        // merely because the arrays are too short.
        const Outcome o = call("crypt", {aes, bytes(Bytes(40)), 0, bytes(Bytes(40)), 0});
        EXPECT_EQ(o.exception, "CryptoFailureException") << c.what;
        // The message names the native that found the damage.
        EXPECT_EQ(o.message, "Ce_Lib_Cipher_crypt") << c.what;
    }
}

// --- digests ------------------------------------------------------------------------------------

using OneShot = bool (*)(const std::uint8_t*, int, std::uint8_t*);
// Pairs the row that constructs a digest object with the one-shot function that serves as its
// reference, and with the digest's length in bytes.
struct DigestCase {
    const char* row;
    OneShot hash;
    std::size_t length;
};
// A digest added here also needs its row in kCipherRows, since the tests construct the object by
// this name.
const DigestCase kDigests[] = {
    {"md2", md2Hash, 16},          {"md4", md4Hash, 16},       {"md5", md5Hash, 16},
    {"ripemd128", ripemd128Hash, 16}, {"ripemd160", ripemd160Hash, 20}, {"sha1", sha1Hash, 20},
    {"sha224", sha224Hash, 28},    {"sha256", sha256Hash, 32}, {"sha384", sha384Hash, 48},
    {"sha512", sha512Hash, 64},
};

Bytes oneShot(const DigestCase& d, const Bytes& message) {
    // An empty vector's data() may be null, so the empty message is passed as a valid pointer with
    // length 0.
    static const std::uint8_t kNothing = 0;
    Bytes out(d.length);
    EXPECT_TRUE(d.hash(message.empty() ? &kNothing : message.data(), static_cast<int>(message.size()), out.data()));
    return out;
}

TEST_F(CipherNatives, DigestObjectsMatchTheOneShotDigests) {
    // 300 bytes fill more than two of the 128-byte blocks of SHA-384 and SHA-512 and more than
    // four 64-byte blocks, so both whole blocks and a buffered rest occur.
    const Bytes message = textBytes(300);
    for (const Layout& l : kLayouts)
        for (const DigestCase& d : kDigests) {
            const ObjectRef digest = call(d.row, {}).result;
            ASSERT_NE(digest, 0u) << d.row;
            EXPECT_EQ(rdU32(field(digest, 0)), d.length) << d.row;
            // With two spare bytes, a digest written at offset 2 ends exactly at the end of the
            // array, which tests a nonzero offset and the upper limit together.
            const ObjectRef out = bytes(Bytes(d.length + 2));
            // Right after construction: the empty message.
            ASSERT_EQ(call("getDigest", {digest, out, 2, 1}).exception, "") << d.row;
            EXPECT_EQ(slice(contents(out), 2), oneShot(d, {})) << d.row;
            // 100 bytes, an intermediate digest without reset, one byte, then the rest.
            const ObjectRef data = bytes(message, l.pieceBytes);
            // 100 bytes are no multiple of 16, 64 or 128, so an unfinished block is left in the
            // buffer for the next calls.
            ASSERT_EQ(call("update", {digest, data, 0, 100}).exception, "") << d.row;
            // The last argument 0 asks for no reset. Finishing must leave the running state as it
            // was: padding left in it would spoil the digest of the whole message below.
            ASSERT_EQ(call("getDigest", {digest, out, 0, 0}).exception, "") << d.row;
            EXPECT_EQ(slice(contents(out), 0, d.length),
                      oneShot(d, slice(message, 0, 100)))
                << d.row;
            // The pieces join without gap or overlap: 0 to 99, then byte 100, then 101 to 299.
            ASSERT_EQ(call("updateByte", {digest, message[100]}).exception, "") << d.row;
            ASSERT_EQ(call("update", {digest, data, 101, 199}).exception, "") << l.name << " " << d.row;
            // Offset 300 is the array's length, which is allowed when the length is 0, and the
            // call must not change the digest.
            ASSERT_EQ(call("update", {digest, data, 300, 0}).exception, "") << "an empty range";
            ASSERT_EQ(call("getDigest", {digest, out, 2, 1}).exception, "") << d.row;
            EXPECT_EQ(slice(contents(out), 2), oneShot(d, message)) << l.name << " " << d.row;
            // Reset by the digest: the next one covers only later bytes.
            ASSERT_EQ(call("update", {digest, data, 5, 3}).exception, "") << d.row;
            // Taken without a reset, so the three bytes are still in the state and the explicit
            // reset that follows has something to clear.
            ASSERT_EQ(call("getDigest", {digest, out, 2, 0}).exception, "") << d.row;
            EXPECT_EQ(slice(contents(out), 2),
                      oneShot(d, slice(message, 5, 3)))
                << d.row;
            ASSERT_EQ(call("reset", {digest}).exception, "") << d.row;
            ASSERT_EQ(call("getDigest", {digest, out, 2, 1}).exception, "") << d.row;
            // After reset the object must equal a newly made one, whose digest is that of the
            // empty message.
            EXPECT_EQ(slice(contents(out), 2), oneShot(d, {})) << d.row;
        }
}

TEST_F(CipherNatives, DigestArgumentChecks) {
    const ObjectRef sha = call("sha256", {}).result;
    // The ranges miss by one: 5 + 6 is 11 of 10 bytes, and offset 1 plus 32 digest bytes is 33 of
    // 32. Null data is refused even for length 0, so the null check does not depend on the range.
    expectExceptions({
        {"a range one beyond the array", "update", {sha, bytes(Bytes(10)), 5, 6}, "IllegalArgumentException"},
        {"a negative length", "update", {sha, bytes(Bytes(10)), 0, u(-1)}, "IllegalArgumentException"},
        {"null data", "update", {sha, 0, 0, 0}, "IllegalArgumentException"},
        {"out one byte short", "getDigest", {sha, bytes(Bytes(32)), 1, 1}, "IllegalArgumentException"},
        {"a null object", "reset", {0}, "NullPointerException"},
    });
}

TEST_F(CipherNatives, TamperedDigestObjectsRaiseTheCryptoFailure) {
    // Word 0 is the digest length, 1 the state array, 2 the reset identifier and 3 the update
    // identifier; the tampering aims at each of these in turn.
    struct Case {
        const char* what;
        void (*tamper)(CipherNatives& t, ObjectRef digest);
    } cases[] = {
        {"digestLength 65", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 0), 65); }},
        {"digestLength 32 for SHA-1", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 0), 32); }},
        {"a 10-byte state array", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 1), t.bytes(Bytes(10))); }},
        {"an unknown reset identifier", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 2), 10); }},
        {"an unknown update identifier", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 3), 99); }},
        {"an update row whose record is larger", [](CipherNatives& t, ObjectRef d) { wrU32(t.field(d, 3), 9); }},
        {"a buffered count of 200",
         [](CipherNatives& t, ObjectRef d) {
             // SHA-1 works on 64-byte blocks, so a buffered count of 200 would point beyond the
             // buffer if it were believed.
             const ObjectRef state = rdU32(t.field(d, 1));
             wrU32(vmArrayWritableElement(t.p.vm, state, offsetof(Sha1State, buffered)), 200);
         }},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that one case's damage does not carry over.
        const ObjectRef sha1 = call("sha1", {}).result;
        ASSERT_NE(sha1, 0u);
        c.tamper(*this, sha1);
        // Both calls are made even when the first raises, as a bad field may matter to just one of
        // them.
        const Outcome update = call("update", {sha1, bytes(Bytes(100)), 0, 100});
        const Outcome digest = call("getDigest", {sha1, bytes(Bytes(64)), 0, 1});
        // One crypto failure from either call is enough; the table does not say which of the two
        // must find the damage.
        EXPECT_TRUE(update.exception == "CryptoFailureException" || digest.exception == "CryptoFailureException") << c.what;
        // A call that raised must carry its own native's name as the message, so the two are
        // checked apart.
        if (update.exception != "") {
            EXPECT_EQ(update.message, "Ce_Lib_Digest_update") << c.what;
        }
        if (digest.exception != "") {
            EXPECT_EQ(digest.message, "Ce_Lib_Digest_getDigest") << c.what;
        }
    }
}

} // namespace
} // namespace tarnel::jvm
