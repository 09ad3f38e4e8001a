// The bodies of the block streams' write, flush and read, as templates over
// their callbacks. The entry points of BlockStream.h run them with the
// state's function pointers; a caller whose callbacks are a few inline steps
// (the CryptoBlock natives: a bounds check and a copy into or out of a Java
// array, and the VM's yield check) runs them with its own, and its per-block
// steps cost no call. Both forms give the same bytes and make the same
// callbacks in the same order, and a refusal stops the stream at the same
// point.
//
// A callbacks type has the members its direction calls:
//   bool output(const std::uint8_t* bytes, int count);  // a ciphertext block
//   bool finish();                                      // true when there is none
//   void yield();                                       // after each block
//   bool input(std::uint8_t* buffer, int* count);       // as BlockStreamInput
// and may have
//   bool sendAsMade(ZPEncryptor& state, const std::uint8_t* bytes, std::size_t blocks);
// which sends AES blocks each as it is made, with output and yield after
// each, through the block functions (the function-pointer form).
//
// Without it, AES blocks are also each sent while the next one's rounds
// run, inline: with the processor's AES instructions, else with the nibble
// form's rounds where the processor has the byte shuffle (the round counts
// of AES's keys), elsewhere through the block functions. DES blocks are
// encrypted a run at a time and then sent one by one. Fetched blocks are
// decrypted a run at a time.
//
// The state comes from a successful reset of BlockStream.h.
#pragma once

#include "jvm/crypto/AesNibblesRounds.h"
#include "jvm/crypto/AesRounds.h"
#include "jvm/crypto/BlockStream.h"
#include "jvm/crypto/CbcEach.h"
#include "jvm/crypto/ProcessorFeatures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::blockstream {

// Whole blocks are encrypted and decrypted up to this many bytes at a time
// (the round keys stay in registers for a run, and setting up a run costs
// about as much as a block): a CryptoBlock native's read or write is one run.
inline constexpr int kRunBytes = 1024;

// The plaintext of the held block: D(held) xor the chain; false when the
// cipher refused.
bool decryptHeld(ZPDecryptor& s, std::uint8_t* plain);
// The data length of the last block under the padding, or -1 for a bad tail.
int dataLength(const ZPDecryptor& s, const std::uint8_t* plain);
// Delivers up to `room` bytes of `plain[0..length)` and keeps the rest as leftover.
int deliver(ZPDecryptor& s, const std::uint8_t* plain, int length, std::uint8_t* to, int room);
// Bad ciphertext: -1 now and on every later read.
inline bool reportBad(ZPDecryptor& s, int* count) {
    s.badData = true;
    *count = -1;
    return true;
}

// Each block xor the chain, encrypted into the chain, sent, then a yield.
// When the output refuses a block the chain is that block, as if the blocks
// had been encrypted one by one.
template <int N, class Callbacks>
bool sendRuns(ZPEncryptor& s, const std::uint8_t* bytes, std::size_t blocks, Callbacks& c) {
    std::uint8_t out[kRunBytes];
    while (blocks > 0) {
        const std::size_t run = std::min<std::size_t>(blocks, kRunBytes / N);
        if (!s.run(&s.schedule, s.chain, bytes, out, run)) return false;
        for (std::size_t i = 0; i < run; ++i) {
            if (!c.output(out + i * N, N)) {
                std::memcpy(s.chain, out + i * N, N);
                return false;
            }
            c.yield();
        }
        bytes += run * N;
        blocks -= run;
    }
    return true;
}

// A sink of ciphertext blocks that sends each to the callbacks, then yields.
template <class Callbacks>
auto sendingTo(Callbacks& c) {
    return [&c](const std::uint8_t* block) {
        if (!c.output(block, 16)) return false;
        c.yield();
        return true;
    };
}

#if defined(__x86_64__)
// The round count of an AES state for the processor's rounds, 0 where they
// are not to be used.
inline int aesRoundsOf(const BlockStreamSchedule& schedule, const ProcessorFeatures& f = processorFeatures()) {
    const RijndaelState& a = schedule.aes;
    return f.aes && a.nb == 4 && a.nr >= 10 && a.nr <= 14 ? static_cast<int>(a.nr) : 0;
}

