// The FIPS 186 generator, the FIPS 140 statistical tests, the random pool
// over injected inputs, and the MIME boundary scanner.
#include "jvm/crypto/Fips186.h"
#include "jvm/crypto/MimeScan.h"
#include "jvm/crypto/RandomPool.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/test/CipherTestBytes.h"
#include "jvm/crypto/test/FakePoolInputs.h"

#include <gtest/gtest.h>

#include <cryptopp/sha.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using testing::Bytes;
using testing::fromHex;
using testing::toHex;
using State = std::array<std::uint8_t, kFips186StateSize>;

// Reads four bytes of the state as a little-endian word, so 14 00 00 00 in hex gives 20. The top
// byte is widened before its shift because a byte of 128 or more shifted by 24 would not fit in a
// signed int; the smaller shifts do fit.
std::uint32_t le32(const State& s, std::size_t at) {
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | std::uint32_t{s[at + 3]} << 24;
}

// Seeds a zeroed state. A null `seed` is handed on as a null pointer with length 0. A refusal is
// recorded as a test failure but does not stop the test, so the caller still gets a state back.
State seeded(const Bytes& key, const Bytes* seed, bool doubleBlocks) {
    State s{};
    EXPECT_TRUE(cryFips186Seed(key.data(), static_cast<std::int32_t>(key.size()), s.data(), seed ? seed->data() : nullptr,
                               seed ? static_cast<std::int32_t>(seed->size()) : 0, doubleBlocks));
    return s;
}

// Takes the state by reference and moves it on, so successive calls return successive pieces of
// one stream. Copy the state first to replay the same output.
Bytes generate(State& s, int n) {
    Bytes out(static_cast<std::size_t>(n));
    EXPECT_TRUE(cryFips186Generate(s.data(), out.data(), n));
    return out;
}

