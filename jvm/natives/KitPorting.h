// KitPorting: the public-key kit's porting functions over the VM's native
// heap, the yield and entropy callbacks the natives hand to the kit, the
// scope that releases a native's kit objects, and the modular power of the
// big-number natives, which goes through the kit's discrete-log keys.
#pragma once

#include "jvm/core/VmThread.h"
#include "jvm/crypto/BigNumber.h"
#include "platform/sbkit/Kit.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

using platform::sbkit::SbHandle;

// Blocks of the native heap (natives' blocks, tag 19); null when exhausted.
void* cryNativeAlloc(std::size_t size, VmThread* thread);
void cryNativeFree(void* block, VmThread* thread);
// The kit's memory: its handles are plain addresses of native-heap blocks.
SbHandle cryKitAlloc(std::size_t size, VmThread* thread);
void cryKitFree(SbHandle block, VmThread* thread);
inline void* cryKitHandleToPointer(SbHandle handle) { return handle; }
inline SbHandle cryKitPointerToHandle(void* pointer, VmThread*) { return pointer; }
void cryKitMemcpy(void* destination, const void* source, std::size_t count, VmThread* thread);
int cryKitMemcmp(const void* first, const void* second, std::size_t count, VmThread* thread);
void cryKitMemset(void* block, int value, std::size_t count, VmThread* thread);
// Routes the kit's records through cryKitAlloc and cryKitFree.
void cryKitInstallPorting();

// The kit's yield callback: runs the VM's yield point for native work and
// answers 0. The argument is the thread.
int cryKitYieldHook(void* thread);
// The kit's entropy callback: `count` fresh random-pool bytes; answers count.
int cryKitEntropyHook(void* unused, std::size_t count, std::uint8_t* buffer);
// The big-number routines' yield callback (the same yield point).
void cryBnYieldHook(void* thread);

// The kit objects of one native, released in reverse order of creation
// (keys, parameters, yield object, generator) when the scope ends, on every
// path. The family's release calls are set with useDl().
class KitScope {
public:
    explicit KitScope(VmThread* thread) : thread_(thread) {}
    ~KitScope();
    KitScope(const KitScope&) = delete;
    KitScope& operator=(const KitScope&) = delete;

    // sb_ANSIRngCreate over `seedLength` random-pool bytes.
    int createRng(std::size_t seedLength);
    // sb_YieldCreate with cryKitYieldHook and the thread.
    int createYield();
    void useDl();

    SbHandle rng = nullptr, yield = nullptr, params = nullptr, privateKey = nullptr, publicKey = nullptr;

private:
    VmThread* thread_;
    void (*destroyKeys_)(SbHandle, SbHandle*, SbHandle*, void*) = nullptr;
    void (*destroyParams_)(SbHandle*, void*) = nullptr;
};

// out = base^exponent mod modulus, all `length` bytes (at least 64). The
// modulus may have leading zero bits: the power is taken modulo the modulus
// shifted to the top and then reduced. Failures are logged to the VM log
// and the event log; the kit's statuses are not passed on. work holds
// kBnWorkBytes bytes.
bool cryModExp(BnYield yield, VmThread* thread, std::int32_t length, std::uint8_t* work, const std::uint8_t* base,
               const std::uint8_t* exponent, const std::uint8_t* modulus, std::uint8_t* out);

} // namespace tarnel::jvm
