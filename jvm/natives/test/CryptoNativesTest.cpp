// The crypto and compression rows of the VM library's native table, called
// by number from an assembled module over contiguous and pieced arrays, and
// the Java array byte streams they are built on.
#include "jvm/crypto/BlockCompressor.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/natives/ArrayByteStreams.h"
#include "jvm/natives/CryptoNatives.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/crypto/test/ZlibReference.h"
#include "jvm/natives/test/CryptoModule.h"

namespace tarnel::jvm {
namespace {

using namespace test;

// The rows of the codecs.
const std::vector<Row> kRows = {
    {"decode", 0, 8},          {"encode", 1, 8},          {"crc16Byte", 70, 2},      {"crc16", 71, 4},
    {"crc24Byte", 72, 2},      {"crc24", 73, 4},          {"crc32Byte", 74, 2},      {"crc32", 75, 4},
    {"compressTo", 105, 5},    {"decompressTo", 106, 7},  {"asString", 107, 1},      {"compressBlock", 108, 6},
    {"decompressBlock", 109, 6}, {"gzip", 110, 3},        {"zlib", 111, 4},          {"b64decode", 438, 4},
    {"b64encode", 439, 6},     {"copyBytes", 604, 6},     {"putBig", 605, 4},        {"getBig", 606, 3},
    {"blockCompress", 841, 3}, {"blockDecompress", 844, 3},
    {"encrypt", 839, 6},       {"compressEncrypt", 840, 6}, {"decrypt", 842, 6},       {"decryptDecompress", 843, 6},
};

// Tests name a row of kRows and the fixture calls the native number behind it. The last number of
// a row is its count of argument cells, which must match the argument lists below: crc32 takes
// four, decode eight.
class CryptoNatives : public CryptoModuleTest {
protected:
    void SetUp() override { load(kRows); }
};


// --- entry stubs --------------------------------------------------------------------------------

VmStatus probe(VmThread* thread, std::int32_t a, bool flag, std::int8_t b, std::int64_t wide, ObjectRef ref) {
    // The sum overwrites the first argument cell, because a native's result goes back through
    // natArgs. The weights keep the parameters apart: a true flag adds 1000 and the byte counts
    // tenfold, so a wrongly read cell shows in the total.
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(a + (flag ? 1000 : 0) + b * 10 + wide + ref));
    // An arbitrary status that cryEntry has to hand back unchanged.
    return 7;
}

// Five parameters occupy six cells, since the long takes two of them, low half first: 3 and 1 make
// 2^32 + 3. The reference is therefore found in the sixth cell.
TEST_F(CryptoNatives, StubsReadCellsByTheImplementationsParameters) {
    // cells: int 5, boolean 256 (low byte 0: false), byte 0xFF (-1), long 2^32 + 3, reference 9
    std::uint32_t* const cells = thread->stackBase;
    const std::uint32_t values[] = {5u, 256u, 0xFFu, 3u, 1u, 9u};
    std::copy(std::begin(values), std::end(values), cells);
    // With sp at the base of the stack, natArgs has to give the same address, so the cells filled
    // above are the ones the stub reads.
    thread->sp = cells;
    const std::uint32_t* const args = natArgs(thread);
    ASSERT_EQ(args, cells);
    EXPECT_EQ(cryEntry<probe>(thread), 7);
    // The full sum is 5 - 10 + 4294967299 + 9 = 4294967303. The cell keeps its low 32 bits, which
    // takes 4294967296 off and leaves 7.
    EXPECT_EQ(static_cast<std::int64_t>(static_cast<std::int32_t>(natArgs(thread)[0])), 5 + 0 - 10 + 4294967299ll + 9 - 4294967296ll);
    // The first call left its result in this cell, so the argument has to be put back before the
    // second call.
    cells[0] = 5;
    cells[1] = 0x101;  // low byte 1: true
    EXPECT_EQ(cryEntry<probe>(thread), 7);
    // The true flag adds 1000, and the long counts as 3 once its upper half is cut off: 5 + 1000 -
    // 10 + 3 + 9 = 1007.
    EXPECT_EQ(static_cast<std::int32_t>(natArgs(thread)[0]), 5 + 1000 - 10 + 3 + 9);
}

// --- checksums ----------------------------------------------------------------------------------

TEST_F(CryptoNatives, ChecksumRowsOverEveryLayout) {
    const Bytes digits = ascii("123456789");
    for (const Layout& l : kLayouts) {
        // One array serves the whole table, because the checksum rows read it without changing it.
        const ObjectRef a = bytes(digits, l.pieceBytes);
        struct Case {
            const char* row;
            std::int32_t start, offset, length;
            // The rows work on the bare register: the start value is passed in and the result is
            // not inverted. 0x340BC6D9 is thus the complement of 0xCBF43926, the usual CRC-32 of
            // these nine digits. The 24-bit rows hold their register with its bytes reversed, so
            // the OpenPGP start 0xB704CE is passed as 0xCE04B7 and the sum 0x21CF02 comes back as
            // 0x02CF21.
            std::uint32_t expected;
        } cases[] = {
            {"crc32", -1, 0, 9, 0x340BC6D9}, {"crc16", 0xFFFF, 0, 9, 0x6F91}, {"crc16", 0, 0, 9, 0x2189},
            {"crc24", 0xCE04B7, 0, 9, 0x02CF21}, {"crc16", 0x12345678, 3, 0, 0x5678}, {"crc32", 77, 9, 0, 77},
            {"crc32", -1, 4, 5, static_cast<std::uint32_t>(~crc32(0, digits.data() + 4, 5))},
        };
        for (const Case& c : cases)
            EXPECT_EQ(call(c.row, {u(c.start), a, u(c.offset), u(c.length)}).result, c.expected) << l.name << " " << c.row;
    }
    // From a zero register the byte 1 yields the CRC-24 polynomial 0x864CFB itself, in the
    // reversed byte order of this row.
    EXPECT_EQ(call("crc24Byte", {0, 1}).result, 0xFB4C86u);
    // Bits above the low 16 of the start value must not reach the result, just as 0x12345678 over
    // no bytes gives 0x5678 above.
    EXPECT_EQ(call("crc16Byte", {0x12340000, 0}).result, 0u);
    EXPECT_EQ(call("crc32Byte", {0xFFFFFFFF, 0x31}).result, crc32UpdateByte(0xFFFFFFFF, 0x31));
}

// In the hard test mode every allocation collects first: an array the
// fixture made for a call must live through the allocations of the next
// arguments and of the call's own thread, and keep its own handle.
TEST_F(CryptoNatives, ArgumentArraysAreNotCollectedBeforeTheirCall) {
    p.vm->collector.stress = true;
    holdFromNow();
    const ObjectRef digits = bytes(ascii("123456789"));
    // This allocation comes while the first array is waiting to be used, so under stress a
    // collection runs with digits reachable through the fixture alone.
    const ObjectRef letters = bytes(ascii("abcdefgh"), 16);
    // Had the first array been collected, its handle could have been given out again to the
    // second.
    EXPECT_NE(digits, letters);
    EXPECT_EQ(call("crc32", {u(-1), digits, 0, 9}).result, 0x340BC6D9u);
    EXPECT_EQ(contents(digits), ascii("123456789"));
    EXPECT_EQ(contents(letters), ascii("abcdefgh"));
}

TEST_F(CryptoNatives, ChecksumRangeErrors) {
    struct Case {
        std::size_t size;
        std::int32_t offset, length;
        const char* exception;
        // The index carried by the exception. An offset outside the array is reported itself, as 1
        // is for an empty array. With a good offset the length is reported: 9 bytes from offset 2
        // do not fit in 10, so the value is 9. The last case would overflow a signed sum of offset
        // and length, so the check has to hold without relying on that sum.
        std::int32_t value;
    } cases[] = {
        {0, 0, 5, "", 0},  // an empty array at offset 0 answers the start value
        {0, 1, 5, "ArrayIndexOutOfBoundsException", 1},
        {10, 2, 9, "ArrayIndexOutOfBoundsException", 9},
        {10, -1, 2, "ArrayIndexOutOfBoundsException", -1},
        {10, 2, -1, "ArrayIndexOutOfBoundsException", -1},
        {10, 1, 0x7FFFFFFF, "ArrayIndexOutOfBoundsException", 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        const Outcome o = call("crc32", {0x1234, bytes(Bytes(c.size)), u(c.offset), u(c.length)});
        EXPECT_EQ(o.exception, c.exception) << c.size << " " << c.offset << " " << c.length;
        EXPECT_EQ(o.value, c.value) << c.size << " " << c.offset << " " << c.length;
        // A result has a meaning here when nothing was thrown; the empty array must then give back
        // the start value untouched.
        if (!*c.exception) {
            EXPECT_EQ(o.result, 0x1234u);
        }
    }
    // A null array is refused even at offset 0, where an empty one is accepted.
    EXPECT_EQ(call("crc16", {0, 0, 0, 1}).exception, "NullPointerException");
}

// --- inflate ------------------------------------------------------------------------------------

TEST_F(CryptoNatives, InflateRowsReturnTheDataAndYield) {
    // 70000 bytes are more than twice deflate's 32768-byte window, so the output cannot be rebuilt
    // from one window's worth of data.
    const Bytes data = textBytes(70000);
    struct Case {
        const char* what;
        const char* row;
        // These follow zlib's convention: 15 writes a zlib header and trailer, 16 more asks for
        // the gzip wrapper, and a negative number gives raw deflate data with neither.
        int windowBits;
        // The row looks at the low byte of this cell, so 0x301 counts as true just as 1 does.
        std::uint32_t raw;
    } cases[] = {{"gzip", "gzip", 31, 0}, {"zlib", "zlib", 15, 0}, {"raw", "zlib", -15, 1}, {"raw flag 0x301", "zlib", -15, 0x301}};
    for (const Layout& l : kLayouts)
        for (const Case& c : cases) {
            Bytes packed = zlibDeflate(data, 6, c.windowBits);
            packed.insert(packed.begin(), {0xAA, 0xBB});  // the range starts at 2
            // The two bytes in front are already part of packed.size(), so they are taken off to
            // get the length of the range.
            std::vector<std::uint32_t> args = {bytes(packed, l.pieceBytes), 2, u(static_cast<std::int32_t>(packed.size() - 2))};
            // The gzip row has three cells and no raw flag; a fourth argument belongs to the zlib
            // row.
            if (std::string(c.row) == "zlib") args.push_back(c.raw);
            const Outcome o = call(c.row, args);
            ASSERT_EQ(o.exception, "") << l.name << " " << c.what;
            EXPECT_EQ(contents(o.result), data) << l.name << " " << c.what;
        }
}

TEST_F(CryptoNatives, InflateFailuresAreReported) {
    const Bytes data = textBytes(3000);
    // In this stream the compressed data stays intact and just the checksum at its end is damaged,
    // so the error has to come from comparing the trailer after the data has been inflated.
    Bytes corrupt = zlibDeflate(data, 6, 15);
    corrupt[corrupt.size() - 1] ^= 1;  // the Adler-32 trailer
    Bytes raw = zlibDeflate(data, 6, -15);
    struct Case {
        const char* what;
        // The cells are the length and the raw flag. The bad header fails zlib's rule that its two
        // bytes form a multiple of 31: 0x789C is 31 * 996, and 0x789D is one more. In the case of
        // 256 the flag reads as false, so valid raw data is taken for a zlib stream and fails. Bad
        // ranges give a different exception from bad data.
        std::vector<std::uint32_t> args;  // after the array and its offset
        Bytes input;
        const char* exception;
        const char* message;
    } cases[] = {
        {"wrong trailer", {u(static_cast<std::int32_t>(corrupt.size())), 0}, corrupt, "IOException", "ZLib: decoding error"},
        {"bad header", {2, 0}, {0x78, 0x9D}, "IOException", "ZLib: decoding error"},
        {"a boolean cell of 256 is false", {u(static_cast<std::int32_t>(raw.size())), 256}, raw, "IOException",
         "ZLib: decoding error"},
        {"range past the end", {u(static_cast<std::int32_t>(raw.size() + 1)), 1}, raw, "IllegalArgumentException", "(null)"},
        {"negative length", {u(-1), 1}, raw, "IllegalArgumentException", "(null)"},
    };
    for (const Case& c : cases) {
        // The array and offset 0 are common to the cases; the case supplies the length and the
        // flag.
        std::vector<std::uint32_t> args = {bytes(c.input), 0};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = call("zlib", args);
        EXPECT_EQ(o.exception, c.exception) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

// --- the block compressor -----------------------------------------------------------------------

TEST_F(CryptoNatives, CryptoBlockCompressAndDecompress) {
    // Compressing nothing still gives a stream: the end byte 0x10 and the seven zero bytes that
    // close it, eight in total.
    const Outcome empty = call("blockCompress", {bytes({}), 0, 0});
    ASSERT_EQ(empty.exception, "");
    EXPECT_EQ(contents(empty.result), (Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}));
    const Outcome back = call("blockDecompress", {empty.result, 0, 8});
    EXPECT_EQ(back.exception, "");
    EXPECT_EQ(contents(back.result), Bytes{});

    // The lone byte 0xFF lies within its range, so the arguments pass and the failure comes from
    // the decoder as bad data.
    const Outcome bad = call("blockDecompress", {bytes({0xFF}), 0, 1});
    EXPECT_EQ(bad.exception, "BadDataException");
    EXPECT_EQ(bad.message, "decompression error");
    // Two bytes from offset 1 would end at 3 in an array of 2. A null array, in the next check,
    // gives this same exception here, unlike the NullPointerException of compressTo.
    EXPECT_EQ(call("blockCompress", {bytes({1, 2}), 1, 2}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("blockDecompress", {0, 0, 0}).exception, "IllegalArgumentException");

    // A block holds at most 4096 bytes, so the sizes sit around that edge: 4097 leaves one byte
    // for a second block, and 12289 is three full blocks and one byte. Text gives the compressor
    // repeats to use, while random bytes give it hardly any.
    for (const Layout& l : kLayouts)
        for (std::size_t n : {1u, 2u, 4095u, 4096u, 4097u, 12289u})
            for (const Bytes& data : {textBytes(n), randomBytes(n, static_cast<std::uint32_t>(n))}) {
                const Outcome packed = call("blockCompress", {bytes(data, l.pieceBytes), 0, u(static_cast<std::int32_t>(n))});
                ASSERT_EQ(packed.exception, "") << l.name << " " << n;
                const Bytes stream = contents(packed.result);
                // The comparison below steps back seven bytes from the end, which needs a stream
                // at least that long.
                ASSERT_GE(stream.size(), 8u);
                EXPECT_EQ(Bytes(stream.end() - 7, stream.end()), Bytes(7)) << "seven zero bytes close the stream";
                // The compressed bytes go into a fresh array of the same layout, so the decoder
                // too has to read across piece boundaries.
                const Outcome unpacked =
                    call("blockDecompress", {bytes(stream, l.pieceBytes), 0, u(static_cast<std::int32_t>(stream.size()))});
                ASSERT_EQ(unpacked.exception, "") << l.name << " " << n;
                EXPECT_EQ(contents(unpacked.result), data) << l.name << " " << n;
            }
}

TEST_F(CryptoNatives, CompressIntoCallerArraysAndBack) {
    const Bytes data = textBytes(9000);
    for (const Layout& l : kLayouts) {
        // The array is exactly as long as the offset at which writing starts, so there is no room
        // for the first byte and the row must enlarge it.
        const ObjectRef packed = array(jtype::kByte, 3, l.pieceBytes);
        // A length of -1 takes the source from the offset to its end. The result is the number of
        // bytes written from destination offset 3 on.
        const Outcome c = call("compressTo", {bytes(data, l.pieceBytes), 0, u(-1), packed, 3});
        ASSERT_EQ(c.exception, "") << l.name;
        // Growth may leave the array longer than the data in it, so its length is a lower bound
        // check and c.result says where the stream ends.
        const Bytes stream = contents(packed);
        ASSERT_GE(stream.size(), 3 + c.result) << "the destination grew";

        const ObjectRef out = array(jtype::kByte, 0, l.pieceBytes);
        const Outcome d = call("decompressTo", {packed, 3, c.result, out, 0, 0, 0});
        ASSERT_EQ(d.exception, "") << l.name;
        EXPECT_EQ(d.result, data.size());
        const Bytes plain = contents(out);
        // Spare room after the decoded bytes is ignored; the first 9000 are the ones that count.
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<long>(data.size())), data) << l.name;

        // Wide mode fills the low bytes of chars.
        const ObjectRef text = array(jtype::kChar, 4, l.pieceBytes);
        // The destination offset 4 counts chars here, not bytes, as the comparison from got[4]
        // shows.
        const Outcome w = call("decompressTo", {packed, 3, c.result, text, 4, 0, 1});
        ASSERT_EQ(w.exception, "") << l.name;
        const std::u16string got = charContents(text);
        ASSERT_GE(got.size(), 4 + data.size());
        for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(got[4 + i], data[i]) << l.name << " at " << i;
    }
    // A destination offset may equal the array's length, as 3 did above, but may not lie beyond
    // it: offset 1 in an empty array would leave a gap.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* exception;
    } cases[] = {
        {"null source", {0, 0, 1, bytes({}), 0}, "NullPointerException"},
        {"source range past the end", {bytes(Bytes(4)), 2, 3, bytes({}), 0}, "IllegalArgumentException"},
        {"destination offset past its end", {bytes(Bytes(4)), 0, 4, bytes({}), 1}, "IllegalArgumentException"},
    };
    for (const Case& c : cases) EXPECT_EQ(call("compressTo", c.args).exception, c.exception) << c.what;
    // The same kind of damage that blockDecompress reports as BadDataException is a
    // CryptoFailureException here, with a message of its own.
    const Outcome corrupt = call("decompressTo", {bytes({0xC5}), 0, 1, bytes({}), 0, 0, 0});
    EXPECT_EQ(corrupt.exception, "CryptoFailureException");
    EXPECT_EQ(corrupt.message, "decryption/decompression error");
}

// These rows code one block without the stream around it, so the caller has to track lengths. A
// source of 4097 bytes is one more than a block may hold and is refused.
TEST_F(CryptoNatives, SingleBlocks) {
    EXPECT_EQ(call("compressBlock", {bytes(Bytes(4097)), 0, 4097, bytes(Bytes(5000)), 0, 1}).exception,
              "IllegalArgumentException");
    const ObjectRef one = bytes(Bytes(4));
    // This byte comes out as it went in, with length 1 and no end code, although the end code was
    // asked for. The zeros around it show that nothing else was written.
    EXPECT_EQ(call("compressBlock", {bytes({0x5A}), 0, 1, one, 2, 1}).result, 1u);
    EXPECT_EQ(contents(one), (Bytes{0, 0, 0x5A, 0}));

    const Bytes data = textBytes(1000);
    // With an end code the decoder finds the end itself, so it is given -1 and answers the decoded
    // length. Without one it must be told the 1000 bytes to expect, and it answers how much of the
    // source it used, which has to equal c.result.
    for (bool withEnd : {true, false}) {
        const ObjectRef coded = bytes(Bytes(1200));
        const Outcome c = call("compressBlock", {bytes(data), 0, 1000, coded, 0, withEnd});
        ASSERT_EQ(c.exception, "");
        ASSERT_LT(c.result, 1000u) << "text codes smaller";
        const ObjectRef out = bytes(Bytes(1000));
        const Outcome d = call("decompressBlock", {coded, 0, out, 0, withEnd ? u(-1) : 1000, 0});
        ASSERT_EQ(d.exception, "") << withEnd;
        EXPECT_EQ(d.result, withEnd ? 1000u : c.result) << "decoded length, or source bytes consumed";
        EXPECT_EQ(contents(out), data) << withEnd;
    }
    // Too small a destination: the array-index exception of the range.
    const ObjectRef coded = bytes(Bytes(1200));
    // The block is coded again with its end code; the decoder then meets the 999-byte destination
    // one byte before it is done.
    const Outcome c = call("compressBlock", {bytes(data), 0, 1000, coded, 0, 1});
    EXPECT_EQ(call("decompressBlock", {coded, 0, bytes(Bytes(999)), 0, u(-1), 0}).exception,
              "ArrayIndexOutOfBoundsException");
    // A truncated block is bad data, not a block padded with 0xFF.
    Bytes cut = contents(coded);
    // The array has 1200 bytes, mostly unused, so it is cut by the coded length and not by its own
    // size. One byte less than that length removes part of the block's end.
    cut.resize(c.result - 1);
    EXPECT_EQ(call("decompressBlock", {bytes(cut), 0, bytes(Bytes(1000)), 0, u(-1), 0}).exception, "BadDataException");
    // The expected length is checked before the data: 4097 exceeds a block, so the same damaged
    // input now gives an argument error.
    EXPECT_EQ(call("decompressBlock", {bytes(cut), 0, bytes(Bytes(1000)), 0, 4097, 0}).exception, "IllegalArgumentException");
}

TEST_F(CryptoNatives, SecureOldObjectsModeClearsTheSharedState) {
    const Bytes data = textBytes(3000);
    // The order matters: the option bit is set in the second round and not taken back, so the
    // round without it has to come first.
    for (bool secure : {false, true}) {
        if (secure) p.vm->optionFlags |= vmoption::kSecureOldObjects;
        ASSERT_EQ(call("blockCompress", {bytes(data), 0, 3000}).exception, "");
        // This state outlives the call, which is how the test can look at what the compressor left
        // behind.
        const CompressorState& s = cryCompressorState();
        const bool cleared = std::all_of(std::begin(s.area), std::end(s.area), [](std::uint8_t b) { return b == 0; });
        // Both directions are checked. Without the option the area must still hold something from
        // the 3000 bytes, which shows that the zeros of the second round come from clearing and
        // not from an area that was unused.
        EXPECT_EQ(cleared, secure);
    }
}

// --- CryptoBlock operations with a cipher -------------------------------------------------------

constexpr std::uint32_t kDes = 1, kAes = 2;
// These three are the paddings the rows accept; the numbers 0 and 4 on either side are refused
// below.
constexpr std::uint32_t kPadNone = 1, kPadZeros = 2, kPadCount = 3;

TEST_F(CryptoNatives, CipherOperationsCheckTheirArguments) {
    const ObjectRef key = bytes(Bytes(16, 7)), data = bytes(Bytes(32));
    // The four rows share one argument list (key, cipher, data, offset, length, padding), so one
    // table of bad arguments fits them.
    for (const char* row : {"encrypt", "decrypt", "compressEncrypt", "decryptDecompress"}) {
        struct Case {
            const char* what;
            std::vector<std::uint32_t> args;
        } cases[] = {
            {"padding 4", {key, kAes, data, 0, 16, 4}},
            {"padding 0", {key, kAes, data, 0, 16, 0}},
            {"null key", {0, kAes, data, 0, 16, kPadCount}},
            {"null data", {key, kAes, 0, 0, 16, kPadCount}},
            {"range past the end", {key, kAes, data, 17, 16, kPadCount}},
            {"negative length", {key, kAes, data, 0, u(-16), kPadCount}},
        };
        // 16 bytes from offset 17 would end at 33 in an array of 32. The other ranges and arrays
        // of the table are good, apart from the one fault each case is named for.
        for (const Case& c : cases) EXPECT_EQ(call(row, c.args).exception, "IllegalArgumentException") << row << ": " << c.what;
    }
    // A key of 15 bytes gets past the argument checks and is turned down by the cipher, since AES
    // takes 16, 24 or 32. The exception is therefore a different one, and its message names the
    // step that failed.
    const Outcome badKey = call("encrypt", {bytes(Bytes(15)), kAes, data, 0, 16, kPadCount});
    EXPECT_EQ(badKey.exception, "CryptoFailureException");
    EXPECT_EQ(badKey.message, "Ce_Lib_ZPEncryptor_reset");
    // The combined row reports the same key failure with the prefix "DD: ".
    EXPECT_EQ(call("decryptDecompress", {bytes(Bytes(15)), kAes, data, 0, 16, kPadCount}).message,
              "DD: Ce_Lib_ZPDecryptor_reset");
}

TEST_F(CryptoNatives, EncryptThenDecryptGivesTheDataBack) {
    const Bytes data = randomBytes(1025, 11);
    struct Case {
        std::uint32_t cipher;
        std::size_t keyLength;
        std::uint32_t padding;
        std::size_t size;  // of the ciphertext
    } cases[] = {{kAes, 16, kPadCount, 1040}, {kAes, 32, kPadZeros, 1040}, {kDes, 8, kPadCount, 1032}, {kAes, 24, kPadNone, 0}};
    for (const Layout& l : kLayouts)
        for (const Case& c : cases) {
            // Without padding the input must already be whole blocks, so the 1025 bytes are cut to
            // 1024, which is 64 blocks of 16. With padding, 1025 rounds up to 1040 for AES and to
            // 1032 for the 8-byte blocks of DES.
            const std::size_t n = c.padding == kPadNone ? 1024 : data.size();
            const ObjectRef key = bytes(randomBytes(c.keyLength, 2));
            const Outcome e = call("encrypt", {key, c.cipher, bytes(data, l.pieceBytes), 0, u(static_cast<std::int32_t>(n)), c.padding});
            ASSERT_EQ(e.exception, "") << l.name;
            const Bytes ciphertext = contents(e.result);
            // A size of 0 in the table stands for no growth: the ciphertext is as long as the
            // input.
            EXPECT_EQ(ciphertext.size(), c.size ? c.size : n) << l.name;
            const Outcome d = call("decrypt", {key, c.cipher, bytes(ciphertext, l.pieceBytes), 0,
                                               u(static_cast<std::int32_t>(ciphertext.size())), c.padding});
            ASSERT_EQ(d.exception, "") << l.name;
            // The expectation starts from the n bytes that were encrypted, not from the full 1025.
            Bytes expected(data.begin(), data.begin() + static_cast<long>(n));
            if (c.padding == kPadZeros)  // the zeros go, with any the data itself ends in
                while (!expected.empty() && expected.back() == 0) expected.pop_back();
            EXPECT_EQ(contents(d.result), expected) << l.name << " cipher " << c.cipher;
        }
    // A length that is not whole blocks is bad ciphertext.
    const Outcome bad = call("decrypt", {bytes(Bytes(16, 1)), kAes, bytes(Bytes(20)), 0, 20, kPadCount});
    // 20 bytes are one AES block and four bytes over. The range itself is valid, so this is
    // reported as bad data and not as a bad argument.
    EXPECT_EQ(bad.exception, "BadDataException");
    EXPECT_EQ(bad.message, "Ce_Lib_ZPDecryptor_read: bad data");
}

TEST_F(CryptoNatives, CompressEncryptAndItsInverse) {
    const ObjectRef key = bytes(randomBytes(16, 4));
    const Outcome empty = call("compressEncrypt", {key, kAes, bytes({}), 0, 0, kPadCount});
    ASSERT_EQ(empty.exception, "");
    // These sixteen bytes are kept for the cut-off case at the end of the test.
    const Bytes sealed = contents(empty.result);
    ASSERT_EQ(sealed.size(), 16u) << "the end byte and fifteen bytes of padding";
    // Decrypting without decompressing shows what was sealed: the end byte 0x10 alone, without the
    // seven zero bytes that blockCompress adds after it.
    const Outcome plain = call("decrypt", {key, kAes, empty.result, 0, 16, kPadCount});
    EXPECT_EQ(contents(plain.result), Bytes{0x10});

    for (std::size_t n : {0u, 1u, 4097u, 12289u})
        for (std::uint32_t cipher : {kDes, kAes}) {
            // The key length follows the cipher: DES takes 8 bytes, and 24 is one of the lengths
            // AES takes.
            const ObjectRef k = bytes(randomBytes(cipher == kDes ? 8 : 24, 5));
            const Bytes data = n % 2 ? textBytes(n) : randomBytes(n, 6);
            // The source lies in pieces of 256 bytes and the ciphertext below in pieces of 16, so
            // neither side can count on a 4096-byte block being contiguous.
            const Outcome e = call("compressEncrypt", {k, cipher, bytes(data, 256), 0, u(static_cast<std::int32_t>(n)), kPadCount});
            ASSERT_EQ(e.exception, "") << n;
            const Bytes sealedData = contents(e.result);
            const Outcome d = call("decryptDecompress", {k, cipher, bytes(sealedData, 16), 0,
                                                         u(static_cast<std::int32_t>(sealedData.size())), kPadCount});
            ASSERT_EQ(d.exception, "") << n << " cipher " << cipher;
            EXPECT_EQ(contents(d.result), data) << n << " cipher " << cipher;

            // Corrupted ciphertext: the first block decrypts to other bytes.
            Bytes corrupt = sealedData;
            corrupt[0] ^= 0x80;
            const Outcome c = call("decryptDecompress", {k, cipher, bytes(corrupt), 0,
                                                         u(static_cast<std::int32_t>(corrupt.size())), kPadCount});
            // This has to hold for n = 0 as well, where the damaged block is the whole ciphertext
            // and carries just the end byte and its padding.
            EXPECT_EQ(c.exception, "BadDataException") << n << " cipher " << cipher;
            EXPECT_EQ(c.message, "decryption/decompression error") << n << " cipher " << cipher;
        }
    // Ciphertext cut off inside a block is reported as bad, not decompressed as zeros.
    const Outcome cut = call("decryptDecompress", {key, kAes, bytes(sealed), 0, 15, kPadCount});
    // Fifteen of the sixteen sealed bytes do not make one AES block, so there is nothing that
    // could be decrypted.
    EXPECT_EQ(cut.exception, "BadDataException");
}

// --- transcoders --------------------------------------------------------------------------------

TEST_F(CryptoNatives, TranscoderRows) {
    // Five bytes for four characters: the last two, 0xC3 0xA9, are U+00E9.
    const ObjectRef utf8 = bytes({0x63, 0x61, 0x66, 0xC3, 0xA9});
    // The first int receives the source bytes consumed. Bit 0 of the second is set when a
    // character does not fit in one byte.
    const ObjectRef state = array(jtype::kInt, 2);
    // A null destination makes the row count without storing, with 100 as the limit on the count.
    EXPECT_EQ(call("decode", {27, utf8, 0, 5, 0, 0, 100, state}).result, 4u);
    EXPECT_EQ(contents(state), (Bytes{5, 0, 0, 0, 0, 0, 0, 0})) << "consumed 5, all fit";

    // Into a byte array the row writes one byte per character, so U+00E9 becomes 0xE9. Four bytes
    // from offset 1 leave the first and last of the six untouched, and the state array may be
    // null.
    const ObjectRef narrow = bytes(Bytes(6));
    EXPECT_EQ(call("decode", {27, utf8, 0, 5, narrow, 1, 5, 0}).result, 4u);
    EXPECT_EQ(contents(narrow), (Bytes{0, 0x63, 0x61, 0x66, 0xE9, 0}));

    const ObjectRef wide = chars(u"....");
    // The four bytes encode U+1F600, which UTF-16 writes as the pair D83D DE00. The result counts
    // these units, so it is 2 for one character.
    EXPECT_EQ(call("decode", {27, bytes({0xF0, 0x9F, 0x98, 0x80}), 0, 4, wide, 1, 3, state}).result, 2u);
    EXPECT_EQ(charContents(wide), u".\xD83D\xDE00.");
    // Byte 4 is the low byte of the second int; neither half of the pair fits in a byte, so the
    // bit is set.
    EXPECT_EQ(contents(state)[4] & 1, 1);

    const ObjectRef out = bytes(Bytes(3));
    // The source length counts chars and the result counts bytes: two chars become three bytes.
    EXPECT_EQ(call("encode", {27, chars(u"a\u00E9"), 0, 2, out, 0, 3, 0}).result, 3u);
    EXPECT_EQ(contents(out), (Bytes{0x61, 0xC3, 0xA9}));

    // The arguments are those of a working call except for the first, so the exception comes from
    // the encoding number 99.
    const Outcome ens = call("decode", {99, utf8, 0, 5, 0, 0, 10, state});
    EXPECT_EQ(ens.exception, "IOException");
    EXPECT_EQ(ens.message, "Transcoder: ens");

    // The destination is checked against the maximum and not against what would be written: the
    // text needs four bytes from offset 2, which would fit in six, but a maximum of 5 reaches 7.
    // In the last case offset plus length exceeds a signed 32-bit number and must still be
    // refused.
    struct Case {
        const char* what;
        const char* row;
        std::vector<std::uint32_t> args;
    } bad[] = {
        {"source past its end", "decode", {27, utf8, 3, 3, 0, 0, 10, 0}},
        {"negative source offset", "decode", {27, utf8, u(-1), 2, 0, 0, 10, 0}},
        {"destination past its end", "decode", {27, utf8, 0, 5, narrow, 2, 5, 0}},
        {"negative maximum", "encode", {27, chars(u"ab"), 0, 2, out, 0, u(-1), 0}},
        {"huge source length", "encode", {27, chars(u"ab"), 1, 0x7FFFFFFF, 0, 0, 10, 0}},
    };
    for (const Case& c : bad) EXPECT_EQ(call(c.row, c.args).exception, "ArrayIndexOutOfBoundsException") << c.what;
    // Arrays of another kind: bytes are not read as chars.
    EXPECT_EQ(call("encode", {27, bytes(Bytes(8)), 0, 8, out, 0, 3, 0}).exception, "IllegalArgumentException");
    // The reverse mix is refused too: a char array is no source of encoded bytes.
    EXPECT_EQ(call("decode", {27, chars(u"ab"), 0, 2, 0, 0, 3, 0}).exception, "IllegalArgumentException");
}

TEST_F(CryptoNatives, DecodingInPiecesResumesWhereTheStateArraySaysAndAgreesWithCounting) {
    // A fixed seed makes the text and the cuts below the same on each run.
    std::mt19937 rng(21);
    std::u16string text;
    for (int i = 0; i < 400; ++i) {
        // The choices take one, two, three and three bytes in UTF-8. None falls in the surrogate
        // range D800 to DFFF, so one char is one character and three bytes per char are enough
        // room.
        const std::uint32_t pick = rng() % 4;
        text += pick == 0 ? char16_t(0x20 + rng() % 90) : pick == 1 ? char16_t(0xA0 + rng() % 0x60)
                : pick == 2 ? char16_t(0x4E00 + rng() % 0x100) : char16_t(0xE000 + rng() % 0x100);
    }
    // The whole text in UTF-8 through the encoding row.
    const ObjectRef utf8 = bytes(Bytes(text.size() * 3));
    const std::uint32_t total = call("encode", {27, chars(text), 0, u(static_cast<std::int32_t>(text.size())), utf8, 0,
                                                u(static_cast<std::int32_t>(text.size() * 3)), 0}).result;
    const Bytes encoded = contents(utf8);
    // The array is trimmed to the bytes really written, and pieces of 256 bytes let a character
    // lie across a piece boundary.
    const ObjectRef src = bytes(Bytes(encoded.begin(), encoded.begin() + total), 256);
    // Counting: the length, and that the characters do not all fit in bytes.
    const ObjectRef state = array(jtype::kInt, 2);
    // The limit of 100000 is far above the 400 characters, so the count is not cut short.
    EXPECT_EQ(call("decode", {27, src, 0, total, 0, 0, 100000, state}).result, text.size());
    EXPECT_EQ(contents(state)[4] & 1, 1);
    // In random pieces, each resumed at the bytes the last one consumed.
    const ObjectRef out = chars(std::u16string(text.size(), u'\0'));
    std::uint32_t at = 0, produced = 0;
    while (at < total) {
        // One to nine bytes at a time, so a piece may stop in the middle of a three-byte
        // character.
        const std::uint32_t piece = std::min<std::uint32_t>(1 + rng() % 9, total - at);
        const std::uint32_t room = 1 + rng() % 5;
        // The room is limited to what is left of the destination, because a maximum reaching past
        // the array's end would be an array-index error even if fewer characters came out.
        const std::uint32_t n = call("decode", {27, src, at, piece, out, produced,
                                                std::min<std::uint32_t>(room, static_cast<std::uint32_t>(text.size()) - produced), state}).result;
        // The position moves by the bytes consumed and not by the piece: an unfinished character,
        // or one that found no room, is offered again in the next call.
        at += rdU32(contents(state).data());
        produced += n;
    }
    EXPECT_EQ(charContents(out), text);
}

// --- byte arrays --------------------------------------------------------------------------------

TEST_F(CryptoNatives, BigEndianFields) {
    // The value's low bytes are stored, most significant first. With count 2, 0x11223344 puts 0x33
    // at offset 1 and 0x44 at offset 2, and the bytes beside them stay zero.
    const ObjectRef a = bytes(Bytes(4));
    EXPECT_EQ(call("putBig", {a, 1, 0x11223344, 2}).exception, "");
    EXPECT_EQ(contents(a), (Bytes{0, 0x33, 0x44, 0}));
    EXPECT_EQ(call("getBig", {a, 1, 2}).result, 0x3344u);
    EXPECT_EQ(call("getBig", {bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, 4}).result, 0xFFFFFFFFu);
    // Reading no bytes at the very end of the array is allowed and gives 0.
    EXPECT_EQ(call("getBig", {a, 4, 0}).result, 0u);
    // Offsets count bytes in char arrays too. The char 0x0102 lies in memory as 02 01, so writing
    // 0x7F at offset 1 makes it 0x7F02.
    const ObjectRef c = chars(u"\u0102");
    EXPECT_EQ(call("putBig", {c, 1, 0x7F, 1}).exception, "");
    EXPECT_EQ(charContents(c), u"\u7F02") << "offset 1 is the high byte of char 0";
    // The count is limited to four bytes; two bytes from offset 3 would end at 5 in an array of 4.
    // Byte and char arrays are accepted, an int array is not.
    expectExceptions({
        {"count 5", "putBig", {a, 0, 0, 5}, "IllegalArgumentException"},
        {"past the end", "putBig", {a, 3, 0, 2}, "ArrayIndexOutOfBoundsException"},
        {"negative offset", "getBig", {a, u(-1), 1}, "ArrayIndexOutOfBoundsException"},
        {"null", "getBig", {0, 0, 1}, "NullPointerException"},
        {"an int array", "getBig", {array(jtype::kInt, 2), 0, 1}, "IllegalArgumentException"},
    });
}

TEST_F(CryptoNatives, CopyArrayBytes) {
    for (const Layout& l : kLayouts) {
        const Bytes data = randomBytes(700, 3);
        const ObjectRef dst = array(jtype::kByte, 800, l.pieceBytes);
        // Source bytes 5 to 604 go to 50 to 649. As the two offsets differ, the sides need not
        // reach their piece boundaries at the same moment.
        ASSERT_EQ(call("copyBytes", {bytes(data, l.pieceBytes), 5, dst, 50, 600, 0}).exception, "") << l.name;
        const Bytes got = contents(dst);
        EXPECT_EQ(Bytes(got.begin() + 50, got.begin() + 650), Bytes(data.begin() + 5, data.begin() + 605)) << l.name;
        // The bytes just before and just after the copied range must keep their zeros.
        EXPECT_EQ(got[49], 0);
        EXPECT_EQ(got[650], 0);
    }
    // The length 3 has to be given, because the literal begins with zero chars and would otherwise
    // end at the first one. The last argument of the call, 1, widens bytes to chars, and the third
    // char shows where the copy stops.
    const ObjectRef wide = chars(std::u16string(u"\0\0\u0100", 3));
    EXPECT_EQ(call("copyBytes", {bytes({0x41, 0x42}), 0, wide, 0, 2, 1}).exception, "");
    EXPECT_EQ(charContents(wide), u"AB\u0100");
    EXPECT_EQ(call("copyBytes", {bytes({1, 2, 3}), 0, chars(u"ab"), 0, 3, 1}).exception, "ArrayIndexOutOfBoundsException");
    // A negative count is an argument error, while a count too large for the arrays is an
    // array-index error, even when adding the offset to it would overflow.
    EXPECT_EQ(call("copyBytes", {bytes({1, 2, 3}), 0, bytes(Bytes(3)), 0, u(-1), 0}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("copyBytes", {bytes({1, 2, 3}), 2, bytes(Bytes(3)), 0, 0x7FFFFFFF, 0}).exception,
              "ArrayIndexOutOfBoundsException");
}

// No copy is made: the result is the handle that was passed in, and from then on it is a string. A
// caller must not go on using it as a byte array, as the second call shows.
TEST_F(CryptoNatives, ArrayToStringMarksTheArrayItself) {
    const ObjectRef a = bytes({0x68, 0x69});
    const Outcome o = call("asString", {a});
    ASSERT_EQ(o.exception, "");
    EXPECT_EQ(o.result, a);
    EXPECT_EQ(text(a), "hi");
    EXPECT_EQ(call("asString", {a}).exception, "IllegalArgumentException") << "a string is not a byte array";
    EXPECT_EQ(call("asString", {0}).exception, "NullPointerException");
}

// --- Base64 -------------------------------------------------------------------------------------

TEST_F(CryptoNatives, Base64Rows) {
    // Six characters are one full group, TWFu, and two left over. The result packs both counts:
    // characters left over in the upper half, 2, and bytes written in the lower half, 3. The
    // remainder is moved to the front of the text so that more can be appended to it.
    const ObjectRef text = bytes(ascii("TWFuTW"));
    const ObjectRef out = bytes(Bytes(10));
    EXPECT_EQ(call("b64decode", {text, 6, out, 1}).result, (2u << 16) | 3u);
    const Bytes man = contents(out), tail = contents(text);
    EXPECT_EQ(Bytes(man.begin() + 1, man.begin() + 4), ascii("Man"));
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 2), ascii("TW")) << "the tail moves to the start";
    // Three characters are no full group, so nothing is written and the three of them are reported
    // as left over.
    EXPECT_EQ(call("b64decode", {bytes(ascii("TWE")), 3, out, 0}).result, 3u << 16);

