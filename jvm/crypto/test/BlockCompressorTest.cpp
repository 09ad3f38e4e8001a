// The block compressor: its byte format on small cases, round trips of
// every kind of data over the block boundaries, hand-made LZ blocks, and
// one fixture per kind of bad stream.
#include "jvm/crypto/BlockCompressor.h"

#include "jvm/crypto/test/MemoryStreams.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Source = test::MemorySource;
using Sink = test::MemorySink;

// The state is large: one per test, on the heap.
std::unique_ptr<CompressorState> newState() { return std::make_unique<CompressorState>(); }

// EXPECT_EQ records a failing result and goes on, because a function that returns a value cannot
// use the ASSERT macros. The caller then works with whatever bytes were written.
Bytes compress(const Bytes& data) {
    auto state = newState();
    Source in(data);
    Sink out;
    EXPECT_EQ(cryCompress(state.get(), &Source::read, &in, &Sink::putByte, &out), kCryOk);
    return out.bytes;
}

// What one decoding left behind. The bytes stand beside the result because a failing stream may
// have delivered output first: a stored 'x' with no end byte gives kCryBadData and the byte 'x'.
// `consumed` is the source's position afterwards, which shows whether the decoder read further
// than it needed.
struct Decoded {
    std::int32_t result;
    Bytes bytes;
    std::size_t consumed;
};

// Hands the result back unchecked, since some callers expect a failure; a test that expects
// success has to compare it itself.
Decoded decompress(const Bytes& stream, bool singleBlock = false) {
    auto state = newState();
    Source in(stream);
    Sink out;
    const std::int32_t r = cryDecompress(state.get(), &Source::readByte, &in, &Sink::putBytes, &out, singleBlock);
    return {r, out.bytes, in.position};
}

// Stops in the middle of a word when n is reached, so the size is exact. With eight short words
// the text repeats itself enough for the encoder to choose the coded form, which several tests
// below assert by its first byte 0xCA.
Bytes textLike(std::size_t n, std::mt19937& random) {
    static const char* const words[] = {"the ", "cobalt ", "lantern ", "of ", "river ", "stones,", "\n", "Quiet. "};
    Bytes out;
    while (out.size() < n)
        for (const char* w = words[random() % std::size(words)]; *w && out.size() < n; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    return out;
}

Bytes randomBytes(std::size_t n, std::mt19937& random) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Takes a generator it does not use so that its signature matches the other makers and the
// round-trip table can point at all four. The index stays below 6 and so never reaches the
// literal's closing zero.
Bytes periodic(std::size_t n, std::mt19937&) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
    return out;
}

// Runs of 1 to 700 bytes of the values 0, 1 or 2, the last one clipped to n. Neighbouring runs may
// draw the same value and join, so a run can be longer than 700.
Bytes runHeavy(std::size_t n, std::mt19937& random) {
    Bytes out;
    while (out.size() < n) out.insert(out.end(), std::min<std::size_t>(1 + random() % 700, n - out.size()), static_cast<std::uint8_t>(random() % 3));
    return out;
}

TEST(BlockCompressor, SmallStreamsHaveTheirExactBytes) {
    // No data is the end byte 0x10 alone. One byte becomes a stored block: 0xC0, the length 0x0001
    // with its high byte first, the byte itself, then 0x10.
    EXPECT_EQ(compress({}), Bytes({0x10}));
    EXPECT_EQ(compress({'x'}), Bytes({0xC0, 0x00, 0x01, 'x', 0x10}));

    std::mt19937 random(1);
    const Bytes noise = randomBytes(4096, random);
    const Bytes stored = compress(noise);
    // Noise does not shrink and is stored: 3 header bytes, 4096 data bytes and the end byte make
    // 4100. The size must hold before the iterator arithmetic below is valid, hence ASSERT.
    ASSERT_EQ(stored.size(), 4096u + 4);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 3), Bytes({0xC0, 0x10, 0x00}));
    EXPECT_EQ(Bytes(stored.begin() + 3, stored.end() - 1), noise);

    // One run of 258 codes as four symbols and the count 254, repeated.
    const Bytes same = compress(Bytes(4096, 'q'));
    EXPECT_EQ(same.front(), 0xCA);
    EXPECT_LT(same.size(), 64u);
    EXPECT_EQ(same.back(), 0x10);
}

