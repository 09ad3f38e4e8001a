// The block ciphers against their standards' examples and against Crypto++
// over random keys and blocks, their key-length rules, and their refusal of
// records that Java code has changed out of range.
#include "jvm/crypto/AesNibbles.h"
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/test/CipherTestBytes.h"
#include "jvm/crypto/test/CiphersTable.h"
#include "jvm/crypto/test/ProcessorForms.h"

#include <cryptopp/aes.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc2.h>
#include <cryptopp/rc5.h>
#include <cryptopp/skipjack.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace tarnel::jvm {
namespace {

using testing::Bytes;
using testing::fromHex;
using testing::toHex;

// Our cipher (key setup + block function) as one callable, for either direction.
using Ours = std::function<bool(const Bytes& key, bool encrypt, const Bytes& in, Bytes& out)>;

// Turns a key setup and a block function of one cipher into a single callable. A call builds its
// own state, so nothing carries over from one key or direction to the next, and the result is true
// when both the setup and the block function accept.
template <class State, class SetKey, class Crypt>
Ours ours(SetKey setKey, Crypt crypt) {
    // The two functions are captured by copy because the callable outlives this call: it is stored
    // in the constants below or in a table of cases.
    return [setKey, crypt](const Bytes& key, bool encrypt, const Bytes& in, Bytes& out) {
        State s;
        // The state is filled with a non-zero pattern before the key setup. A field that the setup
        // left unwritten would then hold this pattern, not a zero left by chance that could pass
        // for a proper value.
        std::memset(&s, 0xCC, sizeof s);
        // The output gets the input's length here, before the setup can refuse the key, so a
        // caller that goes on after a refusal still holds a block of the right size, all zeros.
        out.assign(in.size(), 0);
        // An empty key still comes as an array.
        const Bytes keyBytes = key.empty() ? Bytes(1) : key;
        // The length comes from the key itself and not from the padded copy, so an empty key
        // arrives as length 0 with a pointer to one real byte. If the setup refuses, && keeps the
        // block function from running on a half-built state.
        return setKey(keyBytes, int(key.size()), encrypt, &s) && crypt(&s, in.data(), out.data());
    };
}

// The block length is fixed at 16 bytes, which makes Rijndael AES. The key length passes through
// unchecked, so 20 and 28 bytes would work here as well as the three AES lengths.
const Ours kAes = ours<RijndaelState>(
    [](const Bytes& k, int n, bool e, RijndaelState* s) { return rijndaelSetKey(k.data(), n, 16, e, s); },
    rijndaelCrypt);
// The false switches off the parity check. The random keys below do not have odd parity in their
// bytes and would be refused with it. The key length of 8, 16 or 24 bytes selects single, two-key
// or three-key DES.
const Ours kDes = ours<DesState>(
    [](const Bytes& k, int n, bool e, DesState* s) { return desSetKey(k.data(), n, false, e, s); }, desCrypt);
const Ours kCast = ours<Cast128State>(
    [](const Bytes& k, int n, bool e, Cast128State* s) { return cast128SetKey(k.data(), n, e, s); }, cast128Crypt);
// The length argument is dropped because skipjackSetKey takes none: whoever calls this must supply
// the cipher's full ten key bytes.
const Ours kSkipjack =
    ours<SkipjackState>([](const Bytes& k, int, bool e, SkipjackState* s) { return skipjackSetKey(k.data(), e, s); },
                        skipjackCrypt);

// Binds the effective key bits, which RC2 takes apart from the key's length. The two need not
// match: one published example uses the single key byte 88 with 64 effective bits.
Ours rc2(int effectiveBits) {
    return ours<Rc2State>(
        [effectiveBits](const Bytes& k, int n, bool e, Rc2State* s) {
            return rc2SetKey(k.data(), n, effectiveBits, e, s);
        },
        rc2Crypt);
}

// Binds the number of rounds, so that a callable for one round count has the same shape as the
// ciphers without such a parameter.
Ours rc5(int rounds) {
    return ours<Rc5State>(
        [rounds](const Bytes& k, int n, bool e, Rc5State* s) { return rc5SetKey(k.data(), n, rounds, e, s); },
        rc5Crypt);
}

// Encrypts one block and also decrypts the result, so each example that goes through here checks
// both directions. The round trip is compared as text, so the block must be written the way toHex
// writes it. The checks are EXPECT and not ASSERT because an ASSERT returns without a value, which
// a function returning a string cannot do.
std::string encrypt(const Ours& cipher, const std::string& key, const std::string& block) {
    Bytes out;
    // A refused key is reported here, but the function runs on: the output is then a zero block of
    // the right size, which the decryption below can still take.
    EXPECT_TRUE(cipher(fromHex(key), true, fromHex(block), out)) << key;
    Bytes back;
    EXPECT_TRUE(cipher(fromHex(key), false, out, back)) << key;
    EXPECT_EQ(toHex(back), block) << "decrypting under " << key;
    return toHex(out);
}

// Each row is a key, a plaintext block and the ciphertext expected for it. The RC2 rows vary the
// key length and the effective bits separately: the same 16-byte key appears with 64 and with 128
// bits and must give two different results.
TEST(Ciphers, PublishedExamples) {
    struct Case {
        const char* what;
        Ours cipher;
        const char* key;
        const char* plain;
        const char* cipherText;
    } cases[] = {
        {"AES-128", kAes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", kAes, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256", kAes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"DES", kDes, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"CAST-128", kCast, "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"},
        {"RC2/63", rc2(63), "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        {"RC2/64", rc2(64), "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"RC2/64", rc2(64), "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"RC2/64", rc2(64), "88", "0000000000000000", "61a8a244adacccf0"},
        {"RC2/64", rc2(64), "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        {"RC2/64", rc2(64), "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        {"RC2/128", rc2(128), "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {"RC2/129", rc2(129), "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
         "0000000000000000", "5b78d3a43dfff1f1"},
        {"RC5-32/12/16", rc5(12), "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
        // The standard's vector with key, block and result each reversed.
        {"Skipjack", kSkipjack, "11223344556677889900", "aabbccdd00112233", "00d3127ae2ca8725"},
    };
    // Decryption is covered as well, since encrypt turns each ciphertext back and compares it with
    // the plaintext.
    for (const Case& c : cases) EXPECT_EQ(encrypt(c.cipher, c.key, c.plain), c.cipherText) << c.what;
}

// Pins the byte order of this Skipjack. The key, block and result here are those of the published
// example table with their bytes reversed: key 1122...9900 becomes 0099...2211. If the cipher were
// changed to read its bytes in this order, this test would fail together with the table's row.
TEST(Ciphers, SkipjackInTheStandardsOwnOrderGivesAnotherResult) {
    EXPECT_NE(encrypt(kSkipjack, "00998877665544332211", "33221100ddccbbaa"), "2587cae27a12d300");
}

// Runs one block through a Crypto++ cipher object. The forwarding reference lets callers pass a
// temporary built in the same expression.
template <class Reference>
Bytes referenceCrypt(Reference&& cipher, const Bytes& in) {
    // ProcessBlock handles exactly one block and is told no length, so the input must be as long
    // as the cipher's block. The output is given the same size.
    Bytes out(in.size());
    cipher.ProcessBlock(in.data(), out.data());
    return out;
}

// Random keys and blocks in both directions against Crypto++.
template <class Encryption, class Decryption, class... Parameters>
void agreesWithCryptoPlusPlus(const char* what, const Ours& cipher, std::size_t keyBytes, std::size_t blockBytes,
                              std::mt19937& random, Parameters... parameters) {
    // The extra parameters go to the Crypto++ constructors alone. Our callable already has its own
    // bound inside, so the caller must name the same value twice, as in rc2(bits) with bits at the
    // end.
    for (int i = 0; i < 50; ++i) {
        const Bytes key = testing::randomBytes(random, keyBytes);
        const Bytes block = testing::randomBytes(random, blockBytes);
        Bytes out;
        // An ASSERT that fails leaves just this helper. The calling test goes on with its next
        // cipher or key length.
        ASSERT_TRUE(cipher(key, true, block, out)) << what;
        EXPECT_EQ(out, referenceCrypt(Encryption(key.data(), key.size(), parameters...), block)) << what;
        // Decryption is given the same random block and not the ciphertext from above. It is thus
        // checked on its own, and an error that encryption and decryption shared could not cancel
        // out.
        ASSERT_TRUE(cipher(key, false, block, out)) << what;
        EXPECT_EQ(out, referenceCrypt(Decryption(key.data(), key.size(), parameters...), block)) << what;
    }
}

// Covers each cipher at the key lengths and parameters that both libraries accept. The AES lengths
// of 20 and 28 bytes and RC5 with no rounds have their own tests below.
TEST(Ciphers, RandomKeysAndBlocksAgreeWithCryptoPlusPlus) {
    using namespace CryptoPP;
    // The seed is fixed so that a failure repeats on the next run. The generator is shared by all
    // the calls below, so a call added in the middle changes the keys and blocks of those after
    // it.
    std::mt19937 random(0xC1F4);
    for (std::size_t keyBytes : {16u, 24u, 32u})
        agreesWithCryptoPlusPlus<AES::Encryption, AES::Decryption>("AES", kAes, keyBytes, 16, random);
    // The three DES lines use one callable. The key length alone, 8, 16 or 24 bytes, tells our
    // setup which variant to build, while Crypto++ has a class for each.
    agreesWithCryptoPlusPlus<DES::Encryption, DES::Decryption>("DES", kDes, 8, 8, random);
    agreesWithCryptoPlusPlus<DES_EDE2::Encryption, DES_EDE2::Decryption>("2-key DES", kDes, 16, 8, random);
    agreesWithCryptoPlusPlus<DES_EDE3::Encryption, DES_EDE3::Decryption>("3-key DES", kDes, 24, 8, random);
    agreesWithCryptoPlusPlus<CAST128::Encryption, CAST128::Decryption>("CAST-128", kCast, 16, 8, random);
    // Effective bits and key bytes are crossed freely, so the key is both cut down and stretched:
    // 128 key bytes with 1 effective bit, and 1 key byte with 1024.
    for (int bits : {1, 40, 63, 64, 100, 128, 1024})
        for (std::size_t keyBytes : {1u, 5u, 16u, 128u})
            agreesWithCryptoPlusPlus<RC2::Encryption, RC2::Decryption>("RC2", rc2(bits), keyBytes, 8, random, bits);
    // Runs through the round counts from 1 up to 16, the highest that the key setup accepts: 17 is
    // refused in the length rules below. The key lengths include 0 and 255, the two ends of the
    // accepted range.
    for (int rounds = 1; rounds <= 16; ++rounds)
        for (std::size_t keyBytes : {0u, 1u, 7u, 16u, 255u})
            agreesWithCryptoPlusPlus<RC5::Encryption, RC5::Decryption>("RC5", rc5(rounds), keyBytes, 8, random,
                                                                       rounds);
    agreesWithCryptoPlusPlus<SKIPJACK::Encryption, SKIPJACK::Decryption>("Skipjack", kSkipjack, 10, 8, random);
}

// The processor's AES rounds and the tables, each against Crypto++ (the
// first form is the tables alone where the processor has no AES rounds).
TEST(Ciphers, AesByTheProcessorsRoundsAndByTablesAgreeWithCryptoPlusPlus) {
    using namespace CryptoPP;
    testing::FormsInTurn forms;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        // The generator is seeded again for each form, so all forms meet the same keys and blocks,
        // and a failure in just one of them points to that form and not to the data.
        std::mt19937 random(0xAE5);
        for (std::size_t keyBytes : {16u, 24u, 32u})
            agreesWithCryptoPlusPlus<AES::Encryption, AES::Decryption>("AES", kAes, keyBytes, 16, random);
    }
}

// Under an all-zero key the first round's S-boxes see the plaintext bytes:
// sixteen blocks holding every byte value take each through every S-box
// position, in both directions (the portable form's inversion has its own
// cases for zero, for bytes of the 16-element subfield and for bytes whose
// nibbles make one of its terms zero).
TEST(Ciphers, AesEveryByteValueAtEveryPositionAgreesWithCryptoPlusPlusInEveryForm) {
    using namespace CryptoPP;
    testing::FormsInTurn forms;
    Bytes blocks(256 * 16);
    // Block b holds b + 17 * n at position n, cut to a byte. For a fixed n, the 256 values of b
    // give each byte value once: at position 15, block 0 has 255, block 1 has 256, which is stored
    // as 0, and block 255 has 510, which is stored as 254.
    for (int b = 0; b < 16 * 16; ++b)
        for (int n = 0; n < 16; ++n) blocks[16 * b + n] = static_cast<std::uint8_t>(b + 17 * n);
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        for (const std::size_t keyBytes : {16u, 24u, 32u}) {
            // In decryption the first round key added need not be zero, even under this key.
            // Adding a fixed byte by XOR merely reorders the 256 values, so each one still reaches
            // each position.
            const Bytes key(keyBytes, 0);
            for (std::size_t at = 0; at < blocks.size(); at += 16) {
                const Bytes block(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(at + 16));
                Bytes out;
                ASSERT_TRUE(kAes(key, true, block, out));
                EXPECT_EQ(out, referenceCrypt(AES::Encryption(key.data(), key.size()), block)) << keyBytes << " " << at;
                ASSERT_TRUE(kAes(key, false, block, out));
                EXPECT_EQ(out, referenceCrypt(AES::Decryption(key.data(), key.size()), block)) << keyBytes << " " << at;
            }
        }
    }
}

// Keys of 20 and 28 bytes (11 and 13 rounds, which Crypto++'s AES does not
// take) give every form the plain tables' results, blocks and CBC runs,
// both directions.
TEST(Ciphers, AesOfElevenAndThirteenRoundsAgreesWithThePlainTablesInEveryForm) {
    testing::FormsInTurn forms;
    std::mt19937 random(0x1113);
    // The round count is the larger of key and block words plus 6. The 5 words of a 20-byte key
    // give 11 rounds and the 7 words of a 28-byte key give 13.
    for (const int keyBytes : {20, 28}) {
        const Bytes key = testing::randomBytes(random, static_cast<std::size_t>(keyBytes));
        // Seven blocks do not divide evenly into groups of three or of four: one is left over from
        // two threes, and three from one four. The run therefore reaches both the grouped and the
        // leftover paths.
        const Bytes plain = testing::randomBytes(random, 16 * 7);
        RijndaelState encryptor, decryptor;
        ASSERT_TRUE(rijndaelSetKey(key.data(), keyBytes, 16, true, &encryptor));
        ASSERT_TRUE(rijndaelSetKey(key.data(), keyBytes, 16, false, &decryptor));
        // Each form's block, CBC ciphertext and CBC decryption of the plaintext.
        auto results = [&] {
            Bytes block(16), cbc(plain.size()), back(plain.size()), chain(16, 0);
            EXPECT_TRUE(rijndaelCrypt(&encryptor, plain.data(), block.data()));
            EXPECT_TRUE(rijndaelCbcEncrypt(&encryptor, chain.data(), plain.data(), cbc.data(), 7));
            // The encryption moved the chain on to its last ciphertext block. It is set back to
            // zeros so that the decryption starts from a known value.
            chain.assign(16, 0);
            // Any bytes can stand as ciphertext here, because the result is compared between forms
            // and not with an original text.
            EXPECT_TRUE(rijndaelCbcDecrypt(&decryptor, chain.data(), plain.data(), back.data(), 7));
            return toHex(block) + " " + toHex(cbc) + " " + toHex(back);
        };
        // The last entry of the array is taken as the form with the plain tables. An entry added
        // after it would change what this test and the one on changed records compare against.
        const testing::ProcessorForm& plainForm = testing::kProcessorForms[std::size(testing::kProcessorForms) - 1];
        testing::useForm(plainForm);
        // The expected text is made once, under the plain form, before the loop. The loop then
        // switches through all the forms, the plain one included, and must get the same text each
        // time.
        const std::string expected = results();
        for (const testing::ProcessorForm& form : testing::kProcessorForms) {
            testing::useForm(form);
            EXPECT_EQ(results(), expected) << form.name << ", " << keyBytes << "-byte key";
        }
    }
}

#if defined(__x86_64__)
// The nibble form in both of its encodings, called directly (the switches
// pick only one of them on a given machine): blocks both ways and CBC runs
// of every length around its three blocks at a time, against Crypto++.
TEST(Ciphers, AesNibbleFormInBothEncodingsAgreesWithCryptoPlusPlus) {
    using namespace CryptoPP;
    testing::FormsInTurn forms;
    testing::useForm(testing::kProcessorForms[0]);
    // The features are read after the first form is in use, since the forms change what
    // processorFeatures reports. Another test below takes the first form as the one with
    // everything the processor has.
    const ProcessorFeatures f = processorFeatures();
    if (!f.ssse3) GTEST_SKIP() << "no SSSE3";
    // The flag present says whether the processor can run the encoding. For SSSE3 it is simply
    // true, because the test has already been skipped without it. AVX2 is asked separately, as its
    // instructions would fault on a processor that lacks them.
    struct Case {
        const char* name;
        bool present;
        const nibbles::Encoding& e;
    } cases[] = {{"SSSE3", true, nibbles::kSsse3}, {"AVX2", f.avx2, nibbles::kAvx2}};
    std::mt19937 random(0x4B1B);
    for (const Case& c : cases) {
        if (!c.present) continue;
        SCOPED_TRACE(c.name);
        const nibbles::Encoding& e = c.e;
        for (const std::size_t keyBytes : {16u, 24u, 32u}) {
            const Bytes key = testing::randomBytes(random, keyBytes);
            RijndaelState encryptor, decryptor;
            // The records come from the ordinary key setup, and the nibble functions are then
            // called on them directly. This shows that they work from the same round keys as the
            // other forms.
            ASSERT_TRUE(rijndaelSetKey(key.data(), int(keyBytes), 16, true, &encryptor));
            ASSERT_TRUE(rijndaelSetKey(key.data(), int(keyBytes), 16, false, &decryptor));
            const Bytes block = testing::randomBytes(random, 16);
            Bytes out(16);
            e.crypt(encryptor, block.data(), out.data());
            EXPECT_EQ(out, referenceCrypt(AES::Encryption(key.data(), key.size()), block)) << keyBytes;
            e.crypt(decryptor, block.data(), out.data());
            EXPECT_EQ(out, referenceCrypt(AES::Decryption(key.data(), key.size()), block)) << keyBytes;
            // Lengths from 0 to 10 give each remainder after groups of three, and up to three
            // whole groups: 10 is three groups and one block.
            for (std::size_t blocks = 0; blocks <= 10; ++blocks) {
                // One spare byte keeps the buffers from being empty in a run of no blocks, so
                // their data pointers still point to something. It is cut off again before each
                // comparison.
                const Bytes plain = testing::randomBytes(random, 16 * blocks + 1);
                const Bytes iv = testing::randomBytes(random, 16);
                Bytes expected(16 * blocks);
                // A run of no blocks has nothing to give Crypto++, and expected stays empty.
                if (blocks > 0) {
                    CBC_Mode<AES>::Encryption reference(key.data(), key.size(), iv.data());
                    reference.ProcessData(expected.data(), plain.data(), expected.size());
                }
                Bytes chain = iv, ours(plain.size());
                e.cbcEncrypt(encryptor, chain.data(), plain.data(), ours.data(), blocks);
                EXPECT_EQ(toHex(Bytes(ours.begin(), ours.end() - 1)), toHex(expected)) << keyBytes << " " << blocks;
                // After a run the chain must hold the last ciphertext block, which is what the
                // next run starts from. With no blocks it must still be the IV. The choice also
                // keeps end() - 16 from being formed on an empty vector.
                EXPECT_EQ(toHex(chain), blocks ? toHex(Bytes(expected.end() - 16, expected.end())) : toHex(iv))
                    << keyBytes << " " << blocks << ", chain";
                Bytes sent;
                chain = iv;
                // The sink captures nothing. The place to collect the blocks comes in through the
                // context pointer, here the vector sent. Returning true asks for the next block.
                auto collect = [](void* context, const std::uint8_t* b) {
                    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), b, b + 16);
                    return true;
                };
                // (Runs of no blocks end before the form's sink loop.)
                if (blocks > 0) {
                    EXPECT_TRUE(e.cbcEncryptEach(encryptor, chain.data(), plain.data(), blocks, collect, &sent));
                    EXPECT_EQ(toHex(sent), toHex(expected)) << keyBytes << " " << blocks << ", sent";
                }
                chain = iv;
                Bytes back = ours;
                // Decrypts in place. Each block's ciphertext is also needed to undo the chaining
                // of the block after it, so the form must keep that ciphertext before it writes
                // over it. Separate buffers would hide a mistake there.
                e.cbcDecrypt(decryptor, chain.data(), back.data(), back.data(), blocks);
                EXPECT_EQ(toHex(Bytes(back.begin(), back.end() - 1)),
                          toHex(Bytes(plain.begin(), plain.end() - 1)))
                    << keyBytes << " " << blocks << ", back";
            }
        }
    }
}
#endif