// As sendRuns, each block sent while the next one's rounds run.
template <int NR, class Callbacks>
TARNEL_AES_ROUNDS bool sendWithAesRounds(ZPEncryptor& s, const std::uint8_t* bytes, std::size_t blocks, Callbacks& c) {
    const AesRoundsRun<NR, false> run(s.schedule.aes);
    return cbc::encryptEach<false>(AesRoundsChained<NR, false>{run}, s.chain, bytes, blocks, sendingTo(c));
}

// The round count of an AES state for the nibble form's rounds inline, 0
// where they are not to be used: no byte shuffle, or a state the block
// functions take (Rijndael's wider keys' round counts, or a record keyed to
// decrypt, for which only the forward rounds are made inline here).
inline int nibbleRoundsOf(const BlockStreamSchedule& schedule, const ProcessorFeatures& f) {
    const RijndaelState& a = schedule.aes;
    if (!f.ssse3 || a.nb != 4 || a.direction.inverse) return 0;
    return a.nr == 10 || a.nr == 12 || a.nr == 14 ? static_cast<int>(a.nr) : 0;
}

// As sendWithAesRounds, in the nibble form's AVX2 or SSSE3 encoding.
template <int NR, class Callbacks>
bool sendWithNibbles(ZPEncryptor& s, const std::uint8_t* bytes, std::size_t blocks, Callbacks& c, bool avx2) {
    return avx2 ? nibbles::avx2::cbcEncryptAsMade<false, NR>(s.schedule.aes, s.chain, bytes, blocks, sendingTo(c))
                : nibbles::ssse3::cbcEncryptAsMade<false, NR>(s.schedule.aes, s.chain, bytes, blocks, sendingTo(c));
}
#endif

template <class Callbacks>
bool sendBlocks(ZPEncryptor& s, const std::uint8_t* bytes, std::size_t blocks, Callbacks& c) {
    if (s.blockSize != 16) return sendRuns<8>(s, bytes, blocks, c);
    if constexpr (requires { c.sendAsMade(s, bytes, blocks); }) {
        return c.sendAsMade(s, bytes, blocks);
    } else {
#if defined(__x86_64__)
        const ProcessorFeatures f = processorFeatures();
        switch (aesRoundsOf(s.schedule, f)) {
        case 10: return sendWithAesRounds<10>(s, bytes, blocks, c);
        case 11: return sendWithAesRounds<11>(s, bytes, blocks, c);
        case 12: return sendWithAesRounds<12>(s, bytes, blocks, c);
        case 13: return sendWithAesRounds<13>(s, bytes, blocks, c);
        case 14: return sendWithAesRounds<14>(s, bytes, blocks, c);
        default: break;
        }
        switch (nibbleRoundsOf(s.schedule, f)) {
        case 10: return sendWithNibbles<10>(s, bytes, blocks, c, f.avx2);
        case 12: return sendWithNibbles<12>(s, bytes, blocks, c, f.avx2);
        case 14: return sendWithNibbles<14>(s, bytes, blocks, c, f.avx2);
        default: break;
        }
#endif
        // Elsewhere each AES block goes to the callbacks as it is made, while
        // the next one's rounds run (the rounds are a chain of dependent
        // blocks, which leaves the processor room for the callbacks' steps).
        return rijndaelCbcEncryptEach(
            &s.schedule.aes, s.chain, bytes, blocks,
            [](void* context, const std::uint8_t* block) { return sendingTo(*static_cast<Callbacks*>(context))(block); },
            &c);
    }
}

