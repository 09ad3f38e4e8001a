#include "jvm/crypto/Inflate.h"

#include "jvm/crypto/Checksums.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel::jvm {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr std::int32_t kInputChunk = 64;
constexpr int kMaxPageBits = 11;
constexpr int kMaxPages = 16;
constexpr std::uint32_t kAdlerModulus = 65521;
constexpr std::uint32_t kAdlerRun = 5552;

// One length of a canonical code: its first code left-aligned to 15 bits,
// the shift that turns a 15-bit peek into an offset, how many codes have
// this length and where their symbols start in the symbol list.
struct CodeRange {
    std::uint16_t first = 0;
    std::uint8_t shift = 0;
    std::uint8_t length = 0;
    std::uint16_t count = 0;
    std::uint16_t index = 0;
};

constexpr int kFastBits = 10;
constexpr std::uint32_t kFastMask = (1u << kFastBits) - 1;

// A canonical Huffman code as ranges of equal length, shortest first, and
// its symbols listed by length and then by symbol number. `fast` decodes
// the codes of up to kFastBits bits in one look-up by the next kFastBits
// input bits (first bit lowest): symbol << 4 | code length, 0 where the
// code is longer or unused, which the ranges then decide.
struct Code {
    CodeRange ranges[kMaxCodeBits] = {};
    int rangeCount = 0;
    std::uint16_t symbols[288] = {};
    std::uint16_t fast[1u << kFastBits] = {};
};

// The `length` low bits of `code` in reverse order.
constexpr std::uint32_t reverseBits(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

constexpr void buildFastTable(Code& code) {
    for (auto& e : code.fast) e = 0;
    for (int i = 0; i < code.rangeCount; ++i) {
        const CodeRange& r = code.ranges[i];
        if (r.length > kFastBits) break;
        const std::uint32_t first = std::uint32_t{r.first} >> r.shift;
        for (std::uint32_t k = 0; k < r.count; ++k) {
            const std::uint32_t inStreamOrder = reverseBits(first + k, r.length);
            const auto entry = static_cast<std::uint16_t>(code.symbols[r.index + k] << 4 | r.length);
            for (std::uint32_t fill = inStreamOrder; fill < (1u << kFastBits); fill += 1u << r.length)
                code.fast[fill] = entry;
        }
    }
}

// Builds the code of `n` code lengths. False when it is over-subscribed;
// an incomplete code is accepted (its unused codes fail when decoded).
constexpr bool buildCode(const std::uint8_t* lengths, int n, Code& code) {
    std::uint16_t count[kMaxCodeBits + 1] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::uint16_t offset[kMaxCodeBits + 1] = {};
    std::uint32_t next = 0;
    std::uint16_t index = 0;
    code.rangeCount = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        next = (next + count[length - 1]) << 1;
        if (next + count[length] > (1u << length)) return false;
        offset[length] = index;
        if (count[length] == 0) continue;
        CodeRange& r = code.ranges[code.rangeCount++];
        r.first = static_cast<std::uint16_t>(next << (kMaxCodeBits - length));
        r.shift = static_cast<std::uint8_t>(kMaxCodeBits - length);
        r.length = static_cast<std::uint8_t>(length);
        r.count = count[length];
        r.index = index;
        index = static_cast<std::uint16_t>(index + count[length]);
    }
    for (int symbol = 0; symbol < n; ++symbol)
        if (lengths[symbol] != 0) code.symbols[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    buildFastTable(code);
    return true;
}

constexpr Code fixedLiteralCode() {
    std::uint8_t lengths[288] = {};
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    Code code;
    buildCode(lengths, 288, code);
    return code;
}

constexpr Code fixedDistanceCode() {
    std::uint8_t lengths[32] = {};
    for (auto& l : lengths) l = 5;
    Code code;
    buildCode(lengths, 32, code);
    return code;
}

// The fixed codes include the symbols 286, 287, 30 and 31, which decode and
// are then refused.
constexpr Code kFixedLiterals = fixedLiteralCode();
constexpr Code kFixedDistances = fixedDistanceCode();

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::array<std::uint8_t, 256> byteReversals() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}
constexpr auto kReversed = byteReversals();