// The forms take the AES rounds on 256-bit vectors where the processor has
// them and the rounds on 128-bit vectors as well: one form has the AES
// instructions without the wide ones, and none has the wide ones without
// the AES instructions and AVX2.
TEST(Ciphers, TheFormsRunTheAesRoundsOnBothVectorWidths) {
    // Guards the tests above and below: they loop over the forms and would still pass if no form
    // used one of the two vector widths, so this test checks the list of forms itself.
    testing::FormsInTurn forms;
    bool narrow = false, wide = false;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        testing::useForm(form);
        const ProcessorFeatures f = processorFeatures();
        // A form with the wide rounds counts as wide alone, even though it has the narrow ones
        // too. The variable narrow is thus set just by a form that has the AES instructions with
        // the wide ones switched off.
        if (f.vaes) {
            EXPECT_TRUE(f.aes && f.avx2) << form.name;
            wide = true;
        } else if (f.aes) {
            narrow = true;
        }
    }
    testing::useForm(testing::kProcessorForms[0]);
    const ProcessorFeatures all = processorFeatures();
    // The skip comes after the loop, so the rule that wide rounds need AES and AVX2 is checked on
    // processors without AES as well.
    if (!all.aes) GTEST_SKIP() << "no AES instructions";
    EXPECT_TRUE(narrow);
    // Equality covers both cases: some form must use the wide rounds where the processor has them,
    // and none may claim them where it does not.
    EXPECT_EQ(wide, all.vaes);
}

