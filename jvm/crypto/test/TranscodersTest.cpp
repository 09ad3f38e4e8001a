// The transcoders: the edge list of each encoding in one table per
// direction, piecewise conversion resumed where the last piece stopped,
// and counting that agrees with writing.
#include "jvm/crypto/Transcoders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Units = std::u16string;

// Drives transcoderDecode and transcoderEncode through two helpers, decode() and encode(), which
// allocate the output, make the call and return the counts together with what was written. The two
// tables pin exact counts and output for chosen inputs. The later tests need no table: they feed
// the encoder's bytes to the decoder and compare piecewise with whole conversion, and counting
// with writing. Into selects which pointer of the CharTarget is set; Count sets neither, which
// asks for the counts alone.
enum class Into { Count, ByteArray, CharArray };

// When counting, chars stays empty and result.produced alone tells the length.
struct Decoded {
    TranscodeResult result;
    Units chars;
};

Decoded decode(std::int32_t encoding, const Bytes& src, Into into, std::int32_t dstMax) {
    // The extra element keeps the vector non-empty when dstMax is 0, as data() of an empty vector
    // may be null.
    std::vector<std::uint16_t> units(static_cast<std::size_t>(dstMax) + 1);
    Bytes narrow(static_cast<std::size_t>(dstMax) + 1);
    CharTarget target;
    if (into == Into::CharArray) target.units = units.data();
    if (into == Into::ByteArray) target.bytes = narrow.data();
    Decoded d{transcoderDecode(encoding, src.data(), static_cast<std::int32_t>(src.size()), target, dstMax), {}};
    // A count can exceed the buffers, so nothing may be read back for Into::Count: the first table
    // row passes dstMax 0 and still gets produced = 4, while the buffers hold one element.
    for (std::int32_t i = 0; i < d.result.produced && into != Into::Count; ++i)
        d.chars.push_back(into == Into::CharArray ? units[static_cast<std::size_t>(i)] : narrow[static_cast<std::size_t>(i)]);
    return d;
}

// A flag, not an encoding: it is ORed into the encoding code, and the decoder then consumes
// carriage returns without producing them.
constexpr std::int32_t kDropCr = kTranscoderDropCarriageReturns;

