// The block streams over plain buffers: the padding rules, bad ciphertext,
// reads of any size, and agreement with the openssl command's CBC encryption.
#include "jvm/crypto/BlockStream.h"
#include "jvm/crypto/BlockStreamSteps.h"
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/test/CipherTestBytes.h"
#include "jvm/crypto/test/ProcessorForms.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel::jvm {
namespace {

using testing::Bytes;
using testing::fromHex;
using testing::toHex;

// Serves as context for both the output and the finish callback. `blocks` counts calls and not
// bytes, which lets a test compare it with the number of yields.
struct Sink {
    Bytes bytes;
    int finishes = 0;
    int blocks = 0;
};

bool collect(void* context, const std::uint8_t* bytes, int count) {
    auto* sink = static_cast<Sink*>(context);
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + count);
    ++sink->blocks;
    return true;
}

bool finishSink(void* context) {
    ++static_cast<Sink*>(context)->finishes;
    return true;
}

struct Source {
    const Bytes* bytes;
    std::size_t at = 0;
    int fetches = 0;
};

// *count carries the wanted size in and the delivered size out. The end of the data is a count of
// 0 with the answer true; false would mean a refusal. The copy is skipped for 0 bytes because an
// empty vector may have a null data pointer.
bool fetch(void* context, std::uint8_t* buffer, int* count) {
    auto* source = static_cast<Source*>(context);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*count), source->bytes->size() - source->at);
    if (n > 0) std::memcpy(buffer, source->bytes->data() + source->at, n);
    source->at += n;
    *count = static_cast<int>(n);
    ++source->fetches;
    return true;
}

// The ciphertext of `data` written in pieces of `piece` bytes, or nothing
// when the flush fails.
std::optional<Bytes> encrypt(int cipher, const Bytes& key, int padding, const Bytes& data, std::size_t piece = 5) {
    Sink sink;
    ZPEncryptor e;
    // The same sink is passed twice, once as context of the output and once of the finish. The
    // reset fills the uninitialised encryptor, so nothing may use it earlier.
    EXPECT_TRUE(Ce_Lib_ZPEncryptor_reset(cipher, key.data(), int(key.size()), padding, collect, &sink, finishSink,
                                         &sink, &e, nullptr, nullptr));
    // The default of 5 divides neither block size, so blocks are put together from several writes:
    // with AES the fourth piece runs from byte 15 to 20 and crosses a boundary.
    for (std::size_t at = 0; at < data.size(); at += piece)
        EXPECT_TRUE(Ce_Lib_ZPEncryptor_write(&e, data.data() + at, int(std::min(piece, data.size() - at))));
    // The one failure reported as an empty optional: without padding, a message that ends inside a
    // block cannot be closed. Refused writes are recorded as test failures instead.
    if (!Ce_Lib_ZPEncryptor_flush(&e)) return std::nullopt;
    EXPECT_EQ(sink.finishes, 1);
    // Reached after a successful flush, which must have called the finish callback exactly once.
    return sink.bytes;
}

// The plaintext read in reads of `piece` bytes, or nothing for bad data.
std::optional<Bytes> decrypt(int cipher, const Bytes& key, int padding, const Bytes& ciphertext, int piece = 7) {
    // `piece` must be at least 1: with 0 each read would deliver 0, which is not less than the
    // piece, and the loop would not end.
    Source source{&ciphertext};
    ZPDecryptor d;
    EXPECT_TRUE(Ce_Lib_ZPDecryptor_reset(cipher, key.data(), int(key.size()), padding, fetch, &source, &d, nullptr,
                                         nullptr));
    Bytes out;
    Bytes buffer(static_cast<std::size_t>(piece) + 1);
    for (;;) {
        int count = piece;
        EXPECT_TRUE(Ce_Lib_ZPDecryptor_read(&d, buffer.data(), &count));
        // Bad data is not a failed call: the read answers true and sets the count to -1. A false
        // answer is kept for refused callbacks and arguments.
        if (count < 0) return std::nullopt;
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        // A short read marks the end. When the message is a multiple of the piece, one more read
        // is needed: 16 bytes in reads of 16 arrive as 16 and then 0.
        if (count < piece) return out;
    }
}

const Bytes kAesKey = fromHex("009e604a6e419cd6a010ed980eea3d8a");
const Bytes kDesKey = fromHex("133457799bbcdff1");
// Used with the same cipher number as the 8-byte key; the key's length is what selects triple DES.
const Bytes kTripleDesKey = fromHex("0123456789abcdef1122334455667788");