    const Bytes data = randomBytes(60, 9);
    const ObjectRef encoded = bytes(Bytes(100));
    const Outcome e = call("b64encode", {bytes(data), 0, 60, encoded, 1, 1});
    ASSERT_EQ(e.exception, "");
    // 60 bytes encode to 80 characters: a line of 76 with its CR LF, then four more with theirs,
    // 84 in total.
    EXPECT_EQ(e.result, 76u + 2 + 4 + 2);
    const Bytes enc = contents(encoded);
    EXPECT_EQ(enc[76], '\r');
    EXPECT_EQ(enc[77], '\n');
    const ObjectRef decoded = bytes(Bytes(60));
    // The decoder passes over the line ends. A result of exactly 60 also means that the upper half
    // is zero, with no characters left over.
    EXPECT_EQ(call("b64decode", {encoded, u(static_cast<std::int32_t>(e.result)), decoded, 0}).result, 60u);
    EXPECT_EQ(contents(decoded), data);

    // Line lengths: 57 bytes make one full line, 58 one of 80 characters,
    // 60 a full line and four characters after the line end.
    struct Lines {
        // A line takes 19 groups, which is 57 bytes or 76 characters. A 58th byte makes a padded
        // group that stays on the same line, giving 80, whereas 60 bytes give a 20th full group,
        // which starts a new line.
        std::size_t bytes;
        std::vector<std::size_t> lineEnds;  // offsets of CR
        std::uint32_t written;
    } lines[] = {{57, {76}, 78}, {58, {80}, 82}, {60, {76, 82}, 84}};
    for (const Lines& c : lines) {
        const ObjectRef target = bytes(Bytes(100));
        EXPECT_EQ(call("b64encode", {bytes(randomBytes(c.bytes, 3)), 0, u(static_cast<std::int32_t>(c.bytes)), target, 1, 1}).result,
                  c.written)
            << c.bytes;
        const Bytes written = contents(target);
        std::vector<std::size_t> ends;
        // The search stops at the written length; the rest of the 100 bytes is not part of the
        // encoding.
        for (std::size_t i = 0; i < c.written; ++i)
            if (written[i] == '\r') ends.push_back(i);
        EXPECT_EQ(ends, c.lineEnds) << c.bytes;
    }