TEST(BlockCompressor, HeaderBytesOfTheDecoder) {
    // The LZ row can be checked by hand: a flag bit 0 and the eight bits of 'a' (0x61) give 0
    // 01100001, which padded with zero bits is 0x30 0x80.
    struct Case {
        const char* name;
        Bytes stream;
        std::int32_t result;
        Bytes output;
    } cases[] = {
        {"end of stream", {0x10}, kCryOk, {}},
        {"end of stream, any low nibble", {0x1F, 0xC0}, kCryOk, {}},
        {"stored block", {0xC0, 0x00, 0x02, 'h', 'i', 0x10}, kCryOk, {'h', 'i'}},
        {"LZ block, any low nibble", {0x27, 0x00, 0x01, 0x30, 0x80, 0x10}, kCryOk, {'a'}},
        {"coded kind with another low nibble", {0xC5, 0x00, 0x01, 'x', 0x10}, kCryBadData, {}},
        {"unknown kind", {0x30, 0x10}, kCryBadData, {}},
        {"empty input", {}, kCryBadData, {}},
        {"stream without an end", {0xC0, 0x00, 0x01, 'x'}, kCryBadData, {'x'}},
        {"block of 0 bytes", {0xC0, 0x00, 0x00, 0x10}, kCryBadData, {}},
    };
    for (const Case& c : cases) {
        const Decoded d = decompress(c.stream);
        EXPECT_EQ(d.result, c.result) << c.name;
        EXPECT_EQ(d.bytes, c.output) << c.name;
    }
}

TEST(BlockCompressor, SingleBlockModeStopsAfterTheFirstBlock) {
    const Bytes stream = {0xC0, 0x00, 0x02, 'h', 'i', 0xC0, 0x00, 0x01, '!', 0x10};
    const Decoded d = decompress(stream, true);
    EXPECT_EQ(d.result, kCryOk);
    EXPECT_EQ(d.bytes, Bytes({'h', 'i'}));
    // One kind byte, two length bytes and two data bytes. The next block's header must stay
    // unread, so that a caller can continue from there.
    EXPECT_EQ(d.consumed, 5u);
    EXPECT_EQ(decompress(stream).bytes, Bytes({'h', 'i', '!'}));
}

std::string bitsOf(const CryClassCode& code, int c) {
    std::string s;
    // Goes by the code's length and not its value, so leading zeros are kept: length 3 with value
    // 2 gives "010". A length of 0 gives an empty string.
    for (int i = static_cast<int>(code.lengths[c]) - 1; i >= 0; --i) s += (code.codes[c] >> i & 1) ? '1' : '0';
    return s;
}

TEST(BlockCompressor, FixedClassCode) {
    // These strings fill the code space exactly: one of 2 bits, three of 3, five of 4 and two of 5
    // add up to 1/4 + 3/8 + 5/16 + 1/16 = 1. Changing one length alone would break that.
    const char* const expected[] = {"10", "010", "001", "000", "1110", "1101", "1100", "0111", "0110", "11111", "11110"};
    for (int c = 0; c < kCryClasses; ++c) EXPECT_EQ(bitsOf(cryFixedClassCode(), c), expected[c]) << c;
    EXPECT_EQ(cryFixedClassCode().maxLength, 5u);
}