// The 15 low bits of x in reverse order: the next code bits, first bit
// highest, so that codes compare as numbers.
inline std::uint32_t reverse15(std::uint32_t x) {
    return std::uint32_t{kReversed[x & 0xFF]} << 7 | kReversed[(x >> 8) & 0x7F] >> 1;
}

// The code at the front of `bits` (first bit lowest) as symbol << 4 |
// length, from the fast table or else the ranges; 0 for an unused code.
// The caller checks that the length is within the bits it holds.
inline std::uint32_t codeEntry(const Code& code, std::uint64_t bits) {
    const std::uint32_t entry = code.fast[bits & kFastMask];
    if (entry != 0 || code.rangeCount == 0) return entry;
    const std::uint32_t peek = reverse15(static_cast<std::uint32_t>(bits));
    int i = 1;
    while (i < code.rangeCount && code.ranges[i].first <= peek) ++i;
    const CodeRange& r = code.ranges[i - 1];
    const std::uint32_t offset = (peek - r.first) >> r.shift;
    if (offset >= r.count) return 0;
    return std::uint32_t{code.symbols[r.index + offset]} << 4 | r.length;
}

enum State : std::uint8_t {
    kBlockHeader,
    kStoredBlock,
    kCodedBlock,
    kBlockEnded,
    kZlibTrailer,
    kGzipTrailer,
    kDone,
    kError,
};

} // namespace

struct InflateStream {
    void* block = nullptr;  // the allocation the stream was placed in, at its alignment
    InflateAllocate allocate = nullptr;
    void* allocateContext = nullptr;
    InflateRelease release = nullptr;
    void* releaseContext = nullptr;
    InflateInput read = nullptr;
    void* readContext = nullptr;

    std::uint8_t input[kInputChunk] = {};
    std::int32_t inputFill = 0;
    std::int32_t inputPosition = 0;
    bool inputEnded = false;

    // Bits not yet used, first bit lowest; the bits above bitCount are 0.
    std::uint64_t bits = 0;
    int bitCount = 0;

    Adler32State adler;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint32_t total = 0;
    std::int32_t mode = kInflateRaw;

    std::uint32_t windowSize = 0;
    std::uint32_t windowPosition = 0;
    bool wrapped = false;
    int pageBits = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t pageMask = 0;
    std::uint8_t* pages[kMaxPages] = {};

    // The chunk being produced: bytes chunkStart..chunkEnd of chunkPage, up
    // to chunkLimit; bytes from summedTo on are not in the checksum yet.
    std::uint8_t* chunkPage = nullptr;
    std::uint32_t chunkStart = 0;
    std::uint32_t chunkEnd = 0;
    std::uint32_t chunkLimit = 0;
    std::uint32_t summedTo = 0;

    State state = kBlockHeader;
    bool finalBlock = false;
    std::uint32_t left = 0;
    std::uint32_t distance = 0;
    const Code* literals = nullptr;
    const Code* distances = nullptr;
    Code dynamicLiterals;
    Code dynamicDistances;

    // ---- input ----

    bool fetch() {
        if (inputEnded) return false;
        std::int32_t got = read(readContext, input, kInputChunk);
        if (got < kInputChunk) inputEnded = true;
        got = std::clamp(got, 0, kInputChunk);
        inputFill = got;
        inputPosition = 0;
        return got > 0;
    }

    void refill() {
        if (inputFill - inputPosition >= 8) {
            // Eight buffered bytes at once; only the whole bytes that fit
            // are counted as taken, and the bits above stay 0.
            std::uint64_t word;
            std::memcpy(&word, input + inputPosition, sizeof word);  // the host is little-endian
            const int whole = (63 - bitCount) >> 3;
            inputPosition += whole;
            bitCount += whole * 8;
            bits = (bits | word << (bitCount - whole * 8)) & ((std::uint64_t{1} << bitCount) - 1);
            return;
        }
        while (bitCount <= 56) {
            if (inputPosition == inputFill && !fetch()) return;
            bits |= std::uint64_t{input[inputPosition++]} << bitCount;
            bitCount += 8;
        }
    }

    bool need(int n) {
        if (bitCount < n) refill();
        return bitCount >= n;
    }

    std::uint32_t take(int n) {
        const auto value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
        bits >>= n;
        bitCount -= n;
        return value;
    }

    void alignToByte() { take(bitCount & 7); }