// The example of FIPS 186-2's change notice: b = 160, XSEED = 0, two G
// outputs of the general-purpose generator (one double block).
TEST(Fips186, PublishedExampleGivesBothOutputs) {
    // The null seed plays the part of XSEED = 0, and the 40 bytes drawn are the two 20-byte
    // outputs side by side.
    State s = seeded(fromHex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6"), nullptr, true);
    EXPECT_EQ(toHex(generate(s, 40)), "2070b3223dba372fde1c0ffc7b2e3b498b260614"
                                      "3c6c18bacb0f6c55babb13788e20d737a3275116");
}

TEST(Fips186, OneBlockIsTheUnpaddedSha1CompressionOfXval) {
    const Bytes key = fromHex("0123456789abcdef0123456789abcdef01234567");
    State s = seeded(key, nullptr, false);
    // Compression of the zero-padded key from the standard's initial words, through Crypto++.
    std::array<CryptoPP::word32, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<CryptoPP::word32, 16> block{};
    // Packs the key big-endian: byte 0 goes to the top of word 0 and byte 19 to the bottom of word
    // 4. Words 5 to 15 stay zero, with neither the 0x80 marker nor the bit length that a full
    // SHA-1 would append, which is why a plain hash of the key cannot serve as the reference.
    for (std::size_t k = 0; k < key.size(); ++k) block[k / 4] |= CryptoPP::word32{key[k]} << (24 - 8 * (k % 4));
    CryptoPP::SHA1::Transform(h.data(), block.data());
    Bytes expected;
    // `Transform` has updated `h` in place; its words are written out most significant byte first,
    // as SHA-1 digests are.
    for (auto w : h)
        for (int k = 3; k >= 0; --k) expected.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    EXPECT_EQ(generate(s, 20), expected);
}

TEST(Fips186, SeedingShapes) {
    struct Case {
        const char* what;
        std::size_t keyLength, seedLength;  // 0: no seed
        bool doubleBlocks;
        // `b` is the number of XKEY bytes in use: the longer of key and seed in these cases, so a
        // 20-byte key with a 32-byte seed gives 32.
        std::uint32_t b, blockLength;
    } cases[] = {
        {"20-byte key, single", 20, 0, false, 20, 20},
        {"64-byte key, double", 64, 0, true, 64, 40},
        {"20-byte key, 32-byte seed", 20, 32, false, 32, 20},
    };
    for (const Case& c : cases) {
        // Different fill bytes for key and seed, so a seed byte that strayed into XKEY would show
        // up in the byte check below.
        const Bytes key(c.keyLength, 0xA5), seed(c.seedLength, 0x3C);
        const State s = seeded(key, c.seedLength ? &seed : nullptr, c.doubleBlocks);
        EXPECT_EQ(le32(s, fips186::kKeyLength), c.b) << c.what;
        EXPECT_EQ(le32(s, fips186::kBlockLength), c.blockLength) << c.what;
        // A read position equal to the block length means that no output is waiting, so the first
        // request has to make a block.
        EXPECT_EQ(le32(s, fips186::kReadPosition), c.blockLength) << c.what;
        // The key ends at byte b of XKEY, the rest of XKEY is zero.
        const std::size_t keyAt = fips186::kXkey + c.b - c.keyLength;
        // For the 20-byte key with the 32-byte seed, `keyAt` is 12 bytes into XKEY: bytes 0 to 11
        // are zero, 12 to 31 hold the key and 32 to 63 are zero again.
        for (std::size_t k = fips186::kXkey; k < fips186::kXkey + 64; ++k)
            EXPECT_EQ(s[k], k >= keyAt && k < keyAt + c.keyLength ? 0xA5 : 0) << c.what << " byte " << k;
    }
}

TEST(Fips186, KeysAndSeedsOutsideTheirRangeAreRefused) {
    State s{};
    // Lengths just outside and exactly on the limits: 20 to 64 bytes are accepted, for the key and
    // for a seed that is given.
    const Bytes b19(19), b20(20), b64(64), b65(65);
    EXPECT_FALSE(cryFips186SeedKey(b19.data(), 19, s.data(), false));
    EXPECT_FALSE(cryFips186SeedKey(b65.data(), 65, s.data(), false));
    EXPECT_FALSE(cryFips186Seed(b20.data(), 20, s.data(), b19.data(), 19, false));
    EXPECT_FALSE(cryFips186Seed(b20.data(), 20, s.data(), b65.data(), 65, false));
    EXPECT_FALSE(cryFips186SeedKey(nullptr, 20, s.data(), false));
    // The refused calls all share one state that began as zeros, so this single comparison covers
    // them together. It has to come before the accepted call below, which does write the state.
    EXPECT_EQ(s, State{}) << "refused seeding writes nothing";
    EXPECT_TRUE(cryFips186SeedKey(b64.data(), 64, s.data(), true));
}

// The split at 7 leaves part of a block behind. With 20-byte blocks the second request takes the
// 13 bytes left, a whole block and 17 bytes of a third; with 40-byte blocks it takes the 33 left
// and 17 of the next.
TEST(Fips186, PiecesOfOutputEqualOneRequest) {
    const Bytes key(33, 0x17);
    for (bool doubleBlocks : {false, true}) {
        State a = seeded(key, nullptr, doubleBlocks), b = a;
        Bytes pieces = generate(a, 7);
        const Bytes rest = generate(a, 50);
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        EXPECT_EQ(pieces, generate(b, 57)) << (doubleBlocks ? "double" : "single");
    }
}

TEST(Fips186, AStoredPreviousBlockEqualToTheNextForcesAnotherBlock) {
    const Bytes key(20, 0x42);
    State plain = seeded(key, nullptr, false), tested = plain;
    const Bytes first = generate(plain, 20), second = generate(plain, 20);
    // The continuous test sees the block it would make next as the last one made.
    std::memcpy(tested.data() + fips186::kPrevious, first.data(), 20);
    // The first block made equals the stored previous one and is dropped, so the caller gets what
    // would have been the second block. Without the comparison this would return `first`.
    EXPECT_EQ(generate(tested, 20), second);
}

// The state is an array that callers can alter, so its fields are checked before use. Each case
// breaks one field of a freshly seeded single-block state; a read position of 20 is still valid
// there, as it means the block is used up, while 21 is not.
TEST(Fips186, StatesJavaCodeBrokeAreRefused) {
    const Bytes key(20, 1);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"b below 20", fips186::kKeyLength, 19},       {"b above 64", fips186::kKeyLength, 65},
        {"block length 30", fips186::kBlockLength, 30}, {"block length 40, single", fips186::kBlockLength, 40},
        {"read position past the block", fips186::kReadPosition, 21},
    };
    for (const Case& c : cases) {
        State s = seeded(key, nullptr, false);
        // Stores the value little-endian, the order in which `le32` reads it.
        for (int k = 0; k < 4; ++k) s[c.at + k] = static_cast<std::uint8_t>(c.value >> (8 * k));
        const State before = s;
        Bytes out(64);
        EXPECT_FALSE(cryFips186Generate(s.data(), out.data(), 64)) << c.what;
        // A refused request must leave the state exactly as it was found.
        EXPECT_EQ(s, before) << c.what;
    }
    State s = seeded(key, nullptr, false);
    s[fips186::kDouble] = 1;  // double flag without a 40-byte block
    Bytes out(20);
    EXPECT_FALSE(cryFips186Generate(s.data(), out.data(), 20));
}