// Counts up from 1 and wraps after 255. Short patterns thus hold no zero byte, so removing zero
// padding gives them back whole.
Bytes pattern(std::size_t n, std::uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

TEST(BlockStream, PaddingCases) {
    // Padding 1 adds nothing, 2 adds zeros and 3 adds n bytes of value n. Both 2 and 3 add a whole
    // block to data that already fills its blocks, so 8 bytes under DES become 16. Zeros lose
    // information: 1 2 3 0 0 comes back as 1 2 3.
    struct Case {
        const char* what;
        int cipher;
        const Bytes& key;
        int padding;
        Bytes data;
        int cipherBytes;  // -1: the flush fails
        Bytes decrypted;
    } cases[] = {
        {"AES, n bytes of n, 16 bytes", kBlockStreamAes, kAesKey, 3, pattern(16), 32, pattern(16)},
        {"AES, n bytes of n, 20 bytes", kBlockStreamAes, kAesKey, 3, pattern(20), 32, pattern(20)},
        {"AES, n bytes of n, empty", kBlockStreamAes, kAesKey, 3, {}, 16, {}},
        {"DES, zeros, 8 bytes", kBlockStreamDes, kDesKey, 2, pattern(8), 16, pattern(8)},
        {"DES, zeros, data ending in zeros", kBlockStreamDes, kDesKey, 2, {1, 2, 3, 0, 0}, 8, {1, 2, 3}},
        {"DES, zeros, 9 bytes", kBlockStreamDes, kDesKey, 2, pattern(9), 16, pattern(9)},
        {"DES, none, 10 bytes", kBlockStreamDes, kDesKey, 1, pattern(10), -1, {}},
        {"DES, none, 16 bytes", kBlockStreamDes, kDesKey, 1, pattern(16), 16, pattern(16)},
        {"AES, none, empty", kBlockStreamAes, kAesKey, 1, {}, 0, {}},
        {"triple DES, n bytes of n, 8 bytes", kBlockStreamDes, kTripleDesKey, 3, pattern(8), 16, pattern(8)},
    };
    for (const Case& c : cases) {
        const std::optional<Bytes> ciphertext = encrypt(c.cipher, c.key, c.padding, c.data);
        // A negative size stands for a flush that must fail, so there is no ciphertext left to
        // decrypt.
        if (c.cipherBytes < 0) {
            EXPECT_FALSE(ciphertext) << c.what;
            continue;
        }
        ASSERT_TRUE(ciphertext) << c.what;
        EXPECT_EQ(int(ciphertext->size()), c.cipherBytes) << c.what;
        // Reads smaller than a block, as large as one and larger, so that plaintext left over from
        // a block has to be carried into the next read.
        for (int piece : {1, 7, 16, 64})
            EXPECT_EQ(decrypt(c.cipher, c.key, c.padding, *ciphertext, piece), c.decrypted) << c.what << " " << piece;
    }
}

// The last block of 16 bytes of data under n-bytes-of-n is sixteen bytes of
// 16; with 20 bytes, twelve of 12. Decrypting it alone (the chain is the
// block before it) shows the padding.
TEST(BlockStream, PaddingBlockContent) {
    for (auto [length, value] : {std::pair{16, 16}, std::pair{20, 12}}) {
        // Both lengths give 32 bytes of ciphertext, so the padded block starts at offset 16 in
        // either case.
        const Bytes c = *encrypt(kBlockStreamAes, kAesKey, 3, pattern(std::size_t(length)));
        RijndaelState dec;
        ASSERT_TRUE(rijndaelSetKey(kAesKey.data(), 16, 16, false, &dec));
        Bytes last(16);
        ASSERT_TRUE(rijndaelCrypt(&dec, c.data() + 16, last.data()));
        // Undoes the chaining: the decrypted block was XORed with the ciphertext block before it,
        // here the first 16 bytes.
        for (int i = 0; i < 16; ++i) last[std::size_t(i)] ^= c[std::size_t(i)];
        EXPECT_EQ(Bytes(last.end() - value, last.end()), Bytes(std::size_t(value), std::uint8_t(value))) << length;
    }
}

TEST(BlockStream, FirstBlockIsThePlainBlockCipher) {
    const Bytes data = pattern(40);
    const Bytes c = *encrypt(kBlockStreamAes, kAesKey, 3, data);
    RijndaelState enc;
    ASSERT_TRUE(rijndaelSetKey(kAesKey.data(), 16, 16, true, &enc));
    Bytes first(16);
    ASSERT_TRUE(rijndaelCrypt(&enc, data.data(), first.data()));
    // The stream starts with an all-zero chain, and XOR with zeros changes nothing, so the first
    // block equals the bare cipher's output. A different starting chain would show here.
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 16), first);
}

TEST(BlockStream, BadCiphertext) {
    // 30 bytes take two bytes of padding with the value 2, giving two blocks. Changing a byte of
    // the second one garbles that whole block when it is decrypted, its count included.
    const Bytes good = *encrypt(kBlockStreamAes, kAesKey, 3, pattern(30));
    Bytes badTail = good;
    badTail.back() ^= 0x5A;  // the last plaintext byte is no longer a count
    // 24 bytes are one and a half AES blocks. Empty ciphertext is bad under paddings 2 and 3
    // because these write at least one block; under padding 1 it is a valid empty message, tested
    // among the padding cases.
    struct Case {
        const char* what;
        int padding;
        Bytes ciphertext;
    } cases[] = {
        {"24 bytes under AES", 3, Bytes(24, 1)},
        {"24 bytes under AES without padding", 1, Bytes(24, 1)},
        {"a short first block", 1, Bytes(5, 1)},
        {"empty with zeros", 2, {}},
        {"empty with n bytes of n", 3, {}},
        {"a broken padding tail", 3, badTail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decrypt(kBlockStreamAes, kAesKey, c.padding, c.ciphertext), std::nullopt) << c.what;
}

TEST(BlockStream, BadDataStaysReported) {
    const Bytes ciphertext(24, 1);
    Source source{&ciphertext};
    ZPDecryptor d;
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_reset(kBlockStreamAes, kAesKey.data(), 16, 3, fetch, &source, &d, nullptr, nullptr));
    std::uint8_t buffer[64];
    // The first read already finds the half block. Later reads must repeat -1 and not turn into an
    // ordinary end with a count of 0.
    for (int read = 0; read < 3; ++read) {
        int count = 64;
        ASSERT_TRUE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
        EXPECT_EQ(count, -1) << read;
    }
}

TEST(BlockStream, ReadingNothingTakesOnlyTheFirstBlock) {
    const Bytes c = *encrypt(kBlockStreamAes, kAesKey, 3, pattern(50));
    Source source{&c};
    ZPDecryptor d;
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_reset(kBlockStreamAes, kAesKey.data(), 16, 3, fetch, &source, &d, nullptr, nullptr));
    std::uint8_t buffer[64];
    int count = 0;
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
    EXPECT_EQ(count, 0);
    // The first read fetches one block even when asked for nothing. Nothing more may be taken,
    // since a block is decrypted once a later fetch shows whether it is the last.
    EXPECT_EQ(source.at, 16u);
    count = 64;
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
    // The early empty read lost nothing: the 64 bytes of ciphertext give all 50 bytes of the
    // message in one read, and the next read reports the end with 0.
    EXPECT_EQ(Bytes(buffer, buffer + count), pattern(50));
    count = 64;
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
    EXPECT_EQ(count, 0);
}