// False for a null pointer, a negative count, or a refused output or cipher step.
template <class Callbacks>
bool encryptorWrite(ZPEncryptor& s, const std::uint8_t* bytes, int count, Callbacks& c) {
    if (!bytes || count < 0) return false;
    const int n = s.blockSize;
    if (count < n - s.pending) {
        std::memcpy(s.pendingBlock + s.pending, bytes, static_cast<std::size_t>(count));
        s.pending += count;
        return true;
    }
    // A partial block completed first; then the whole blocks of the input
    // in one go, straight from the caller's bytes.
    if (s.pending > 0) {
        const int first = n - s.pending;
        std::memcpy(s.pendingBlock + s.pending, bytes, static_cast<std::size_t>(first));
        s.pending = 0;
        if (!sendBlocks(s, s.pendingBlock, 1, c)) return false;
        bytes += first;
        count -= first;
    }
    if (count >= n && !sendBlocks(s, bytes, static_cast<std::size_t>(count / n), c)) return false;
    bytes += count / n * n;
    count %= n;
    std::memcpy(s.pendingBlock, bytes, static_cast<std::size_t>(count));
    s.pending = count;
    return true;
}

// Pads and sends the last block, then finishes. With padding 1 it only
// finishes, and fails when bytes were pending.
template <class Callbacks>
bool encryptorFlush(ZPEncryptor& s, Callbacks& c) {
    const int pending = s.pending;
    s.pending = 0;
    if (s.padding == kBlockStreamPaddingNone) {
        const bool finished = c.finish();
        return finished && pending == 0;
    }
    const int fill = s.blockSize - pending;
    std::memset(s.pendingBlock + pending, s.padding == kBlockStreamPaddingZeros ? 0 : fill,
                static_cast<std::size_t>(fill));
    if (!sendBlocks(s, s.pendingBlock, 1, c)) return false;
    return c.finish();
}

#if defined(__x86_64__)
template <int NR>
TARNEL_AES_ROUNDS bool decryptWithAesRounds(const void* schedule, std::uint8_t* chain, const std::uint8_t* in,
                                            std::uint8_t* out, std::size_t blocks) {
    cbcDecryptWithAesRounds<NR, true>(*static_cast<const RijndaelState*>(schedule), chain, in, out, blocks);
    return true;
}

template <int NR>
TARNEL_WIDE_AES_ROUNDS bool decryptWithWideAesRounds(const void* schedule, std::uint8_t* chain,
                                                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    cbcDecryptWithWideAesRounds<NR, true>(*static_cast<const RijndaelState*>(schedule), chain, in, out, blocks);
    return true;
}
#endif

// The CBC decryption run of an AES state: where the processor has the AES
// instructions, its rounds straight (the state is the stream's own, checked
// here once a read), on 256-bit vectors where it has them there; else the
// block functions' run.
inline BlockStreamRun decryptRunOf(const ZPDecryptor& s) {
#if defined(__x86_64__)
    const ProcessorFeatures f = processorFeatures();
    const int rounds = aesRoundsOf(s.schedule, f);
    if (rounds != 0 && f.vaes) {
        switch (rounds) {
        case 10: return decryptWithWideAesRounds<10>;
        case 11: return decryptWithWideAesRounds<11>;
        case 12: return decryptWithWideAesRounds<12>;
        case 13: return decryptWithWideAesRounds<13>;
        default: return decryptWithWideAesRounds<14>;
        }
    }
    switch (rounds) {
    case 10: return decryptWithAesRounds<10>;
    case 11: return decryptWithAesRounds<11>;
    case 12: return decryptWithAesRounds<12>;
    case 13: return decryptWithAesRounds<13>;
    case 14: return decryptWithAesRounds<14>;
    default: break;
    }
#endif
    return s.run;
}

// Up to `most` blocks fetched into `into`, one input call each, until a
// fetch refuses (`refused`) or comes short (`got` its count); the number of
// whole blocks. The blocks are no caller's state: the callbacks' own fields
// stay in registers from fetch to fetch.
template <int N, class Callbacks>
__attribute__((always_inline)) inline int fetchBlocks(Callbacks& c, std::uint8_t* __restrict into, int most, int& got,
                                                      bool& refused) {
    int full = 0;
    // Four fetches a turn of the loop: a fetch is a few steps, and the
    // loop's own count and branch were a measurable part of it.
    #pragma GCC unroll 4
    while (full < most) {
        got = N;
        if (!c.input(into + full * N, &got) || got < 0 || got > N) {
            refused = true;
            break;
        }
        if (got != N) break;
        ++full;
    }
    return full;
}