// --- the FIPS 140 statistical tests --------------------------------------------------------

// A 2,500-byte sample: the bits of `pattern` repeated, bit 0 of each byte first.
Bytes fromBits(const std::vector<int>& bits) {
    Bytes out(kFips140SampleBytes);
    // Bit k of the sample is bit k % 8 of byte k / 8, and the pattern wraps round: {0, 1} turns
    // every byte into 0xAA.
    for (std::size_t k = 0; k < 8 * out.size(); ++k)
        if (bits[k % bits.size()]) out[k / 8] |= static_cast<std::uint8_t>(1 << (k % 8));
    return out;
}

// Each test has one bit in the result, set when it passes: 1 monobit, 2 poker, 4 runs, 8 long run.
// All four passing gives 15.
TEST(Fips140, ZerosFailEveryTestAndGeneratorOutputPassesAll) {
    EXPECT_EQ(fips140Tests(Bytes(kFips140SampleBytes).data()), 0u);
    State s = seeded(Bytes(20, 9), nullptr, true);
    EXPECT_EQ(fips140Tests(generate(s, 2500).data()), 15u);
}

// A sample of generator output changed only where one test looks flips only that test's bit.
TEST(Fips140, SamplesOnEachBoundFlipOnlyTheirBit) {
    State s = seeded(Bytes(20, 3), nullptr, true);
    const Bytes base = generate(s, 2500);
    ASSERT_EQ(fips140Tests(base.data()), 15u);

    // Long run: a run of 25 ones passes, a run of 26 fails.
    auto setBit = [](Bytes& b, std::size_t bit, bool on) {
        if (on) b[bit / 8] |= static_cast<std::uint8_t>(1 << (bit % 8));
        else b[bit / 8] &= static_cast<std::uint8_t>(~(1 << (bit % 8)));
    };
    for (std::size_t length : {25u, 26u}) {
        Bytes b = base;
        // The bits on both sides of the run are cleared, as ones already there in `base` would
        // lengthen it. For 25 the run covers bits 800 to 824, between zeros at 799 and 825.
        setBit(b, 799, false);
        for (std::size_t k = 0; k < length; ++k) setBit(b, 800 + k, true);
        setBit(b, 800 + length, false);
        EXPECT_EQ(fips140Tests(b.data()) & 8u, length == 25 ? 8u : 0u) << "run of " << length;
    }

    // Monobit: set or clear whole bytes until the count of ones sits on either side of 9,654.
    auto withOnes = [&](int target) {
        // Works on a copy and flips bits from the front, in one direction only, until the count of
        // ones equals `target`. Each flip moves the count by one, so it cannot overshoot.
        Bytes b = base;
        int ones = 0;
        for (auto v : b) ones += __builtin_popcount(v);
        for (std::size_t k = 0; k < b.size() && ones != target; ++k) {
            for (int i = 0; i < 8 && ones != target; ++i) {
                const bool set = b[k] >> i & 1;
                // `set` is read before either change and the two conditions exclude each other: a
                // bit cleared here leaves `ones` at or above the target, so the next line does not
                // set it again.
                if (ones > target && set) { b[k] &= static_cast<std::uint8_t>(~(1 << i)); --ones; }
                if (ones < target && !set) { b[k] |= static_cast<std::uint8_t>(1 << i); ++ones; }
            }
        }
        return b;
    };
    // The count of ones passes from 9,655 to 10,345, both included, which is 345 either side of
    // half the 20,000 bits. The four checks sit on and just beyond each end.
    EXPECT_EQ(fips140Tests(withOnes(9654).data()) & 1u, 0u);
    EXPECT_EQ(fips140Tests(withOnes(9655).data()) & 1u, 1u);
    EXPECT_EQ(fips140Tests(withOnes(10345).data()) & 1u, 1u);
    EXPECT_EQ(fips140Tests(withOnes(10346).data()) & 1u, 0u);

    // Runs and poker: alternating bits have only runs of one and an even nibble spread.
    const Bytes alternating = fromBits({0, 1});
    // All 20,000 runs have length one, while the runs test also expects its share of longer ones.
    EXPECT_EQ(fips140Tests(alternating.data()) & 4u, 0u);
    // Every byte is 0xAA, so all 5,000 nibbles are 0xA and the other fifteen values never occur.
    EXPECT_EQ(fips140Tests(alternating.data()) & 2u, 0u) << "two nibble values only";
    EXPECT_EQ(fips140Tests(alternating.data()) & 1u, 1u) << "10,000 ones exactly";
}