    // The first text has a character after padding. Four characters decode to three bytes, which
    // two cannot hold. Three bytes encode to four characters and a line end, six in total, which
    // is more than the five available.
    expectExceptions({
        {"bad text", "b64decode", {bytes(ascii("TW=u")), 4, bytes(Bytes(3)), 0}, "IOException"},
        {"count beyond the text", "b64decode", {bytes(ascii("TWFu")), 5, bytes(Bytes(3)), 0}, "IllegalArgumentException"},
        {"output too short", "b64decode", {bytes(ascii("TWFu")), 4, bytes(Bytes(2)), 0}, "OutOfMemoryError"},
        {"range outside the data", "b64encode", {bytes(Bytes(3)), 1, 3, bytes(Bytes(10)), 0, 0}, "IllegalArgumentException"},
        {"encoding too long", "b64encode", {bytes(Bytes(3)), 0, 3, bytes(Bytes(5)), 1, 1}, "IllegalArgumentException"},
        {"null text", "b64decode", {0, 0, bytes(Bytes(3)), 0}, "NullPointerException"},
    });
}

// --- the byte streams ---------------------------------------------------------------------------

TEST_F(CryptoNatives, WriterGrowsByWholePiecesAndFinishCuts) {
    const ObjectRef a = array(jtype::kByte, 0);
    {
        ArrayByteWriter w(thread, a, 0, false);
        ASSERT_TRUE(w.putOne(7));
        // One byte into an empty array already makes it 256 long, so the length says nothing about
        // the data until finish has run.
        EXPECT_EQ(vmArrayLength(thread, a), 256u);
        ASSERT_TRUE(w.putMany(Bytes(300, 9).data(), 300));
        EXPECT_EQ(w.count(), 301u);
        // Finish cuts the spare room off: 1 + 300 bytes leave a length of 301.
        EXPECT_EQ(w.finish(), status::kOk);
    }
    EXPECT_EQ(vmArrayLength(thread, a), 301u);
    EXPECT_EQ(contents(a)[0], 7);
    EXPECT_EQ(contents(a)[300], 9);
}