TEST(BlockCompressor, EqualWeightsJoinTheHighestNumberedClassesFirst) {
    const std::uint8_t weights[kCryClasses] = {32, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    const CryClassCode code = cryBuildClassCode(weights);
    const std::string nine = bitsOf(code, 9), ten = bitsOf(code, 10);
    ASSERT_EQ(nine.size(), ten.size());
    // Two classes joined first are siblings at the bottom of the tree, so their codes differ in
    // the last bit alone.
    EXPECT_EQ(nine.substr(0, nine.size() - 1), ten.substr(0, ten.size() - 1));
    EXPECT_EQ(ten.back(), '0');  // the first child
    EXPECT_EQ(nine.back(), '1'); // the second child
    // Weights above 15 count as 15 for classes 1..10.
    const std::uint8_t heavy[kCryClasses] = {32, 200, 15, 14, 13, 12, 11, 10, 9, 8, 7};
    const std::uint8_t clamped[kCryClasses] = {32, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7};
    // The clamp is visible in class 1: unclamped, 200 outweighs the other ten classes together
    // (131), and a tree built by joining the lightest nodes would give it a single bit.
    EXPECT_EQ(bitsOf(cryBuildClassCode(heavy), 1), bitsOf(cryBuildClassCode(clamped), 1));
}

TEST(BlockCompressor, RoundTripsOfEveryKindAndSize) {
    using Make = Bytes (*)(std::size_t, std::mt19937&);
    const std::pair<const char*, Make> kinds[] = {
        {"text", &textLike}, {"random", &randomBytes}, {"periodic", &periodic}, {"runs", &runHeavy}};
    std::mt19937 random(4);
    for (const auto& [name, make] : kinds) {
        // The sizes straddle the block size of 4096: just under, exact and just over, then 12289,
        // which is three full blocks and one byte. Size 0 covers a stream without blocks.
        for (std::size_t n : {0, 1, 2, 4095, 4096, 4097, 12289}) {
            const Bytes data = make(n, random);
            const Decoded d = decompress(compress(data));
            EXPECT_EQ(d.result, kCryOk) << name << " " << n;
            EXPECT_EQ(d.bytes, data) << name << " " << n;
        }
    }
}

// Bytes whose sorted rotations are preceded by x, y and z with no two equal
// neighbours, so that move-to-front never yields the symbol 0: made by
// undoing the transform of such a column, when its links form one cycle.
Bytes withoutRepeatsAfterTheTransform() {
    std::mt19937 random(8);
    const std::size_t n = 600;
    // Tries new columns until one is usable. The generator lives outside the loop, so each attempt
    // continues its sequence and draws different bytes.
    for (;;) {
        Bytes column(n);
        for (std::size_t i = 0; i < n; ++i) {
            do column[i] = static_cast<std::uint8_t>('x' + random() % 3);
            while (i > 0 && column[i] == column[i - 1]);
        }
        std::size_t start[256] = {};
        for (auto b : column) ++start[b];
        // A counting sort: start[b] becomes the number of bytes up to and including b. Filling
        // from the back while counting down keeps equal bytes in column order, which the inverse
        // transform depends on.
        for (std::size_t b = 1; b < 256; ++b) start[b] += start[b - 1];
        std::vector<std::size_t> link(n);
        for (std::size_t i = n; i-- > 0;) link[--start[column[i]]] = i;
        Bytes out;
        std::size_t pos = 0;
        // The links are a permutation, so the walk must come back to 0, perhaps too early. The
        // column z x y links 0 to 1 to 2 and yields all three bytes; y x z returns after two and
        // would be rejected.
        do {
            out.push_back(column[pos]);
            pos = link[pos];
        } while (pos != 0);
        if (out.size() == n) return out;
    }
}

// One block through the single-block entry points: prepared, written and
// read back; the bytes decoded, or nothing when the reader refused them.
std::optional<Bytes> codedBlockRoundTrip(const Bytes& data, bool weights, bool withEnd, std::int32_t* size = nullptr,
                                         std::size_t* written = nullptr, std::size_t* consumed = nullptr) {
    auto state = newState();
    std::copy(data.begin(), data.end(), state->block());
    // The single-block functions take their input from the state, so block and length must be set
    // before preparing. The data must fit one block.
    state->length = static_cast<std::int32_t>(data.size());
    const std::int32_t prepared = cryPrepareCodedBlock(state.get(), weights, withEnd);
    Sink out;
    // These entry points have no callback parameters; the callbacks are placed in the state by
    // hand.
    state->putByte = &Sink::putByte;
    state->outputContext = &out;
    if (cryWriteCodedBlock(state.get(), weights, withEnd) != kCryOk) return std::nullopt;
    Source in(out.bytes);
    Sink decoded;
    state->readByte = &Source::readByte;
    state->inputContext = &in;
    state->putBytes = &Sink::putBytes;
    // Both directions share outputContext, so it must move to the second sink before reading, or
    // the decoded bytes would be appended to the encoded ones.
    state->outputContext = &decoded;
    // Without an end symbol the limit alone tells the reader where to stop, so it must be the
    // exact data size. With one, the full block size will do.
    const std::int32_t limit = withEnd ? kCryBlockSize : static_cast<std::int32_t>(data.size());
    const std::int32_t result = cryReadCodedBlock(state.get(), limit, weights, withEnd);
    // Filled in before the result is tested, so a caller has the sizes even when reading is
    // refused. After a failed write they keep their old values.
    if (size) *size = prepared;
    if (written) *written = out.bytes.size();
    if (consumed) *consumed = in.position;
    if (result != kCryOk) return std::nullopt;
    return decoded.bytes;
}

// Class 0 is never sent and the decoder weighs it 32; a block without the
// move-to-front symbol 0 must be coded with the same weight.
TEST(BlockCompressor, BlocksWithoutTheSymbolZeroRoundTrip) {
    const Bytes samples[] = {{'a'}, {'q', 'r', 's', 't', 'u', 'v', 'w'}, withoutRepeatsAfterTheTransform()};
    for (const Bytes& data : samples) {
        EXPECT_EQ(codedBlockRoundTrip(data, true, true), data) << data.size();
    }
    const Bytes data = withoutRepeatsAfterTheTransform();
    const Bytes stream = compress(data);
    // Makes sure the coded form was chosen; a stored block would round-trip without touching the
    // class weights.
    EXPECT_EQ(stream.front(), 0xCA);
    EXPECT_EQ(decompress(stream).bytes, data);
}

TEST(BlockCompressor, ThePreparedSizeIsTheSizeWritten) {
    std::mt19937 random(6);
    const Bytes samples[] = {textLike(4096, random), runHeavy(3000, random), periodic(777, random),
                             randomBytes(100, random), Bytes(4096, 0), Bytes(2, 'a')};
    for (const Bytes& data : samples) {
        for (bool weights : {false, true}) {
            for (bool withEnd : {false, true}) {
                std::int32_t size = 0;
                std::size_t written = 0, consumed = 0;
                // The message prints size and flags without separators: 409610 means 4096 bytes,
                // with weights, without an end symbol.
                EXPECT_EQ(codedBlockRoundTrip(data, weights, withEnd, &size, &written, &consumed), data)
                    << data.size() << weights << withEnd;
                EXPECT_EQ(static_cast<std::size_t>(size), written) << data.size() << weights << withEnd;
                EXPECT_EQ(consumed, written) << data.size() << weights << withEnd;
            }
        }
    }
}

TEST(BlockCompressor, ABlockEndingAtTheLimitStillCarriesItsEndSymbol) {
    std::mt19937 random(2);
    const Bytes data = textLike(4096, random);
    const Bytes stream = compress(data);
    ASSERT_EQ(stream.front(), 0xCA);
    const Decoded d = decompress(stream);
    EXPECT_EQ(d.result, kCryOk);
    EXPECT_EQ(d.bytes, data);
    // All 4096 bytes are out before the end symbol is read. A decoder that stopped at the limit
    // would take the leftover bits for the next block's header.
    EXPECT_EQ(d.consumed, stream.size());
}

// LZ blocks for the decoder: the encoder never writes them.
class LzBlockWriter {
public:
    LzBlockWriter& literal(std::uint8_t b) {
        bits(0, 1).bits(b, 8);
        out_.push_back(b);
        return *this;
    }
    // An item of 10 bits: flag 1, five bits of distance, four of count. Larger values than 31 and
    // 15 would silently lose their high bits.
    LzBlockWriter& copy(int distance, int count) {
        bits(1, 1).bits(static_cast<std::uint32_t>(distance), 5).bits(static_cast<std::uint32_t>(count), 4);
        // Copies byte by byte, so a copy may read what it has just written: after "ab", distance 2
        // goes on with "abab". A distance outside the output adds zeros, which lets the bad
        // fixtures be built too.
        for (int i = 0; i < count; ++i)
            out_.push_back(distance > 0 && static_cast<std::size_t>(distance) <= out_.size() ? out_[out_.size() - static_cast<std::size_t>(distance)] : 0);
        return *this;
    }
    // The block with header byte 0x2_ and the length L (the decoded length
    // unless given).
    Bytes block(int length = -1) const {
        const int l = length < 0 ? static_cast<int>(out_.size()) : length;
        Bytes b = {0x20, static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)};
        b.insert(b.end(), items_.begin(), items_.end());
        return b;
    }
    const Bytes& decoded() const { return out_; }

private:
    // Appends the highest bit first. used_ counts the bits taken in the last byte; at 0 the next
    // bit opens a new byte, and bits not yet written stay zero as padding.
    LzBlockWriter& bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ == 0) items_.push_back(0);
            items_.back() = static_cast<std::uint8_t>(items_.back() | (value >> i & 1) << (7 - used_));
            used_ = (used_ + 1) & 7;
        }
        return *this;
    }
    Bytes items_;
    Bytes out_;
    int used_ = 0;
};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BlockCompressor, HandMadeLzBlocksDecode) {
    LzBlockWriter overlapping;
    overlapping.literal('a').literal('b').copy(2, 15).copy(1, 3).literal('!');
    LzBlockWriter pastTheLength; // the last copy runs 5 bytes past L
    pastTheLength.literal('z').copy(1, 9);

    const Decoded one = decompress(cat(overlapping.block(), {0x10}));
    EXPECT_EQ(one.result, kCryOk);
    EXPECT_EQ(one.bytes, overlapping.decoded());

    // The declared length 5 decides when to stop reading items, not where to cut: all 10 bytes
    // arrive. The first block's 19 item bits take 3 bytes, and the next header starts on the byte
    // after them.
    const Decoded two = decompress(cat(cat(pastTheLength.block(5), overlapping.block()), {0x10}));
    EXPECT_EQ(two.result, kCryOk);
    EXPECT_EQ(two.bytes, cat(pastTheLength.decoded(), overlapping.decoded()));
}