TEST(BlockStream, RefusedArgumentsAndCallbacks) {
    ZPEncryptor e;
    ZPDecryptor d;
    Sink sink;
    const Bytes empty;
    Source source{&empty};
    // The calls run while the table is being filled, in list order, and share one encryptor and
    // one decryptor. Each row spoils one argument of an otherwise valid call.
    struct Case {
        const char* what;
        bool result;
    } cases[] = {
        {"unknown cipher", Ce_Lib_ZPEncryptor_reset(3, kAesKey.data(), 16, 3, collect, &sink, nullptr, nullptr, &e,
                                                    nullptr, nullptr)},
        {"padding 0", Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 0, collect, &sink, nullptr, nullptr, &e, nullptr,
                                               nullptr)},
        {"padding 4", Ce_Lib_ZPDecryptor_reset(2, kAesKey.data(), 16, 4, fetch, &source, &d, nullptr, nullptr)},
        {"null output", Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 3, nullptr, &sink, nullptr, nullptr, &e,
                                                 nullptr, nullptr)},
        {"null input", Ce_Lib_ZPDecryptor_reset(2, kAesKey.data(), 16, 3, nullptr, &source, &d, nullptr, nullptr)},
        {"null key", Ce_Lib_ZPDecryptor_reset(2, nullptr, 16, 3, fetch, &source, &d, nullptr, nullptr)},
        {"AES key of 8", Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 8, 3, collect, &sink, nullptr, nullptr, &e,
                                                  nullptr, nullptr)},
        {"DES key of 16 bytes given 12", Ce_Lib_ZPDecryptor_reset(1, kAesKey.data(), 12, 3, fetch, &source, &d,
                                                                  nullptr, nullptr)},
        {"null encryptor", Ce_Lib_ZPEncryptor_write(nullptr, kAesKey.data(), 1)},
        {"null flush", Ce_Lib_ZPEncryptor_flush(nullptr)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;

    // A valid reset first, so the two refusals that follow come from the write's own arguments and
    // not from an unusable state.
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 3, collect, &sink, nullptr, nullptr, &e, nullptr,
                                         nullptr));
    EXPECT_FALSE(Ce_Lib_ZPEncryptor_write(&e, kAesKey.data(), -1));
    EXPECT_FALSE(Ce_Lib_ZPEncryptor_write(&e, nullptr, 1));

    auto refuse = [](void*, const std::uint8_t*, int) { return false; };
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 3, refuse, nullptr, nullptr, nullptr, &e, nullptr,
                                         nullptr));
    // 15 bytes only fill the buffer and send nothing, so the refusing output is not noticed yet.
    // The sixteenth byte completes the block, and its write fails.
    EXPECT_TRUE(Ce_Lib_ZPEncryptor_write(&e, kAesKey.data(), 15));
    EXPECT_FALSE(Ce_Lib_ZPEncryptor_write(&e, kAesKey.data(), 1));

    auto refuseInput = [](void*, std::uint8_t*, int*) { return false; };
    ASSERT_TRUE(Ce_Lib_ZPDecryptor_reset(2, kAesKey.data(), 16, 3, refuseInput, nullptr, &d, nullptr, nullptr));
    std::uint8_t buffer[16];
    int count = 16;
    // A refused fetch makes the call itself answer false, unlike bad ciphertext, where the call
    // succeeds with a count of -1.
    EXPECT_FALSE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
    count = -1;
    EXPECT_FALSE(Ce_Lib_ZPDecryptor_read(&d, buffer, &count));
}

TEST(BlockStream, YieldsAfterEveryBlock) {
    int yields = 0;
    auto countYield = [](void* context) { ++*static_cast<int*>(context); };
    Sink sink;
    ZPEncryptor e;
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_reset(1, kDesKey.data(), 8, 3, collect, &sink, nullptr, nullptr, &e, countYield,
                                         &yields));
    // 20 bytes are padded to 24, which is three DES blocks: two leave during the write, the third
    // in the flush. The padding block must yield like the others.
    const Bytes data = pattern(20);
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_write(&e, data.data(), 20));
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_flush(&e));
    EXPECT_EQ(sink.blocks, 3);
    EXPECT_EQ(yields, 3);
}

// A long write sends and yields block by block, in that order, though the
// blocks are encrypted a run at a time.
TEST(BlockStream, LongWriteSendsThenYieldsEachBlockInTurn) {
    struct Events {
        std::string order;
    } events;
    // Writes 'o' for a full block and '?' for any other size, so one comparison of strings checks
    // sizes and order together.
    auto send = [](void* context, const std::uint8_t*, int count) {
        static_cast<Events*>(context)->order += count == 16 ? 'o' : '?';
        return true;
    };
    auto yield = [](void* context) { static_cast<Events*>(context)->order += 'y'; };
    ZPEncryptor e;
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 3, send, &events, nullptr, nullptr, &e, yield,
                                         &events));
    const Bytes data = pattern(16 * 100);
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_write(&e, data.data(), int(data.size())));
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_flush(&e));
    std::string expected;
    // 100 blocks of data and one block of padding. Sending a whole run first and yielding
    // afterwards would give "ooo...yyy..." and fail.
    for (int i = 0; i < 101; ++i) expected += "oy";
    EXPECT_EQ(events.order, expected);
}

// An output that refuses a block in the middle of a run leaves the chain at
// that block's ciphertext, as block-by-block encryption would.
TEST(BlockStream, OutputRefusedInsideARunLeavesTheChainAtThatBlock) {
    struct Limited {
        int left;
    } limited{5};
    // Accepts five blocks and refuses the sixth, because the counter is tested before it is
    // lowered.
    auto send = [](void* context, const std::uint8_t*, int) { return static_cast<Limited*>(context)->left-- > 0; };
    ZPEncryptor e;
    ASSERT_TRUE(Ce_Lib_ZPEncryptor_reset(2, kAesKey.data(), 16, 1, send, &limited, nullptr, nullptr, &e, nullptr,
                                         nullptr));
    const Bytes data = pattern(16 * 20);
    EXPECT_FALSE(Ce_Lib_ZPEncryptor_write(&e, data.data(), int(data.size())));
    const std::optional<Bytes> whole = encrypt(kBlockStreamAes, kAesKey, 1, data);
    ASSERT_TRUE(whole);
    // The refused block is number 5 counted from 0, at offset 80 of the full ciphertext. Although
    // later blocks of the run may already have been encrypted, the chain must not have moved on to
    // them.
    EXPECT_EQ(toHex(e.chain, 16), toHex(whole->data() + 16 * 5, 16));
}

// The openssl command's CBC encryption with a zero initial vector. Single
// DES runs as two-key triple DES with equal halves (the same cipher), since
// openssl leaves single DES to its legacy provider.
class OpensslCbc : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal. Each test gets its own folder, which keeps runs side by side
        // apart.
        char pattern[] = "/tmp/tarnel-blockstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    Bytes openssl(const std::string& cipher, const Bytes& key, const Bytes& data, bool pad) {
        const std::string in = folder_ + "/in", out = folder_ + "/out";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the child process opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // The initial vector is given in hex digits: 32 zeros for the 16-byte AES block, 16 for
        // the 8-byte DES block. The arguments go in as a list, so no shell splits or expands them.
        std::vector<std::string> argv = {"openssl", "enc", "-e", "-" + cipher, "-K", toHex(key), "-iv",
                                         std::string(cipher.rfind("aes", 0) == 0 ? 32 : 16, '0'), "-in", in, "-out",
                                         out};
        // The command pads with n bytes of n unless told otherwise. That matches padding 3; for
        // the others the caller passes data that is already whole blocks.
        if (!pad) argv.push_back("-nopad");
        EXPECT_EQ(platform::ChildProcess::start(argv).wait(), 0) << cipher;
        std::ifstream result(out, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(result), {});
    }

    std::string folder_;
};

