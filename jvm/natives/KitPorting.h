// KitPorting: the public-key kit's porting functions over the VM's native
// heap, the yield and entropy callbacks the natives hand to the kit, the
// scope that releases a native's kit objects, and the modular power of the
// big-number natives, which goes through the kit's discrete-log keys.
#pragma once

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/VmStatus.h"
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
// A probe consulted by every kit yield: when it answers true the hook
// answers 1 and the kit abandons the step (tests inject kit failures with
// it); null by default.
using KitYieldProbe = bool (*)();
void cryKitSetYieldProbe(KitYieldProbe probe);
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
    void useRsa();
    void useEc();
    // Releases every object now, as the end of the scope would.
    void releaseAll();

    SbHandle rng = nullptr, yield = nullptr, params = nullptr, privateKey = nullptr, publicKey = nullptr;
    // Further keys of the natives that hold more than one pair, released
    // first, last one first.
    SbHandle more[4] = {};

private:
    VmThread* thread_;
    void (*destroyKeys_)(SbHandle, SbHandle*, SbHandle*, void*) = nullptr;
    void (*destroyParams_)(SbHandle*, void*) = nullptr;
};

// A read-only native copy of a Java byte array for one kit call
// (vmArrayCopyOut), released when the object ends.
class KitArrayCopy {
public:
    KitArrayCopy(VmThread* thread, ObjectRef array);
    ~KitArrayCopy();
    KitArrayCopy(const KitArrayCopy&) = delete;
    KitArrayCopy& operator=(const KitArrayCopy&) = delete;
    bool ok() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return length_; }

private:
    VmThread* thread_;
    ObjectRef array_;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    ArrayElementsHandle handle_;
};

// A Java byte array the kit writes directly (vmArrayElements: pinned or a
// native copy); commit() hands it back, and so does the end of the object
// when commit() was not called.
class KitArrayPin {
public:
    KitArrayPin(VmThread* thread, ObjectRef array);
    ~KitArrayPin() { commit(); }
    KitArrayPin(const KitArrayPin&) = delete;
    KitArrayPin& operator=(const KitArrayPin&) = delete;
    bool ok() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    // 0, or 52 when a native copy could not be written back.
    VmStatus commit();

private:
    VmThread* thread_;
    ObjectRef array_;
    std::uint8_t* data_ = nullptr;
    ArrayElementsHandle handle_;
};

// A natives' scratch block of the native heap, wiped and freed at the end.
class KitScratch {
public:
    KitScratch(VmThread* thread, std::size_t size)
        : thread_(thread), size_(size), data_(static_cast<std::uint8_t*>(cryNativeAlloc(size, thread))) {}
    ~KitScratch();
    KitScratch(const KitScratch&) = delete;
    KitScratch& operator=(const KitScratch&) = delete;
    bool ok() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }

private:
    VmThread* thread_;
    std::size_t size_;
    std::uint8_t* data_;
};

// Whether `array` is a byte array (null is not).
bool kitIsByteArray(VmThread* thread, ObjectRef array);
// Whether the range [offset, offset + length) lies inside the array: false
// for a negative offset; the sum is taken in 64 bits.
bool kitRangeFits(VmThread* thread, ObjectRef array, std::int64_t offset, std::int64_t length);

// out = base^exponent mod modulus, all `length` bytes (at least 64). The
// modulus may have leading zero bits: the power is taken modulo the modulus
// shifted to the top and then reduced. Failures are logged to the VM log
// and the event log; the kit's statuses are not passed on. work holds
// kBnWorkBytes bytes.
bool cryModExp(BnYield yield, VmThread* thread, std::int32_t length, std::uint8_t* work, const std::uint8_t* base,
               const std::uint8_t* exponent, const std::uint8_t* modulus, std::uint8_t* out);

} // namespace tarnel::jvm
