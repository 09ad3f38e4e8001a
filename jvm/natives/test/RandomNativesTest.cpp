// The random pool's natives, FIPS 186 generator objects, sealed blocks and
// the MIME scanner through their rows, from an assembled module, over a
// pool whose inputs the test controls.
#include "jvm/crypto/Fips186.h"
#include "jvm/crypto/test/CipherTestBytes.h"
#include "jvm/crypto/test/FakePoolInputs.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/SealedBlockNatives.h"
#include "jvm/natives/test/CryptoModule.h"
#include "platform/ChildProcess.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::jvm {
namespace {

using namespace test;

// The last number of a row is the count of argument cells the call takes: fipsXor has 4, for
// generator, array, offset and length.
const std::vector<Row> kRandomRows = {
    {"fipsConst", 415, 0},    {"fipsCreate", 416, 7}, {"fipsXor", 417, 4},    {"randomTests", 425, 1},
    {"randomLong", 426, 0},   {"randomInt", 427, 0},  {"randomFill", 428, 3}, {"addObject", 429, 1},
    {"mimeScan", 440, 9},     {"sealedLength", 845, 1}, {"seal", 846, 6},     {"unseal", 847, 7},
};

// state is the generator's first and only field, which GeneratorRefusals relies on when it reads
// the reference directly at the object's address.
const char* const kRandomClasses = R"(
class Fips186Generator package net.kov.crypto
  field state byte[]
end
class ObjectGroupReadOnlyException extends Throwable package net.kov.vm
end
)";



class RandomNatives : public CryptoModuleTest {
public:
    // The order counts: the classes must be loaded before the generator class is initialised, and
    // the controlled inputs must be in place before the pool is seeded. Pool and seal counter are
    // global, so both are reset here to keep one test from affecting the next.
    void SetUp() override {
        load(kRandomRows, kRandomClasses);
        cryPoolSetInputs(&inputs);
        cryPool().seed();
        crySetSealCounter(0);
        ASSERT_TRUE(cryFips186ClassInit(thread));
    }
    // The pool holds a plain pointer to a member of this fixture, so it has to be dropped before
    // the fixture is destroyed.
    void TearDown() override { cryPoolSetInputs(nullptr); }

    // Creates a generator from the whole key and without a seed: the three zeros are a null seed
    // array, its offset and its length.
    ObjectRef generator(const Bytes& key, bool doubleBlocks = false) {
        const Outcome o = call("fipsCreate", {bytes(key), 0, u(static_cast<std::int32_t>(key.size())), 0, 0, 0, doubleBlocks});
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation
        // is reported and the result is still returned.
        EXPECT_EQ(o.exception, "");
        return o.result;
    }

    jvm::testing::FakePoolInputs inputs;
};

TEST_F(RandomNatives, GeneratorObjectsXorTheirOutputAndTwoFromOneKeyRestoreTheBytes) {
    EXPECT_EQ(call("fipsConst", {}).result, 0x10000u);
    const Bytes key(20, 0x5C);
    const Bytes data = randomBytes(1000, 3);
    for (const Layout& layout : kLayouts) {
        const ObjectRef target = bytes(data, layout.pieceBytes);
        // The range covers bytes 10 to 989 of 1000 and leaves 10 at each end, so writes outside it
        // can be detected. The layouts repeat the call on arrays stored in pieces of different
        // sizes.
        EXPECT_EQ(call("fipsXor", {generator(key), target, 10, 980}).exception, "") << layout.name;
        const Bytes once = contents(target);
        EXPECT_NE(once, data) << layout.name;
        EXPECT_EQ(Bytes(once.begin(), once.begin() + 10), Bytes(data.begin(), data.begin() + 10)) << layout.name;
        // The generator's output is what a state seeded the same way gives.
        std::uint8_t state[kFips186StateSize] = {};
        ASSERT_TRUE(cryFips186SeedKey(key.data(), 20, state, false));
        Bytes stream(980);
        ASSERT_TRUE(cryFips186Generate(state, stream.data(), 980));
        // stream[0] meets data[10]: the output is consumed from its start wherever the range lies
        // in the array.
        for (std::size_t k = 0; k < 980; ++k) ASSERT_EQ(once[10 + k], data[10 + k] ^ stream[k]) << layout.name << " " << k;
        // A new generator from the same key starts the same output again, and a second XOR with it
        // cancels the first.
        EXPECT_EQ(call("fipsXor", {generator(key), target, 10, 980}).exception, "");
        EXPECT_EQ(contents(target), data) << layout.name;
    }
}

