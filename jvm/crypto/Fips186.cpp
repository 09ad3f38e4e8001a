/*
 * Seeds a caller-held state block, draws pseudo-random bytes from it and runs four statistical
 * tests on a sample. Seeding sets the key, the optional seed and an empty buffer, and must come
 * before any output. Generation first checks the length fields, then uses up buffered bytes,
 * writes whole blocks straight to the output and buffers one more block for a remainder. Making a
 * block advances XKEY inside the state, so calls on one state depend on their order. The sample
 * tests share nothing with the generator.
 */
#include "jvm/crypto/Fips186.h"

#include "jvm/crypto/CipherWords.h"
#include "jvm/crypto/Sha1.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using namespace fips186;

using words::loadLe32;
using words::storeLe32;

// The fields generation works with, once checked.
struct Shape {
    std::uint32_t b;
    std::uint32_t blockLength;
    std::uint32_t readPosition;
};

bool shapeOf(const std::uint8_t* state, Shape* shape) {
    const std::uint32_t b = loadLe32(state + kKeyLength);
    const std::uint32_t blockLength = loadLe32(state + kBlockLength);
    const std::uint32_t readPosition = loadLe32(state + kReadPosition);
    const bool twoHalves = state[kDouble] != 0;
    if (b < static_cast<std::uint32_t>(kMinKey) || b > static_cast<std::uint32_t>(kMaxKey)) return false;
    // A read position equal to the block length is valid and means that no buffered bytes are
    // left.
    if (blockLength != (twoHalves ? 40u : 20u) || readPosition > blockLength) return false;
    *shape = {b, blockLength, readPosition};
    return true;
}

// a = a + b over n big-endian bytes, the carry out of the top byte dropped;
// `plusOne` adds 1 besides.
void addBigEndian(std::uint8_t* a, const std::uint8_t* b, std::size_t n, bool plusOne = false) {
    unsigned carry = plusOne ? 1 : 0;
    for (std::size_t k = n; k-- > 0;) {
        // The sum is at most 255 + 255 + 1 = 511, so the carry stays 0 or 1.
        const unsigned sum = a[k] + b[k] + carry;
        a[k] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
}

// One block into `out`, without the continuous test.
void makeBlock(std::uint8_t* state, const Shape& shape, std::uint8_t* out) {
    std::uint8_t* xval = state + kXval;
    std::uint8_t* xkey = state + kXkey;
    const std::size_t b = shape.b;
    // Runs once for 20-byte blocks and twice for 40; the second half hashes the XKEY that the
    // first half has already advanced.
    for (std::uint32_t half = 0; half * 20 < shape.blockLength; ++half) {
        std::memcpy(xval, xkey, b);
        addBigEndian(xval, state + kXseed, b);
        std::uint8_t* x = out + 20 * half;
        sha1HashUnpadded(xval, static_cast<int>(b), x);
        // XKEY = (1 + XKEY + x) mod 2^(8b): x lines up with XKEY's last 20 bytes.
        words::WipedBytes<kMaxKey> addend;
        // With b = 32, tail is 12 and x is added to bytes 12 to 31.
        const std::size_t tail = b >= 20 ? b - 20 : 0;  // b is 20..64 (shapeOf)
        std::memcpy(addend.bytes + tail, x, 20);
        addBigEndian(xkey, addend.bytes, b, true);
    }
}

} // namespace

bool cryFips186Seed(const std::uint8_t* key, std::int32_t keyLength, std::uint8_t* state, const std::uint8_t* seed,
                    std::int32_t seedLength, bool doubleBlocks) {
    if (!state || !key || keyLength < kMinKey || keyLength > kMaxKey) return false;
    const bool withSeed = seed != nullptr;
    if (withSeed && (seedLength < kMinKey || seedLength > kMaxKey)) return false;
    // The shorter number is right-aligned in b bytes, which keeps its big-endian value: a 20-byte
    // key with a 32-byte seed starts at offset 12, behind zeros.
    const std::int32_t b = withSeed ? std::max(keyLength, seedLength) : keyLength;
    std::memset(state + kXkey, 0, 64);
    std::memcpy(state + kXkey + (b - keyLength), key, static_cast<std::size_t>(keyLength));
    storeLe32(state + kKeyLength, static_cast<std::uint32_t>(b));
    state[kDouble] = doubleBlocks ? 1 : 0;
    const std::uint32_t blockLength = doubleBlocks ? 40 : 20;
    storeLe32(state + kBlockLength, blockLength);
    std::memset(state + kXseed, 0, 64);
    if (withSeed) std::memcpy(state + kXseed + (b - seedLength), seed, static_cast<std::size_t>(seedLength));
    // Marks the buffer as used up, so the first request makes a fresh block.
    storeLe32(state + kReadPosition, blockLength);
    return true;
}