// A coded stream of the text with its primary index replaced.
Bytes withPrimaryIndex(std::uint16_t index) {
    std::mt19937 random(3);
    // The fixed seed gives the same stream on each call, so two fixtures differ in their index
    // alone. It sits behind the kind byte, high byte first.
    Bytes stream = compress(textLike(300, random));
    EXPECT_EQ(stream.front(), 0xCA);
    stream[1] = static_cast<std::uint8_t>(index >> 8);
    stream[2] = static_cast<std::uint8_t>(index);
    return stream;
}

TEST(BlockCompressor, EveryFaultFixtureIsBadData) {
    Bytes storedLength4097 = {0xC0, 0x10, 0x01};
    storedLength4097.resize(3 + 4097, 'x');
    storedLength4097.push_back(0x10);

    LzBlockWriter copyBeforeTheBlockStart;
    copyBeforeTheBlockStart.literal('a').literal('b').copy(3, 2);
    LzBlockWriter distanceZero;
    distanceZero.literal('a').copy(0, 2);
    LzBlockWriter runsPastTheArea; // 8190 bytes out, then a copy of 15
    runsPastTheArea.literal('a');
    // 1 literal, 545 copies of 15 and one of 14 make 8190 bytes. That is below the declared 8192,
    // so the decoder goes on to the last copy, which would reach 8205.
    for (int i = 0; i < 8189 / 15; ++i) runsPastTheArea.copy(1, 15);
    runsPastTheArea.copy(1, 8189 % 15).copy(1, 15);
    std::mt19937 random(5);
    const Bytes coded = compress(textLike(2000, random));
    ASSERT_EQ(coded.front(), 0xCA);

    // Each stream has a single fault. In the items cut short, two literals fill 18 of 24 bits,
    // while a third would need 27.
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"primary index past the block", withPrimaryIndex(0xFFFF)},
        {"primary index at the block length", withPrimaryIndex(300)},
        {"stored length 4097", storedLength4097},
        {"LZ copy before the block start", cat(copyBeforeTheBlockStart.block(), {0x10})},
        {"LZ distance 0", cat(distanceZero.block(), {0x10})},
        {"LZ length past the area", cat(LzBlockWriter().literal('a').block(8193), {0x10})},
        {"LZ copy past the area", cat(runsPastTheArea.block(8192), {0x10})},
        {"LZ items cut short", LzBlockWriter().literal('a').literal('b').block(3)},
        {"coded block cut short", Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2))},
        {"coded block without its weights", Bytes(coded.begin(), coded.begin() + 5)},
        {"stored block cut short", {0xC0, 0x00, 0x05, 'a', 'b'}},
    };
    for (const Case& c : cases) EXPECT_EQ(decompress(c.stream).result, kCryBadData) << c.name;
}

