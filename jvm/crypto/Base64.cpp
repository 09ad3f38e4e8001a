/*
 * Turns groups of four text characters into three bytes and back through one alphabet string, from
 * which the reverse look-up table is built at compile time. Decoding walks the text group by group
 * into a small staging buffer and copies that to the output when it is full and once more at the
 * end, so the output's room is tested at each copy. It stops at padding, at an error or at a tail
 * too short for a group, which moves to the front of the text for the next call. Encoding computes
 * the exact length first and then writes without further bounds tests, so the length formula and
 * the writing loop must agree.
 */
#include "jvm/crypto/Base64.h"

#include "platform/ByteReader.h"

#include <array>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Must stay a multiple of 3: whole groups add three bytes each, so the stage reaches exactly 768
// after 256 groups and the equality test in the decoder catches it.
constexpr std::int32_t kStageBytes = 768;
constexpr int kGroupsPerLine = 19;
constexpr std::int64_t kLargestWritten = 0xFFFF;

// Every byte that is not in the alphabet, the padding included, is -1.
constexpr std::array<std::int8_t, 256> decodingTable() {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kValue = decodingTable();

bool isLineEnd(std::uint8_t b) { return b == '\r' || b == '\n'; }

} // namespace

Base64Decoded base64Decode(std::span<std::uint8_t> text, std::span<std::uint8_t> out) {
    Base64Decoded r;
    // At most three bytes for every four text bytes: the total must stay
    // below 65536 for the 16-bit field of the packed result.
    if (static_cast<std::int64_t>(text.size() / 4) * 3 > kLargestWritten) {
        // The estimate counts line ends as text too. 87383 bytes of text hold 21845 whole groups,
        // at most 65535 bytes, and pass; one more byte makes 65538 and is refused.
        r.status = Base64Status::CountTooLarge;
        return r;
    }
    std::uint8_t stage[kStageBytes];
    std::int32_t staged = 0;
    auto flush = [&] {
        if (staged == 0) return true;
        if (static_cast<std::size_t>(staged) > out.size() - static_cast<std::size_t>(r.written)) return false;
        std::memcpy(out.data() + r.written, stage, static_cast<std::size_t>(staged));
        r.written += staged;
        staged = 0;
        return true;
    };
    auto fail = [&](Base64Status status) {
        r.status = status;
        return r;
    };
    // The text is read through the bounded reader; only a moved tail is
    // written back.
    platform::ByteReader reader(text.data(), text.size());
    while (!reader.atEnd()) {
        const std::uint8_t first = *reader.u8At(reader.position());
        if (isLineEnd(first)) {
            reader.skip(1);
            continue;
        }
        const std::size_t n = reader.remaining();
        if (n < 4) {
            if (reader.position() > 0) std::memmove(text.data(), text.data() + reader.position(), n);
            r.unconsumed = static_cast<std::int32_t>(n);
            break;
        }
        const auto group = *reader.bytes(4);
        const std::uint8_t c2 = group[2], c3 = group[3];
        const int v0 = kValue[group[0]], v1 = kValue[group[1]], v2 = kValue[c2], v3 = kValue[c3];
        // Padding has the value -1, so a '=' in either of the first two places is refused here.
        if (v0 < 0 || v1 < 0) return fail(Base64Status::BadText);
        // For "TWE=" the values are 19, 22 and 4: the first byte is 19 << 2 | 22 >> 4 = 77, the
        // second the low eight bits of 22 << 4 | 4 >> 2, which is 97.
        stage[staged++] = static_cast<std::uint8_t>(v0 << 2 | v1 >> 4);
        if (c3 == '=') {
            if (c2 != '=') {
                if (v2 < 0 || (v2 & 0x03) != 0) return fail(Base64Status::BadText);
                stage[staged++] = static_cast<std::uint8_t>(v1 << 4 | v2 >> 2);
            } else if ((v1 & 0x0F) != 0) {
                return fail(Base64Status::BadText);
            }
            // Reads to the end of the text, so nothing is left unconsumed after padding.
            while (const auto b = reader.u8())
                if (!isLineEnd(*b)) return fail(Base64Status::BadText);
            break;
        }
        if (v2 < 0 || v3 < 0) return fail(Base64Status::BadText);
        stage[staged++] = static_cast<std::uint8_t>(v1 << 4 | v2 >> 2);
        stage[staged++] = static_cast<std::uint8_t>(v2 << 6 | v3);
        if (staged == kStageBytes && !flush()) return fail(Base64Status::OutputTooSmall);
    }
    if (!flush()) return fail(Base64Status::OutputTooSmall);
    return r;
}

std::int64_t base64EncodedSize(std::int64_t count, bool cr, bool lf) {
    if (count <= 0) return 0;
    const std::int64_t fullGroups = count / 3;
    // A break comes only before a further full group: 57 bytes (19 groups) and 58 bytes both have
    // none, and the latter's line is 80 characters long.
    const std::int64_t breaks = fullGroups > 0 ? (fullGroups - 1) / kGroupsPerLine : 0;
    return 4 * ((count + 2) / 3) + (int{cr} + int{lf}) * (breaks + 1);
}

std::int32_t base64Encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, bool cr, bool lf) {
    if (base64EncodedSize(static_cast<std::int64_t>(data.size()), cr, lf) > static_cast<std::int64_t>(out.size()))
        return -1;
    std::size_t w = 0;
    auto lineEnd = [&] {
        if (cr) out[w++] = '\r';
        if (lf) out[w++] = '\n';
    };
    int groups = 0;
    std::size_t i = 0;
    for (; data.size() - i >= 3; i += 3) {
        // The break is written before the next group, not after the nineteenth, so data that ends
        // with a full line gets just the one closing line end.
        if (groups == kGroupsPerLine) {
            lineEnd();
            groups = 0;
        }
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        for (int k = 0; k < 4; ++k) out[w++] = static_cast<std::uint8_t>(kAlphabet[v >> (18 - 6 * k) & 0x3F]);
        ++groups;
    }
    // The last group joins the current line without the length test.
    if (const std::size_t rest = data.size() - i; rest > 0) {
        // Missing bytes count as zero bits, which is what the decoder demands of the bits under
        // the padding.
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
        out[w++] = static_cast<std::uint8_t>(kAlphabet[v >> 18 & 0x3F]);
        out[w++] = static_cast<std::uint8_t>(kAlphabet[v >> 12 & 0x3F]);
        out[w++] = rest == 2 ? static_cast<std::uint8_t>(kAlphabet[v >> 6 & 0x3F]) : '=';
        out[w++] = '=';
    }
    if (w > 0) lineEnd();
    return static_cast<std::int32_t>(w);
}

} // namespace tarnel::jvm
