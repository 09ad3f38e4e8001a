// Base64: the line layout of the encoder, the incremental decoder with its
// moved tail, every decoding error, and random round trips.
#include "jvm/crypto/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b, std::size_t n) { return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

std::string encode(const Bytes& data, bool cr, bool lf) {
    Bytes out(static_cast<std::size_t>(base64EncodedSize(static_cast<std::int64_t>(data.size()), cr, lf)));
    const std::int32_t n = base64Encode(data, out, cr, lf);
    EXPECT_EQ(n, static_cast<std::int32_t>(out.size()));
    return textOf(out, static_cast<std::size_t>(n));
}

TEST(Base64, EncodesLinesOf76WithTheChosenLineEnds) {
    struct Case {
        std::size_t count;
        bool cr, lf;
        std::vector<std::size_t> lines; // characters of each line
        std::string lineEnd;
    } cases[] = {
        {57, true, true, {76}, "\r\n"},
        {58, true, true, {80}, "\r\n"},
        {60, true, true, {76, 4}, "\r\n"},
        {60, false, true, {76, 4}, "\n"},
        {60, true, false, {76, 4}, "\r"},
        {60, false, false, {80}, ""},
        {114, false, true, {76, 76}, "\n"},
        {1, true, true, {4}, "\r\n"},
        {0, true, true, {}, ""},
    };
    for (const Case& c : cases) {
        const std::string text = encode(Bytes(c.count, 0xA5), c.cr, c.lf);
        std::string expected;
        for (std::size_t chars : c.lines) expected += std::string(chars, '.') + c.lineEnd;
        if (c.lineEnd.empty() && !c.lines.empty()) expected = std::string(c.lines[0], '.');
        std::string shape = text;
        for (char& ch : shape)
            if (ch != '\r' && ch != '\n') ch = '.';
        EXPECT_EQ(shape, expected) << c.count << c.cr << c.lf;
    }
    EXPECT_EQ(encode(bytesOf("Man"), false, false), "TWFu");
    EXPECT_EQ(encode(bytesOf("Ma"), false, false), "TWE=");
    EXPECT_EQ(encode(bytesOf("M"), false, true), "TQ==\n");
}

TEST(Base64, AnOutputShorterThanTheEncodingIsRefused) {
    Bytes out(base64EncodedSize(60, true, true) - 1, 0);
    EXPECT_EQ(base64Encode(Bytes(60, 1), out, true, true), -1);
    EXPECT_EQ(out, Bytes(out.size(), 0));
}

struct Decoding {
    Base64Decoded result;
    Bytes out;
    Bytes text; // after the call: a moved tail sits at its start
};

Decoding decode(const std::string& text, std::size_t outSize = 1000) {
    Decoding d{{}, Bytes(outSize, 0xEE), bytesOf(text)};
    d.result = base64Decode(d.text, d.out);
    d.out.resize(static_cast<std::size_t>(d.result.written));
    return d;
}

TEST(Base64, DecodesWholeAndPartialGroups) {
    struct Case {
        const char* text;
        std::string out;
        std::int32_t unconsumed;
    } cases[] = {
        {"", "", 0},
        {"TWF", "", 3},
        {"TWFuTW", "Man", 2},
        {"TWFu\r\nTWFu", "ManMan", 0},
        {"\nTWFu\n", "Man", 0},
        {"TWE=", "Ma", 0},
        {"TQ==", "M", 0},
        {"TQ==\r\n\r\n", "M", 0},
        {"TWFuTQ==", "ManM", 0},
    };
    for (const Case& c : cases) {
        const Decoding d = decode(c.text);
        EXPECT_EQ(d.result.status, Base64Status::Ok) << c.text;
        EXPECT_EQ(textOf(d.out, d.out.size()), c.out) << c.text;
        EXPECT_EQ(d.result.unconsumed, c.unconsumed) << c.text;
        EXPECT_EQ(d.result.packed(), c.unconsumed << 16 | static_cast<std::int32_t>(c.out.size())) << c.text;
    }
}

TEST(Base64, TheTailMovesToTheStartForTheNextCall) {
    Decoding first = decode("TWFuTW");
    ASSERT_EQ(first.result.packed(), 2 << 16 | 3);
    EXPECT_EQ(textOf(first.text, 2), "TW");
    // The caller appends the rest of the group behind the moved tail.
    Bytes text = {first.text[0], first.text[1], 'F', 'u'};
    Bytes out(3);
    const Base64Decoded second = base64Decode(text, out);
    EXPECT_EQ(second.packed(), 3);
    EXPECT_EQ(textOf(out, 3), "Man");
    // Fewer than four bytes from the start stay where they are.
    const Decoding short3 = decode("TWF");
    EXPECT_EQ(textOf(short3.text, 3), "TWF");
}

TEST(Base64, EveryDecodingError) {
    const char* const cases[] = {
        "TW!u",     // a character outside the alphabet
        "=WFu",     // padding in the first place
        "T=Fu",     // padding in the second place
        "TW=u",     // padding in the third place only
        "TW\nFu",   // a line end inside a group
        "TR==",     // two pads: the second character's low four bits set
        "TWF=",     // one pad: the third character's low two bits set
        "TQ==x",    // data after the padding
        "TQ==\r\nTWFu",
    };
    for (const char* text : cases) EXPECT_EQ(decode(text).result.status, Base64Status::BadText) << text;
}

TEST(Base64, StagedCopiesStayInTheOutputAfterAnError) {
    // 1024 good groups (3072 bytes: four copies of 768), then a bad one.
    std::string text;
    for (int i = 0; i < 1024; ++i) text += "TWFu";
    const Decoding d = decode(text + "TW!u", 4000);
    EXPECT_EQ(d.result.status, Base64Status::BadText);
    EXPECT_EQ(d.result.written, 3072);
    const Decoding cut = decode(text + "TW!u" + "TWFu", 4000);
    EXPECT_EQ(cut.result.written, 3072);
}

TEST(Base64, OutputTooSmallAndCountsTooLarge) {
    EXPECT_EQ(decode("", 0).result.status, Base64Status::Ok);
    EXPECT_EQ(decode("\r\nTW", 0).result.packed(), 2 << 16);
    EXPECT_EQ(decode("TQ==", 0).result.status, Base64Status::OutputTooSmall);
    EXPECT_EQ(decode("TWFuTWFu", 5).result.status, Base64Status::OutputTooSmall);
    EXPECT_EQ(decode("TWFuTWFu", 6).result.status, Base64Status::Ok);
    // 87380 text bytes can decode to 65535 bytes; four more could reach 65538.
    EXPECT_EQ(decode(std::string(87380, 'A'), 70000).result.status, Base64Status::Ok);
    EXPECT_EQ(decode(std::string(87380, 'A'), 70000).result.written, 65535);
    EXPECT_EQ(decode(std::string(87384, 'A'), 70000).result.status, Base64Status::CountTooLarge);
}

TEST(Base64, RandomDataRoundTrips) {
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        Bytes data(random() % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        const bool cr = random() % 2, lf = random() % 2;
        const Decoding d = decode(encode(data, cr, lf), data.size() + 1);
        EXPECT_EQ(d.result.status, Base64Status::Ok);
        EXPECT_EQ(d.out, data);
        EXPECT_EQ(d.result.unconsumed, 0);
    }
}

} // namespace
} // namespace tarnel::jvm