// Records that Java code changed within range (round keys reached from
// another word, the other step, a round count the key was not set up for,
// the tables of the other direction) are not the key setup's: each form
// gives them the plain tables' results, as it does the key setup's own.
TEST(Ciphers, AesRecordsChangedWithinRangeAgreeWithThePlainTablesInEveryForm) {
    testing::FormsInTurn forms;
    std::mt19937 random(0x5E7);
    const Bytes key = testing::randomBytes(random, 16);
    const Bytes block = testing::randomBytes(random, 16);
    RijndaelState encryptor, decryptor;
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, true, &encryptor));
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, false, &decryptor));
    // Fills the whole array, because some cases read words that a 10-round setup does not need.
    // Ten rounds take 11 keys of 4 words, words 0 to 43, while 12 rounds take 52 words. Both
    // records get the same words, and "as set up" therefore means the setup's other fields with
    // random round keys.
    for (std::size_t i = 0; i < std::size(encryptor.roundKeys); ++i)
        encryptor.roundKeys[i] = decryptor.roundKeys[i] = static_cast<std::uint32_t>(random());
    // The flag decryption picks the record that the change starts from. The positions are chosen
    // to stay in range: step -4 from word 40 reaches word 0 after ten rounds. In the last two rows
    // the shifts are swapped: with four columns, shifting a row by 3 undoes a shift by 1, so {3,
    // 2, 1} reverses {1, 2, 3}.
    struct Case {
        const char* what;
        std::function<void(RijndaelState&)> change;
        bool decryption;
    } cases[] = {
        {"as set up", [](RijndaelState&) {}, false},
        {"as set up, decrypting", [](RijndaelState&) {}, true},
        {"first key at word 4", [](RijndaelState& s) { s.firstRoundKey = 4; }, false},
        {"first key at word 44", [](RijndaelState& s) { s.firstRoundKey = 44; }, true},
        {"step -4 from word 40", [](RijndaelState& s) { s.firstRoundKey = 40; s.step = -4; }, false},
        {"step +4 from word 0", [](RijndaelState& s) { s.firstRoundKey = 0; s.step = 4; }, true},
        {"12 rounds", [](RijndaelState& s) { s.nr = 12; }, false},
        {"12 rounds, decrypting from word 48", [](RijndaelState& s) { s.nr = 12; s.firstRoundKey = 48; }, true},
        {"forward tables",
         [](RijndaelState& s) { s.direction = RijndaelDirection{0, {1, 2, 3}, {}}; }, true},
        {"inverse tables",
         [](RijndaelState& s) { s.direction = RijndaelDirection{1, {3, 2, 1}, {}}; }, false},
    };
    const testing::ProcessorForm& plainForm = testing::kProcessorForms[std::size(testing::kProcessorForms) - 1];
    for (const Case& c : cases) {
        // The change is made on a copy, so the cases do not build on each other and their order
        // does not matter.
        RijndaelState s = c.decryption ? decryptor : encryptor;
        c.change(s);
        testing::useForm(plainForm);
        Bytes expected(16);
        // The changed record must be accepted and not refused. These cases are about the result,
        // and the refusals for fields out of range have their own test at the end.
        ASSERT_TRUE(rijndaelCrypt(&s, block.data(), expected.data())) << c.what;
        for (const testing::ProcessorForm& form : testing::kProcessorForms) {
            testing::useForm(form);
            Bytes out(16);
            ASSERT_TRUE(rijndaelCrypt(&s, block.data(), out.data())) << c.what << ", " << form.name;
            EXPECT_EQ(toHex(out), toHex(expected)) << c.what << ", " << form.name;
        }
    }
}

