/*
 * Expands, packs, checksums and compares names stored as tokens. A table built once from the list
 * of expansions gives each token its two parts; packing replaces pairs of bytes by tokens in
 * rising token order, and expansion splits tokens recursively back into characters. Expansion
 * hands its characters one at a time to a callback that can stop it, and unpacking, checksum and
 * comparison differ mainly in that callback. Token numbers follow the order of the list, so
 * reordering it changes what already packed names mean.
 */
#include "jvm/core/PackedNames.h"

#include "jvm/crypto/Checksums.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tarnel::jvm {

namespace {

// The expansions of tokens 128 and up, in token order. Each is the
// expansion of an earlier token or a character, followed by the expansion
// of another earlier token or a character; later ones build on earlier ones.
constexpr std::string_view kExpansions[] = {
    "in", "er", "on", "an", "re", "at", "en", "es", "or", "te", "ti", "st", "ar", "nt", "al", "le", "is", "it",
    "ng", "ou", "ed", "io", "ec", "co", "de", "ri", "ra", "ma", "ro", "ce", "ge", "ne", "et", "ta", "se", "ct",
    "pe", "me", "ca", "ha", "ch", "ag", "ss", "ll", "ut", "ul", "us", "ac", "ap", "ad", "ab", "em", "ex", "un",
    "vi", "va", "ja", "la", "il", "je", "Ob", "St", "Li", "Ex", "In", "Ma", "Co", "Re", "Se", "Ta", "Pr", "Ha",
    "Da", "Fi", "Ev", "Im", "Ab", "ion", "tion", "ing", "ent", "ject", "Object", "java", "lang", "util", "get",
    "set", "Exce", "ption", "Exception", "ring", "String", "List", "Map", "Table", "Hash", "Hashtable", "ener",
    "Listener", "Event", "Impl", "Data", "File", "able", "ator", "ment", "ace", "face", "Inter", "Interface",
    "Stream", "ream", "nal", "ize", "Size", "ount", "Count", "ect", "ress", "ddress", "Address",
};
// Tokens 128 to 254 are 127 numbers; 255 is the escape byte and must stay free.
static_assert(std::size(kExpansions) <= 127);

struct Tables {
    std::array<PackedToken, 256> tokens{};
    Tables() {
        for (unsigned t = 0; t < 256; ++t) tokens[t] = {static_cast<std::uint8_t>(t), 0};
        std::array<std::string_view, 256> expansion{};
        auto tokenOf = [&](std::string_view e) -> int {
            if (e.size() == 1) return static_cast<std::uint8_t>(e[0]);
            for (unsigned t = 128; t < 255; ++t)
                if (expansion[t] == e) return static_cast<int>(t);
            return -1;
        };
        unsigned next = 128;
        for (std::string_view e : kExpansions) {
            // The longest earlier prefix whose rest is a character or an earlier token.
            for (std::size_t split = e.size() - 1; split >= 1; --split) {
                const int first = tokenOf(e.substr(0, split)), second = tokenOf(e.substr(split));
                // A second part of 0 would mark the token as a plain character, so it is refused.
                // "tion" fails at "tio" + "n" and is stored as "ti" + "on", tokens 138 and 130.
                // The number advances only for an entry that was split.
                if (first >= 0 && second > 0) {
                    tokens[next] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
                    expansion[next++] = e;
                    break;
                }
            }
        }
    }
};
// Built on the first call, so it is ready even for a caller that runs during static
// initialisation.
const Tables& tables() {
    static const Tables t;
    return t;
}

// Calls `emit` for each character of the expansion; stops when it answers false.
template <typename Emit>
bool expandToken(std::uint8_t t, Emit& emit, int depth = 0) {
    const PackedToken& k = tables().tokens[t];
    if (k.second == 0 || depth > 16) return emit(static_cast<char>(t));
    return expandToken(k.first, emit, depth + 1) && expandToken(k.second, emit, depth + 1);
}

template <typename Emit>
void expandName(const std::uint8_t* packed, Emit& emit) {
    for (const std::uint8_t* p = packed; *p != 0; ++p) {
        if (*p == kPackedEscape) {
            if (*++p == 0 || !emit(static_cast<char>(*p))) return;  // an escape at the end ends the name
        } else if (!expandToken(*p, emit)) {
            return;
        }
    }
}

} // namespace

PackedToken vmPackedToken(std::uint8_t token) { return tables().tokens[token]; }

std::uint32_t vmUnpackName(const std::uint8_t* packed, char* buffer, std::uint32_t size) {
    if (size == 0) return 0;
    std::uint32_t n = 0;
    auto emit = [&](char c) {
        // Keeps one place for the terminating zero: size 4 stores at most three characters.
        if (n + 1 >= size) return false;
        buffer[n++] = c;
        return true;
    };
    expandName(packed, emit);
    buffer[n] = '\0';
    return n;
}

// Makes one pass over the buffer per token, lowest first, so later tokens can merge what earlier
// ones made: "tion" becomes "ti" and 130, then 138 and 130, then one byte. Writing in place works
// because out never passes in.
std::uint32_t vmPackName(std::uint8_t* buffer, std::uint32_t length) {
    std::uint32_t counts[256] = {};
    for (std::uint32_t i = 0; i < length; ++i) ++counts[buffer[i]];
    for (unsigned t = 0; t < 255; ++t) {
        const PackedToken k = tables().tokens[t];
        // The counts include escaped bytes, so they are only an upper bound: zero proves that no
        // pair is left, more than zero proves nothing.
        if (k.second == 0 || counts[k.first] == 0 || counts[k.second] == 0) continue;
        std::uint32_t in = 0, out = 0;
        while (in < length) {
            if (counts[k.first] == 0 || counts[k.second] == 0) {
                while (in < length) buffer[out++] = buffer[in++];
                break;
            }
            const std::uint8_t c = buffer[in];
            if (c == kPackedEscape && in + 1 < length) {
                // An escaped byte moves together with its escape, so it is never merged into a
                // token.
                buffer[out++] = buffer[in++];
                buffer[out++] = buffer[in++];
            } else if (c == k.first && in + 1 < length && buffer[in + 1] == k.second) {
                --counts[k.first];
                --counts[k.second];
                ++counts[t];
                buffer[out++] = static_cast<std::uint8_t>(t);
                in += 2;
            } else {
                buffer[out++] = buffer[in++];
            }
        }
        length = out;
    }
    return length;
}

PackedNameCrc vmPackedNameCrc(const std::uint8_t* packed) {
    PackedNameCrc r{0, 0};
    auto emit = [&](char c) {
        r.crc = crc16UpdateByte(r.crc, static_cast<std::uint8_t>(c));
        ++r.length;
        return true;
    };
    expandName(packed, emit);
    return r;
}

// On a difference the position stays at the first character that does not match. Text may be left
// over after true; the caller sees that at the position.
bool vmPackedNameMatches(const std::uint8_t* packed, const char* text, std::uint32_t* position) {
    bool same = true;
    auto emit = [&](char c) {
        if (text[*position] == '\0' || text[*position] != c) return same = false;
        ++*position;
        return true;
    };
    expandName(packed, emit);
    return same;
}

} // namespace tarnel::jvm