// --- the pool -------------------------------------------------------------------------------

using FakeInputs = testing::FakePoolInputs;

Bytes poolBytes(RandomPool& pool, std::size_t n) {
    Bytes out(n);
    pool.randomBytes(out.data(), n);
    return out;
}

TEST(RandomPool, IdenticalInputsGiveIdenticalPoolsAndAnyChangedInputChangesThem) {
    // Every run gets its own inputs and pool, so the result can differ only through `change`,
    // which must be applied before `seed()` reads the inputs.
    auto run = [](auto change) {
        FakeInputs in;
        change(in);
        RandomPool pool(&in);
        pool.seed();
        return toHex(poolBytes(pool, 32));
    };
    const std::string base = run([](FakeInputs&) {});
    // Repeating the unchanged run shows that the result is reproducible; otherwise the
    // inequalities below would prove nothing.
    EXPECT_EQ(run([](FakeInputs&) {}), base);
    const std::map<std::string, std::function<void(FakeInputs&)>> changes = {
        {"ticks", [](FakeInputs& i) { i.ticks++; }},
        {"idle", [](FakeInputs& i) { i.idle++; }},
        {"battery", [](FakeInputs& i) { i.battery++; }},
        {"signal", [](FakeInputs& i) { i.signal++; }},
        {"fresh word", [](FakeInputs& i) { i.fresh++; }},
        {"radio record", [](FakeInputs& i) { i.radio[127] = 1; }},
        {"device value", [](FakeInputs& i) { i.device[0] = 1; }},
        {"seed record", [](FakeInputs& i) { i.seed = Bytes(256, 7); }},
        {"NV item", [](FakeInputs& i) { i.item = Bytes(32, 7); }},
    };
    for (const auto& [what, change] : changes) EXPECT_NE(run(change), base) << what;
}

TEST(RandomPool, SeedingLeavesA256ByteSeedRecordAndASecondStartDiffers) {
    FakeInputs in;
    RandomPool first(&in);
    first.seed();
    ASSERT_EQ(in.seed.size(), 256u);
    ASSERT_EQ(in.seedWrites, 1);
    const Bytes firstOutput = poolBytes(first, 16);
    RandomPool second(&in);  // same readings, but the record from the first start
    second.seed();
    EXPECT_NE(poolBytes(second, 16), firstOutput);
}

TEST(RandomPool, AStirWhoseFirstByteIs255Discards256Bytes) {
    FakeInputs in;
    RandomPool pool(&in);
    // Mix in counter values until the stir's first output byte is 255.
    std::uint8_t first = 0;
    for (std::uint32_t k = 0; k < 100000; ++k) {
        pool.keyMix(reinterpret_cast<const std::uint8_t*>(&k), 4);
        // Output moves a pool on, so the first byte is looked at through a copy and `pool` stays
        // as `stir()` will find it.
        RandomPool probe = pool;
        probe.output(&first, 1);
        if (first == 255) break;
    }
    // Stops here if the loop ran out without a hit. About one mix in 256 gives 255, so 100,000
    // tries are ample.
    ASSERT_EQ(first, 255);
    // Follows the stir by hand on a copy taken beforehand: one 256-byte output whose first byte
    // sets the discard count, the 256 discarded bytes, then the 256 bytes expected as the new seed
    // record.
    RandomPool model = pool;
    Bytes scratch(256), expected(256);
    model.output(scratch.data(), 256);
    model.output(scratch.data(), 256);  // 255 + 1 discarded
    model.output(expected.data(), 256);
    pool.stir();
    EXPECT_EQ(in.seed, expected);
}

