/*
 * Connects the public-key kit to the VM: kit memory comes from the native heap, its yield callback
 * runs the VM's yield point and its entropy comes from the random pool. The context pointer given
 * to the kit is the VmThread, which the callbacks cast back. KitScope owns the kit objects of one
 * native, so an early return releases what was created so far. cryModExp uses these parts to get a
 * modular power as the public key belonging to a private key equal to the exponent.
 */
#include "jvm/natives/KitPorting.h"

#include "jvm/natives/NativeCall.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/VmControl.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace sb = platform::sbkit;

void* cryNativeAlloc(std::size_t size, VmThread* thread) {
    // The heap takes a 32-bit size; a larger one would be cut by the cast and yield a block that
    // is too small.
    if (size > 0xFFFFFFFFu) return nullptr;
    return vmNativeMalloc(thread, static_cast<std::uint32_t>(size));
}

void cryNativeFree(void* block, VmThread* thread) {
    if (block != nullptr) vmNativeFreeVoid(thread, block);
}

SbHandle cryKitAlloc(std::size_t size, VmThread* thread) { return cryKitPointerToHandle(cryNativeAlloc(size, thread), thread); }

void cryKitFree(SbHandle block, VmThread* thread) { cryNativeFree(cryKitHandleToPointer(block), thread); }

void cryKitMemcpy(void* destination, const void* source, std::size_t count, VmThread*) {
    // A count of 0 may come with null pointers, which memcpy does not allow even then; the compare
    // and set functions guard the same case.
    if (count > 0) std::memcpy(destination, source, count);
}

int cryKitMemcmp(const void* first, const void* second, std::size_t count, VmThread*) {
    return count == 0 ? 0 : std::memcmp(first, second, count);
}

void cryKitMemset(void* block, int value, std::size_t count, VmThread*) {
    if (count > 0) std::memset(block, value, count);
}

void cryKitInstallPorting() {
    // The context is what the caller of a kit function passed as its last argument, so that has to
    // be the VmThread.
    sb::sbSetPorting({[](std::size_t size, void* context) { return cryKitAlloc(size, static_cast<VmThread*>(context)); },
                      [](void* block, void* context) { cryKitFree(block, static_cast<VmThread*>(context)); }});
}

int cryKitYieldHook(void* thread) {
    vmNativeYield(static_cast<VmThread*>(thread));
    return 0;
}

int cryKitEntropyHook(void*, std::size_t count, std::uint8_t* buffer) {
    // The pool hands out at most an int's worth per call.
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min<std::size_t>(count - done, 0x7FFFFFFF);
        cryPoolGetRandomChecked(buffer + done, static_cast<std::int32_t>(n));
        done += n;
    }
    return static_cast<int>(count);
}

void cryBnYieldHook(void* thread) { vmNativeYield(static_cast<VmThread*>(thread)); }

KitScope::~KitScope() {
    // Keys go before the parameters because their release call takes the parameters. Both pointers
    // stay null unless useDl was called.
    if (destroyKeys_ != nullptr) destroyKeys_(params, &privateKey, &publicKey, thread_);
    if (destroyParams_ != nullptr) destroyParams_(&params, thread_);
    sb::sb_YieldDestroy(&yield, thread_);
    sb::sb_RNGDestroy(&rng, thread_);
}

int KitScope::createRng(std::size_t seedLength) {
    std::vector<std::uint8_t> seed(seedLength);
    cryPoolGetRandomChecked(seed.data(), static_cast<std::int32_t>(seedLength));
    // The seed starts the generator, and the entropy hook is registered with it as its source of
    // further bytes.
    const int status = sb::sb_ANSIRngCreate(seedLength, seed.data(), cryKitEntropyHook, nullptr, nullptr, &rng, thread_);
    std::memset(seed.data(), 0, seed.size());
    return status;
}

int KitScope::createYield() { return sb::sb_YieldCreate(cryKitYieldHook, thread_, &yield, thread_); }

// Call it before creating parameters or keys; without it the destructor does not release them.
void KitScope::useDl() {
    destroyKeys_ = sb::sb_IDLCKeyDestroy;
    destroyParams_ = sb::sb_IDLCParamsDestroy;
}