// CBC runs of lengths around the groups of blocks that the forms decrypt
// together (three, four and eight; sixteen, eight, four and two on 256-bit
// vectors, every mix of them up to 33 blocks), in place and not, against Crypto++'s
// CBC; a run that stops and goes on carries its chain over. Key lengths of
// 20 and 28 bytes (11 and 13 rounds, which Crypto++'s AES does not take)
// are checked against the block function chained a block at a time.
TEST(Ciphers, AesCbcRunsAgreeWithCryptoPlusPlusInEveryForm) {
    using namespace CryptoPP;
    testing::FormsInTurn forms;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        // Seeding inside the loop gives each form the same keys, IVs and texts.
        std::mt19937 random(0xCBC5);
        for (const int keyBytes : {16, 20, 24, 28, 32}) {
            const Bytes key = testing::randomBytes(random, static_cast<std::size_t>(keyBytes));
            const Bytes iv = testing::randomBytes(random, 16);
            RijndaelState encryptor, decryptor;
            ASSERT_TRUE(rijndaelSetKey(key.data(), keyBytes, 16, true, &encryptor));
            ASSERT_TRUE(rijndaelSetKey(key.data(), keyBytes, 16, false, &decryptor));
            for (std::size_t blocks = 0; blocks <= 33; ++blocks) {
                const Bytes plain = testing::randomBytes(random, 16 * blocks);
                Bytes expected(plain.size());
                // Lengths of 16, 24 and 32 bytes are multiples of 8 and go to Crypto++. Those of
                // 20 and 28 leave a remainder of 4 and take the other branch.
                if (keyBytes % 8 == 0) {
                    CBC_Mode<AES>::Encryption reference(key.data(), key.size(), iv.data());
                    if (blocks > 0) reference.ProcessData(expected.data(), plain.data(), plain.size());
                } else {
                    Bytes chain = iv;
                    for (std::size_t i = 0; i < blocks; ++i) {
                        // CBC by hand: the plaintext block is mixed into the chain, the chain is
                        // encrypted in place, and the result is both the ciphertext block and the
                        // chain for the next one.
                        for (int j = 0; j < 16; ++j) chain[j] ^= plain[16 * i + j];
                        ASSERT_TRUE(rijndaelCrypt(&encryptor, chain.data(), chain.data()));
                        std::copy(chain.begin(), chain.end(), expected.begin() + 16 * i);
                    }
                }
                // In two runs, the second in place (a spare byte keeps the
                // buffers of no blocks non-null).
                const std::size_t split = blocks / 2;
                // The vector in keeps the plaintext for the runs that read from it. The vector
                // ours starts as the plaintext too, because its second half is encrypted where it
                // lies.
                Bytes chain = iv, ours = plain, in = plain;
                ours.push_back(0);
                in.push_back(0);
                Bytes first(16 * split + 1);
                ASSERT_TRUE(rijndaelCbcEncrypt(&encryptor, chain.data(), in.data(), first.data(), split));
                // The first run wrote to a separate buffer. Its blocks are copied in front of the
                // half encrypted in place, so that ours becomes the whole ciphertext.
                std::copy_n(first.begin(), 16 * split, ours.begin());
                ASSERT_TRUE(rijndaelCbcEncrypt(&encryptor, chain.data(), ours.data() + 16 * split,
                                               ours.data() + 16 * split, blocks - split));
                ours.pop_back();
                EXPECT_EQ(toHex(ours), toHex(expected)) << keyBytes << "-byte key, " << blocks << " blocks";
                // The chain has passed through both runs by now, so it must equal the last block
                // of the whole ciphertext, or the IV when there were no blocks.
                EXPECT_EQ(toHex(chain), blocks ? toHex(Bytes(expected.end() - 16, expected.end())) : toHex(iv));
                // Block by block through a sink, in one run.
                Bytes sent;
                // The chain has moved on to the end of the ciphertext and must go back to the IV
                // before the same text is encrypted again.
                chain = iv;
                auto collect = [](void* context, const std::uint8_t* block) {
                    auto* into = static_cast<Bytes*>(context);
                    into->insert(into->end(), block, block + 16);
                    return true;
                };
                ASSERT_TRUE(rijndaelCbcEncryptEach(&encryptor, chain.data(), in.data(), blocks, collect, &sent));
                EXPECT_EQ(toHex(sent), toHex(expected)) << keyBytes << "-byte key, " << blocks << " blocks, sent";
                // Back, in one run in place.
                Bytes back = ours;
                back.push_back(0);
                chain = iv;
                // The ciphertext was made in two runs but is decrypted in one, so the split must
                // have left no trace. Input and output are the same buffer, so each form has to
                // save the ciphertext blocks it still needs for chaining.
                ASSERT_TRUE(rijndaelCbcDecrypt(&decryptor, chain.data(), back.data(), back.data(), blocks));
                back.pop_back();
                EXPECT_EQ(back, plain) << keyBytes << "-byte key, " << blocks << " blocks";
            }
        }
    }
}