TEST_F(CryptoNatives, AppenderGrowth) {
    struct Case {
        std::size_t length;  // of the array, the appender's first capacity
        std::int32_t used, n;
        std::uint32_t capacity;
    } cases[] = {{0, 0, 10, 1024}, {1000, 1000, 100, 2112}};
    // The array's length is looked at without shrinking, so it shows the capacity chosen. In the
    // second case the first 1000 bytes fill the array, and the next 100 force it to grow well
    // beyond the 1100 needed.
    for (const Case& c : cases) {
        const ObjectRef a = array(jtype::kByte, c.length);
        ArrayAppender ap(thread, a);
        const Bytes first(static_cast<std::size_t>(c.used), 1), second(static_cast<std::size_t>(c.n), 2);
        if (c.used) {
            ASSERT_TRUE(ap.append(first.data(), c.used));
        }
        ASSERT_TRUE(ap.append(second.data(), c.n));
        EXPECT_EQ(vmArrayLength(thread, a), c.capacity) << c.used;
        // A null source with a count of 1 is refused, and the appender remembers the failure for a
        // later failed() call.
        EXPECT_FALSE(ap.append(nullptr, 1));
        EXPECT_TRUE(ap.failed());
    }
}

// The appender keeps the region it wrote pinned between appends and the
// range reader the address of the region it read: block-sized steps across
// every layout, with the pointer edition advanced between steps, give the
// bytes back, and the appender lets go of its pin when it ends (a writer
// can pin the array's first piece again).
TEST_F(CryptoNatives, AppenderAndRangeReaderStepAcrossRegions) {
    const Bytes data = randomBytes(700, 5);
    for (const Layout& l : kLayouts)
        for (const std::int32_t step : {1, 8, 16, 100}) {
            const ObjectRef out = array(jtype::kByte, 0, l.pieceBytes);
            {
                ArrayAppender appender(thread, out);
                for (std::size_t at = 0, i = 0; at < data.size(); at += std::size_t(step), ++i) {
                    // The last step may be shorter: with steps of 16, 43 of them cover 688 bytes
                    // and 12 remain.
                    const auto n = static_cast<std::int32_t>(std::min(std::size_t(step), data.size() - at));
                    ASSERT_TRUE(appender.append(data.data() + at, n)) << l.name << " " << step;
                    if (i % 3 == 0) vmAdvancePointerEdition(p.vm);
                }
                // Growth leaves spare room at the end, so without shrinking the contents would be
                // longer than the data compared below.
                ASSERT_TRUE(appender.shrink());
            }
            EXPECT_EQ(contents(out), data) << l.name << " " << step;
            {
                // The byte written equals the one already there, so the reader below still finds
                // the data. Finish is not called, as it would cut the array to the one byte
                // written.
                ArrayByteWriter writer(thread, out, 0, false);
                EXPECT_TRUE(writer.putOne(data[0])) << l.name << " " << step;
            }
            // Starting at 3 shifts the reader's steps against those of the appender.
            ArrayRangeReader reader(thread, out, 3, static_cast<std::uint32_t>(data.size() - 3));
            Bytes back;
            for (int i = 0; reader.left() > 0; ++i) {
                Bytes buffer(static_cast<std::size_t>(step));
                // On the way in n is the number of bytes wanted, and on return the number
                // delivered, so the last read may fill just part of the buffer.
                std::int32_t n = step;
                ASSERT_TRUE(reader.read(buffer.data(), &n)) << l.name << " " << step;
                back.insert(back.end(), buffer.begin(), buffer.begin() + n);
                if (i % 5 == 0) vmAdvancePointerEdition(p.vm);
            }
            EXPECT_EQ(back, Bytes(data.begin() + 3, data.end())) << l.name << " " << step;
        }
}