TEST_F(OpensslCbc, EveryCipherKeySizeAndPaddingAgrees) {
    std::mt19937 random(0x0CBC);
    struct Case {
        int cipher;
        std::size_t keyBytes;
        const char* opensslCipher;
    } cases[] = {
        {kBlockStreamDes, 8, "des-ede-cbc"},   {kBlockStreamDes, 16, "des-ede-cbc"},
        {kBlockStreamDes, 24, "des-ede3-cbc"}, {kBlockStreamAes, 16, "aes-128-cbc"},
        {kBlockStreamAes, 24, "aes-192-cbc"},  {kBlockStreamAes, 32, "aes-256-cbc"},
    };
    for (const Case& c : cases) {
        const Bytes key = testing::randomBytes(random, c.keyBytes);
        Bytes opensslKey = key;
        // Doubling the key makes the command encrypt, decrypt and encrypt with equal halves. The
        // first two steps cancel out, and what remains is single DES.
        if (c.keyBytes == 8) opensslKey.insert(opensslKey.end(), key.begin(), key.end());
        const std::size_t block = c.cipher == kBlockStreamAes ? 16 : 8;
        // Nothing, exactly one block, several whole blocks and an uneven end: for AES these are 0,
        // 16, 48 and 53 bytes.
        for (std::size_t length : {std::size_t(0), block, 3 * block, 3 * block + 5}) {
            const Bytes data = testing::randomBytes(random, length);
            for (int padding : {1, 2, 3}) {
                const std::optional<Bytes> ours = encrypt(c.cipher, key, padding, data, 3);
                // Without padding the uneven length must make the flush fail, and there is nothing
                // to compare with the command.
                if (padding == 1 && length % block != 0) {
                    EXPECT_FALSE(ours);
                    continue;
                }
                ASSERT_TRUE(ours);
                Bytes padded = data;
                // Zeros are added up to the next block even if the data is whole: 8 bytes under
                // DES become 16, and 29 become 32. The command then encrypts this with its own
                // padding off.
                if (padding == 2) padded.resize((length / block + 1) * block, 0);
                EXPECT_EQ(toHex(*ours), toHex(openssl(c.opensslCipher, opensslKey, padded, padding == 3)))
                    << c.opensslCipher << " key " << c.keyBytes << " padding " << padding << " length " << length;
                const std::optional<Bytes> back = decrypt(c.cipher, key, padding, *ours);
                ASSERT_TRUE(back);
                // Random data may itself end in zero bytes, which removing the zero padding takes
                // away as well, so the plaintext is not compared for padding 2.
                if (padding != 2) {
                    EXPECT_EQ(*back, data);
                }
            }
        }
    }
}

// Messages of many runs, written whole or in small pieces and read in
// pieces from one byte to more than the message.
TEST_F(OpensslCbc, LongMessagesAgreeInAnyWriteAndReadSizes) {
    std::mt19937 random(0x10C8);
    struct Case {
        int cipher;
        std::size_t keyBytes;
        const char* opensslCipher;
    } cases[] = {{kBlockStreamAes, 16, "aes-128-cbc"}, {kBlockStreamAes, 32, "aes-256-cbc"},
                 {kBlockStreamDes, 24, "des-ede3-cbc"}};
    for (const Case& c : cases) {
        const Bytes key = testing::randomBytes(random, c.keyBytes);
        const Bytes data = testing::randomBytes(random, 1203);
        const std::string expected = toHex(openssl(c.opensslCipher, key, data, true));
        // Pieces smaller than a block, pieces of many blocks with a rest, and the message at once
        // must all give the same bytes. The 1203 bytes become 1216 under AES and 1208 under triple
        // DES.
        for (const std::size_t piece : {std::size_t(5), std::size_t(700), data.size()}) {
            const std::optional<Bytes> ours = encrypt(c.cipher, key, 3, data, piece);
            ASSERT_TRUE(ours);
            EXPECT_EQ(toHex(*ours), expected) << c.opensslCipher << " written in pieces of " << piece;
        }
        // Decrypts the command's own output, so the reading side is checked independently of the
        // encryptor. The largest read exceeds the message and gets it all in one call.
        const Bytes ciphertext = fromHex(expected);
        for (const int piece : {1, 7, 33, 512, 1000, 5000})
            EXPECT_EQ(decrypt(c.cipher, key, 3, ciphertext, piece), data) << c.opensslCipher << " read in " << piece;
    }
}

// The decryptor fetches its ciphertext blocks in batches and decrypts them
// together; what its callbacks see stays that of the block-at-a-time
// reading: the same input calls, asking the same counts, in the same order,
// no block fetched that the block-at-a-time reading would not fetch, and
// as many yields in each read (the yields of a batch follow its fetches).
// The reference below is that reading, step by step.
struct Traced {
    const Bytes* bytes;
    // Counting starts at 0, and a value that no count reaches means that no fetch comes short.
    std::size_t shortAt;  // the fetch (counted from 0) that delivers 5 bytes, or none
    std::size_t at = 0;
    std::size_t fetches = 0;
    int yields = 0;
    std::string log;
};

bool tracedFetch(void* context, std::uint8_t* buffer, int* count) {
    auto& t = *static_cast<Traced*>(context);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*count), t.bytes->size() - t.at);
    // The counter advances on each fetch, short or not. The minimum keeps a short fetch near the
    // end from delivering more than is left.
    if (t.fetches++ == t.shortAt) n = std::min<std::size_t>(n, 5);
    if (n > 0) std::memcpy(buffer, t.bytes->data() + t.at, n);
    t.at += n;
    // The entry holds the asked and the delivered size, for example "f16:5 ". It must be made
    // before *count is overwritten below, or the asked size would be lost.
    t.log += "f" + std::to_string(*count) + ":" + std::to_string(n) + " ";
    *count = static_cast<int>(n);
    return true;
}

void tracedYield(void* context) { ++static_cast<Traced*>(context)->yields; }

