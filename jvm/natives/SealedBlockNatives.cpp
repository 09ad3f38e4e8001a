/*
 * Seals byte ranges with AES in CBC mode, unseals them into byte or char arrays, and runs a
 * resumable MIME boundary scan over Java arrays. Sealing and unsealing both go through cbcCrypt,
 * which checks its arguments, sets up the key schedule, then reads, transforms and writes one
 * 16-byte block at a time through an OutputWindow. The counter behind each seal's IV is shared by
 * all seals in the process. The scan keeps nothing between calls: its state arrives as arguments
 * and leaves packed in one int. Results go into the thread's argument slots, while failures come
 * back as a VmStatus.
 */
#include "jvm/natives/SealedBlockNatives.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/CipherWords.h"
#include "jvm/crypto/MimeScan.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/VmControl.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using words::WipedBytes;

constexpr std::uint32_t kBlock = 16;
// Holds the counter the last seal used; 0 means the next seal draws from the random pool.
std::uint32_t gSealCounter = 0;

// The output window: bytes go one per byte of a byte array, or into the low
// byte of successive chars of a char array, whose window is counted in bytes
// of the array (two per char).
class OutputWindow {
public:
    // The end is computed in 64 bits because a char array's byte length, twice its element count,
    // can exceed 32 bits.
    OutputWindow(VmThread* thread, ObjectRef array, std::int64_t offset, bool chars)
        : thread_(thread), array_(array), chars_(chars), position_(offset),
          end_(std::int64_t{vmArrayLength(thread, array)} * (chars ? 2 : 1)) {}

    // An offset equal to the end passes, so an empty output at the very end is accepted; a later
    // write of one or more bytes there fails.
    bool inside() const { return position_ <= end_; }
    std::int64_t position() const { return position_; }

    // Writes n bytes; 55 when they do not fit, 52 when a piece cannot be pinned.
    VmStatus write(const std::uint8_t* bytes, std::uint32_t n) {
        const std::int64_t needs = std::int64_t{n} * (chars_ ? 2 : 1);
        // Checked before anything is copied, so a piece that does not fit leaves the array as the
        // previous write left it.
        if (position_ + needs > end_) return status::kArrayIndex;
        if (!chars_) {
            if (!natCopyToArray(thread_, bytes, static_cast<std::int32_t>(n), array_, static_cast<std::int32_t>(position_)))
                return status::kOutOfMemory;
            position_ += n;
            return status::kOk;
        }
        // A char array may come in several contiguous runs, so each pass locks the run at the
        // current char, fills what it can and unlocks it. With 16 bytes to write and a run of 20
        // bytes, the first pass stores 10 chars and the second continues with the other 6.
        for (std::uint32_t k = 0; k < n;) {
            auto index = static_cast<std::uint32_t>(position_ / 2);
            std::uint32_t run = 0;
            ObjectRef lock = 0;
            std::uint8_t* at = vmArrayLockRegion(thread_, array_, index, &run, &lock);
            // A run under 2 bytes cannot hold a char; going on with it would make no progress and
            // loop forever.
            if (!at || run < 2) return status::kOutOfMemory;
            const std::uint32_t chars = std::min(run / 2, n - k);
            for (std::uint32_t c = 0; c < chars; ++c) at[2 * c] = bytes[k + c];  // the low byte; the high stays
            vmArrayUnlockRegion(thread_, array_, lock);
            k += chars;
            position_ += 2 * std::int64_t{chars};
        }
        return status::kOk;
    }

private:
    VmThread* thread_;
    ObjectRef array_;
    bool chars_;
    std::int64_t position_;
    std::int64_t end_;
};

bool isByteArray(VmThread* thread, ObjectRef array) { return vmIsArrayOfTypeNative(thread, array, jtype::kByte, 1); }

