#include "jvm/crypto/BlockStream.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

bool desCryptOf(const void* s, const std::uint8_t* in, std::uint8_t* out) {
    return desCrypt(static_cast<const DesState*>(s), in, out);
}

bool aesCryptOf(const void* s, const std::uint8_t* in, std::uint8_t* out) {
    return rijndaelCrypt(static_cast<const RijndaelState*>(s), in, out);
}

// DES's CBC runs, a block at a time.
bool desRunOf(const void* s, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
              bool encrypt) {
    const auto* des = static_cast<const DesState*>(s);
    for (std::size_t i = 0; i < blocks; ++i, in += 8, out += 8) {
        std::uint64_t c, x, y;
        std::memcpy(&c, chain, 8);
        std::memcpy(&x, in, 8);
        if (encrypt) {
            x ^= c;
            if (!desCrypt(des, reinterpret_cast<const std::uint8_t*>(&x), chain)) return false;
            std::memcpy(out, chain, 8);
        } else {
            if (!desCrypt(des, reinterpret_cast<const std::uint8_t*>(&x), reinterpret_cast<std::uint8_t*>(&y)))
                return false;
            y ^= c;
            std::memcpy(chain, &x, 8);
            std::memcpy(out, &y, 8);
        }
    }
    return true;
}

bool desEncryptRun(const void* s, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    return desRunOf(s, chain, in, out, blocks, true);
}
bool desDecryptRun(const void* s, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    return desRunOf(s, chain, in, out, blocks, false);
}
bool aesEncryptRun(const void* s, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    return rijndaelCbcEncrypt(static_cast<const RijndaelState*>(s), chain, in, out, blocks);
}
bool aesDecryptRun(const void* s, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    return rijndaelCbcDecrypt(static_cast<const RijndaelState*>(s), chain, in, out, blocks);
}

// The key schedule, block size, block function and CBC run of a cipher code.
bool setUp(int cipher, const std::uint8_t* key, int keyLength, bool encrypt, BlockStreamSchedule& schedule,
           int& blockSize, BlockStreamCrypt& crypt, BlockStreamRun& run) {
    switch (cipher) {
    case kBlockStreamDes:
        blockSize = 8;
        crypt = desCryptOf;
        run = encrypt ? desEncryptRun : desDecryptRun;
        return desSetKey(key, keyLength, false, encrypt, &schedule.des);
    case kBlockStreamAes:
        blockSize = 16;
        crypt = aesCryptOf;
        run = encrypt ? aesEncryptRun : aesDecryptRun;
        return rijndaelSetKey(key, keyLength, 16, encrypt, &schedule.aes);
    default:
        return false;
    }
}

bool paddingValid(int padding) { return padding >= kBlockStreamPaddingNone && padding <= kBlockStreamPaddingCount; }

// The part of a reset both directions share: the key schedule, block size,
// block function, padding and yield of a fresh state.
template <class State>
bool start(State& s, int cipher, const std::uint8_t* key, int keyLength, int padding, bool encrypt,
           BlockStreamYield yield, void* yieldContext) {
    s = State{};
    if (!key || !paddingValid(padding) || !setUp(cipher, key, keyLength, encrypt, s.schedule, s.blockSize, s.crypt, s.run))
        return false;
    s.padding = padding;
    s.yield = yield;
    s.yieldContext = yieldContext;
    return true;
}

// Blocks are 8 or 16 bytes: xor them a 64-bit word at a time. The loop's
// fixed bound also tells the optimiser that no block is longer.
void xorInto(std::uint8_t* to, const std::uint8_t* from, int n) {
    for (int i = 0; i < n && i < kBlockStreamMaxBlock; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, to + i, 8);
        std::memcpy(&b, from + i, 8);
        a ^= b;
        std::memcpy(to + i, &a, 8);
    }
}

// Whole blocks are encrypted a run at a time (the round keys stay in
// registers for the run), then sent a block at a time.
constexpr int kRunBytes = 512;

// Each block xor the chain, encrypted into the chain and sent, with a yield
// after each. When the output refuses a block the chain is that block, as
// if the blocks had been encrypted one by one.
bool sendEach(void* context, const std::uint8_t* block) {
    auto& s = *static_cast<ZPEncryptor*>(context);
    if (!s.output(s.outputContext, block, s.blockSize)) return false;
    if (s.yield) s.yield(s.yieldContext);
    return true;
}