bool cryFips186SeedKey(const std::uint8_t* key, std::int32_t keyLength, std::uint8_t* state, bool doubleBlocks) {
    return cryFips186Seed(key, keyLength, state, nullptr, 0, doubleBlocks);
}

bool cryFips186Block(std::uint8_t* state, std::uint8_t* out) {
    Shape shape;
    if (!state || !out || !shapeOf(state, &shape)) return false;
    do {
        // A repeat hashes a different value, because the previous pass has already changed XKEY.
        makeBlock(state, shape, out);
    } while (std::memcmp(out, state + kPrevious, shape.blockLength) == 0);
    std::memcpy(state + kPrevious, out, shape.blockLength);
    return true;
}

bool cryFips186Generate(std::uint8_t* state, std::uint8_t* out, std::int32_t count) {
    Shape shape;
    if (!state || !out || count < 0 || !shapeOf(state, &shape)) return false;
    auto wanted = static_cast<std::uint32_t>(count);
    // With 20-byte blocks, read position 15 and count 50, this takes 5 bytes; two whole blocks
    // follow, and the last 5 bytes come from a newly buffered block, leaving the position at 5.
    const std::uint32_t left = std::min(shape.blockLength - shape.readPosition, wanted);
    std::memcpy(out, state + kBuffer + shape.readPosition, left);
    storeLe32(state + kReadPosition, shape.readPosition + left);
    out += left;
    wanted -= left;
    while (wanted >= shape.blockLength) {
        // The result needs no check: the state passed shapeOf, and making a block leaves the
        // checked fields alone.
        cryFips186Block(state, out);
        out += shape.blockLength;
        wanted -= shape.blockLength;
    }
    if (wanted > 0) {
        cryFips186Block(state, state + kBuffer);
        std::memcpy(out, state + kBuffer, wanted);
        storeLe32(state + kReadPosition, wanted);
    }
    return true;
}

// The caller must supply at least 2,500 readable bytes; neither null nor length is checked.
std::uint32_t fips140Tests(const std::uint8_t* sample) {
    constexpr std::size_t n = kFips140SampleBytes;
    // Monobit.
    int ones = 0;
    for (std::size_t k = 0; k < n; ++k) ones += __builtin_popcount(sample[k]);
    const bool monobit = ones > 9654 && ones < 10346;
    // Poker over both halves of every byte.
    long f[16] = {};
    for (std::size_t k = 0; k < n; ++k) {
        ++f[sample[k] & 0xF];
        ++f[sample[k] >> 4];
    }
    long squares = 0;
    for (long c : f) squares += c * c;
    // This is 100 times the statistic 16/5000 * squares - 5000, in integers. Counts that are too
    // even fail as well: eight of 312 and eight of 313 give y = 1.
    const long y = 16 * squares / 50 - 500000;
    const bool poker = y > 103 && y < 5740;
    // Runs, bit 0 of each byte first; runs[bit][length 1..6+].
    long runs[2][7] = {};
    // Starting with the first bit's value and length 0 makes the first comparison match, so no
    // empty run is counted.
    int longest = 0, bit = sample[0] & 1, length = 0;
    auto endRun = [&] {
        ++runs[bit][std::min(length, 6)];
        longest = std::max(longest, length);
    };
    for (std::size_t k = 0; k < n; ++k) {
        for (int i = 0; i < 8; ++i) {
            const int b = (sample[k] >> i) & 1;
            if (b == bit) {
                ++length;
            } else {
                endRun();
                bit = b;
                length = 1;
            }
        }
    }
    // The last run has no bit change after it to end it.
    endRun();
    struct Bound {
        long low, high;
    };
    // Slot 0 is unused and both bounds are exclusive, so 2316 to 2684 runs of length 1 pass.
    constexpr Bound kRunBounds[7] = {{0, 0}, {2315, 2685}, {1114, 1386}, {527, 723}, {240, 384}, {103, 209}, {103, 209}};
    bool runsPassed = true;
    for (const auto& counts : runs)
        for (int len = 1; len <= 6; ++len)
            runsPassed = runsPassed && counts[len] > kRunBounds[len].low && counts[len] < kRunBounds[len].high;
    const bool longRun = longest < 26;
    return (monobit ? 1u : 0u) | (poker ? 2u : 0u) | (runsPassed ? 4u : 0u) | (longRun ? 8u : 0u);
}

} // namespace tarnel::jvm