    // The next whole byte (after alignToByte), or -1 once the input ended.
    int readByte() {
        if (bitCount >= 8) return static_cast<int>(take(8));
        if (inputPosition == inputFill && !fetch()) return -1;
        return input[inputPosition++];
    }

    // count whole bytes into to; 64 or more still wanted once the buffered
    // bytes are used go straight from the input function into `to`.
    bool readBytes(std::uint8_t* to, std::uint32_t count) {
        while (count > 0 && bitCount >= 8) {
            *to++ = static_cast<std::uint8_t>(take(8));
            --count;
        }
        while (count > 0) {
            const auto buffered = static_cast<std::uint32_t>(inputFill - inputPosition);
            if (buffered > 0) {
                const std::uint32_t k = std::min(buffered, count);
                std::memcpy(to, input + inputPosition, k);
                inputPosition += static_cast<std::int32_t>(k);
                to += k;
                count -= k;
            } else if (count >= static_cast<std::uint32_t>(kInputChunk)) {
                if (inputEnded) return false;
                const std::int32_t got = read(readContext, to, static_cast<std::int32_t>(count));
                if (got < static_cast<std::int32_t>(count)) {
                    inputEnded = true;
                    return false;
                }
                count = 0;
            } else if (!fetch()) {
                return false;
            }
        }
        return true;
    }

    bool skipBytes(std::uint32_t count) {
        for (; count > 0; --count)
            if (readByte() < 0) return false;
        return true;
    }

    // ---- headers ----