// In an array of 10, offset 12 is reported itself, and a count of 8 from offset 4 is reported as
// 8. A count of 6 ends exactly at the end and passes. A count of -1 means up to the end, which is
// an empty range at offset 10; -5 has no such meaning and is an error.
TEST_F(CryptoNatives, RangeErrorsRaiseTheArrayIndexException) {
    struct Case {
        std::uint32_t offset;
        std::int32_t count;
        std::int32_t raised;  // -100: nothing
    } cases[] = {{12, 1, 12}, {4, 8, 8}, {4, 6, -100}, {10, -1, -100}, {0, -5, -5}};
    for (const Case& c : cases) {
        // An exception left from the case before would otherwise be taken for this one's.
        vmThreadSetPendingException(thread, 0);
        ArrayRange r(thread, bytes(Bytes(10)), c.offset, c.count, false);
        EXPECT_EQ(r.error(), c.raised == -100 ? 0 : status::kArrayIndex) << c.offset << " " << c.count;
        const ObjectRef e = vmThreadPendingException(thread);
        if (c.raised == -100) {
            EXPECT_EQ(e, 0u);
        } else {
            ASSERT_NE(e, 0u);
            // The index is read directly from the exception object, 8 bytes from its start.
            EXPECT_EQ(static_cast<std::int32_t>(rdU32(vmRefToAddress(p.vm, e) + 8)), c.raised);
        }
    }
    vmThreadSetPendingException(thread, 0);
    // The range covers the three bytes 7 to 9. Writing five would end at index 7 + 5 - 1 = 11, and
    // this last index is the one raised, not the offset or the count.
    ArrayRange r(thread, bytes(Bytes(10)), 7, -1, false);
    EXPECT_EQ(r.write(Bytes(5).data(), 5), status::kArrayIndex);
    EXPECT_EQ(static_cast<std::int32_t>(rdU32(vmRefToAddress(p.vm, vmThreadPendingException(thread)) + 8)), 11);

    const ObjectRef c = chars(u"xyz");
    // With the last argument true the range writes bytes into chars, so two bytes replace x and y
    // and leave z.
    ArrayRange w(thread, c, 0, -1, true);
    EXPECT_EQ(w.write(ascii("AB").data(), 2), status::kOk);
    EXPECT_EQ(charContents(c), u"ABz");
}