// A read of N-byte blocks. Blocks are fetched a run at a time, as many as
// the wanted count takes (the last may leave bytes over), and decrypted
// together: the held block and all fetched but the last, which is held in
// turn. A run stops at the fetch where block-at-a-time reading would stop,
// and its yields follow its fetches.
template <int N, class Callbacks>
bool readBlocks(ZPDecryptor& s, std::uint8_t* buffer, int* count, Callbacks& c) {
    const BlockStreamRun run = N == 16 ? decryptRunOf(s) : s.run;
    const int wanted = *count;
    if (!s.firstRead) {
        int got = N;
        if (!c.input(s.held, &got) || got < 0 || got > N) return false;
        if (got == 0 && s.padding == kBlockStreamPaddingNone) {
            s.firstRead = true;
            s.finalDone = true;
            *count = 0;
            return true;
        }
        if (got != N) return reportBad(s, count);
        s.firstRead = true;
    }
    // What an earlier block left over comes first.
    const int fromLeftover =
        static_cast<int>(std::min<std::uint32_t>(s.leftover.count, static_cast<std::uint32_t>(wanted)));
    std::memcpy(buffer, s.leftover.bytes + s.leftover.position, static_cast<std::size_t>(fromLeftover));
    s.leftover.position += static_cast<std::uint32_t>(fromLeftover);
    s.leftover.count -= static_cast<std::uint32_t>(fromLeftover);
    int delivered = fromLeftover;
    std::uint8_t cipher[kRunBytes + N];
    std::uint8_t plain[kRunBytes];
    while (delivered < wanted && !s.finalDone) {
        const int most = std::min((wanted - delivered + N - 1) / N, kRunBytes / N);
        std::memcpy(cipher, s.held, N);
        int got = N;
        bool refused = false;
        const int full = fetchBlocks<N>(c, cipher + N, most, got, refused);
        if (full > 0) {
            const int whole = full * N;
            if (whole <= wanted - delivered) {
                // Every block goes whole: straight into the buffer.
                if (!run(&s.schedule, s.chain, cipher, buffer + delivered, static_cast<std::size_t>(full)))
                    return false;
                delivered += whole;
            } else {
                // All but the last block go whole (the run was sized so).
                if (!run(&s.schedule, s.chain, cipher, plain, static_cast<std::size_t>(full))) return false;
                std::memcpy(buffer + delivered, plain, static_cast<std::size_t>(whole - N));
                delivered += whole - N;
                delivered += deliver(s, plain + whole - N, N, buffer + delivered, wanted - delivered);
            }
            std::memcpy(s.held, cipher + whole, N);
            for (int i = 0; i < full; ++i) c.yield();
        }
        if (refused) return false;
        if (got == N) continue;
        if (got != 0) return reportBad(s, count);
        // The end of the input: the held block is the last one.
        s.finalDone = true;
        std::uint8_t last[N];
        if (!decryptHeld(s, last)) return false;
        const int length = dataLength(s, last);
        if (length < 0) return reportBad(s, count);
        delivered += deliver(s, last, length, buffer + delivered, wanted - delivered);
    }
    *count = delivered;
    return true;
}

// On entry *count is the number of bytes wanted; on return the number
// delivered (fewer at the end, 0 once everything was delivered) or -1 for
// bad ciphertext. False for a null pointer, a negative count, or a refused
// input or cipher step.
template <class Callbacks>
bool decryptorRead(ZPDecryptor& s, std::uint8_t* buffer, int* count, Callbacks& c) {
    if (!buffer || !count || *count < 0) return false;
    if (s.badData) return reportBad(s, count);
    return s.blockSize == 16 ? readBlocks<16>(s, buffer, count, c) : readBlocks<8>(s, buffer, count, c);
}

} // namespace tarnel::jvm::blockstream