    bool readZlibHeader(int& windowBits) {
        const int cmf = readByte();
        const int flg = readByte();
        if (cmf < 0 || flg < 0) return false;
        if ((cmf & 0x0F) != 8 || (cmf & 0x80) != 0 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
        windowBits = (cmf >> 4) + 8;
        return true;
    }

    bool skipThroughZero() {
        for (;;) {
            const int b = readByte();
            if (b < 0) return false;
            if (b == 0) return true;
        }
    }

    bool readGzipHeader() {
        if (readByte() != 31 || readByte() != 139 || readByte() != 8) return false;
        const int flags = readByte();
        if (flags < 0 || (flags & 0xE0) != 0) return false;
        if (!skipBytes(6)) return false;
        if (flags & 0x04) {
            const int lo = readByte();
            const int hi = readByte();
            if (lo < 0 || hi < 0 || !skipBytes(static_cast<std::uint32_t>(hi << 8 | lo))) return false;
        }
        if ((flags & 0x08) && !skipThroughZero()) return false;
        if ((flags & 0x10) && !skipThroughZero()) return false;
        if ((flags & 0x02) && !skipBytes(2)) return false;
        return true;
    }

    // ---- codes ----

    // The next symbol of `code`, or -1 for an unused code or missing input.
    int decode(const Code& code) {
        if (bitCount < kMaxCodeBits) refill();
        const std::uint32_t entry = codeEntry(code, bits);
        if (entry == 0 || static_cast<int>(entry & 15) > bitCount) return -1;
        take(static_cast<int>(entry & 15));
        return static_cast<int>(entry >> 4);
    }

    bool readDynamicCodes() {
        if (!need(14)) return false;
        const std::uint32_t hlit = take(5);
        const std::uint32_t hdist = take(5);
        const std::uint32_t hclen = take(4) + 4;
        if (hlit >= 30 || hdist >= 30) return false;
        std::uint8_t codeLengthLengths[19] = {};
        for (std::uint32_t i = 0; i < hclen; ++i) {
            if (!need(3)) return false;
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
        }
        Code codeLengths;
        if (!buildCode(codeLengthLengths, 19, codeLengths) || codeLengths.rangeCount == 0) return false;

        const std::uint32_t literalCount = hlit + 257;
        const std::uint32_t count = literalCount + hdist + 1;
        std::uint8_t lengths[286 + 30] = {};
        for (std::uint32_t i = 0; i < count;) {
            const int symbol = decode(codeLengths);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            if (symbol == 16) {
                if (i == 0 || !need(2)) return false;
                value = lengths[i - 1];
                repeat = 3 + take(2);
            } else if (symbol == 17) {
                if (!need(3)) return false;
                repeat = 3 + take(3);
            } else {
                if (!need(7)) return false;
                repeat = 11 + take(7);
            }
            if (repeat > count - i) return false;
            std::fill_n(lengths + i, repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0) return false;
        if (!buildCode(lengths, static_cast<int>(literalCount), dynamicLiterals) || dynamicLiterals.rangeCount == 0)
            return false;
        if (!buildCode(lengths + literalCount, static_cast<int>(hdist + 1), dynamicDistances)) return false;
        if (dynamicDistances.rangeCount == 0 &&
            std::any_of(lengths + 257, lengths + literalCount, [](std::uint8_t l) { return l != 0; }))
            return false;
        literals = &dynamicLiterals;
        distances = &dynamicDistances;
        return true;
    }

    // ---- window ----

    std::uint32_t outputPosition() const { return windowPosition + (chunkEnd - chunkStart); }
    std::uint32_t available() const { return wrapped ? windowSize : outputPosition(); }

    // Continues the pending copy into the chunk, as far as it has room.
    void copyMatch() {
        while (left > 0 && chunkEnd < chunkLimit) {
            const std::uint32_t from = (outputPosition() - distance) & (windowSize - 1);
            const std::uint32_t page = from >> pageBits;
            const std::uint32_t at = from & pageMask;
            const std::uint32_t n = std::min({left, chunkLimit - chunkEnd, pageSize - at});
            const std::uint8_t* source = pages[page] + at;
            std::uint8_t* target = chunkPage + chunkEnd;
            if (pages[page] == chunkPage && at < chunkEnd && chunkEnd - at < n) {
                // Overlapping forward copy: repeats the last `gap` bytes,
                // a gap's worth at a time (each piece lies wholly behind it).
                const std::uint32_t gap = chunkEnd - at;
                if (gap == 1) {
                    std::memset(target, source[0], n);
                } else {
                    for (std::uint32_t i = 0; i < n; i += gap) std::memcpy(target + i, source + i, std::min(gap, n - i));
                }
            } else {
                std::memmove(target, source, n);
            }
            chunkEnd += n;
            left -= n;
        }
    }

    void sumChunk() {
        const std::uint8_t* from = chunkPage + summedTo;
        const std::uint32_t n = chunkEnd - summedTo;
        summedTo = chunkEnd;
        if (n == 0) return;
        if (mode == kInflateZlib)
            adler32Update(adler, from, n);
        else if (mode == kInflateGzip)
            crc = crc32Update(crc, from, static_cast<std::int32_t>(n));
    }

    // ---- the state machine ----

    bool blockHeader() {
        if (!need(3)) return false;
        finalBlock = take(1) != 0;
        switch (take(2)) {
        case 0: {
            alignToByte();
            if (!need(32)) return false;
            const std::uint32_t length = take(16);
            if (take(16) != (length ^ 0xFFFF)) return false;
            total += length;
            left = length;
            state = kStoredBlock;
            return true;
        }
        case 1:
            literals = &kFixedLiterals;
            distances = &kFixedDistances;
            state = kCodedBlock;
            left = 0;
            return true;
        case 2:
            if (!readDynamicCodes()) return false;
            state = kCodedBlock;
            left = 0;
            return true;
        default:
            return false;
        }
    }

    bool storedBlock() {
        const std::uint32_t n = std::min(left, chunkLimit - chunkEnd);
        if (!readBytes(chunkPage + chunkEnd, n)) return false;
        chunkEnd += n;
        left -= n;
        if (left == 0) state = kBlockEnded;
        return true;
    }

    // The rest of a match whose length is decoded: its distance, then as
    // much of the copy as the chunk has room for.
    bool startMatch(std::uint32_t length) {
        const int distanceSymbol = decode(*distances);
        if (distanceSymbol < 0 || distanceSymbol >= 30 || !need(kDistanceExtra[distanceSymbol])) return false;
        const std::uint32_t d = kDistanceBase[distanceSymbol] + take(kDistanceExtra[distanceSymbol]);
        if (d > available()) return false;
        total += length;
        left = length;
        distance = d;
        copyMatch();
        return true;
    }

    enum class Fast : std::uint8_t { kGoOn, kEnded, kFailed };

    // Decodes symbols with the stream's hot state in locals (stores into
    // the chunk could otherwise alias every field) while the input holds the
    // 48 bits that the longest symbol with its match needs, fetching the
    // next gulp itself, and the chunk has room. It stops where the general
    // loop must go on: the input's end near, the chunk full, a match longer
    // than the room left or overlapping itself across pages.
    Fast fastSymbols() {
        std::uint64_t b = bits;
        int n = bitCount;
        std::int32_t position = inputPosition;
        std::uint32_t end = chunkEnd;
        std::uint32_t produced = total;
        std::uint8_t* const out = chunkPage;
        const Code& lit = *literals;
        const Code& dist = *distances;
        Fast result = Fast::kGoOn;
        while (end < chunkLimit) {
            if (inputFill - position >= 8) {
                std::uint64_t word;
                std::memcpy(&word, input + position, sizeof word);  // the host is little-endian
                const int whole = (63 - n) >> 3;
                position += whole;
                b = (b | word << n) & ((std::uint64_t{1} << (n + whole * 8)) - 1);
                n += whole * 8;
            } else {
                while (n <= 56 && position < inputFill) {
                    b |= std::uint64_t{input[position++]} << n;
                    n += 8;
                }
                if (n < 48) {
                    // The gulp is used up: the next one, unless the input ended
                    // (the general loop then decodes what is left).
                    if (inputEnded) break;
                    inputPosition = position;
                    const bool more = fetch();
                    position = inputPosition;
                    if (!more) break;
                    continue;
                }
            }

            const std::uint32_t entry = codeEntry(lit, b);
            if (entry == 0) {
                result = Fast::kFailed;
                break;
            }
            b >>= entry & 15;
            n -= static_cast<int>(entry & 15);
            const std::uint32_t symbol = entry >> 4;
            if (symbol < 256) {
                out[end++] = static_cast<std::uint8_t>(symbol);
                ++produced;
                continue;
            }
            if (symbol == 256) {
                result = Fast::kEnded;
                break;
            }
            const std::uint32_t lengthSymbol = symbol - 257;
            if (lengthSymbol >= 29) {
                result = Fast::kFailed;
                break;
            }
            const int lengthBits = kLengthExtra[lengthSymbol];
            const std::uint32_t length =
                kLengthBase[lengthSymbol] + static_cast<std::uint32_t>(b & ((std::uint64_t{1} << lengthBits) - 1));
            b >>= lengthBits;
            n -= lengthBits;
            const std::uint32_t distanceEntry = codeEntry(dist, b);
            if (distanceEntry == 0 || (distanceEntry >> 4) >= 30) {
                result = Fast::kFailed;
                break;
            }
            b >>= distanceEntry & 15;
            n -= static_cast<int>(distanceEntry & 15);
            const std::uint32_t distanceSymbol = distanceEntry >> 4;
            const int distanceBits = kDistanceExtra[distanceSymbol];
            const std::uint32_t d =
                kDistanceBase[distanceSymbol] + static_cast<std::uint32_t>(b & ((std::uint64_t{1} << distanceBits) - 1));
            b >>= distanceBits;
            n -= distanceBits;
            const std::uint32_t written = windowPosition + (end - chunkStart);
            if (d > (wrapped ? windowSize : written)) {
                result = Fast::kFailed;
                break;
            }
            const std::uint32_t from = (written - d) & (windowSize - 1);
            const std::uint32_t at = from & pageMask;
            produced += length;
            if (length > chunkLimit - end) {
                // More than the chunk has room for: the general copy goes on.
                left = length;
                distance = d;
                break;
            }
            if (d >= length) {
                // The source ends before the copy starts; it may span two
                // pages (memmove: behind a wrap it lies ahead in this page).
                for (std::uint32_t copied = 0; copied < length;) {
                    const std::uint32_t source = (from + copied) & (windowSize - 1);
                    const std::uint32_t offset = source & pageMask;
                    const std::uint32_t k = std::min(length - copied, pageSize - offset);
                    std::memmove(out + end + copied, pages[source >> pageBits] + offset, k);
                    copied += k;
                }
            } else if (pages[from >> pageBits] == out && at < end) {
                // Repeats the last d bytes, a d's worth at a time.
                if (d == 1) {
                    std::memset(out + end, out[at], length);
                } else {
                    for (std::uint32_t i = 0; i < length; i += d) std::memcpy(out + end + i, out + at + i, std::min(d, length - i));
                }
            } else {
                left = length;
                distance = d;
                break;
            }
            end += length;
        }
        bits = b;
        bitCount = n;
        inputPosition = position;
        chunkEnd = end;
        total = produced;
        return result;
    }

    // Decodes until the chunk is full or the block ends.
    bool codedBlock() {
        copyMatch();
        while (chunkEnd < chunkLimit) {
            if (left == 0) {
                const Fast fast = fastSymbols();
                if (fast == Fast::kFailed) return false;
                if (fast == Fast::kEnded) {
                    state = kBlockEnded;
                    return true;
                }
                if (left > 0) {
                    copyMatch();
                    continue;
                }
                if (chunkEnd == chunkLimit) break;
            }
            const int symbol = decode(*literals);
            if (symbol < 0) return false;
            if (symbol < 256) {
                chunkPage[chunkEnd++] = static_cast<std::uint8_t>(symbol);
                ++total;
                continue;
            }
            if (symbol == 256) {
                state = kBlockEnded;
                return true;
            }
            const int lengthSymbol = symbol - 257;
            if (lengthSymbol >= 29 || !need(kLengthExtra[lengthSymbol])) return false;
            if (!startMatch(kLengthBase[lengthSymbol] + take(kLengthExtra[lengthSymbol]))) return false;
        }
        return true;
    }

    bool readWord(std::uint32_t& value, bool bigEndian) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = readByte();
            if (b < 0) return false;
            value = bigEndian ? value << 8 | static_cast<std::uint32_t>(b)
                              : value | static_cast<std::uint32_t>(b) << (8 * i);
        }
        return true;
    }