// A sink that refuses a block stops the run there, with the chain at that
// block's ciphertext and every block before it sent, in every form (the
// forms encrypt the next block before they send one): the first block, one
// in the middle or the last.
TEST(Ciphers, AesCbcSinkRefusingABlockLeavesTheChainAtThatBlock) {
    testing::FormsInTurn forms;
    constexpr std::size_t kBlocks = 10;
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        const Bytes key(16, 3), plain(16 * kBlocks, 9);
        RijndaelState aes;
        ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, true, &aes));
        Bytes chain(16, 0), expected(plain.size());
        // An uninterrupted run supplies the ciphertext that the stopped runs are measured against.
        ASSERT_TRUE(rijndaelCbcEncrypt(&aes, chain.data(), plain.data(), expected.data(), kBlocks));
        // The count starts at 1. With refused = 4 the sink accepts three blocks and refuses the
        // fourth: the chain must then equal bytes 48 to 63 of the expected ciphertext, and 48
        // bytes must have been sent.
        for (const std::size_t refused : {1, 3, 4, 5, 8, 9, 10}) {
            struct Sink {
                std::size_t left;
                Bytes sent;
            } sink{refused - 1, {}};
            auto refuseOne = [](void* context, const std::uint8_t* block) {
                auto& s = *static_cast<Sink*>(context);
                // The refusal comes before the block is stored, so sent holds just the accepted
                // blocks.
                if (s.left == 0) return false;
                --s.left;
                s.sent.insert(s.sent.end(), block, block + 16);
                return true;
            };
            chain.assign(16, 0);
            // The run returns false to report the refusal, the same result as for bad arguments.
            // The chain and the sent blocks are what show how far it got.
            EXPECT_FALSE(rijndaelCbcEncryptEach(&aes, chain.data(), plain.data(), kBlocks, refuseOne, &sink));
            const auto at = expected.begin() + static_cast<std::ptrdiff_t>(16 * (refused - 1));
            // The chain belongs to the refused block and not to one after it. A form that has
            // already encrypted the next block must not let that block's state reach the chain.
            EXPECT_EQ(toHex(chain), toHex(Bytes(at, at + 16))) << "refused block " << refused;
            EXPECT_EQ(toHex(sink.sent), toHex(Bytes(expected.begin(), at))) << "refused block " << refused;
        }
    }
}