TEST(RandomPool, ReadingsBlockIsMixedThenItsFirstTicksMod19Bytes) {
    // 133 and 151 leave remainders 0 and 18 by 19, the two extremes: the second mix of the block
    // takes no bytes in one case and 18 of its 20 in the other.
    for (std::uint32_t ticks : {19u * 7, 19u * 7 + 18}) {
        FakeInputs in;
        in.ticks = ticks;
        RandomPool pool(&in), model(&in);
        const std::uint8_t byte = 0x5A;
        pool.addEntropy(&byte, 1);
        std::uint8_t block[20];
        // The order of the readings and their little-endian layout are part of what is checked,
        // since mixing the same bytes in another order would lead to a different permutation.
        const std::uint32_t words[5] = {in.ticks, in.idle, in.battery, in.signal, in.fresh};
        for (int w = 0; w < 5; ++w)
            for (int k = 0; k < 4; ++k) block[4 * w + k] = static_cast<std::uint8_t>(words[w] >> (8 * k));
        model.keyMix(&byte, 1);
        model.keyMix(block, 20);
        model.keyMix(block, ticks % 19);
        EXPECT_EQ(std::memcmp(pool.permutation(), model.permutation(), 256), 0) << ticks;
        EXPECT_EQ(pool.i(), model.i());
        EXPECT_EQ(pool.j(), model.j());
    }
}

TEST(RandomPool, DailyReseedWritesTheItemOncePerDayAndAtOnceWhenTheClockGoesBack) {
    FakeInputs in;
    RandomPool pool(&in);
    pool.seed();
    pool.reseedDaily();
    EXPECT_EQ(in.itemWrites, 1) << "the first call after start-up reseeds";
    EXPECT_EQ(in.item.size(), 32u);
    const std::uint64_t at = in.utc;
    // `after` is milliseconds since the first reseed and `writes` the running total of item
    // writes. One millisecond short of a day adds none; the full 86,400,000 adds the second.
    struct Step {
        std::uint64_t after;
        int writes;
    } steps[] = {{86'399'999, 1}, {86'400'000, 2}};
    for (const Step& s : steps) {
        in.utc = at + s.after;
        pool.reseedDaily();
        EXPECT_EQ(in.itemWrites, s.writes) << s.after;
    }
    // The last reseed was at `at` plus one day, so this time lies before it. Waiting for the clock
    // to catch up would put off the next reseed, hence the third write at once.
    in.utc = at;  // the clock set back
    pool.reseedDaily();
    EXPECT_EQ(in.itemWrites, 3);
}

// --- the MIME boundary scanner --------------------------------------------------------------

struct Scan {
    MimeScanResult result;
    MimeScanState state;
};

// Takes the state by value and returns the updated copy, so the caller's own is untouched. The
// default state starts a fresh scan at offset 0.
Scan scan(const std::string& boundary, int minimumMatch, const std::string& data, MimeScanState state = {}) {
    Scan s{MimeScanResult::kOk, state};
    s.result = mimeScan(reinterpret_cast<const std::uint8_t*>(boundary.data()), static_cast<std::int32_t>(boundary.size()),
                        minimumMatch, reinterpret_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::int32_t>(data.size()), &s.state);
    return s;
}