TEST_F(CryptoNatives, ReaderFetchesItsRegionAgainAfterAnEditionChange) {
    for (const Layout& l : kLayouts) {
        const Bytes data = randomBytes(600, 5);
        const ObjectRef a = bytes(data, l.pieceBytes);
        // The reader covers bytes 10 to 509. The first 20 bring it to 30 and let it take hold of a
        // region before the array is changed.
        ArrayByteReader r(thread, a, 10, 500);
        Bytes got(20);
        ASSERT_EQ(r.readMany(got.data(), 20), 20);
        EXPECT_EQ(got, Bytes(data.begin() + 10, data.begin() + 30));
        // The storage moves: the array is copied elsewhere and the edition changes.
        ASSERT_EQ(vmArrayResize(thread, a, 700), status::kOk);
        *vmArrayWritableElement(p.vm, a, 30) = static_cast<std::uint8_t>(data[30] ^ 0xFF);
        // The changed counter tells the reader that an address it kept may be out of date. Byte 30
        // was inverted in the current storage, so a read through the old address would give the
        // old value.
        p.vm->changeCounter += 1;
        EXPECT_EQ(r.readOne(), data[30] ^ 0xFF) << l.name;
        Bytes rest(1000);
        // 21 of the 500 bytes are used, so 479 come back although 1000 are asked for and the array
        // itself is longer.
        EXPECT_EQ(r.readMany(rest.data(), 1000), 479) << l.name;
        EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 479), Bytes(data.begin() + 31, data.begin() + 510)) << l.name;
        EXPECT_EQ(r.readOne(), -1);
    }
    // At the end of its range readMany gives -1, not 0, and for an empty range that is already the
    // first call.
    ArrayByteReader empty(thread, bytes({}), 0, 0);
    Bytes b(4);
    EXPECT_EQ(empty.readMany(b.data(), 4), -1);
}

} // namespace
} // namespace tarnel::jvm