TEST_F(RandomNatives, GeneratorRefusals) {
    const ObjectRef g = generator(Bytes(20, 1));
    // The limits lie just outside 20 to 64 bytes for the key. For fipsXor, 4 + 5 ends at 9 in an
    // 8-byte array, and a null array is refused even for length 0.
    expectExceptions({
        {"a 19-byte key", "fipsCreate", {bytes(Bytes(19)), 0, 19, 0, 0, 0, 0}, "IllegalArgumentException"},
        {"a 65-byte key", "fipsCreate", {bytes(Bytes(65)), 0, 65, 0, 0, 0, 0}, "IllegalArgumentException"},
        {"a 19-byte seed", "fipsCreate", {bytes(Bytes(20)), 0, 20, bytes(Bytes(19)), 0, 19, 0}, "IllegalArgumentException"},
        {"xor past the array", "fipsXor", {g, bytes(Bytes(8)), 4, 5}, "IllegalArgumentException"},
        {"xor into null", "fipsXor", {g, 0, 0, 0}, "IllegalArgumentException"},
    });
    // Java code breaks the generator's state: b of 200.
    const ObjectRef state = rdU32(vmRefToAddress(p.vm, g));
    *vmArrayWritableElement(p.vm, state, fips186::kKeyLength) = 200;
    // The arguments are in order this time, and the stored key length of 200 is what stops the
    // native. That makes it a crypto failure naming the routine, not an IllegalArgumentException.
    const Outcome o = call("fipsXor", {g, bytes(Bytes(8)), 0, 8});
    EXPECT_EQ(o.exception, "CryptoFailureException");
    EXPECT_EQ(o.message, "Ce_FIPS186PseudoRandomSource_xorBytes");
}

// The result is a set of bits. 2500 zero bytes leave it at 0, while bytes from the pool set the
// four lowest, 15; a single byte less than 2500 is refused.
TEST_F(RandomNatives, StatisticalTestsNeed2500Bytes) {
    EXPECT_EQ(call("randomTests", {bytes(Bytes(2500))}).result, 0u);
    EXPECT_EQ(call("randomTests", {bytes(Bytes(2499))}).exception, "IllegalArgumentException");
    const ObjectRef sample = array(jtype::kByte, 2500);
    EXPECT_EQ(call("randomFill", {sample, 0, 2500}).exception, "");
    EXPECT_EQ(call("randomTests", {sample}).result, 15u);
}

TEST_F(RandomNatives, RandomLongPutsItsFirstFourBytesInTheLowWord) {
    // A copy of the pool taken before the call predicts the bytes the native will draw, without
    // disturbing the real pool.
    RandomPool model = cryPool();
    Bytes expected(8);
    model.randomBytes(expected.data(), 8);
    // The native is called directly because its 64-bit result is left in two cells, low word
    // first, and both have to be seen.
    std::uint32_t* cells = natArgs(thread);
    ASSERT_EQ(natRandomLong(thread), status::kOk);
    // Each word is little-endian: bytes 01 02 03 04 give 0x04030201. The fourth byte is widened to
    // unsigned first, because a value of 0x80 or more shifted by 24 would reach the sign bit of an
    // int.
    EXPECT_EQ(cells[0], expected[0] | expected[1] << 8 | expected[2] << 16 | std::uint32_t{expected[3]} << 24);
    EXPECT_EQ(cells[1], expected[4] | expected[5] << 8 | expected[6] << 16 | std::uint32_t{expected[7]} << 24);
    // Equal results alone would not show that drawing also stirs the pool. Comparing the
    // permutations shows that both pools are left in the same state.
    EXPECT_EQ(std::memcmp(cryPool().permutation(), model.permutation(), 256), 0) << "the same bytes were mixed back";
}