namespace {

// A failure line in the VM log, kept in the event log as well.
void logFailure(VmThread* thread, const char* format, int status) {
    // Longer lines are cut to 95 characters. `format` may hold one %d at most, for the status; a
    // format without it ignores the status.
    char line[96];
    std::snprintf(line, sizeof line, format, status);
    vmPrintf(natServiceVm(thread), "%s\n", line);
    vmLogEventForThread(thread, line);
}

// The big-number yield callback as the kit's.
struct YieldBridge {
    BnYield yield;
    VmThread* thread;
};

int bridgeYield(void* argument) {
    const auto* b = static_cast<YieldBridge*>(argument);
    if (b->yield != nullptr) b->yield(b->thread);
    return 0;
}

} // namespace

bool cryModExp(BnYield yield, VmThread* thread, std::int32_t length, std::uint8_t* work, const std::uint8_t* base,
               const std::uint8_t* exponent, const std::uint8_t* modulus, std::uint8_t* out) {
    // The upper bound is the size of the stack buffers below.
    if (length < 64 || length > kBnMaxBytes || work == nullptr || base == nullptr || exponent == nullptr ||
        modulus == nullptr || out == nullptr) {
        logFailure(thread, "failed param check", 0);
        return false;
    }
    const auto l = static_cast<std::size_t>(length);
    // Any power with exponent 0 is 1, written big-endian with the 1 in the last byte.
    if (bnIsZero(exponent, length)) {
        std::memset(out, 0, l);
        out[l - 1] = 1;
        return true;
    }
    if (bnIsZero(modulus, length)) {
        logFailure(thread, "failed param check", 0);
        return false;
    }
    // The working modulus has its top bit set; the generator is the base
    // reduced by it. Both live in `out` and the front of the work buffer.
    std::uint8_t shifted[kBnMaxBytes];
    std::uint8_t g[kBnMaxBytes];
    // With k leading zero bits, `shifted` is modulus * 2^k. The modulus divides it, so reducing
    // the power again at the end gives the right answer. In 8 bits, modulus 5 has k = 5 and
    // becomes 160: 7^3 = 343 is 23 modulo 160, and 23 modulo 5 is 3, the same as 343 modulo 5.
    const std::int32_t k = bnLeadingZeroBits(modulus, length);
    std::memcpy(shifted, modulus, l);
    bnShiftLeft(shifted, length, k);
    bnMod(yield, thread, work, base, length, shifted, length, g, length);
    // A zero generator has no key; its power is zero for a positive exponent.
    if (bnIsZero(g, length)) {
        std::memset(out, 0, l);
        return true;
    }

    // Declared before the scope so that it outlives the yield object pointing to it.
    YieldBridge bridge{yield, thread};
    KitScope scope(thread);
    scope.useDl();
    int status = sb::sb_YieldCreate(bridgeYield, &bridge, &scope.yield, thread);
    if (status != 0) {
        logFailure(thread, "sb_YieldCreate returned %d", status);
        return false;
    }
    // The sizes are in bits, 512 and 511 for 64 bytes; the shift above made the modulus fill the
    // first exactly.
    status = sb::sb_IDLCParamsCreateNoGen(8 * l, 8 * l - 1, l, shifted, l, g, 0, nullptr, nullptr, scope.yield,
                                          &scope.params, thread);
    if (status != 0) {
        logFailure(thread, "sb_IDLC_0ParamsCreateNoGen returned %d", status);
        return false;
    }
    // The exponent is the private key, so the public key is g^exponent modulo `shifted`.
    status = sb::sb_IDLCKeyCreate(scope.params, l, exponent, 0, nullptr, &scope.privateKey, &scope.publicKey, thread);
    if (status != 0) {
        logFailure(thread, "sb_IDLCKeyCreate returned %d", status);
        return false;
    }
    // In, the room in `out`; back, the bytes written. A shorter key would leave part of the
    // fixed-width result unset.
    std::size_t got = l;
    status = sb::sb_IDLCKeyGet(scope.params, nullptr, scope.publicKey, nullptr, nullptr, &got, out, thread);
    if (status != 0 || got != l) {
        logFailure(thread, "sb_IDLCKeyGet returned %d", status);
        return false;
    }
    // With k = 0 the shifted modulus is the modulus itself and `out` is already final. Otherwise
    // the power is copied first, so that bnMod does not read and write the same buffer.
    if (k > 0) {
        std::uint8_t power[kBnMaxBytes];
        std::memcpy(power, out, l);
        bnMod(yield, thread, work, power, length, modulus, length, out, length);
    }
    return true;
}

} // namespace tarnel::jvm