// The rows fix how fits depends on the target. A byte array reports true even where a character
// loses its high byte (1252 byte 80 is U+20AC and is stored as AC), a char array reports false,
// and counting reports whether the characters stay below 256: byte FF does, but 9F becomes U+0178
// and does not. Input cut inside a character is left unconsumed, so three bytes of UTF-16BE give
// consumed = 2.
TEST(Transcoders, DecodingEdgeCases) {
    struct Case {
        const char* name;
        std::int32_t encoding;
        Bytes src;
        Into into;
        std::int32_t dstMax;
        std::int32_t produced;
        std::int32_t consumed;
        bool fits;
        Units chars;
    } cases[] = {
        {"UTF-8 counted", kEncodingUtf8, {0x63, 0x61, 0x66, 0xC3, 0xA9}, Into::Count, 0, 4, 5, true, u""},
        {"UTF-8 into bytes", kEncodingUtf8, {0x63, 0x61, 0x66, 0xC3, 0xA9}, Into::ByteArray, 10, 4, 5, true, u"caf\u00E9"},
        {"UTF-8 into chars", kEncodingUtf8, {0x63, 0x61, 0x66, 0xC3, 0xA9}, Into::CharArray, 10, 4, 5, false, u"caf\u00E9"},
        {"UTF-8 pair", kEncodingUtf8, {0xF0, 0x9F, 0x98, 0x80}, Into::CharArray, 10, 2, 4, false, u"\xD83D\xDE00"},
        {"UTF-8 U+20000", kEncodingUtf8, {0xF0, 0xA0, 0x80, 0x80}, Into::CharArray, 10, 2, 4, false, u"\xD840\xDC00"},
        {"UTF-8 truncated", kEncodingUtf8, {0xE2, 0x82}, Into::Count, 0, 0, 0, true, u""},
        {"UTF-8 overlong", kEncodingUtf8, {0xC0, 0x80}, Into::CharArray, 10, 1, 2, false, u"?"},
        {"UTF-8 stray continuation", kEncodingUtf8, {0x80, 0x41}, Into::CharArray, 10, 2, 2, false, u"?A"},
        {"UTF-8 dropping CR", kEncodingUtf8 | kDropCr, {0x41, 0x0D, 0x0A, 0x42}, Into::CharArray, 10, 3, 4, false, u"A\nB"},
        {"UTF-8 keeping CR", kEncodingUtf8, {0x41, 0x0D, 0x0A, 0x42}, Into::CharArray, 10, 4, 4, false, u"A\r\nB"},
        {"1252 dropping CR", kEncodingWindows1252 | kDropCr, {0x41, 0x0D, 0x0A, 0x42}, Into::CharArray, 10, 3, 4, false, u"A\nB"},
        {"1252 euro", kEncodingWindows1252, {0x80}, Into::CharArray, 10, 1, 1, false, u"\u20AC"},
        {"1252 undefined bytes", kEncodingWindows1252, {0x81, 0x8D, 0x8F, 0x90, 0x9D}, Into::CharArray, 10, 5, 5, false, u"\u0081\u008D\u008F\u0090\u009D"},
        {"1252 upper half counted", kEncodingWindows1252, {0x41, 0x9F}, Into::Count, 10, 2, 2, false, u""},
        {"1252 Latin-1 counted", kEncodingWindows1252, {0x41, 0xFF}, Into::Count, 10, 2, 2, true, u""},
        {"1252 limited", kEncodingWindows1252, {0x41, 0x42, 0x43}, Into::CharArray, 2, 2, 2, false, u"AB"},
        {"1252 into bytes", kEncodingWindows1252, {0x80, 0x41}, Into::ByteArray, 10, 2, 2, true, u"\u00AC\u0041"},
        {"UTF-16BE odd byte", kEncodingUtf16BE, {0x00, 0x41, 0x00}, Into::CharArray, 10, 1, 2, false, u"A"},
        {"UTF-16BE surrogates unchecked", kEncodingUtf16BE, {0xDC, 0x00, 0x4E, 0x2D}, Into::Count, 10, 2, 4, false, u""},
        {"UTF-16BE dropping CR", kEncodingUtf16BE | kDropCr, {0x00, 0x0D, 0x00, 0x0A}, Into::CharArray, 10, 1, 4, false, u"\n"},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.encoding, c.src, c.into, c.dstMax);
        EXPECT_TRUE(d.result.supported) << c.name;
        EXPECT_EQ(d.result.produced, c.produced) << c.name;
        EXPECT_EQ(d.result.consumed, c.consumed) << c.name;
        EXPECT_EQ(d.result.fits, c.fits) << c.name;
        EXPECT_EQ(d.chars, c.chars) << c.name;
    }
}

// bytes is cut to result.produced, and stays empty when counting.
struct Encoded {
    TranscodeResult result;
    Bytes bytes;
};

// A null output pointer is what asks the encoder to count, so a call that writes must pass a real
// pointer even when its room is 0.
Encoded encode(std::int32_t encoding, const Units& src, bool counting, std::int32_t dstMax) {
    // One spare byte keeps data() non-null for dstMax 0, which the piecewise test below does draw.
    Bytes out(static_cast<std::size_t>(dstMax) + 1);
    Encoded e{transcoderEncode(encoding, reinterpret_cast<const std::uint16_t*>(src.data()),
                               static_cast<std::int32_t>(src.size()), counting ? nullptr : out.data(), dstMax),
              {}};
    // The guard matters because a UTF-8 count may exceed dstMax: a and U+00E9 counted with dstMax
    // 0 give 3, past the end of out.
    if (!counting) e.bytes.assign(out.begin(), out.begin() + e.result.produced);
    return e;
}