TEST(MimeScan, EdgeCases) {
    const Scan found = scan("--b", 3, "--b\r\n");
    EXPECT_EQ(found.result, MimeScanResult::kOk);
    EXPECT_TRUE(found.state.found);
    EXPECT_EQ(found.state.offset, 5);
    EXPECT_EQ(found.state.match, 3);
    EXPECT_EQ(found.state.lineLength, 5);
    EXPECT_TRUE(found.state.crPending);
    // The packed word holds found in bit 31, match from bit 24, line length from bit 14, the
    // pending CR in bit 13 and the offset in the low 13 bits.
    EXPECT_EQ(found.state.packed(), 1u << 31 | 3u << 24 | 5u << 14 | 1u << 13 | 5u);

    const Scan plain = scan("--b", 3, "x\r\n");
    EXPECT_FALSE(plain.state.found);
    EXPECT_EQ(plain.state.match, 0);
    EXPECT_EQ(plain.state.lineLength, 0);

    EXPECT_EQ(scan("--b", 3, "a\nb").result, MimeScanResult::kLoneLf);
    EXPECT_EQ(scan("--b", 3, "a\rb").result, MimeScanResult::kLoneCr);
    // A CR as the last byte is no error yet, because the LF may open the next range; the state
    // remembers it.
    EXPECT_TRUE(scan("--b", 3, "ab\r").state.crPending);
    // The packed line length has the ten bits from 14 to 23, so 1,023 is the most it can hold.
    EXPECT_EQ(scan("--b", 3, std::string(1024, 'x')).result, MimeScanResult::kLineTooLong);
    EXPECT_EQ(scan("--b", 3, "--x\r\n").state.match, 0) << "a mismatched line starts a new one";
}

TEST(MimeScan, StatesThePackingCannotHoldAreRefusedBeforeScanning) {
    struct Case {
        const char* what;
        std::string boundary;
        // The state's fields are found, match, line length, pending CR and offset, in that order.
        // The offset's 13 bits end at 8191.
        MimeScanState state;
    } cases[] = {
        {"negative offset", "--b", {false, 0, 0, false, -1}},
        {"offset past 8191", "--b", {false, 0, 0, false, 8192}},
        {"boundary of 127", std::string(127, 'b'), {}},
        {"match above boundary length + 1", "--b", {false, 5, 0, false, 0}},
        {"negative line length", "--b", {false, 0, -1, false, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.boundary, 1, "ab", c.state).result, MimeScanResult::kInternalError) << c.what;
    // The match can reach boundary length + 1 and has the seven bits from 24 to 30, up to 127.
    // That makes 126 the longest boundary whose every match value still fits.
    EXPECT_EQ(scan(std::string(126, 'b'), 1, "ab").result, MimeScanResult::kOk);
    EXPECT_EQ(scan("--b", 1, "ab", {false, 4, 0, false, 0}).result, MimeScanResult::kOk) << "boundary length + 1";
}

TEST(MimeScan, RangesOfRandomSizesFindTheBoundariesOfOneScan) {
    const std::string body = "preamble\r\n--sep\r\nContent-Type: text/plain\r\n\r\nhello\r\n--sep\r\nworld\r\n--sep--\r\n";
    // Scans `body` range by range, with `nextEnd` choosing where each range ends, and collects the
    // offset after each boundary line; the first is 17. The state is carried between ranges so
    // that a boundary cut in two is still matched.
    auto boundaries = [&](auto nextEnd) {
        std::vector<int> found;
        MimeScanState state;
        while (state.offset < static_cast<int>(body.size())) {
            const int end = nextEnd(state.offset);
            Scan s{};
            s.state = state;
            s.result = mimeScan(reinterpret_cast<const std::uint8_t*>("--sep"), 5, 5,
                                reinterpret_cast<const std::uint8_t*>(body.data()), end, &s.state);
            EXPECT_EQ(s.result, MimeScanResult::kOk);
            state = s.state;
            if (state.found) {
                found.push_back(state.offset);
                // Goes on from the same offset but with found, match, line length and pending CR
                // cleared, so that the finished line does not count towards the next.
                state = {false, 0, 0, false, state.offset};
            }
        }
        return found;
    };
    // One range over the whole body gives the reference. The closing `--sep--` counts as well,
    // since it begins with the boundary.
    const auto whole = boundaries([&](int) { return static_cast<int>(body.size()); });
    ASSERT_EQ(whole.size(), 3u);
    // The fixed seed makes the cuts the same on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const auto pieces = boundaries([&](int from) {
            // Ranges are 1 to 9 bytes long and clipped to the body. At least one new byte each
            // time keeps the loop moving, and such short ranges can cut inside `--sep` or between
            // CR and LF.
            return std::min(static_cast<int>(body.size()), from + 1 + static_cast<int>(random() % 9));
        });
        EXPECT_EQ(pieces, whole) << round;
    }
}

} // namespace
} // namespace tarnel::jvm
