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

// The key schedule, block size and block function of a cipher code.
bool setUp(int cipher, const std::uint8_t* key, int keyLength, bool encrypt, BlockStreamSchedule& schedule,
           int& blockSize, BlockStreamCrypt& crypt) {
    switch (cipher) {
    case kBlockStreamDes:
        blockSize = 8;
        crypt = desCryptOf;
        return desSetKey(key, keyLength, false, encrypt, &schedule.des);
    case kBlockStreamAes:
        blockSize = 16;
        crypt = aesCryptOf;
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
    if (!key || !paddingValid(padding) || !setUp(cipher, key, keyLength, encrypt, s.schedule, s.blockSize, s.crypt))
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

// The chain xor `block`, encrypted into the chain and sent.
bool sendBlock(ZPEncryptor& s, const std::uint8_t* block) {
    xorInto(s.chain, block, s.blockSize);
    if (!s.crypt(&s.schedule, s.chain, s.chain)) return false;
    if (!s.output(s.outputContext, s.chain, s.blockSize)) return false;
    if (s.yield) s.yield(s.yieldContext);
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
    const int first = n - s.pending;
    std::memcpy(s.pendingBlock + s.pending, bytes, static_cast<std::size_t>(first));
    s.pending = 0;
    if (!sendBlock(s, s.pendingBlock)) return false;
    bytes += first;
    count -= first;
    for (; count >= n; bytes += n, count -= n)
        if (!sendBlock(s, bytes)) return false;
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
    if (!sendBlock(s, s.pendingBlock)) return false;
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
    std::uint8_t plain[kBlockStreamMaxBlock];
    while (delivered < wanted && !s.finalDone) {
        std::uint8_t next[kBlockStreamMaxBlock];
        int got = n;
        if (!s.input(s.inputContext, next, &got) || got < 0 || got > n) return false;
        if (got == n) {
            if (!decryptHeld(s, plain)) return false;
            std::memcpy(s.chain, s.held, static_cast<std::size_t>(n));
            std::memcpy(s.held, next, static_cast<std::size_t>(n));
            delivered += deliver(s, plain, n, buffer + delivered, wanted - delivered);
            if (s.yield) s.yield(s.yieldContext);
        } else if (got != 0) {
            return reportBad(s, count);
        } else {
            // The end of the input: the held block is the last one.
            s.finalDone = true;
            if (!decryptHeld(s, plain)) return false;
            const int length = dataLength(s, plain);
            if (length < 0) return reportBad(s, count);
            delivered += deliver(s, plain, length, buffer + delivered, wanted - delivered);
        }
    }
    *count = delivered;
    return true;
}

} // namespace tarnel::jvm