    bool zlibTrailer() {
        sumChunk();
        alignToByte();
        std::uint32_t stored = 0;
        return readWord(stored, true) && stored == adler32Value(adler);
    }

    bool gzipTrailer() {
        sumChunk();
        alignToByte();
        std::uint32_t storedCrc = 0, storedSize = 0;
        return readWord(storedCrc, false) && readWord(storedSize, false) && storedCrc == ~crc &&
               storedSize == total;
    }

    // Runs until the chunk is full, the stream is done or an error.
    void run() {
        for (;;) {
            bool ok = true;
            switch (state) {
            case kBlockHeader:
                ok = blockHeader();
                break;
            case kStoredBlock:
                if (chunkEnd == chunkLimit) return;
                ok = storedBlock();
                break;
            case kCodedBlock:
                if (!codedBlock()) {
                    ok = false;
                } else if (state == kCodedBlock) {
                    return;
                }
                break;
            case kBlockEnded:
                state = !finalBlock                ? kBlockHeader
                        : mode == kInflateZlib ? kZlibTrailer
                        : mode == kInflateGzip ? kGzipTrailer
                                               : kDone;
                break;
            case kZlibTrailer:
                ok = zlibTrailer();
                state = kDone;
                break;
            case kGzipTrailer:
                ok = gzipTrailer();
                state = kDone;
                break;
            case kDone:
                return;
            default:
                ok = false;
                break;
            }
            if (!ok) {
                state = kError;
                return;
            }
        }
    }
};