// Writing stops before a character that does not fit whole: a and U+00E9 with room for 2 bytes
// give 1 byte and 1 unit, with room for 3 they give 3 and 2. Counting treats dstMax differently by
// encoding: UTF-8 ignores it, while 1252 and UTF-16BE stay within it, so three UTF-16BE units
// against 5 count as 4 bytes and 2 units.
TEST(Transcoders, EncodingEdgeCases) {
    struct Case {
        const char* name;
        std::int32_t encoding;
        Units src;
        bool counting;
        std::int32_t dstMax;
        std::int32_t produced;
        std::int32_t consumed;
        Bytes bytes;
    } cases[] = {
        {"1252 euro and a CJK character", kEncodingWindows1252, u"\u20AC\u4E2DA\u00E9\u0178", false, 10, 5, 5, {0x80, 0x3F, 0x41, 0xE9, 0x9F}},
        {"1252 limited", kEncodingWindows1252, u"ABC", false, 2, 2, 2, {0x41, 0x42}},
        {"1252 counted", kEncodingWindows1252, u"ABC", true, 2, 2, 2, {}},
        {"UTF-8 lone surrogate", kEncodingUtf8, u"\xD800", false, 10, 3, 1, {0xED, 0xA0, 0x80}},
        {"UTF-8 fits", kEncodingUtf8, u"a\u00E9", false, 3, 3, 2, {0x61, 0xC3, 0xA9}},
        {"UTF-8 stops before", kEncodingUtf8, u"a\u00E9", false, 2, 1, 1, {0x61}},
        {"UTF-8 counted without limit", kEncodingUtf8, u"a\u00E9", true, 0, 3, 2, {}},
        {"UTF-16BE", kEncodingUtf16BE, u"A\u20AC", false, 10, 4, 2, {0x00, 0x41, 0x20, 0xAC}},
        {"UTF-16BE odd room", kEncodingUtf16BE, u"AB", false, 3, 2, 1, {0x00, 0x41}},
        {"UTF-16BE counted short", kEncodingUtf16BE, u"ABC", true, 5, 4, 2, {}},
        {"UTF-16BE counted whole", kEncodingUtf16BE, u"ABC", true, 100, 6, 3, {}},
    };
    for (const Case& c : cases) {
        const Encoded e = encode(c.encoding, c.src, c.counting, c.dstMax);
        EXPECT_TRUE(e.result.supported) << c.name;
        EXPECT_EQ(e.result.produced, c.produced) << c.name;
        EXPECT_EQ(e.result.consumed, c.consumed) << c.name;
        EXPECT_EQ(e.bytes, c.bytes) << c.name;
    }
}

TEST(Transcoders, UnknownEncodingsAreNotSupported) {
    const Bytes src = {0x41};
    // Both directions must refuse the same codes. The last one is a supported encoding with one
    // more bit set, so an unknown flag has to be refused and not masked off.
    for (std::int32_t code : {0, 17, 19, 26, 29, kEncodingUtf8 | 0x20000000}) {
        EXPECT_FALSE(decode(code, src, Into::Count, 1).result.supported) << code;
        EXPECT_FALSE(encode(code, u"A", true, 1).result.supported) << code;
    }
}