TEST_F(RandomNatives, FillCases) {
    const Bytes zeros(600);
    // Length 0 writes nothing, also at the array's end.
    const ObjectRef a = bytes(zeros);
    EXPECT_EQ(call("randomFill", {a, 0, 0}).exception, "");
    // Offset 600 is one past the last byte and is accepted only because the length is 0.
    EXPECT_EQ(call("randomFill", {a, 600, 0}).exception, "");
    EXPECT_EQ(contents(a), zeros);
    // The same pool state fills any layout with the same bytes.
    const RandomPool before = cryPool();
    Bytes first;
    for (const Layout& layout : kLayouts) {
        // Every fill changes the pool, so it is put back before each layout; otherwise the bytes
        // would differ for that reason alone.
        cryPool() = before;
        const ObjectRef target = bytes(zeros, layout.pieceBytes);
        // 5 + 590 ends at 595 of 600, which leaves five bytes on either side to prove that nothing
        // outside the range is written.
        EXPECT_EQ(call("randomFill", {target, 5, 590}).exception, "") << layout.name;
        const Bytes got = contents(target);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), Bytes(5)) << layout.name;
        EXPECT_EQ(Bytes(got.end() - 5, got.end()), Bytes(5)) << layout.name;
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << layout.name;
    }
    // Guards the loop above, whose comparisons would also hold if no fill wrote anything.
    EXPECT_NE(first, zeros);
    // Refusals; the index exception carries the offset, also when offset + length passes 2^31.
    const ObjectRef b = bytes(zeros);
    EXPECT_EQ(call("randomFill", {0, 0, 1}).exception, "IllegalArgumentException");
    // 590 + 11 is 601, one more than the array holds. 10 + 0x7FFFFFFF is 0x80000009, negative as a
    // signed sum, so it must not be mistaken for a range that fits.
    for (auto [offset, length] : {std::pair{-1, 1}, {0, -1}, {590, 11}, {10, 0x7FFFFFFF}}) {
        const Outcome o = call("randomFill", {b, u(offset), u(length)});
        EXPECT_EQ(o.exception, "ArrayIndexOutOfBoundsException") << offset << "+" << length;
        EXPECT_EQ(o.value, offset);
    }
    vmSetHeaderBit(vmRefToHeader(p.vm, b), hdr::kReadOnlyGroup);
    EXPECT_EQ(call("randomFill", {b, 0, 1}).exception, "ObjectGroupReadOnlyException");
    vmClearHeaderBit(vmRefToHeader(p.vm, b), hdr::kReadOnlyGroup);
}

TEST_F(RandomNatives, ObjectMixingStopsBelowDepth3AndFollowsReferencesInIntArrays) {
    const RandomPool before = cryPool();
    const ObjectRef leaf = bytes(ascii("leaf"));
    // The last argument is the depth at which the walk starts, so 4 is already too deep and the
    // pool must stay as it was.
    cryPoolAddObject(thread, leaf, 4);
    EXPECT_EQ(std::memcmp(cryPool().permutation(), before.permutation(), 256), 0) << "depth 4 adds nothing";
    // An int array holding a reference: what it refers to is mixed too.
    auto poolAfter = [&](const Bytes& contents) {
        // Starting from the same pool each time leaves the content of the referenced array as the
        // only cause of a difference.
        cryPool() = before;
        const ObjectRef refs = array(jtype::kInt, 1);
        // The reference is stored as a plain number in an int array, so the walk has to recognise
        // it as a reference by itself. Mixing in just the word would give equal pools.
        wrU32(vmArrayWritableElement(p.vm, refs, 0), bytes(contents));
        cryPoolAddObject(thread, refs, 0);
        return Bytes(cryPool().permutation(), cryPool().permutation() + 256);
    };
    // Two arrays whose reference words are equal (the same handle is reused)
    // but whose targets differ give different pools.
    EXPECT_NE(poolAfter(ascii("one")), poolAfter(ascii("two")));
}