// A CBC chain carries each block's state to the next one without its bytes
// in some forms; with a record set up for decryption (the inverse cipher)
// the runs still chain that record's block function, for every round count
// and for runs of one and two blocks, whole and through a sink.
TEST(Ciphers, AesCbcEncryptionWithADecryptionRecordChainsItsBlockFunction) {
    testing::FormsInTurn forms;
    std::mt19937 random(0x1C8C);
    for (const testing::ProcessorForm& form : testing::kProcessorForms) {
        SCOPED_TRACE(form.name);
        testing::useForm(form);
        for (const int keyBytes : {16, 20, 24, 28, 32}) {
            const Bytes key = testing::randomBytes(random, static_cast<std::size_t>(keyBytes));
            RijndaelState decryptor;
            ASSERT_TRUE(rijndaelSetKey(key.data(), keyBytes, 16, false, &decryptor));
            for (const std::size_t blocks : {1u, 2u, 6u}) {
                const Bytes plain = testing::randomBytes(random, 16 * blocks), iv = testing::randomBytes(random, 16);
                // At least one block is used in each case, so no buffer is empty and no spare byte
                // is needed, unlike in the longer runs above.
                Bytes expected(plain.size()), step = iv;
                for (std::size_t i = 0; i < blocks; ++i) {
                    for (std::size_t j = 0; j < 16; ++j) step[j] ^= plain[16 * i + j];
                    // The expected text comes from chaining the block function one block at a time
                    // with the same decryption record. It is not a decryption of anything: the
                    // inverse cipher simply takes the place of the forward one inside CBC
                    // encryption.
                    ASSERT_TRUE(rijndaelCrypt(&decryptor, step.data(), step.data()));
                    std::copy(step.begin(), step.end(), expected.begin() + std::ptrdiff_t(16 * i));
                }
                Bytes chain = iv, ours(plain.size());
                ASSERT_TRUE(rijndaelCbcEncrypt(&decryptor, chain.data(), plain.data(), ours.data(), blocks));
                EXPECT_EQ(toHex(ours), toHex(expected)) << keyBytes << "-byte key, " << blocks << " blocks";
                // The variable step ends as the last expected ciphertext block, which is what the
                // chain must hold after the run.
                EXPECT_EQ(toHex(chain), toHex(step)) << keyBytes << "-byte key, " << blocks << " blocks";
                Bytes sent;
                chain = iv;
                auto collect = [](void* context, const std::uint8_t* block) {
                    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), block, block + 16);
                    return true;
                };
                ASSERT_TRUE(rijndaelCbcEncryptEach(&decryptor, chain.data(), plain.data(), blocks, collect, &sent));
                EXPECT_EQ(toHex(sent), toHex(expected)) << keyBytes << "-byte key, " << blocks << " blocks, sent";
                // The sink version must leave the same chain as the whole run, so that a caller
                // could go on from either.
                EXPECT_EQ(toHex(chain), toHex(step)) << keyBytes << "-byte key, " << blocks << " blocks, sent";
            }
        }
    }
}

TEST(Ciphers, AesCbcRunsRefuseWiderBlocksAndNullArguments) {
    const Bytes key(16, 7);
    RijndaelState wide, aes;
    // A 24-byte block is valid for Rijndael, so the setup accepts it. The CBC functions must
    // refuse the record by themselves, as their chain is 16 bytes long.
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 24, true, &wide));
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, true, &aes));
    std::uint8_t chain[16] = {}, block[16] = {};
    EXPECT_FALSE(rijndaelCbcEncrypt(&wide, chain, block, block, 1));
    EXPECT_FALSE(rijndaelCbcDecrypt(&wide, chain, block, block, 1));
    // Each of these calls has one null argument and is otherwise valid, so the refusal can come
    // from that argument alone.
    EXPECT_FALSE(rijndaelCbcEncrypt(nullptr, chain, block, block, 1));
    EXPECT_FALSE(rijndaelCbcEncrypt(&aes, nullptr, block, block, 1));
    EXPECT_FALSE(rijndaelCbcDecrypt(&aes, chain, nullptr, block, 1));
    EXPECT_FALSE(rijndaelCbcDecrypt(&aes, chain, block, nullptr, 1));
    auto accept = [](void*, const std::uint8_t*) { return true; };
    // The sink here would accept each block, so a false result cannot come from the sink. Its
    // context may be null because it never reads it.
    EXPECT_FALSE(rijndaelCbcEncryptEach(&wide, chain, block, 1, accept, nullptr));
    EXPECT_FALSE(rijndaelCbcEncryptEach(&aes, chain, block, 1, nullptr, nullptr));
    // The round count is spoiled last, because the calls above need this record to be valid in
    // order to show what they refuse.
    aes.nr = 99;
    EXPECT_FALSE(rijndaelCbcEncrypt(&aes, chain, block, block, 1));
}