bool sendBlocks(ZPEncryptor& s, const std::uint8_t* bytes, std::size_t blocks) {
    // AES sends each block as it is made, the next block's rounds running
    // meanwhile.
    if (s.crypt == aesCryptOf) return rijndaelCbcEncryptEach(&s.schedule.aes, s.chain, bytes, blocks, sendEach, &s);
    const std::size_t n = static_cast<std::size_t>(s.blockSize);
    std::uint8_t out[kRunBytes];
    while (blocks > 0) {
        const std::size_t run = std::min(blocks, sizeof out / n);
        if (!s.run(&s.schedule, s.chain, bytes, out, run)) return false;
        for (std::size_t i = 0; i < run; ++i) {
            if (!s.output(s.outputContext, out + i * n, s.blockSize)) {
                std::memcpy(s.chain, out + i * n, n);
                return false;
            }
            if (s.yield) s.yield(s.yieldContext);
        }
        bytes += run * n;
        blocks -= run;
    }
    return true;
}

// The plaintext of the held block: D(held) xor the chain.
bool decryptHeld(ZPDecryptor& s, std::uint8_t* plain) {
    if (!s.crypt(&s.schedule, s.held, plain)) return false;
    xorInto(plain, s.chain, s.blockSize);
    return true;
}

// The data length of the last block under the padding, or -1 for a bad tail.
int dataLength(const ZPDecryptor& s, const std::uint8_t* plain) {
    const int n = s.blockSize;
    switch (s.padding) {
    case kBlockStreamPaddingNone:
        return n;
    case kBlockStreamPaddingZeros: {
        int e = n;
        while (e > 0 && plain[e - 1] == 0) --e;
        return e;
    }
    default: {
        const int v = plain[n - 1];
        if (v < 1 || v > n) return -1;
        for (int i = n - v; i < n; ++i)
            if (plain[i] != v) return -1;
        return n - v;
    }
    }
}

// Delivers up to `room` bytes of `plain[0..length)` and keeps the rest.
int deliver(ZPDecryptor& s, const std::uint8_t* plain, int length, std::uint8_t* to, int room) {
    const int n = std::min(length, room);
    std::memcpy(to, plain, static_cast<std::size_t>(n));
    const int rest = std::min(length - n, kBlockStreamMaxBlock - 1);
    std::memcpy(s.leftover.bytes, plain + n, static_cast<std::size_t>(rest));
    s.leftover.position = 0;
    s.leftover.count = static_cast<std::uint32_t>(rest);
    return n;
}

bool reportBad(ZPDecryptor& s, int* count) {
    s.badData = true;
    *count = -1;
    return true;
}

} // namespace

bool Ce_Lib_ZPEncryptor_reset(int cipher, const std::uint8_t* key, int keyLength, int padding,
                              BlockStreamOutput output, void* outputContext, BlockStreamFinish finish,
                              void* finishContext, ZPEncryptor* state, BlockStreamYield yield, void* yieldContext) {
    ZPEncryptor s;
    if (!state || !output || !start(s, cipher, key, keyLength, padding, true, yield, yieldContext)) return false;
    s.output = output;
    s.outputContext = outputContext;
    s.finish = finish;
    s.finishContext = finishContext;
    *state = s;
    return true;
}

bool Ce_Lib_ZPEncryptor_write(ZPEncryptor* state, const std::uint8_t* bytes, int count) {
    if (!state || !bytes || count < 0) return false;
    ZPEncryptor& s = *state;
    const int n = s.blockSize;
    if (count < n - s.pending) {
        std::memcpy(s.pendingBlock + s.pending, bytes, static_cast<std::size_t>(count));
        s.pending += count;
        return true;
    }
    // A partial block completed first; then the whole blocks of the input
    // in one run, straight from the caller's bytes.
    if (s.pending > 0) {
        const int first = n - s.pending;
        std::memcpy(s.pendingBlock + s.pending, bytes, static_cast<std::size_t>(first));
        s.pending = 0;
        if (!sendBlocks(s, s.pendingBlock, 1)) return false;
        bytes += first;
        count -= first;
    }
    if (count >= n && !sendBlocks(s, bytes, static_cast<std::size_t>(count / n))) return false;
    bytes += count / n * n;
    count %= n;
    std::memcpy(s.pendingBlock, bytes, static_cast<std::size_t>(count));
    s.pending = count;
    return true;
}