InflateStream* inflateOpen(InflateAllocate allocate, void* allocateContext, InflateRelease release,
                           void* releaseContext, InflateInput read, void* readContext, std::int32_t mode) {
    if (!allocate || !release || !read || mode < kInflateRaw || mode > kInflateGzip) return nullptr;
    // The allocator's blocks may be aligned less than the stream needs.
    void* memory = allocate(allocateContext, sizeof(InflateStream) + alignof(InflateStream) - 1);
    if (!memory) return nullptr;
    std::size_t room = sizeof(InflateStream) + alignof(InflateStream) - 1;
    void* at = memory;
    auto* s = new (std::align(alignof(InflateStream), sizeof(InflateStream), at, room)) InflateStream;
    s->block = memory;
    s->allocate = allocate;
    s->allocateContext = allocateContext;
    s->release = release;
    s->releaseContext = releaseContext;
    s->read = read;
    s->readContext = readContext;
    s->mode = mode;
    int windowBits = 15;
    bool ok = true;
    if (mode == kInflateZlib) ok = s->readZlibHeader(windowBits);
    if (mode == kInflateGzip) ok = s->readGzipHeader();
    if (!ok) {
        s->~InflateStream();
        release(releaseContext, memory);
        return nullptr;
    }
    s->windowSize = 1u << windowBits;
    s->pageBits = std::min(windowBits, kMaxPageBits);
    s->pageSize = 1u << s->pageBits;
    s->pageMask = s->pageSize - 1;
    return s;
}