TEST(BlockCompressor, ARefusedWriteAnswersThreeWhereverItFalls) {
    std::mt19937 random(9);
    const Bytes data = cat(cat(textLike(5000, random), randomBytes(300, random)), Bytes(10, 'z'));
    const Bytes whole = compress(data);
    // Steps grow with the offset: each of the first eight positions is tried, later ones more
    // sparsely. The bytes before the refusal must equal the start of the undisturbed stream.
    for (long at = 0; at < static_cast<long>(whole.size()); at += 1 + at / 7) {
        auto state = newState();
        Source in(data);
        Sink out;
        out.refuseAt = at;
        EXPECT_EQ(cryCompress(state.get(), &Source::read, &in, &Sink::putByte, &out), kCryOutputRefused) << at;
        EXPECT_EQ(out.bytes, Bytes(whole.begin(), whole.begin() + at)) << at;
    }
    // The offsets lie below the 5310 bytes of data. For the decoder the result alone is compared.
    for (long at : {0L, 100L, 4095L, 5000L}) {
        auto state = newState();
        Source in(whole);
        Sink out;
        out.refuseAt = at;
        EXPECT_EQ(cryDecompress(state.get(), &Source::readByte, &in, &Sink::putBytes, &out, false), kCryOutputRefused) << at;
    }
}