// Shared body of seal and unseal. Input is read block by block while output is written, so when
// sealing, the output must not cover input still to be read: the 4 counter bytes go out before the
// first plain block is read.
VmStatus cbcCrypt(VmThread* thread, ObjectRef key, ObjectRef in, std::int32_t inOffset, std::int32_t inLength,
                  ObjectRef out, std::int32_t outOffset, bool encrypt, bool charOutput) {
    NativeCallScope scope;
    if (!key || !in || !out) return natThrowNullReference(thread, "Null array ref");
    if (inOffset < 0 || inLength < 0 || outOffset < 0) return natThrowBadArgument(thread, "Invalid offset or length");
    const bool outKind = charOutput ? vmIsArrayOfTypeNative(thread, out, jtype::kChar, 1) : isByteArray(thread, out);
    if (!isByteArray(thread, key) || !isByteArray(thread, in) || !outKind)
        return natThrowBadArgument(thread, "Invalid array ref");
    // Only the output is tested, since the key and input are just read. This and the other
    // argument checks run before the counter moves, so a refused call uses up no counter value.
    if (vmIsInReadOnlyGroup(thread, out)) return status::kGroupReadOnly;
    const std::uint32_t keyLength = vmArrayLength(thread, key);
    if (keyLength < 16) return natThrowBadArgument(thread, "Incorrect keyLength");

    WipedBytes<32> keyBytes;
    // Only the first 32 bytes of a longer key are used. Lengths from 16 to 32 are passed on as
    // they are, and rijndaelSetKey decides whether it accepts them.
    const std::uint32_t used = std::min<std::uint32_t>(keyLength, 32);
    if (!natCopyFromArray(thread, key, 0, static_cast<std::int32_t>(used), keyBytes.bytes)) return status::kOutOfMemory;
    WipedBytes<sizeof(RijndaelState)> schedule;
    auto* aes = reinterpret_cast<RijndaelState*>(schedule.bytes);
    if (!rijndaelSetKey(keyBytes.bytes, static_cast<int>(used), kBlock, encrypt, aes))
        return natThrowCryptoFailure(thread, "AES key reset failed");

    // Summed in 64 bits: an offset of 2147483647 plus a length of 1 would overflow an int.
    if (std::int64_t{inOffset} + inLength > std::int64_t{vmArrayLength(thread, in)}) return status::kArrayIndex;
    OutputWindow output(thread, out, outOffset, charOutput);
    if (!output.inside()) return status::kArrayIndex;
    const std::int64_t start = output.position();

    WipedBytes<kBlock> chain, block;
    std::int64_t at = inOffset;
    const std::int64_t inEnd = std::int64_t{inOffset} + inLength;
    const auto readBlock = [&](std::uint32_t n) {
        return natCopyFromArray(thread, in, static_cast<std::int32_t>(at), static_cast<std::int32_t>(n), block.bytes);
    };
    if (encrypt) {
        // The first seal, and the one after the counter wrapped, draws a fresh counter.
        if (gSealCounter == 0) {
            std::uint8_t fresh[4];
            cryPoolGetRandomChecked(fresh, 4);
            gSealCounter = words::loadLe32(fresh);
        } else {
            ++gSealCounter;
        }
        // Only the first 4 bytes of the chain are set; the other 12 must be zero, because
        // unsealing rebuilds the IV from those 4 bytes alone.
        words::storeLe32(chain.bytes, gSealCounter);
        if (const VmStatus s = output.write(chain.bytes, 4)) return s;
        // There is always one block more than the full ones, so padding is never empty: 5 bytes
        // give 1 block ending in 11 bytes of value 11, and 16 bytes give 2 blocks, the second
        // being 16 bytes of value 16.
        const std::uint32_t blocks = static_cast<std::uint32_t>(inLength) / kBlock + 1;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, inEnd - at));
            if (!readBlock(n)) return status::kOutOfMemory;
            if (k + 1 == blocks) std::memset(block.bytes + n, static_cast<int>(kBlock - n), kBlock - n);
            for (std::uint32_t i = 0; i < kBlock; ++i) block.bytes[i] ^= chain.bytes[i];
            // Encrypting into the chain leaves this ciphertext in place for the XOR with the next
            // block.
            rijndaelCrypt(aes, block.bytes, chain.bytes);
            if (const VmStatus s = output.write(chain.bytes, kBlock)) return s;
            at += n;
        }
    } else {
        // Valid lengths are 4 plus at least one whole block, such as 20 or 36. A bare counter is
        // refused because even an empty plaintext seals to a padding block.
        if (inLength < 4 || (inLength - 4) % kBlock != 0 || inLength == 4)
            return natThrowBadArgument(thread, "bad ciphertext length");
        if (!readBlock(4)) return status::kOutOfMemory;
        std::memcpy(chain.bytes, block.bytes, 4);
        at += 4;
        WipedBytes<kBlock> plain;
        while (at < inEnd) {
            if (!readBlock(kBlock)) return status::kOutOfMemory;
            rijndaelCrypt(aes, block.bytes, plain.bytes);
            for (std::uint32_t i = 0; i < kBlock; ++i) plain.bytes[i] ^= chain.bytes[i];
            // The ciphertext is kept for the next XOR only after the current block has used the
            // old chain.
            std::memcpy(chain.bytes, block.bytes, kBlock);
            at += kBlock;
            std::uint32_t n = kBlock;
            if (at == inEnd) {
                // The last byte gives the padding length: 3 requires the final three bytes to be 3
                // and leaves 13 to write, while 16 leaves none.
                const std::uint8_t p = plain.bytes[kBlock - 1];
                if (p == 0 || p > kBlock) return natThrowCryptoFailure(thread, "padding byte out of range");
                for (std::uint32_t i = kBlock - p; i < kBlock; ++i)
                    if (plain.bytes[i] != p) return natThrowCryptoFailure(thread, "bad padding");
                n = kBlock - p;
            }
            if (const VmStatus s = output.write(plain.bytes, n)) return s;
        }
    }
    // The result counts bytes of the array, not plain bytes: 5 bytes unsealed into a char array
    // return 10.
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(output.position() - start));
    return status::kOk;
}