// Without rounds, RC5 is just the first step of its encryption: the first key word is added to the
// first half of the block and the second to the other half.
TEST(Ciphers, Rc5WithoutRoundsOnlyAddsTheFirstTwoWords) {
    const Bytes key = fromHex("0123456789");
    Rc5State s;
    ASSERT_TRUE(rc5SetKey(key.data(), 5, 0, true, &s));
    const Bytes in = fromHex("0100000002000000");
    Bytes out(8);
    ASSERT_TRUE(rc5Crypt(&s, in.data(), out.data()));
    // The words are read with the lowest byte first, so the input 01000000 02000000 is 1 and 2.
    // The top byte is widened to unsigned before its shift by 24, since as an int it could run
    // into the sign bit.
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | std::uint32_t(out[3]) << 24, s.s[0] + 1);
    EXPECT_EQ(out[4] | out[5] << 8 | out[6] << 16 | std::uint32_t(out[7]) << 24, s.s[1] + 2);
    // The same case through encrypt adds the decryption, which must subtract the two words again.
    EXPECT_EQ(encrypt(rc5(0), "0123456789", "0100000002000000"), toHex(out));
}

TEST(Ciphers, KeyAndBlockLengthRules) {
    // The array is longer than the greatest length tried, 256, so each length in the table lies
    // within real memory whether it is accepted or not.
    const Bytes key(300, 0x5A);
    RijndaelState aes;
    Cast128State cast;
    Rc2State rc2State;
    Rc5State rc5State;
    DesState des;
    // The refused Rijndael lengths are 12 and 36, just outside the range of 16 to 32 bytes, and
    // 18, which is not a multiple of 4. The few accepted rows show that a limit is not too tight:
    // RC2 takes a full 128-byte key, and RC5 takes an empty key where RC2 refuses one.
    struct Case {
        const char* what;
        std::function<bool()> setKey;
        bool accepted;
    } cases[] = {
        {"Rijndael key 12", [&] { return rijndaelSetKey(key.data(), 12, 16, true, &aes); }, false},
        {"Rijndael key 18", [&] { return rijndaelSetKey(key.data(), 18, 16, true, &aes); }, false},
        {"Rijndael key 36", [&] { return rijndaelSetKey(key.data(), 36, 16, true, &aes); }, false},
        {"Rijndael block 12", [&] { return rijndaelSetKey(key.data(), 16, 12, true, &aes); }, false},
        {"Rijndael block 18", [&] { return rijndaelSetKey(key.data(), 16, 18, true, &aes); }, false},
        {"Rijndael block 36", [&] { return rijndaelSetKey(key.data(), 16, 36, true, &aes); }, false},
        {"Rijndael key 20 block 28", [&] { return rijndaelSetKey(key.data(), 20, 28, false, &aes); }, true},
        {"Rijndael null key", [&] { return rijndaelSetKey(nullptr, 16, 16, true, &aes); }, false},
        {"DES key 7", [&] { return desSetKey(key.data(), 7, false, true, &des); }, false},
        {"DES key 32", [&] { return desSetKey(key.data(), 32, false, true, &des); }, false},
        {"CAST-128 key 10", [&] { return cast128SetKey(key.data(), 10, true, &cast); }, false},
        {"CAST-128 key 5", [&] { return cast128SetKey(key.data(), 5, true, &cast); }, false},
        {"RC2 key 0", [&] { return rc2SetKey(key.data(), 0, 64, true, &rc2State); }, false},
        {"RC2 key 129", [&] { return rc2SetKey(key.data(), 129, 64, true, &rc2State); }, false},
        {"RC2 bits 0", [&] { return rc2SetKey(key.data(), 8, 0, true, &rc2State); }, false},
        {"RC2 bits 1025", [&] { return rc2SetKey(key.data(), 8, 1025, true, &rc2State); }, false},
        {"RC2 full key 128", [&] { return rc2SetKeyFull(key.data(), 128, true, &rc2State); }, true},
        {"RC5 rounds 17", [&] { return rc5SetKey(key.data(), 16, 17, true, &rc5State); }, false},
        {"RC5 rounds -1", [&] { return rc5SetKey(key.data(), 16, -1, true, &rc5State); }, false},
        {"RC5 key 256", [&] { return rc5SetKey(key.data(), 256, 12, true, &rc5State); }, false},
        {"RC5 key 0", [&] { return rc5SetKey(key.data(), 0, 12, true, &rc5State); }, true},
        {"Skipjack null state", [&] { return skipjackSetKey(key.data(), true, nullptr); }, false},
    };
    // The cases share their states by reference, but just the returned value is checked, so what
    // an earlier setup left in a state does not matter.
    for (const Case& c : cases) EXPECT_EQ(c.setKey(), c.accepted) << c.what;
}

TEST(Ciphers, RijndaelRoundsFollowTheLongerOfKeyAndBlock) {
    const Bytes key(32, 7);
    // The rounds are the larger of key and block length in 4-byte words, plus 6. A 28-byte key
    // with a 20-byte block gives 7 + 6 = 13, and swapping the roles to about 20 and 28 gives 13
    // again.
    struct Case {
        int keyBytes, blockBytes;
        std::uint32_t rounds;
    } cases[] = {{16, 16, 10}, {24, 16, 12}, {32, 16, 14}, {16, 32, 14}, {28, 20, 13}, {16, 24, 12}, {20, 28, 13}};
    std::mt19937 random(0x41);
    for (const Case& c : cases) {
        RijndaelState enc, dec;
        ASSERT_TRUE(rijndaelSetKey(key.data(), c.keyBytes, c.blockBytes, true, &enc));
        ASSERT_TRUE(rijndaelSetKey(key.data(), c.keyBytes, c.blockBytes, false, &dec));
        EXPECT_EQ(enc.nr, c.rounds) << c.keyBytes << "/" << c.blockBytes;
        // The block length is kept in words of 4 bytes: 16 bytes are 4 and 28 bytes are 7.
        EXPECT_EQ(enc.nb, std::uint32_t(c.blockBytes / 4));
        const Bytes block = testing::randomBytes(random, std::size_t(c.blockBytes));
        Bytes out(block.size()), back(block.size());
        ASSERT_TRUE(rijndaelCrypt(&enc, block.data(), out.data()));
        ASSERT_TRUE(rijndaelCrypt(&dec, out.data(), back.data()));
        // Without this line, a block function that merely copied its input would pass the round
        // trip below.
        EXPECT_NE(out, block);
        EXPECT_EQ(back, block) << c.keyBytes << "/" << c.blockBytes;
    }
}