bool Ce_Lib_ZPEncryptor_flush(ZPEncryptor* state) {
    if (!state) return false;
    ZPEncryptor& s = *state;
    const int pending = s.pending;
    s.pending = 0;
    if (s.padding == kBlockStreamPaddingNone) {
        const bool finished = s.finish ? s.finish(s.finishContext) : true;
        return finished && pending == 0;
    }
    const int fill = s.blockSize - pending;
    std::memset(s.pendingBlock + pending, s.padding == kBlockStreamPaddingZeros ? 0 : fill,
                static_cast<std::size_t>(fill));
    if (!sendBlocks(s, s.pendingBlock, 1)) return false;
    return s.finish ? s.finish(s.finishContext) : true;
}

bool Ce_Lib_ZPDecryptor_reset(int cipher, const std::uint8_t* key, int keyLength, int padding,
                              BlockStreamInput input, void* inputContext, ZPDecryptor* state, BlockStreamYield yield,
                              void* yieldContext) {
    ZPDecryptor s;
    if (!state || !input || !start(s, cipher, key, keyLength, padding, false, yield, yieldContext)) return false;
    s.input = input;
    s.inputContext = inputContext;
    *state = s;
    return true;
}

bool Ce_Lib_ZPDecryptor_read(ZPDecryptor* state, std::uint8_t* buffer, int* count) {
    if (!state || !buffer || !count || *count < 0) return false;
    ZPDecryptor& s = *state;
    if (s.badData) return reportBad(s, count);
    const int n = s.blockSize;
    const int wanted = *count;
    if (!s.firstRead) {
        int got = n;
        if (!s.input(s.inputContext, s.held, &got) || got < 0 || got > n) return false;
        if (got == 0 && s.padding == kBlockStreamPaddingNone) {
            s.firstRead = true;
            s.finalDone = true;
            *count = 0;
            return true;
        }
        if (got != n) return reportBad(s, count);
        s.firstRead = true;
    }
    // What an earlier block left over comes first.
    const int fromLeftover =
        static_cast<int>(std::min<std::uint32_t>(s.leftover.count, static_cast<std::uint32_t>(wanted)));
    std::memcpy(buffer, s.leftover.bytes + s.leftover.position, static_cast<std::size_t>(fromLeftover));
    s.leftover.position += static_cast<std::uint32_t>(fromLeftover);
    s.leftover.count -= static_cast<std::uint32_t>(fromLeftover);
    int delivered = fromLeftover;
    // Blocks are fetched a run at a time, as many as the wanted count takes
    // (the last may leave bytes over), and decrypted together: the held
    // block and all fetched but the last, which is held in turn.
    // The input function is read once: the state stays the caller's.
    const BlockStreamInput input = s.input;
    void* const inputContext = s.inputContext;
    std::uint8_t cipher[kRunBytes + kBlockStreamMaxBlock];
    std::uint8_t plain[kRunBytes];
    while (delivered < wanted && !s.finalDone) {
        const int most = std::min((wanted - delivered + n - 1) / n, kRunBytes / n);
        std::memcpy(cipher, s.held, static_cast<std::size_t>(n));
        int full = 0, got = n;
        bool refused = false;
        while (full < most) {
            got = n;
            if (!input(inputContext, cipher + (full + 1) * n, &got) || got < 0 || got > n) {
                refused = true;
                break;
            }
            if (got != n) break;
            ++full;
        }
        if (full > 0) {
            const int whole = full * n;
            if (whole <= wanted - delivered) {
                // Every block goes whole: straight into the buffer.
                if (!s.run(&s.schedule, s.chain, cipher, buffer + delivered, static_cast<std::size_t>(full)))
                    return false;
                delivered += whole;
            } else {
                // All but the last block go whole (the run was sized so).
                if (!s.run(&s.schedule, s.chain, cipher, plain, static_cast<std::size_t>(full))) return false;
                std::memcpy(buffer + delivered, plain, static_cast<std::size_t>(whole - n));
                delivered += whole - n;
                delivered += deliver(s, plain + whole - n, n, buffer + delivered, wanted - delivered);
            }
            std::memcpy(s.held, cipher + whole, static_cast<std::size_t>(n));
            if (s.yield)
                for (int i = 0; i < full; ++i) s.yield(s.yieldContext);
        }
        if (refused) return false;
        if (got == n) continue;
        if (got != 0) return reportBad(s, count);
        // The end of the input: the held block is the last one.
        s.finalDone = true;
        std::uint8_t last[kBlockStreamMaxBlock];
        if (!decryptHeld(s, last)) return false;
        const int length = dataLength(s, last);
        if (length < 0) return reportBad(s, count);
        delivered += deliver(s, last, length, buffer + delivered, wanted - delivered);
    }
    *count = delivered;
    return true;
}

} // namespace tarnel::jvm