TEST_F(RandomNatives, AddObjectWritesTheSavedPoolItemOncePerDay) {
    EXPECT_EQ(call("addObject", {bytes(ascii("x"))}).exception, "");
    EXPECT_EQ(inputs.itemWrites, 1);
    EXPECT_EQ(inputs.item.size(), 32u);
    // One millisecond less than a day of 86,400,000, so the item must not be written yet. The
    // single millisecond added below completes the day and brings the second write.
    inputs.utc += 86'399'999;
    call("addObject", {bytes(ascii("x"))});
    EXPECT_EQ(inputs.itemWrites, 1);
    inputs.utc += 1;
    call("addObject", {bytes(ascii("x"))});
    EXPECT_EQ(inputs.itemWrites, 2);
}

// --- sealed blocks ------------------------------------------------------------------------

Bytes aesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    // An independent AES-CBC to check the natives against. Padding is off, so decryption shows the
    // padding bytes and encryption can produce deliberately bad ones; the data must be a multiple
    // of 16 bytes.
    std::string out;
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption e(key.data(), key.size(), iv.data());
        // The source takes ownership of the filter, and the filter of the sink, so the objects
        // made with new are released with it. Passing true pumps all the data through at once.
        CryptoPP::StringSource(data.data(), data.size(), true,
                               new CryptoPP::StreamTransformationFilter(e, new CryptoPP::StringSink(out),
                                                                        CryptoPP::StreamTransformationFilter::NO_PADDING));
    } else {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption d(key.data(), key.size(), iv.data());
        CryptoPP::StringSource(data.data(), data.size(), true,
                               new CryptoPP::StreamTransformationFilter(d, new CryptoPP::StringSink(out),
                                                                        CryptoPP::StreamTransformationFilter::NO_PADDING));
    }
    return Bytes(out.begin(), out.end());
}

// The IV is the four counter bytes at the front of the sealed form followed by twelve zeros: a
// form starting 01 00 00 00 has the IV 01 followed by fifteen zero bytes.
Bytes ivOf(const Bytes& sealed) {
    Bytes iv(16);
    std::copy(sealed.begin(), sealed.begin() + 4, iv.begin());
    return iv;
}

TEST_F(RandomNatives, SealedLengths) {
    // The length is 4 + 16 * (n / 16 + 1): the counter, then whole blocks with at least one byte
    // of padding. 15 fits one block and gives 20, 16 needs a second and gives 36, and 100 gives 4
    // + 112.
    for (auto [n, length] : {std::pair{0, 20}, {15, 20}, {16, 36}, {17, 36}, {100, 116}})
        EXPECT_EQ(call("sealedLength", {u(n)}).result, u(length)) << n;
}

TEST_F(RandomNatives, SealingSixteenBytesWritesTheCounterAndTwoBlocksAndCountersStepByOne) {
    const Bytes key = randomBytes(16, 1), plain = randomBytes(16, 2);
    const ObjectRef out1 = bytes(Bytes(36)), out2 = bytes(Bytes(36));
    EXPECT_EQ(call("seal", {bytes(key), bytes(plain), 0, 16, out1, 0}).result, 36u);
    EXPECT_EQ(call("seal", {bytes(key), bytes(plain), 0, 16, out2, 0}).result, 36u);
    const Bytes s1 = contents(out1), s2 = contents(out2);
    // The counter is stored little-endian. It is part of the IV, so stepping it gives the two
    // forms different IVs although key and text are the same.
    const std::uint32_t c1 = s1[0] | s1[1] << 8 | s1[2] << 16 | std::uint32_t{s1[3]} << 24;
    const std::uint32_t c2 = s2[0] | s2[1] << 8 | s2[2] << 16 | std::uint32_t{s2[3]} << 24;
    EXPECT_EQ(c2, c1 + 1);
    Bytes padded = plain;
    // Text that fills its last block gets a whole block of padding, sixteen bytes of 0x10, so that
    // the last byte can always be read as a padding length.
    padded.insert(padded.end(), 16, 0x10);
    EXPECT_EQ(aesCbc(key, ivOf(s1), Bytes(s1.begin() + 4, s1.end()), false), padded);
}