VmStatus seal(VmThread* thread, ObjectRef key, ObjectRef in, std::int32_t inOffset, std::int32_t inLength, ObjectRef out,
              std::int32_t outOffset) {
    return cbcCrypt(thread, key, in, inOffset, inLength, out, outOffset, true, false);
}

VmStatus unseal(VmThread* thread, ObjectRef key, ObjectRef in, std::int32_t inOffset, std::int32_t inLength,
                ObjectRef out, std::int32_t outOffset, bool charOutput) {
    return cbcCrypt(thread, key, in, inOffset, inLength, out, outOffset, false, charOutput);
}

VmStatus sealedLength(VmThread* thread, std::int32_t n) {
    // Gives the size seal will write: the length rounded down to a block, plus one block and the
    // 4-byte counter. For 5 that is 20, for 16 it is 36.
    JavaSlot::setInt(natArgs(thread), (static_cast<std::uint32_t>(n) & ~15u) + 20);
    return status::kOk;
}

// The array's first contiguous run when it holds at least `needed` bytes.
const std::uint8_t* leadingRun(VmThread* thread, ObjectRef array, std::int32_t needed) {
    if (!array || needed < 0 || !vmIsStringOrArray(thread, array)) return nullptr;
    std::uint32_t run = 0;
    const std::uint8_t* bytes = vmArrayRegionPointer(thread, array, 0, &run);
    // An empty array has no run; a scan of nothing needs none.
    static const std::uint8_t kNoBytes = 0;
    if (!bytes && needed == 0) return &kNoBytes;
    return bytes && run >= static_cast<std::uint32_t>(needed) ? bytes : nullptr;
}

VmStatus mimeBoundaryScan(VmThread* thread, ObjectRef boundary, std::int32_t match, std::int32_t boundaryLength,
                          std::int32_t minimumMatch, ObjectRef data, std::int32_t offset, std::int32_t end,
                          bool crPending, std::int32_t lineLength) {
    // Yields before any raw array pointer is taken, so none is held across the yield.
    vmNativeYield(thread);
    constexpr const char* kInternal = "internal error";
    const std::uint8_t* boundaryBytes = leadingRun(thread, boundary, boundaryLength);
    if (!boundaryBytes) return natThrowCryptoFailure(thread, kInternal);
    // The run must reach `end`, not just the bytes after `offset`, because the scanner is given
    // the array's start and absolute positions.
    const std::uint8_t* dataBytes = leadingRun(thread, data, end);
    if (!dataBytes) return natThrowCryptoFailure(thread, kInternal);
    // Filled by position, in an order that differs from the parameter list. mimeScan updates it in
    // place, and it is packed for Java only on success.
    MimeScanState state{crPending, match, lineLength, false, offset};
    switch (mimeScan(boundaryBytes, boundaryLength, minimumMatch, dataBytes, end, &state)) {
    case MimeScanResult::kOk:
        JavaSlot::setInt(natArgs(thread), state.packed());
        return status::kOk;
    case MimeScanResult::kInternalError: return natThrowCryptoFailure(thread, kInternal);
    case MimeScanResult::kLoneCr: return natThrowIoFailure(thread, "lone CR found");
    case MimeScanResult::kLoneLf: return natThrowIoFailure(thread, "lone LF found");
    case MimeScanResult::kLineTooLong: return natThrowIoFailure(thread, "Excessive line length");
    }
    return natThrowCryptoFailure(thread, kInternal);
}

} // namespace

// The next seal uses the value after this one: setting 7 makes it use 8.
void crySetSealCounter(std::uint32_t counter) { gSealCounter = counter; }

// These entry points pass only the thread, so the parameter lists of the functions named here must
// match the arguments Java supplies.
VmStatus natSealedLength(VmThread* thread) { return cryEntryScoped<sealedLength>(thread); }
VmStatus natSeal(VmThread* thread) { return cryEntry<seal>(thread); }
VmStatus natUnseal(VmThread* thread) { return cryEntry<unseal>(thread); }
VmStatus natMimeBoundaryScan(VmThread* thread) { return cryEntry<mimeBoundaryScan>(thread); }

} // namespace tarnel::jvm