// Logs a read's result and the yields it made.
void logRead(Traced& t, int count) {
    // Yields are logged as a sum for each read, since a batch makes them after its fetches and
    // their exact place may differ. Resetting the counter starts the next read at zero.
    t.log += "r" + std::to_string(count) + "/y" + std::to_string(t.yields) + " ";
    t.yields = 0;
}

// Block-at-a-time decryption as the stream's contract states it.
struct SequentialDecryptor {
    int cipher, padding, n;
    BlockStreamSchedule schedule;
    Traced* source;
    // `held` is the last block fetched but not yet decrypted, because only the next fetch tells
    // whether it is the final one and carries padding. `chain` is the ciphertext block before it,
    // zeros at the start. `leftover` is plaintext that did not fit the last read.
    Bytes chain, held, leftover;
    bool first = false, finalDone = false, bad = false;

    SequentialDecryptor(int c, const Bytes& key, int p, Traced* t)
        : cipher(c), padding(p), n(c == kBlockStreamDes ? 8 : 16), schedule{}, source(t), chain(16, 0), held(16) {
        if (cipher == kBlockStreamDes)
            EXPECT_TRUE(desSetKey(key.data(), int(key.size()), false, false, &schedule.des));
        else
            EXPECT_TRUE(rijndaelSetKey(key.data(), int(key.size()), 16, false, &schedule.aes));
    }

    // Decrypts without moving the chain on; the caller does that, and after the final block it is
    // no longer needed.
    Bytes plainOfHeld() {
        Bytes plain(static_cast<std::size_t>(n));
        if (cipher == kBlockStreamDes)
            desCrypt(&schedule.des, held.data(), plain.data());
        else
            rijndaelCrypt(&schedule.aes, held.data(), plain.data());
        for (int i = 0; i < n; ++i) plain[std::size_t(i)] ^= chain[std::size_t(i)];
        return plain;
    }

    int fetch(std::uint8_t* into) {
        int got = n;
        EXPECT_TRUE(tracedFetch(source, into, &got));
        return got;
    }

    // The count delivered, -1 for bad data.
    int read(std::uint8_t* out, int wanted) {
        // Once bad data has been found it is reported by each later read, without another fetch.
        if (bad) return -1;
        // Comes before the wanted size is looked at, so a read of 0 bytes fetches the first block
        // too.
        if (!first) {
            const int got = fetch(held.data());
            if (got == 0 && padding == kBlockStreamPaddingNone) {
                first = finalDone = true;
                return 0;
            }
            // An incomplete first block is bad, and so is an empty stream when padding was
            // promised. The comma expression records the fault and returns -1 in one step.
            if (got != n) return bad = true, -1;
            first = true;
        }
        int delivered = 0;
        // Copies as much as still fits the read and keeps the rest. With 10 bytes of room, a block
        // of 16 delivers 10 and leaves 6 for the next read.
        const auto give = [&](const Bytes& bytes) {
            const std::size_t k = std::min(bytes.size(), static_cast<std::size_t>(wanted - delivered));
            std::copy_n(bytes.begin(), k, out + delivered);
            delivered += int(k);
            leftover.insert(leftover.end(), bytes.begin() + std::ptrdiff_t(k), bytes.end());
        };
        // The old leftover is moved out first, because `give` appends to that same vector what
        // does not fit again.
        const Bytes pending = std::move(leftover);
        leftover.clear();
        give(pending);
        // Stops as soon as the read is filled, so no block is fetched before its plaintext is
        // asked for. The tested decryptor must not fetch more either, although it works in
        // batches.
        while (delivered < wanted && !finalDone) {
            Bytes next(16);
            const int got = fetch(next.data());
            // Another full block has come, so the held one is not the last and its plaintext is
            // passed on whole. It must be decrypted before `chain` and `held` move on, since it
            // needs both old values.
            if (got == n) {
                const Bytes plain = plainOfHeld();
                chain = held;
                held = next;
                give(plain);
                tracedYield(source);
                continue;
            }
            // A few bytes in place of a block are bad data, and the read answers -1 even if it has
            // already copied some plaintext out.
            if (got != 0) return bad = true, -1;
            finalDone = true;
            Bytes plain = plainOfHeld();
            int e = n;
            // Removes zeros from the last block only, the data's own included, and can leave
            // nothing of it.
            if (padding == kBlockStreamPaddingZeros) {
                while (e > 0 && plain[std::size_t(e - 1)] == 0) --e;
            } else if (padding == kBlockStreamPaddingCount) {
                // The last byte is the count and must lie between 1 and the block size before it
                // is used as an offset. Then all bytes it covers must match: for a 20-byte message
                // under AES it is 12, and 4 bytes of the block remain. This final block makes no
                // yield.
                const int v = plain[std::size_t(n - 1)];
                if (v < 1 || v > n) return bad = true, -1;
                for (int i = n - v; i < n; ++i)
                    if (plain[std::size_t(i)] != v) return bad = true, -1;
                e = n - v;
            }
            plain.resize(std::size_t(e));
            give(plain);
        }
        return delivered;
    }
};