TEST_F(RandomNatives, UnsealingRefusesBadCiphertextAndPadding) {
    const Bytes key = randomBytes(16, 4);
    // A crafted sealed form whose last block ends as `tail` after decryption.
    auto sealedWith = [&](const Bytes& lastBlock) {
        Bytes sealed = {1, 0, 0, 0};
        // The block is encrypted without added padding, so unsealing meets exactly the bytes given
        // here as the end of the text.
        const Bytes body = aesCbc(key, ivOf(sealed), lastBlock, true);
        sealed.insert(sealed.end(), body.begin(), body.end());
        return sealed;
    };
    Bytes endsZero(16, 5), endsSeventeen(16, 5), badPadding(16, 5);
    // The last byte gives the padding length and must be 1 to 16, so 0 and 0x11 (17) lie just
    // outside. The third block claims three bytes of 3 but has a 2 before the last, which puts the
    // length in range and the content wrong.
    endsZero[15] = 0;
    endsSeventeen[15] = 0x11;
    badPadding[14] = 2;
    badPadding[15] = 3;
    // A length that cannot be a counter plus whole blocks is an argument error: 4 has no block at
    // all, and 21 leaves 17 bytes after the counter. Bad padding is only found after decryption
    // and is a crypto failure.
    struct Case {
        const char* what;
        Bytes sealed;
        const char* exception;
        const char* message;
    } cases[] = {
        {"4 bytes", Bytes(4), "IllegalArgumentException", "bad ciphertext length"},
        {"21 bytes", Bytes(21), "IllegalArgumentException", "bad ciphertext length"},
        {"last byte 0", sealedWith(endsZero), "CryptoFailureException", "padding byte out of range"},
        {"last byte 0x11", sealedWith(endsSeventeen), "CryptoFailureException", "padding byte out of range"},
        {"02 03", sealedWith(badPadding), "CryptoFailureException", "bad padding"},
    };
    for (const Case& c : cases) {
        const Outcome o = call("unseal", {bytes(key), bytes(c.sealed), 0, u(static_cast<std::int32_t>(c.sealed.size())),
                                          bytes(Bytes(64)), 0, 0});
        EXPECT_EQ(o.exception, c.exception) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

TEST_F(RandomNatives, SealingArgumentRules) {
    const ObjectRef in = bytes(Bytes(16)), out = bytes(Bytes(64));
    // The two wrong key lengths fail at different places: 15 is refused as an argument, while 17
    // passes that check and fails when AES takes the key. An output of 35 bytes is one short of
    // the 36 that 16 bytes of text need.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* exception;
        const char* message;
    } cases[] = {
        {"null key", {0, in, 0, 16, out, 0}, "NullPointerException", "Null array ref"},
        {"negative length", {bytes(Bytes(16)), in, 0, u(-1), out, 0}, "IllegalArgumentException", "Invalid offset or length"},
        {"key of 15", {bytes(Bytes(15)), in, 0, 16, out, 0}, "IllegalArgumentException", "Incorrect keyLength"},
        {"key of 17", {bytes(Bytes(17)), in, 0, 16, out, 0}, "CryptoFailureException", "AES key reset failed"},
        {"input window past its array", {bytes(Bytes(16)), in, 8, 16, out, 0}, "ArrayIndexOutOfBoundsException", ""},
        {"output too short", {bytes(Bytes(16)), in, 0, 16, bytes(Bytes(35)), 0}, "ArrayIndexOutOfBoundsException", ""},
        {"output offset past its array", {bytes(Bytes(16)), in, 0, 16, out, 65}, "ArrayIndexOutOfBoundsException", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = call("seal", c.args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        // An empty message in the table means that only the exception class is compared.
        if (*c.message) {
            EXPECT_EQ(o.message, c.message) << c.what;
        }
    }
    const ObjectRef readOnly = bytes(Bytes(64));
    vmSetHeaderBit(vmRefToHeader(p.vm, readOnly), hdr::kReadOnlyGroup);
    EXPECT_EQ(call("seal", {bytes(Bytes(16)), in, 0, 16, readOnly, 0}).exception, "ObjectGroupReadOnlyException");
    vmClearHeaderBit(vmRefToHeader(p.vm, readOnly), hdr::kReadOnlyGroup);
}

TEST_F(RandomNatives, AFortyByteKeySealsWithItsFirst32AndUnsealingIntoCharsFillsTheLowBytes) {
    const Bytes key40 = randomBytes(40, 9), plain = ascii("sealed text, 23 bytes..");
    const Bytes key32(key40.begin(), key40.begin() + 32);
    const ObjectRef sealed = bytes(Bytes(36));
    // The counter is advanced before it is used, so the form sealed next starts with 42, not 41.
    crySetSealCounter(41);
    ASSERT_EQ(call("seal", {bytes(key40), bytes(plain), 0, u(static_cast<std::int32_t>(plain.size())), sealed, 0}).result, 36u);
    const Bytes s = contents(sealed);
    Bytes padded = plain;
    // 23 bytes of text need 9 more to fill two blocks, so nine bytes of 9 follow, and with the
    // counter the form is 4 + 32 = 36 bytes long.
    padded.insert(padded.end(), 9, 9);
    EXPECT_EQ(aesCbc(key32, ivOf(s), Bytes(s.begin() + 4, s.end()), false), padded);
    EXPECT_EQ(s[0], 42);

    // The high byte 0xAB marks every char, which shows whether unsealing replaces whole chars or
    // only their low bytes.
    const ObjectRef out = chars(std::u16string(30, u'\xAB00'));
    // The final 1 selects char output. Offset 4 still counts bytes, so the first two chars are
    // skipped and the text starts at index 2.
    const Outcome o = call("unseal", {bytes(key40), sealed, 0, 36, out, 4, 1});
    EXPECT_EQ(o.exception, "");
    // The result counts two bytes for each char written, 46 for 23 bytes of text.
    EXPECT_EQ(o.result, 2 * plain.size()) << "bytes of the char array";
    const std::u16string got = charContents(out);
    EXPECT_EQ(got[0], u'\xAB00');
    EXPECT_EQ(got[1], u'\xAB00');
    for (std::size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(got[2 + k], 0xAB00 | plain[k]) << k;
    EXPECT_EQ(got[2 + plain.size()], u'\xAB00');
}

// The openssl command opens what the natives seal, and the natives open what it seals.
class SealedAgainstOpenssl : public RandomNatives {
protected:
    void SetUp() override {
        RandomNatives::SetUp();
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tarnel-sealed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        RandomNatives::TearDown();
    }
    Bytes openssl(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
        const std::string in = folder_ + "/in", out = folder_ + "/out";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl is started to read it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // The cipher name carries the key size in bits, so a 24-byte key selects -aes-192-cbc.
        // openssl pads when encrypting and strips the padding when decrypting, so callers pass and
        // receive the bare text.
        const std::string cipher = "-aes-" + std::to_string(8 * key.size()) + "-cbc";
        EXPECT_EQ(platform::ChildProcess::start({"openssl", "enc", encrypt ? "-e" : "-d", cipher, "-K",
                                                 jvm::testing::toHex(key), "-iv", jvm::testing::toHex(iv), "-in", in,
                                                 "-out", out})
                      .wait(),
                  0);
        std::ifstream result(out, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(result), {});
    }
    std::string folder_;
};

TEST_F(SealedAgainstOpenssl, BothDirectionsForEveryKeySize) {
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        const Bytes key = randomBytes(keyLength, static_cast<std::uint32_t>(keyLength));
        const Bytes plain = textBytes(45);
        // 45 bytes of text become 48 with padding and 52 with the counter. The array is longer, so
        // the returned length decides how much of it is handed to openssl.
        const ObjectRef sealed = bytes(Bytes(68));
        ASSERT_EQ(call("seal", {bytes(key), bytes(plain), 0, 45, sealed, 0}).result, 52u) << keyLength;
        const Bytes s = contents(sealed);
        EXPECT_EQ(openssl(false, key, ivOf(s), Bytes(s.begin() + 4, s.begin() + 52)), plain) << keyLength;

        // These counter bytes are chosen freely and do not come from the natives' own counter, so
        // unsealing has to take the IV from the form itself.
        Bytes theirs = {7, 6, 5, 4};
        const Bytes body = openssl(true, key, ivOf(theirs), plain);
        theirs.insert(theirs.end(), body.begin(), body.end());
        const ObjectRef out = bytes(Bytes(64));
        const Outcome o = call("unseal", {bytes(key), bytes(theirs), 0, u(static_cast<std::int32_t>(theirs.size())), out, 0, 0});
        EXPECT_EQ(o.exception, "") << keyLength;
        EXPECT_EQ(o.result, 45u) << keyLength;
        const Bytes opened = contents(out);
        EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 45), plain) << keyLength;
    }
}

// --- the MIME scanner's row -------------------------------------------------------------------

TEST_F(RandomNatives, MimeScanThroughItsRow) {
    const ObjectRef boundary = bytes(ascii("--b"));
    const Outcome found = call("mimeScan", {boundary, 0, 3, 3, bytes(ascii("--b\r\n")), 0, 5, 0, 0});
    EXPECT_EQ(found.exception, "");
    // Several fields are packed into one word, here 0x83016005. The lowest field ends below bit 13
    // and so holds at most 8191, which agrees with the refusal of offset 8192 in the table below.
    EXPECT_EQ(found.result, 1u << 31 | 3u << 24 | 5u << 14 | 1u << 13 | 5u);
    // Line ends that are not a CR LF pair are faults in the data and raise an IOException.
    // Arguments that contradict each other raise a crypto failure instead, such as an end of 3 in
    // two bytes of data, or a match of 5 where a boundary length of 3 allows at most 4.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* exception;
        const char* message;
    } cases[] = {
        {"lone LF", {boundary, 0, 3, 3, bytes(ascii("a\nb")), 0, 3, 0, 0}, "IOException", "lone LF found"},
        {"lone CR", {boundary, 0, 3, 3, bytes(ascii("a\rb")), 0, 3, 0, 0}, "IOException", "lone CR found"},
        {"data shorter than end", {boundary, 0, 3, 3, bytes(ascii("ab")), 0, 3, 0, 0}, "CryptoFailureException", "internal error"},
        {"boundary shorter than its length", {boundary, 0, 4, 3, bytes(ascii("ab")), 0, 2, 0, 0}, "CryptoFailureException", "internal error"},
        {"offset past 8191", {boundary, 0, 3, 3, bytes(Bytes(9000, 'x')), 8192, 8500, 0, 0}, "CryptoFailureException", "internal error"},
        {"match above length + 1", {boundary, 5, 3, 3, bytes(ascii("ab")), 0, 2, 0, 0}, "CryptoFailureException", "internal error"},
    };
    for (const Case& c : cases) {
        const Outcome o = call("mimeScan", c.args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

} // namespace
} // namespace tarnel::jvm