// Random valid text of every sequence length, including pairs and CRs.
Units randomText(std::mt19937& random, std::size_t n) {
    static const char32_t pool[] = {U'a', U'\r', U'\n', U'\u00E9', U'\u0178', U'\u20AC', U'\u4E2D', U'\U0001F600', U'\U00020000', U'~'};
    Units out;
    for (std::size_t i = 0; i < n; ++i) {
        // The draw is per code point, so the result can hold up to 2 * n units.
        const char32_t cp = pool[random() % std::size(pool)];
        if (cp >= 0x10000) {
            // U+1F600 less 10000 is F600; its upper bits F600 >> 10 = 3D give D83D, and its low
            // ten bits 200 give DE00. The low half needs no subtraction because 10000 has no bits
            // there.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

TEST(Transcoders, PiecesResumedWhereTheyStoppedEqualTheWholeConversion) {
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(12);
    for (std::int32_t encoding : {kEncodingUtf8, kEncodingUtf16BE, kEncodingWindows1252}) {
        for (int round = 0; round < 20; ++round) {
            // Windows-1252 gets a fixed text of characters it can represent, since others would
            // turn into question marks; its rounds still differ in where the pieces are cut.
            const Units text = encoding == kEncodingWindows1252 ? Units(u"A\u20AC\u00E9\r\n\u0178") : randomText(random, 200);
            const Encoded whole = encode(encoding, text, false, 4000);
            // The whole conversion is the reference for the rest of the round, so it must not have
            // been cut short by its room.
            ASSERT_EQ(whole.result.consumed, static_cast<std::int32_t>(text.size()));

            // Encoding in pieces: each call gets a random room and resumes at
            // the units consumed so far.
            Bytes pieces;
            for (std::size_t at = 0; at < text.size();) {
                const Units rest = text.substr(at);
                // Room is 0 to 8 bytes. A call with too little room consumes nothing, and the loop
                // tries the same position again with a new draw; a UTF-8 pair waits for a room of
                // at least 4.
                const Encoded e = encode(encoding, rest, false, static_cast<std::int32_t>(random() % 9));
                pieces.insert(pieces.end(), e.bytes.begin(), e.bytes.end());
                at += static_cast<std::size_t>(e.result.consumed);
            }
            EXPECT_EQ(pieces, whole.bytes) << encoding;

            // Decoding in pieces: random slices of input, the unconsumed tail
            // carried over, as the state array's consumed count tells; room for
            // at least a surrogate pair, so that every call can make progress.
            for (std::int32_t flags : {0, kDropCr}) {
                // The reference is decoded with the same flags, so dropped carriage returns are
                // missing from both sides.
                const Decoded all = decode(encoding | flags, whole.bytes, Into::CharArray, 4000);
                Units chars;
                Bytes carried;
                // Runs on after the last slice while bytes are still carried, because a small room
                // can leave several characters undecoded.
                for (std::size_t at = 0; at < whole.bytes.size() || !carried.empty();) {
                    const std::size_t take = std::min<std::size_t>(random() % 7, whole.bytes.size() - at);
                    carried.insert(carried.end(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   whole.bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
                    at += take;
                    // Room is 2 to 6 units.
                    const Decoded d = decode(encoding | flags, carried, Into::CharArray, static_cast<std::int32_t>(2 + random() % 5));
                    chars += d.chars;
                    // What stays is either an incomplete character or input the room did not
                    // cover; the next slice is appended behind it, which keeps the byte order.
                    carried.erase(carried.begin(), carried.begin() + d.result.consumed);
                    // With no input left and no progress the loop would never end; leaving here
                    // lets the check on carried report the failure.
                    if (at == whole.bytes.size() && d.result.consumed == 0) break;
                }
                EXPECT_EQ(chars, all.chars) << encoding << " " << flags;
                EXPECT_TRUE(carried.empty()) << encoding << " " << flags;
                // With kDropCr the carriage returns are gone, so the source text cannot come back.
                if (flags == 0 && encoding != kEncodingWindows1252) {
                    EXPECT_EQ(all.chars, text);
                }
            }
        }
    }
}

TEST(Transcoders, CountingAgreesWithWriting) {
    std::mt19937 random(13);
    for (std::int32_t encoding : {kEncodingUtf8, kEncodingUtf16BE}) {
        for (int round = 0; round < 20; ++round) {
            Units text = randomText(random, 30);
            // Random text nearly always holds a character of 256 or more, so the odd rounds use a
            // text that stays below it and exercise fits = true as well.
            if (round % 2) text = u"plain \u00E9 text\r\n";
            const Bytes src = encode(encoding, text, false, 1000).bytes;
            const Decoded counted = decode(encoding, src, Into::Count, 1000);
            const Decoded written = decode(encoding, src, Into::CharArray, 1000);
            const Decoded narrow = decode(encoding, src, Into::ByteArray, 1000);
            EXPECT_EQ(counted.result.produced, written.result.produced);
            EXPECT_EQ(counted.result.consumed, written.result.consumed);
            bool allBelow256 = true;
            for (char16_t c : written.chars) allBelow256 = allBelow256 && c < 256;
            // Counting has to predict whether a byte array could hold the text, judged here from
            // the units actually written.
            EXPECT_EQ(counted.result.fits, allBelow256);
            EXPECT_TRUE(narrow.result.fits);
            EXPECT_FALSE(written.result.fits);
            const Encoded encodedCount = encode(encoding, text, true, 1000);
            // The limit of 1000 is far above the 120 bytes that 30 code points can take, so it
            // does not cut the count.
            EXPECT_EQ(encodedCount.result.produced, static_cast<std::int32_t>(src.size()));
        }
    }
}

} // namespace
} // namespace tarnel::jvm
