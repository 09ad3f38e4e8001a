// The shared frame of the block digests (SHA-1, MD4, MD5, RIPEMD-128,
// RIPEMD-160 and SHA-224/256 with 64-byte blocks and a 32-bit byte counter,
// SHA-384/512 with 128-byte blocks and a 64-bit one): buffering of partial
// blocks, the padding with its length field, and the output of the chaining
// words. Each algorithm supplies only its block function, sizes and byte
// order.
//
// The records live in Java byte arrays that Java code can change, so every
// function checks the buffered count before it indexes the block buffer. The
// chaining words are worked on in locals: the records are packed, so their
// words may sit at any address.
#pragma once

#include "jvm/crypto/CipherWords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::digests {

// Algo provides: Word (32- or 64-bit chaining words), kWords, kBlock (64 or
// 128 bytes), kBigEndian (byte order of the length field and of the output
// words), compress(Word* h, const std::uint8_t* block) and, optionally,
// compressBlocks(Word* h, const std::uint8_t* blocks, std::size_t count)
// for a run of whole blocks.
// Record provides: h[kWords], buffer[kBlock], buffered (i32) and either a
// 32-bit byte counter `total` or a 64-bit one as `totalLow`/`totalHigh`.

// The sizes of the 64-byte-block digests with 32-bit words, which an Algo
// derives from and completes with its block function.
template <int Words, bool BigEndian>
struct Frame32 {
    using Word = std::uint32_t;
    static constexpr std::size_t kBlock = 64;
    static constexpr int kWords = Words;
    static constexpr bool kBigEndian = BigEndian;
};

template <class Algo, class Record>
bool bufferedInRange(const Record& s) {
    return s.buffered >= 0 && static_cast<std::size_t>(s.buffered) < Algo::kBlock;
}

// A run of whole blocks, by the algorithm's run form where it has one.
template <class Algo>
void compressRun(typename Algo::Word* h, const std::uint8_t* p, std::size_t count) {
    if constexpr (requires { Algo::compressBlocks(h, p, count); }) {
        if (count > 0) Algo::compressBlocks(h, p, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) Algo::compress(h, p + i * Algo::kBlock);
    }
}

template <class Record>
constexpr bool kWideCounter = requires(Record r) { r.totalHigh; };

template <class Record>
void count(Record& s, std::size_t length) {
    if constexpr (kWideCounter<Record>) {
        const std::uint32_t low = s.totalLow + static_cast<std::uint32_t>(length);
        s.totalHigh += low < s.totalLow ? 1 : 0;
        s.totalLow = low;
    } else {
        s.total = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.total) + static_cast<std::uint32_t>(length));
    }
}

// The message length in bits as the padding writes it: a 32-bit counter
// gives its count times 8 modulo 2^32 (the standards' results below 2^29
// bytes), a 64-bit one its count times 8 modulo 2^64.
template <class Record>
std::uint64_t bitCount(const Record& s) {
    if constexpr (kWideCounter<Record>)
        return (std::uint64_t{s.totalHigh} << 32 | s.totalLow) << 3;
    else
        return static_cast<std::uint32_t>(s.total) * 8u;
}

template <class Word>
void store(std::uint8_t* p, Word v, bool bigEndian) {
    for (std::size_t i = 0; i < sizeof(Word); ++i)
        p[bigEndian ? sizeof(Word) - 1 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Absorbs `length` bytes; false (record untouched) when the buffered count
// is out of range.
template <class Algo, class Record>
bool absorb(Record& s, const std::uint8_t* p, std::size_t length) {
    constexpr std::size_t kBlock = Algo::kBlock;
    if (!bufferedInRange<Algo>(s)) return false;
    if (length == 0) return true;
    typename Algo::Word h[Algo::kWords];
    std::memcpy(h, s.h, sizeof h);
    count(s, length);
    std::size_t used = static_cast<std::size_t>(s.buffered);
    if (used > 0) {
        const std::size_t n = length < kBlock - used ? length : kBlock - used;
        std::memcpy(s.buffer + used, p, n);
        used += n;
        p += n;
        length -= n;
        if (used < kBlock) {
            s.buffered = static_cast<std::int32_t>(used);
            return true;
        }
        Algo::compress(h, s.buffer);
    }
    compressRun<Algo>(h, p, length / kBlock);
    p += length / kBlock * kBlock;
    length %= kBlock;
    std::memcpy(s.buffer, p, length);
    s.buffered = static_cast<std::int32_t>(length);
    std::memcpy(s.h, h, sizeof h);
    return true;
}

// The padded digest of everything absorbed, on copies: the 0x80 byte, zeros,
// and the bit count in the last 8 bytes of the block (for the 128-byte
// blocks, the low half of a 16-byte length field whose high half stays
// zero), then `outWords` chaining words in the algorithm's byte order.
template <class Algo, class Record>
bool finish(const Record& s, std::uint8_t* out, int outWords) {
    constexpr std::size_t kBlock = Algo::kBlock;
    using Word = typename Algo::Word;
    if (!bufferedInRange<Algo>(s)) return false;
    Word h[Algo::kWords];
    std::memcpy(h, s.h, sizeof h);
    std::uint8_t block[kBlock] = {};
    const std::size_t used = static_cast<std::size_t>(s.buffered);
    std::memcpy(block, s.buffer, used);
    block[used] = 0x80;
    // The length field takes two words: 8 bytes, or 16 for 128-byte blocks.
    if (used + 1 > kBlock - 2 * sizeof(Word)) {
        Algo::compress(h, block);
        std::memset(block, 0, sizeof block);
    }
    store(block + kBlock - 8, bitCount(s), Algo::kBigEndian);
    Algo::compress(h, block);
    for (int i = 0; i < outWords; ++i) store(out + sizeof(Word) * static_cast<std::size_t>(i), h[i], Algo::kBigEndian);
    return true;
}

// Sets the chaining words and clears the counts.
template <class Record, class Word, std::size_t N>
void start(Record& s, const Word (&initial)[N]) {
    static_assert(sizeof s.h == sizeof initial);
    std::memcpy(s.h, initial, sizeof initial);
    s.buffered = 0;
    if constexpr (kWideCounter<Record>) {
        s.totalLow = 0;
        s.totalHigh = 0;
    } else {
        s.total = 0;
    }
}

// The null-safe entry points shared by every algorithm of this frame: false
// for a null record, null bytes or a negative length.
template <class Algo, class Record>
bool update(Record* s, const std::uint8_t* bytes, int length) {
    if (!s || !bytes || length < 0) return false;
    return absorb<Algo>(*s, bytes, static_cast<std::size_t>(length));
}

// The digest entry point: false for a null record or output; resets the
// record through `reset` when asked.
template <class Algo, class Record, class Reset>
bool digest(Record* s, std::uint8_t* out, bool resetAfter, int outWords, Reset reset) {
    if (!s || !out || !finish<Algo>(*s, out, outWords)) return false;
    if (resetAfter) reset(s);
    return true;
}

// The one-shot form of any digest: a record on the stack, reset, update,
// digest with reset.
template <class Record, class Reset, class Update, class Digest>
bool oneShot(Reset reset, Update update, Digest digest, const std::uint8_t* bytes, int length, std::uint8_t* out) {
    Record s;
    reset(&s);
    return update(&s, bytes, length) && digest(&s, out, true);
}

} // namespace tarnel::jvm::digests