TEST(BlockStream, BatchedReadsMakeTheInputCallsOfBlockAtATimeReading) {
    constexpr std::size_t kNone = ~std::size_t{0};
    struct Case {
        const char* what;
        int cipher;
        const Bytes& key;
        int padding;
        // The sizes place the end of the ciphertext within a group of eight blocks: 65 blocks are
        // eight groups and 1, 71 are eight and 7, and 16 * 67 + 9 bytes are padded to 68, eight
        // and 4.
        std::size_t data;     // plaintext bytes encrypted
        std::size_t shortAt;  // the fetch that comes short
    } cases[] = {
        {"AES, n bytes of n, the end inside a batch", kBlockStreamAes, kAesKey, 3, 1203, kNone},
        {"AES, zeros, ending in zero bytes", kBlockStreamAes, kAesKey, 2, 300, kNone},
        {"AES, none, whole blocks", kBlockStreamAes, kAesKey, 1, 16 * 90, kNone},
        {"AES, none, the end one block into a group of eight", kBlockStreamAes, kAesKey, 1, 16 * 65, kNone},
        {"AES, none, the end seven blocks into a group of eight", kBlockStreamAes, kAesKey, 1, 16 * 71, kNone},
        {"AES, n bytes of n, the end four blocks into a group of eight", kBlockStreamAes, kAesKey, 3, 16 * 67 + 9,
         kNone},
        {"AES, a short fetch five blocks into a group of eight", kBlockStreamAes, kAesKey, 3, 2000, 69},
        {"AES, none, no data", kBlockStreamAes, kAesKey, 1, 0, kNone},
        {"AES, a short fetch in the middle of a batch", kBlockStreamAes, kAesKey, 3, 2000, 40},
        {"AES, a short first fetch", kBlockStreamAes, kAesKey, 3, 100, 0},
        {"DES, n bytes of n", kBlockStreamDes, kDesKey, 3, 777, kNone},
        {"DES, zeros, a short fetch", kBlockStreamDes, kDesKey, 2, 900, 70},
        {"triple DES, none", kBlockStreamDes, kTripleDesKey, 1, 8 * 200, kNone},
    };
    for (const Case& c : cases) {
        Bytes data = pattern(c.data);
        // Zero bytes at the end, which the zeros padding cannot tell from its own.
        if (c.padding == kBlockStreamPaddingZeros)
            for (std::size_t i = 0; i < 3 && i < data.size(); ++i) data[data.size() - 1 - i] = 0;
        const std::optional<Bytes> ciphertext = encrypt(c.cipher, c.key, c.padding, data);
        ASSERT_TRUE(ciphertext) << c.what;
        // Reads of several sizes in turn, the odd ones carrying leftover bytes.
        for (const std::vector<int>& reads : std::vector<std::vector<int>>{
                 {1, 7, 16, 33, 100, 1024, 2000, 3}, {0, 5000}, {1024}, {17, 0, 250, 9999}}) {
            // Each side gets its own source over the same ciphertext, with the same short fetch,
            // so that neither can disturb the other's position or log.
            Traced batchedSource{&*ciphertext, c.shortAt, 0, 0, 0, {}};
            Traced sequentialSource{&*ciphertext, c.shortAt, 0, 0, 0, {}};
            ZPDecryptor d;
            ASSERT_TRUE(Ce_Lib_ZPDecryptor_reset(c.cipher, c.key.data(), int(c.key.size()), c.padding, tracedFetch,
                                                 &batchedSource, &d, tracedYield, &batchedSource));
            SequentialDecryptor reference(c.cipher, c.key, c.padding, &sequentialSource);
            // Twelve reads go round the list of sizes and continue after the end or after bad
            // data, so the repeated answers are compared as well.
            for (std::size_t r = 0; r < 12; ++r) {
                const int wanted = reads[r % reads.size()];
                // One byte more than asked, so that a read of 0 still has a real buffer to point
                // at.
                Bytes ours(std::size_t(wanted) + 1), theirs(std::size_t(wanted) + 1);
                int count = wanted;
                ASSERT_TRUE(Ce_Lib_ZPDecryptor_read(&d, ours.data(), &count)) << c.what;
                const int expected = reference.read(theirs.data(), wanted);
                logRead(batchedSource, count);
                logRead(sequentialSource, expected);
                // ASSERT, because after the first difference the two streams stand at different
                // places and each later comparison would fail as well.
                ASSERT_EQ(count, expected) << c.what << ", read " << r;
                // A count of -1 must not reach the conversion below, where it would turn into a
                // huge size.
                if (count > 0) {
                    EXPECT_EQ(toHex(ours.data(), std::size_t(count)), toHex(theirs.data(), std::size_t(count)))
                        << c.what << ", read " << r;
                }
            }
            // Compares the whole sequence at once: the sizes asked and delivered by each fetch,
            // and the result and number of yields of each read.
            EXPECT_EQ(batchedSource.log, sequentialSource.log) << c.what;
        }
    }
}

// Callbacks that log what they are asked and refuse or come short at a
// chosen call, run inline (as the CryptoBlock natives run theirs) or
// through the reset's function pointers.
struct Scripted {
    const Bytes* source = nullptr;
    std::size_t at = 0;
    int calls = 0;     // output, finish and input calls so far
    int refuseAt = -1;  // the call that refuses
    int shortAt = -1;   // the input call that delivers 3 bytes
    std::string log;
    Bytes sent;

    // Numbers the output, finish and input calls in one sequence; yields are not counted. The
    // letter is logged before the decision, so a refused call leaves its letter without the sizes
    // that follow an accepted one.
    bool refuse(char what) {
        log += what;
        return calls++ == refuseAt;
    }
    bool output(const std::uint8_t* bytes, int count) {
        if (refuse('o')) return false;
        log += std::to_string(count) + " ";
        sent.insert(sent.end(), bytes, bytes + count);
        return true;
    }
    bool finish() { return !refuse('e'); }
    void yield() { log += "y "; }
    bool input(std::uint8_t* buffer, int* count) {
        // Has to be read before `refuse` advances the counter, or the following call would be the
        // one cut short.
        const bool shortened = calls == shortAt;
        if (refuse('f')) return false;
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*count), source->size() - at);
        if (shortened) n = std::min<std::size_t>(n, 3);
        if (n > 0) std::memcpy(buffer, source->data() + at, n);
        at += n;
        log += std::to_string(*count) + ":" + std::to_string(n) + " ";
        *count = static_cast<int>(n);
        return true;
    }

    // Adapters with the signatures the reset expects. They forward to the members that the inline
    // path calls directly, so both paths run the same code and write the same log.
    static bool outputOf(void* c, const std::uint8_t* b, int n) { return static_cast<Scripted*>(c)->output(b, n); }
    static bool finishOf(void* c) { return static_cast<Scripted*>(c)->finish(); }
    static void yieldOf(void* c) { static_cast<Scripted*>(c)->yield(); }
    static bool inputOf(void* c, std::uint8_t* b, int* n) { return static_cast<Scripted*>(c)->input(b, n); }
};

// Everything a run shows: the callbacks' log and bytes, each call's result
// and count, and the chain where the stream stopped.
struct Seen {
    std::string log;
    Bytes bytes;
    std::string chain;
};

Seen encryptWith(bool inlined, int cipher, const Bytes& key, int padding, const Bytes& data, std::size_t piece,
                 int refuseAt) {
    Scripted c;
    c.refuseAt = refuseAt;
    ZPEncryptor e;
    // The pointers are installed for both paths, so the encryptors start alike; the inline path is
    // handed `c` itself with each call.
    EXPECT_TRUE(Ce_Lib_ZPEncryptor_reset(cipher, key.data(), int(key.size()), padding, Scripted::outputOf, &c,
                                         Scripted::finishOf, &c, &e, Scripted::yieldOf, &c));
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const int n = int(std::min(piece, data.size() - at));
        const bool ok = inlined ? blockstream::encryptorWrite(e, data.data() + at, n, c)
                                : Ce_Lib_ZPEncryptor_write(&e, data.data() + at, n);
        c.log += ok ? "W " : "W! ";
        if (!ok) break;
    }
    // Also runs after a refused write, so that the two paths are compared in what a flush does to
    // a stopped stream.
    const bool flushed = inlined ? blockstream::encryptorFlush(e, c) : Ce_Lib_ZPEncryptor_flush(&e);
    c.log += flushed ? "F" : "F!";
    return {c.log, c.sent, toHex(e.chain, std::size_t(e.blockSize))};
}

