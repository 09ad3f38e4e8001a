// The shared frame of the 64-byte-block digests with a 32-bit byte counter
// (SHA-1, MD4, MD5, RIPEMD-128, RIPEMD-160, SHA-224/256): buffering of
// partial blocks, the padding with its length field, and the output of the
// chaining words. Each algorithm supplies only its block function and byte
// orders.
//
// The records live in Java byte arrays that Java code can change, so every
// function checks the buffered count before it indexes the block buffer. The
// chaining words are worked on in locals: the records are packed, so their
// words may sit at any address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::digests {

inline constexpr std::uint32_t rotl32(std::uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline constexpr std::uint32_t rotr32(std::uint32_t v, int n) { return (v >> n) | (v << ((32 - n) & 31)); }

inline std::uint32_t loadBe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline void storeBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline constexpr int kBlock = 64;

// Algo provides: kWords (chaining words), kBigEndian (byte order of the
// length field and of the output words) and
// compress(std::uint32_t* h, const std::uint8_t* block).
// Record provides: h[kWords], buffer[64], buffered (i32), total (i32).

template <class Record>
bool bufferedInRange(const Record& s) {
    return s.buffered >= 0 && s.buffered < kBlock;
}

// Absorbs `length` bytes; false (record untouched) when the buffered count
// is out of range.
template <class Algo, class Record>
bool absorb(Record& s, const std::uint8_t* p, std::size_t length) {
    if (!bufferedInRange(s)) return false;
    if (length == 0) return true;
    std::uint32_t h[Algo::kWords];
    std::memcpy(h, s.h, sizeof h);
    s.total = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.total) + static_cast<std::uint32_t>(length));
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
        used = 0;
    }
    for (; length >= kBlock; p += kBlock, length -= kBlock) Algo::compress(h, p);
    std::memcpy(s.buffer, p, length);
    s.buffered = static_cast<std::int32_t>(length);
    std::memcpy(s.h, h, sizeof h);
    return true;
}

// The padded digest of everything absorbed, on copies: the 0x80 byte, zeros,
// and the 32-bit bit count (little-endian at 56 or big-endian at 60), then
// `outWords` chaining words in the algorithm's byte order.
template <class Algo, class Record>
bool finish(const Record& s, std::uint8_t* out, int outWords) {
    if (!bufferedInRange(s)) return false;
    std::uint32_t h[Algo::kWords];
    std::memcpy(h, s.h, sizeof h);
    std::uint8_t block[kBlock] = {};
    const std::size_t used = static_cast<std::size_t>(s.buffered);
    std::memcpy(block, s.buffer, used);
    block[used] = 0x80;
    if (used + 1 > 56) {
        Algo::compress(h, block);
        std::memset(block, 0, sizeof block);
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(s.total) * 8u;
    if constexpr (Algo::kBigEndian)
        storeBe32(block + 60, bits);
    else
        storeLe32(block + 56, bits);
    Algo::compress(h, block);
    for (int i = 0; i < outWords; ++i) {
        if constexpr (Algo::kBigEndian)
            storeBe32(out + 4 * i, h[i]);
        else
            storeLe32(out + 4 * i, h[i]);
    }
    return true;
}

// Sets the chaining words and clears the counts.
template <class Record, std::size_t N>
void start(Record& s, const std::uint32_t (&initial)[N]) {
    static_assert(sizeof s.h == sizeof initial);
    std::memcpy(s.h, initial, sizeof initial);
    s.buffered = 0;
    s.total = 0;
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