TEST(Ciphers, DesParityAndRepeatedParts) {
    const std::string key = "133457799bbcdff1";
    const std::string single = encrypt(kDes, key, "0123456789abcdef");
    // Triple DES encrypts, decrypts and encrypts again. With equal key parts the first two steps
    // cancel and one single encryption remains, so the 16-byte and 24-byte keys must give the
    // result of the 8-byte one.
    EXPECT_EQ(encrypt(kDes, key + key, "0123456789abcdef"), single);
    EXPECT_EQ(encrypt(kDes, key + key + key, "0123456789abcdef"), single);

    // 0x12 has an even number of one bits: refused with the check, and the
    // same cipher as 0x13 without it.
    const Bytes even = fromHex("123457799bbcdff1");
    DesState s;
    EXPECT_TRUE(desCheckParity(fromHex(key).data(), 8));
    // The byte 0x13 is 00010011, with three one bits, and passes. The byte 0x12 is 00010010, with
    // two, and fails. One such byte is enough to refuse the whole key.
    EXPECT_FALSE(desCheckParity(even.data(), 8));
    // The third argument turns on the parity check inside the key setup, which kDes leaves off.
    EXPECT_FALSE(desSetKey(even.data(), 8, true, true, &s));
    EXPECT_TRUE(desSetKey(fromHex(key).data(), 8, true, true, &s));
    // The lowest bit of each key byte is for parity and takes no part in the cipher, so 12 and 13
    // as the first byte encrypt alike.
    EXPECT_EQ(encrypt(kDes, "123457799bbcdff1", "0123456789abcdef"), single);
}

// The checks above that chain blocks by hand pass one buffer as both input and output, so they
// depend on the property tested here.
TEST(Ciphers, SameBufferInAndOut) {
    std::mt19937 random(0x10);
    const Bytes key = testing::randomBytes(random, 16);
    const Bytes block = testing::randomBytes(random, 16);
    RijndaelState s;
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, true, &s));
    Bytes separate(16), inPlace = block;
    ASSERT_TRUE(rijndaelCrypt(&s, block.data(), separate.data()));
    ASSERT_TRUE(rijndaelCrypt(&s, inPlace.data(), inPlace.data()));
    EXPECT_EQ(inPlace, separate);
}

// Fields that index or bound the block function's work, changed out of range
// as Java code could: the block function refuses and writes nothing.
TEST(Ciphers, RecordsOutOfRangeAreRefused) {
    // These 16 bytes serve twice: as the key for the setups and as the input block for the calls
    // below.
    const Bytes key(16, 3);
    RijndaelState aes;
    // The records are first set up properly, so each case differs from a valid one just in the
    // fields it names. Each lambda works on its own copy and leaves the original for the next
    // case.
    ASSERT_TRUE(rijndaelSetKey(key.data(), 16, 16, false, &aes));
    DesState des;
    ASSERT_TRUE(desSetKey(key.data(), 16, false, true, &des));
    Rc5State rc5State;
    ASSERT_TRUE(rc5SetKey(key.data(), 16, 12, true, &rc5State));
    struct Case {
        const char* what;
        std::function<bool(std::uint8_t* out)> crypt;
    } cases[] = {
        {"Rijndael Nr 40", [&](std::uint8_t* o) { auto s = aes; s.nr = 40; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael Nr 9", [&](std::uint8_t* o) { auto s = aes; s.nr = 9; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael Nb 9", [&](std::uint8_t* o) { auto s = aes; s.nb = 9; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael Nb 0", [&](std::uint8_t* o) { auto s = aes; s.nb = 0; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael first key 120",
         [&](std::uint8_t* o) { auto s = aes; s.firstRoundKey = 120; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael first key -4",
         [&](std::uint8_t* o) { auto s = aes; s.firstRoundKey = -4; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael step 0",
         [&](std::uint8_t* o) { auto s = aes; s.step = 0; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael step +4 from word 80", [&](std::uint8_t* o) {
             // The start word alone may be in range while the walk is not. From word 80, ten
             // rounds at 4 words each end at word 120, and the case above shows that 120 is
             // already refused as a start.
             auto s = aes;
             s.firstRoundKey = 80;
             s.step = 4;
             return rijndaelCrypt(&s, key.data(), o);
         }},
        {"Rijndael shift 4",
         [&](std::uint8_t* o) { auto s = aes; s.direction.shifts[2] = 4; return rijndaelCrypt(&s, key.data(), o); }},
        {"Rijndael direction 2",
         [&](std::uint8_t* o) { auto s = aes; s.direction.inverse = 2; return rijndaelCrypt(&s, key.data(), o); }},
        {"DES passes 2", [&](std::uint8_t* o) { auto s = des; s.passes = 2; return desCrypt(&s, key.data(), o); }},
        {"DES passes -1", [&](std::uint8_t* o) { auto s = des; s.passes = -1; return desCrypt(&s, key.data(), o); }},
        {"RC5 rounds 17",
         [&](std::uint8_t* o) { auto s = rc5State; s.rounds = 17; return rc5Crypt(&s, key.data(), o); }},
        {"RC5 rounds -1",
         [&](std::uint8_t* o) { auto s = rc5State; s.rounds = -1; return rc5Crypt(&s, key.data(), o); }},
    };
    for (const Case& c : cases) {
        // The output is filled beforehand with a known byte. Comparing all 32 bytes afterwards
        // shows a write made before the refusal, including one past the first block.
        Bytes out(32, 0xEE);
        EXPECT_FALSE(c.crypt(out.data())) << c.what;
        EXPECT_EQ(out, Bytes(32, 0xEE)) << c.what;
    }
}

} // namespace
} // namespace tarnel::jvm
