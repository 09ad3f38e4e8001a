/*
 * Turns a cipher code and key into a ready stream state, then runs the shared write, flush and
 * read templates over that state with its stored function pointers as callbacks. A reset must
 * succeed first, since it picks the block function and the CBC run that the later calls go
 * through. Writes carry a partial block from call to call in the state, and a flush pads and sends
 * it. Reads use the three helpers at the end to decrypt the held block, measure its padding and
 * save bytes the caller had no room for.
 */
#include "jvm/crypto/BlockStream.h"

#include "jvm/crypto/BlockStreamSteps.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// The callers pass the address of the schedule union, which is also the address of its DES member,
// so the cast is valid once setUp has filled that member.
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
        // The input block is copied into x before out is written, so in and out may be the same
        // buffer.
        std::uint64_t c, x, y;
        std::memcpy(&c, chain, 8);
        std::memcpy(&x, in, 8);
        if (encrypt) {
            x ^= c;
            // The ciphertext is made in the chain itself, which leaves it ready to be mixed into
            // the next block.
            if (!desCrypt(des, reinterpret_cast<const std::uint8_t*>(&x), chain)) return false;
            std::memcpy(out, chain, 8);
        } else {
            if (!desCrypt(des, reinterpret_cast<const std::uint8_t*>(&x), reinterpret_cast<std::uint8_t*>(&y)))
                return false;
            y ^= c;
            // The next block needs this block's ciphertext, taken from x because writing out may
            // overwrite in.
            std::memcpy(chain, &x, 8);
            std::memcpy(out, &y, 8);
        }
    }
    return true;
}

// BlockStreamRun has no direction parameter, so each direction gets its own function and setUp
// stores the matching one.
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
        // The direction goes into the key schedule here, which is why the block function takes no
        // such argument later.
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
    // Clearing the state gives the zero initial vector in chain, no pending or leftover bytes, and
    // the read flags unset.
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
    // The step of 8 covers a DES block in one turn and an AES block in two; n must be a multiple
    // of 8, or the last word would run past it.
    for (int i = 0; i < n && i < kBlockStreamMaxBlock; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, to + i, 8);
        std::memcpy(&b, from + i, 8);
        a ^= b;
        std::memcpy(to + i, &a, 8);
    }
}

// The callbacks of the state's function pointers.
struct EncryptorPointers {
    ZPEncryptor& s;
    bool output(const std::uint8_t* bytes, int count) { return s.output(s.outputContext, bytes, count); }
    // A missing finish function counts as success, so a flush does not fail for lack of one.
    bool finish() { return s.finish ? s.finish(s.finishContext) : true; }
    void yield() {
        if (s.yield) s.yield(s.yieldContext);
    }
    // AES blocks each sent as it is made: the call through the pointer
    // overlaps the next block's rounds.
    static bool sendMade(void* context, const std::uint8_t* block) {
        auto& e = *static_cast<EncryptorPointers*>(context);
        if (!e.output(block, e.s.blockSize)) return false;
        e.yield();
        return true;
    }
    // Having this member makes sendBlocks choose it for 16-byte blocks; DES blocks go through
    // sendRuns before that choice.
    bool sendAsMade(ZPEncryptor& state, const std::uint8_t* bytes, std::size_t blocks) {
        return rijndaelCbcEncryptEach(&state.schedule.aes, state.chain, bytes, blocks, sendMade, this);
    }
};

// The input function is read once a read: the state stays the caller's.
struct DecryptorPointers {
    ZPDecryptor& s;
    // These initialisers read s, so s has to stay declared before them.
    BlockStreamInput in = s.input;
    void* inContext = s.inputContext;
    bool input(std::uint8_t* buffer, int* count) { return in(inContext, buffer, count); }
    void yield() {
        if (s.yield) s.yield(s.yieldContext);
    }
};

} // namespace

bool Ce_Lib_ZPEncryptor_reset(int cipher, const std::uint8_t* key, int keyLength, int padding,
                              BlockStreamOutput output, void* outputContext, BlockStreamFinish finish,
                              void* finishContext, ZPEncryptor* state, BlockStreamYield yield, void* yieldContext) {
    // The new state is built in a local and copied out only on success, so a failed reset leaves
    // the caller's state as it was.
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
    if (!state) return false;
    EncryptorPointers callbacks{*state};
    return blockstream::encryptorWrite(*state, bytes, count, callbacks);
}

bool Ce_Lib_ZPEncryptor_flush(ZPEncryptor* state) {
    if (!state) return false;
    EncryptorPointers callbacks{*state};
    return blockstream::encryptorFlush(*state, callbacks);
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
    if (!state) return false;
    DecryptorPointers callbacks{*state};
    return blockstream::decryptorRead(*state, buffer, count, callbacks);
}

namespace blockstream {

// The chain is not advanced, so this suits only the last block, after which nothing more is
// decrypted.
bool decryptHeld(ZPDecryptor& s, std::uint8_t* plain) {
    if (!s.crypt(&s.schedule, s.held, plain)) return false;
    xorInto(plain, s.chain, s.blockSize);
    return true;
}

int dataLength(const ZPDecryptor& s, const std::uint8_t* plain) {
    const int n = s.blockSize;
    switch (s.padding) {
    case kBlockStreamPaddingNone:
        return n;
    case kBlockStreamPaddingZeros: {
        // Trailing zeros are dropped whether they were padding or data: an 8-byte block of 65, 66
        // and six zeros gives 2, and an all-zero block gives 0.
        int e = n;
        while (e > 0 && plain[e - 1] == 0) --e;
        return e;
    }
    default: {
        const int v = plain[n - 1];
        // This range check keeps n - v within 0 to n - 1 for the loop. With n = 8 and a last byte
        // of 3, bytes 5 to 7 must all be 3 and the length is 5; a last byte of 8 means a block of
        // padding alone, length 0.
        if (v < 1 || v > n) return -1;
        for (int i = n - v; i < n; ++i)
            if (plain[i] != v) return -1;
        return n - v;
    }
    }
}

int deliver(ZPDecryptor& s, const std::uint8_t* plain, int length, std::uint8_t* to, int room) {
    const int n = std::min(length, room);
    std::memcpy(to, plain, static_cast<std::size_t>(n));
    // readBlocks calls this with room for at least one byte, so at most 15 remain and the bound
    // matches the size of leftover.bytes. A 16-byte block with room for 5 delivers 5 and keeps 11.
    const int rest = std::min(length - n, kBlockStreamMaxBlock - 1);
    std::memcpy(s.leftover.bytes, plain + n, static_cast<std::size_t>(rest));
    // Overwriting the leftover loses nothing, because readBlocks uses up the old bytes before it
    // decrypts another block.
    s.leftover.position = 0;
    s.leftover.count = static_cast<std::uint32_t>(rest);
    return n;
}

} // namespace blockstream

} // namespace tarnel::jvm