Seen decryptWith(bool inlined, int cipher, const Bytes& key, int padding, const Bytes& ciphertext, int piece,
                 int refuseAt, int shortAt) {
    Scripted c;
    c.source = &ciphertext;
    c.refuseAt = refuseAt;
    c.shortAt = shortAt;
    ZPDecryptor d;
    EXPECT_TRUE(Ce_Lib_ZPDecryptor_reset(cipher, key.data(), int(key.size()), padding, Scripted::inputOf, &c, &d,
                                         Scripted::yieldOf, &c));
    Bytes plain;
    // The limit keeps a faulty stream from looping for ever. The longest run of the table, 1001
    // bytes in reads of 37, needs 28 reads. Plaintext is kept from full reads; a refused, bad or
    // short one ends the loop after its count is logged.
    for (int r = 0; r < 40; ++r) {
        Bytes buffer(std::size_t(piece) + 1);
        int count = piece;
        const bool ok = inlined ? blockstream::decryptorRead(d, buffer.data(), &count, c)
                                : Ce_Lib_ZPDecryptor_read(&d, buffer.data(), &count);
        c.log += (ok ? "R" : "R!") + std::to_string(count) + " ";
        if (!ok || count < piece) break;
        plain.insert(plain.end(), buffer.begin(), buffer.begin() + count);
    }
    return {c.log, plain, toHex(d.chain, std::size_t(d.blockSize))};
}

// The natives run the streams with inline callbacks, the entry points with
// the state's function pointers: over a table of ciphers, paddings, sizes,
// refusals and short fetches, in every form of the processor, both show the
// same calls, bytes, results and chain, and every form shows those of the
// plain form.
TEST(BlockStream, InlineCallbacksActAsTheFunctionPointers) {
    std::mt19937 random(0x1D1E);
    const Bytes data = testing::randomBytes(random, 3000);
    struct Case {
        const char* what;
        int cipher;
        // Some rows build their key in place. Braced initialisation of an aggregate extends the
        // life of such a temporary to that of the table; giving this struct a constructor would
        // leave the reference dangling.
        const Bytes& key;
        int padding;
        std::size_t length;  // of the data
        std::size_t piece;   // write and read size
        // One number serves both directions. With 100 bytes of AES data and padding there are
        // seven blocks, outputs 0 to 6, so call 7 is the finish. In decryption the same number
        // counts fetches.
        int refuseAt;        // -1: none
        int shortAt;         // the input call that comes short, -1: none
    } cases[] = {
        {"AES, long writes and reads", kBlockStreamAes, kAesKey, 3, 3000, 1024, -1, -1},
        {"AES, odd pieces", kBlockStreamAes, kAesKey, 2, 1001, 37, -1, -1},
        {"AES, the first output refused", kBlockStreamAes, kAesKey, 3, 600, 512, 0, -1},
        {"AES, an output inside a run refused", kBlockStreamAes, kAesKey, 1, 1600, 512, 45, -1},
        {"AES, the finish refused", kBlockStreamAes, kAesKey, 3, 100, 512, 7, -1},
        {"AES, the first fetch refused", kBlockStreamAes, kAesKey, 3, 600, 1024, 0, -1},
        {"AES, a fetch inside a batch refused", kBlockStreamAes, kAesKey, 3, 2000, 1024, 70, -1},
        {"AES, a fetch three blocks into a group of eight refused", kBlockStreamAes, kAesKey, 1, 2048, 1024, 68, -1},
        {"AES, a fetch inside a batch short", kBlockStreamAes, kAesKey, 3, 2000, 1024, -1, 50},
        {"AES, the last fetch short", kBlockStreamAes, kAesKey, 2, 160, 100, -1, 11},
        {"AES 32-byte key, none", kBlockStreamAes, testing::fromHex(std::string(64, '7')), 1, 2048, 300, -1, -1},
        {"AES 24-byte key, an output inside a run refused", kBlockStreamAes, testing::fromHex(std::string(48, '5')), 3,
         1500, 700, 60, -1},
        {"DES, long writes and reads", kBlockStreamDes, kDesKey, 3, 3000, 1024, -1, -1},
        {"DES, an output inside a run refused", kBlockStreamDes, kDesKey, 2, 900, 512, 80, -1},
        {"DES, a fetch inside a batch refused", kBlockStreamDes, kDesKey, 3, 900, 1024, 40, -1},
        {"triple DES, a short fetch", kBlockStreamDes, kTripleDesKey, 1, 800, 64, -1, 33},
    };
    testing::FormsInTurn forms;
    for (const Case& c : cases) {
        const Bytes plain(data.begin(), data.begin() + std::ptrdiff_t(c.length));
        std::optional<Seen> plainFormSent, plainFormRead;
        // The plain form last, with which every other form's calls, bytes
        // and chain must agree.
        for (auto form = std::rbegin(testing::kProcessorForms); form != std::rend(testing::kProcessorForms); ++form) {
            // Selected before the resets below, so that key schedule and block runs of one pass
            // use the same form.
            testing::useForm(*form);
            const std::string what = std::string(c.what) + ", " + form->name;
            const Seen pointers = encryptWith(false, c.cipher, c.key, c.padding, plain, c.piece, c.refuseAt);
            const Seen inlined = encryptWith(true, c.cipher, c.key, c.padding, plain, c.piece, c.refuseAt);
            EXPECT_EQ(inlined.log, pointers.log) << what;
            EXPECT_EQ(inlined.bytes, pointers.bytes) << what;
            EXPECT_EQ(inlined.chain, pointers.chain) << what;

            // Made without any refusal, so the decryption has the complete message even in rows
            // whose encryption is stopped early.
            const std::optional<Bytes> ciphertext = encrypt(c.cipher, c.key, c.padding, plain);
            const Bytes whole = ciphertext ? *ciphertext : Bytes(plain.begin(), plain.end() - plain.size() % 8);
            const Seen read = decryptWith(false, c.cipher, c.key, c.padding, whole, int(c.piece), c.refuseAt, c.shortAt);
            const Seen readInline =
                decryptWith(true, c.cipher, c.key, c.padding, whole, int(c.piece), c.refuseAt, c.shortAt);
            EXPECT_EQ(readInline.log, read.log) << what;
            EXPECT_EQ(readInline.bytes, read.bytes) << what;
            EXPECT_EQ(readInline.chain, read.chain) << what;

            // The first pass of the reversed loop is the plain form. It is stored as the reference
            // and has nothing to be compared with yet.
            if (!plainFormSent) {
                plainFormSent = pointers;
                plainFormRead = read;
                continue;
            }
            EXPECT_EQ(pointers.log, plainFormSent->log) << what;
            EXPECT_EQ(pointers.bytes, plainFormSent->bytes) << what;
            EXPECT_EQ(pointers.chain, plainFormSent->chain) << what;
            EXPECT_EQ(read.log, plainFormRead->log) << what;
            EXPECT_EQ(read.bytes, plainFormRead->bytes) << what;
            EXPECT_EQ(read.chain, plainFormRead->chain) << what;
        }
    }
}