std::int32_t inflateRead(InflateStream* s, void* buffer, std::int32_t n) {
    if (!s || !buffer || n < 1 || s->state == kError) return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t delivered = 0;
    while (delivered < n && s->state != kDone) {
        const std::uint32_t page = s->windowPosition >> s->pageBits;
        if (!s->pages[page]) {
            s->pages[page] = static_cast<std::uint8_t*>(s->allocate(s->allocateContext, s->pageSize));
            if (!s->pages[page]) {
                s->state = kError;
                return -1;
            }
        }
        s->chunkPage = s->pages[page];
        s->chunkStart = s->chunkEnd = s->summedTo = s->windowPosition & s->pageMask;
        s->chunkLimit = std::min(s->pageSize, s->chunkStart + static_cast<std::uint32_t>(n - delivered));
        s->run();
        if (s->state == kError) return -1;
        s->sumChunk();
        const std::uint32_t produced = s->chunkEnd - s->chunkStart;
        if (produced == 0) break;
        std::memcpy(out + delivered, s->chunkPage + s->chunkStart, produced);
        delivered += static_cast<std::int32_t>(produced);
        s->windowPosition += produced;
        if (s->windowPosition == s->windowSize) {
            s->windowPosition = 0;
            s->wrapped = true;
        }
    }
    return delivered;
}

void inflateClose(InflateStream* s) {
    if (!s) return;
    for (std::uint8_t* page : s->pages)
        if (page) s->release(s->releaseContext, page);
    const InflateRelease release = s->release;
    void* context = s->releaseContext;
    void* block = s->block;
    s->~InflateStream();
    release(context, block);
}

namespace {

// The two sums over k bytes, s1 += p[i] and s2 += s1 after each byte, as
// their closed forms: s2 gains k * s1 plus each byte weighted by the
// number of bytes from it to the end. Sixteen bytes a step with SSE2 (part
// of every x86-64 processor); the integers are exactly those of the
// byte-by-byte sums, which the caller keeps within 32 bits.
void adlerSums(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t* p, std::size_t k) {
#if defined(__SSE2__)
    const std::size_t chunks = k / 16;
    if (chunks > 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i weightsHigh = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
        const __m128i weightsLow = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
        __m128i bytes = zero;     // the bytes' sum so far, in two of the four words
        __m128i before = zero;    // the sums of `bytes` before each chunk
        __m128i weighted = zero;  // each byte times 16 - its place in its chunk
        for (std::size_t c = 0; c < chunks; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
            before = _mm_add_epi32(before, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsHigh));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsLow));
        }
        const auto sumOfWords = [](__m128i x) {
            alignas(16) std::uint32_t w[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(w), x);
            return w[0] + w[1] + w[2] + w[3];
        };
        const std::uint32_t n = static_cast<std::uint32_t>(16 * chunks);
        s2 += n * s1 + 16 * sumOfWords(before) + sumOfWords(weighted);
        s1 += sumOfWords(bytes);
        p += n;
        k -= n;
    }
#endif
    for (std::size_t i = 0; i < k; ++i) {
        s1 += p[i];
        s2 += s1;
    }
}

} // namespace

void adler32Update(Adler32State& state, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const std::size_t k = std::min<std::size_t>(length, state.untilReduction);
        std::uint32_t s1 = state.s1, s2 = state.s2;
        adlerSums(s1, s2, p, k);
        p += k;
        length -= k;
        state.untilReduction -= static_cast<std::uint32_t>(k);
        if (state.untilReduction == 0) {
            s1 %= kAdlerModulus;
            s2 %= kAdlerModulus;
            state.untilReduction = kAdlerRun;
        }
        state.s1 = s1;
        state.s2 = s2;
    }
}

std::uint32_t adler32Value(const Adler32State& state) {
    return (state.s2 % kAdlerModulus) << 16 | (state.s1 % kAdlerModulus);
}

} // namespace tarnel::jvm
