// Packed names: packing and expansion agree, the escape always works, and
// the checksum and the comparison see the expansion.
#include "jvm/core/PackedNames.h"

#include "jvm/crypto/Checksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

// vmPackName works in place and returns the packed length, so the vector is cut to that length
// before the terminating 0 is added. The functions that read a packed name get no length and rely
// on that 0.
std::vector<std::uint8_t> pack(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(vmPackName(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    bytes.push_back(0);
    return bytes;
}

// The buffer has one guard byte beyond the size passed on. For a nonzero size the terminator must
// stand right after the text, inside the size; for size 0 nothing may be written, so the guard '#'
// is still at index 0.
std::string unpack(const std::vector<std::uint8_t>& packed, std::uint32_t size = 256) {
    std::vector<char> buffer(size + 1, '#');
    const std::uint32_t n = vmUnpackName(packed.data(), buffer.data(), size);
    EXPECT_EQ(buffer[n], size ? '\0' : '#');
    return std::string(buffer.data(), n);
}

TEST(PackedNames, PackingShortensAndExpandsBack) {
    for (const std::string name : {"", "x", "java.lang.String", "HashtableListener", "net.kov.device.api.ui.Manager",
                                   "getInterfaceCount", "ObjectException", "aaaaaaa", "tiontiontion", "St"}) {
        const std::vector<std::uint8_t> packed = pack(name);
        // The extra 1 is the terminator added by pack, so packing may leave a plain name as long
        // as it was but must not lengthen it.
        EXPECT_LE(packed.size(), name.size() + 1) << name;
        EXPECT_EQ(unpack(packed), name);
    }
    EXPECT_LE(pack("java.lang.String").size(), 11u);  // 16 characters in 10 bytes and the end
}

TEST(PackedNames, EscapedBytesStandForThemselvesAndAreNeverPaired) {
    // 255 before a byte that is a token, and before bytes of the pair "in".
    const std::string text = std::string("\xFF\x80") + "\xFF" "in" + "in";
    const std::vector<std::uint8_t> packed = pack(text);
    EXPECT_EQ(unpack(packed), std::string("\x80") + "inin");
    EXPECT_EQ(packed[0], 255);
    EXPECT_EQ(packed[1], 0x80);
    EXPECT_EQ(packed[2], 255);
    EXPECT_EQ(packed[3], 'i');
    // An escape at the very end ends the name.
    EXPECT_EQ(unpack({'a', 255, 0}), "a");
}

// The size includes the terminator: 4 leaves room for "Exc", 1 for the terminator alone.
TEST(PackedNames, ExpansionIsCutToTheBuffer) {
    const std::vector<std::uint8_t> packed = pack("Exception");
    EXPECT_EQ(unpack(packed, 4), "Exc");
    EXPECT_EQ(unpack(packed, 1), "");
    EXPECT_EQ(unpack(packed, 0), "");
}

// The text may go on after the name, as in "xx...yy", where matching from 2 moves the position to
// 2 + 19 = 21. A text that ends early or differs in its last character does not match; the
// position is then left unchecked.
TEST(PackedNames, ChecksumAndComparisonFollowTheExpansion) {
    const std::string name = "java.util.Hashtable";
    const std::vector<std::uint8_t> packed = pack(name);
    const PackedNameCrc crc = vmPackedNameCrc(packed.data());
    EXPECT_EQ(crc.length, name.size());
    EXPECT_EQ(crc.crc, crc16Update(0, name.data(), static_cast<std::int32_t>(name.size())));
    struct Case {
        std::string text;
        std::uint32_t from;
        bool matches;
        std::uint32_t position;  // after a match
    } cases[] = {{name, 0, true, 19}, {"xx" + name + "yy", 2, true, 21}, {"java.util.Hash", 0, false, 0},
                 {"java.util.Hashtablf", 0, false, 0}};
    for (const Case& c : cases) {
        std::uint32_t position = c.from;
        EXPECT_EQ(vmPackedNameMatches(packed.data(), c.text.c_str(), &position), c.matches) << c.text;
        if (c.matches) {
            EXPECT_EQ(position, c.position) << c.text;
        }
    }
}

// Token 255 is left out because it is the escape, and a zero second part marks a token that is no
// pair. Both parts must be smaller than the token itself, which guarantees that repeated expansion
// ends. The final count keeps the test from passing on a table with hardly any pairs.
TEST(PackedNames, EveryPairTokenExpandsToTwoOrMoreCharacters) {
    int pairs = 0;
    for (unsigned t = 1; t < 255; ++t) {
        const PackedToken k = vmPackedToken(static_cast<std::uint8_t>(t));
        if (k.second == 0) continue;
        ++pairs;
        EXPECT_LT(k.first, t);
        EXPECT_LT(k.second, t);
        const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(t), 0};
        EXPECT_GE(unpack(one).size(), 2u);
    }
    EXPECT_GT(pairs, 100);
}

} // namespace
} // namespace tarnel::jvm