#if defined(__x86_64__)
// The nibble form's rounds inline, in each encoding the processor can run
// (the streams pick one by the processor, so one machine reaches only one of
// them through a stream): the ciphertext and the chain of the tables' CBC,
// each block handed over as it is made, and a refused block stopping the run
// with the chain at that block.
TEST(BlockStream, NibbleRoundsInlineInEitherEncodingStopAtTheRefusedBlock) {
    testing::FormsInTurn forms;
    testing::useForm(testing::kProcessorForms[0]);
    // Read with the first form in force, as that selection is what the rest of the test returns
    // to.
    const ProcessorFeatures f = processorFeatures();
    if (!f.ssse3) GTEST_SKIP() << "no SSSE3";
    std::mt19937 random(0x71A);
    constexpr std::size_t kBlocks = 7;
    const Bytes plain = testing::randomBytes(random, 16 * kBlocks);
    const Bytes iv = testing::randomBytes(random, 16);
    for (const bool avx2 : {false, true}) {
        // Skips just the encoding this processor lacks; the SSSE3 half still runs.
        if (avx2 && !f.avx2) continue;
        for (const std::size_t keyBytes : {16u, 24u, 32u}) {
            const Bytes key = testing::randomBytes(random, keyBytes);
            RijndaelState aes;
            ASSERT_TRUE(rijndaelSetKey(key.data(), int(keyBytes), 16, true, &aes));
            // The expected ciphertext comes from another form than the one under test, so an error
            // in the nibble rounds cannot appear on both sides. The first form is put back
            // straight afterwards.
            testing::useForm(testing::kProcessorForms[3]);
            Bytes expected(plain.size()), chain = iv;
            ASSERT_TRUE(rijndaelCbcEncrypt(&aes, chain.data(), plain.data(), expected.data(), kBlocks));
            testing::useForm(testing::kProcessorForms[0]);
            struct Case {
                std::size_t blocks;
                int refuseAt;  // -1: none
            } cases[] = {{1, -1}, {1, 0}, {kBlocks, -1}, {kBlocks, 0}, {kBlocks, 1}, {kBlocks, 5}, {kBlocks, 6}};
            for (const Case& c : cases) {
                const std::string what = std::string(avx2 ? "AVX2" : "SSSE3") + ", key " + std::to_string(keyBytes) +
                                         ", " + std::to_string(c.blocks) + " blocks, refused at " +
                                         std::to_string(c.refuseAt);
                Bytes sent;
                // Keeps the block before deciding, so a refused block is among the bytes sent.
                // With refuseAt 1, the second call has 32 bytes, 32 / 16 - 1 is 1, and it answers
                // false.
                const auto each = [&sent, &c](const std::uint8_t* block) {
                    sent.insert(sent.end(), block, block + 16);
                    return int(sent.size() / 16) - 1 != c.refuseAt;
                };
                // The previous runs have moved the chain, so each case starts again from the same
                // initial vector.
                chain = iv;
                // The round count is a template argument and must be known at compile time.
                // Passing it as an integral_constant carries it in the parameter's type, so nr()
                // is a constant inside the lambda.
                const auto run = [&](auto nr) {
                    return avx2 ? nibbles::avx2::cbcEncryptAsMade<false, nr()>(aes, chain.data(), plain.data(),
                                                                                c.blocks, each)
                                : nibbles::ssse3::cbcEncryptAsMade<false, nr()>(aes, chain.data(), plain.data(),
                                                                                 c.blocks, each);
                };
                // Turns the round count found at run time into one of three instantiations: 10, 12
                // and 14 rounds for keys of 16, 24 and 32 bytes.
                const bool done = aes.nr == 10   ? run(std::integral_constant<int, 10>{})
                                  : aes.nr == 12 ? run(std::integral_constant<int, 12>{})
                                                 : run(std::integral_constant<int, 14>{});
                // The refused block has been made as well, hence the added 1: refusing block 5
                // means six blocks sent and a chain equal to the ciphertext at offset 80. Refusing
                // block 6 of 7 must still answer false, though nothing was left to encrypt.
                const std::size_t made = c.refuseAt < 0 ? c.blocks : std::size_t(c.refuseAt) + 1;
                EXPECT_EQ(done, c.refuseAt < 0) << what;
                EXPECT_EQ(toHex(sent), toHex(expected.data(), 16 * made)) << what;
                EXPECT_EQ(toHex(chain), toHex(expected.data() + 16 * (made - 1), 16)) << what;
            }
        }
    }
}
#endif

// AES keys of 20 and 28 bytes have no openssl counterpart: they round-trip.
TEST(BlockStream, WiderAesKeysRoundTrip) {
    std::mt19937 random(0x2028);
    for (std::size_t keyBytes : {20u, 28u}) {
        const Bytes key = testing::randomBytes(random, keyBytes);
        // 77 bytes are padded to 80. Read in the default pieces of 7 they make eleven full reads,
        // so a twelfth that delivers 0 is needed to find the end.
        const Bytes data = testing::randomBytes(random, 77);
        const std::optional<Bytes> c = encrypt(kBlockStreamAes, key, 3, data);
        ASSERT_TRUE(c);
        EXPECT_EQ(decrypt(kBlockStreamAes, key, 3, *c), data) << keyBytes;
    }
}

} // namespace
} // namespace tarnel::jvm