TEST(BlockCompressor, YieldPointsReachTheRecordedContext) {
    std::mt19937 random(10);
    const Bytes data = textLike(6000, random);
    auto state = newState();
    int yields = 0;
    // Set before the call, because neither entry point takes a yield callback. The same state then
    // decodes, so the recorded callback has to survive a whole compression.
    state->yield = [](void* context) { ++*static_cast<int*>(context); };
    state->yieldContext = &yields;
    Source in(data);
    Sink out;
    ASSERT_EQ(cryCompress(state.get(), &Source::read, &in, &Sink::putByte, &out), kCryOk);
    // At least one per symbol written.
    EXPECT_GT(yields, 1000);
    const int afterCompress = yields;
    Source back(out.bytes);
    Sink decoded;
    ASSERT_EQ(cryDecompress(state.get(), &Source::readByte, &back, &Sink::putBytes, &decoded, false), kCryOk);
    EXPECT_GT(yields, afterCompress);
    EXPECT_EQ(decoded.bytes, data);
}

TEST(BlockCompressor, AMissingStateOrCallbackAnswersTwo) {
    auto state = newState();
    const Bytes data;
    Source in(data);
    Sink out;
    // Each call lacks exactly one thing, so every check is reached on its own. Empty input would
    // otherwise succeed, which keeps the answer from coming from the data.
    EXPECT_EQ(cryCompress(nullptr, &Source::read, &in, &Sink::putByte, &out), kCryMissing);
    EXPECT_EQ(cryCompress(state.get(), nullptr, &in, &Sink::putByte, &out), kCryMissing);
    EXPECT_EQ(cryCompress(state.get(), &Source::read, &in, nullptr, &out), kCryMissing);
    EXPECT_EQ(cryDecompress(nullptr, &Source::readByte, &in, &Sink::putBytes, &out, false), kCryMissing);
    EXPECT_EQ(cryDecompress(state.get(), nullptr, &in, &Sink::putBytes, &out, false), kCryMissing);
    EXPECT_EQ(cryDecompress(state.get(), &Source::readByte, &in, nullptr, &out, false), kCryMissing);
}

} // namespace
} // namespace tarnel::jvm
