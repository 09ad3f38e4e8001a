/*
 * Serves random bytes from one shared pool, gPool, to Java natives and other C++ code, and runs
 * the FIPS 186 generators that Java objects hold. Ints and longs are drawn from the pool directly,
 * while an array fill seeds a temporary FIPS 186 state from the pool and generates from that. A
 * generator object instead carries its own state array, which creation seeds from the caller's key
 * and XOR calls then generate from. The pool's inputs are to be installed before cryPoolInit seeds
 * it, and cryFips186ClassInit must have found the generator class before such objects can be
 * created or used.
 */
#include "jvm/natives/RandomNatives.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/crypto/CipherWords.h"
#include "jvm/crypto/Fips186.h"
#include "jvm/natives/CryptoObjects.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTableRows.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "platform/HostEntropy.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using namespace cryobj;
using words::WipedBytes;

// The inputs before the host layer installs its own: no readings and no
// records, only fresh host bits.
class QuietInputs final : public PoolInputs {
public:
    std::uint32_t nativeTicks() override { return 0; }
    std::uint32_t idleTime() override { return 0; }
    std::uint32_t batteryLevel() override { return 0; }
    std::uint32_t signalLevel() override { return 0; }
    std::uint32_t freshWord() override { return platform::hostEntropyWord(); }
    std::uint64_t utcMillis() override { return 0; }
    void radioInfo(std::uint8_t* out128) override { std::memset(out128, 0, 128); }
    void deviceValue(std::uint8_t* out16) override { std::memset(out16, 0, 16); }
    // An absent record is a null pointer with length zero; the length is written as well, so the
    // caller does not read a stale one.
    const std::uint8_t* seedRecord(std::uint32_t* length) override {
        *length = 0;
        return nullptr;
    }
    // The record is dropped, so seedRecord still reports none afterwards.
    void storeSeedRecord(const std::uint8_t*, std::uint32_t) override {}
    const std::uint8_t* savedPoolItem(std::uint32_t* length) override {
        *length = 0;
        return nullptr;
    }
    void writeSavedPoolItem(const std::uint8_t*, std::uint32_t) override {}
    void setAuthenticationSeed(std::uint32_t) override {}
};

// Defined ahead of gPool because objects in one source file are constructed in order of
// definition, and the pool is given this address at construction.
QuietInputs gQuietInputs;
RandomPool gPool(&gQuietInputs);

// Fips186Generator: its state array.
enum { kGeneratorState };
// Filled in by cryFips186ClassInit. Until it is ready, fips186Create returns kOutOfMemory and
// fips186XorBytes raises the crypto failure, since neither has a class number or field to work
// with.
JavaLayout<1> gGenerator;

constexpr const char* kXorRoutine = "Ce_FIPS186PseudoRandomSource_xorBytes";

// --- the pool's natives --------------------------------------------------------------------

VmStatus randomLong(VmThread* thread) {
    WipedBytes<8> bytes;
    gPool.randomBytes(bytes.bytes, bytes.size());
    JavaSlot::setLong(natArgs(thread), words::loadLe32(bytes.bytes), words::loadLe32(bytes.bytes + 4));
    return status::kOk;
}

VmStatus randomInt(VmThread* thread) {
    WipedBytes<4> bytes;
    gPool.randomBytes(bytes.bytes, bytes.size());
    // The first byte is the least significant: bytes 01 02 00 00 give 0x201, which is 513.
    JavaSlot::setInt(natArgs(thread), words::loadLe32(bytes.bytes));
    return status::kOk;
}

VmStatus randomFill(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length) {
    vmNativeYield(thread);
    if (!array) return status::kIllegalArgument;
    if (vmIsInReadOnlyGroup(thread, array)) return status::kGroupReadOnly;
    // The end is computed in 64 bits: a 32-bit sum can wrap past the check.
    if (offset < 0 || length < 0 || std::int64_t{offset} + length > std::int64_t{vmArrayLength(thread, array)}) {
        // The exception itself carries the fault to Java code, so the status returned after
        // raising it is kOk.
        natThrowArrayIndex(thread, offset);
        return status::kOk;
    }
    // Each call seeds a new state from the pool, so no generator state is carried from one fill to
    // the next.
    WipedBytes<kFips186StateSize> state;
    gPool.seedFips186(state.bytes);
    auto at = static_cast<std::uint32_t>(offset);
    auto left = static_cast<std::uint32_t>(length);
    while (left > 0) {
        vmNativeYield(thread);
        std::uint32_t run = 0;
        ObjectRef lock = 0;
        std::uint8_t* bytes = vmArrayLockRegion(thread, array, at, &run, &lock);
        if (!bytes || run == 0) return status::kOutOfMemory;
        // The array may come in several contiguous runs, so a pass handles the smaller of the run
        // and what is left. Filling 100 bytes with a first run of 64 takes 64 and then, if the
        // next run is long enough, 36.
        const std::uint32_t n = std::min(run, left);
        cryFips186Generate(state.bytes, bytes, static_cast<std::int32_t>(n));
        // The generated bytes are mixed back into the pool while the region is still locked,
        // because `bytes` belongs to that lock.
        gPool.addEntropy(bytes, n);
        vmArrayUnlockRegion(thread, array, lock);
        at += n;
        left -= n;
    }
    return vmYieldThread(thread);
}

VmStatus randomAddObject(VmThread* thread, ObjectRef object) {
    // The daily reseed runs before the object is mixed in. Depth 0 below marks the root of the
    // walk that cryPoolAddObject limits.
    gPool.reseedDaily();
    cryPoolAddObject(thread, object, 0);
    return vmYieldThread(thread);
}

// --- FIPS 186 generator objects ------------------------------------------------------------

VmStatus classConstant(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 0x10000);
    return status::kOk;
}

// A run of `length` bytes read in place from `array` at `offset`; null when
// the array does not hold them contiguously.
const std::uint8_t* inPlace(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length) {
    // The type and range are tested before a pointer is asked for; a caller sees the same null for
    // a bad range as for a split one.
    if (!array || offset < 0 || length < 0 || !vmIsArrayOfTypeNative(thread, array, jtype::kByte, 1) ||
        std::int64_t{offset} + length > std::int64_t{vmArrayLength(thread, array)})
        return nullptr;
    std::uint32_t run = 0;
    const std::uint8_t* bytes = vmArrayRegionPointer(thread, array, static_cast<std::uint32_t>(offset), &run);
    // The run must cover the whole request: a length of 64 with only 40 contiguous bytes gives
    // null, not a shorter read.
    return bytes && run >= static_cast<std::uint32_t>(length) ? bytes : nullptr;
}

VmStatus fips186Create(VmThread* thread, ObjectRef key, std::int32_t keyOffset, std::int32_t keyLength, ObjectRef seed,
                       std::int32_t seedOffset, std::int32_t seedLength, bool doubleBlocks) {
    vmNativeYield(thread);
    if (!gGenerator.ready) return status::kOutOfMemory;
    // A key or seed length outside 20..64 is refused before any allocation.
    const auto lengthOk = [](std::int32_t n) { return n >= fips186::kMinKey && n <= fips186::kMaxKey; };
    // A seed length of zero or less means that no seed is given, so only a positive one has to
    // pass the length test.
    if (!lengthOk(keyLength) || (seedLength > 0 && !lengthOk(seedLength))) return status::kIllegalArgument;
    const ObjectRef state = vmNewArray(thread, jtype::kByte, static_cast<std::int32_t>(kFips186StateSize), false);
    if (!state) return status::kOutOfMemory;
    {
        // This block ends the life of `elements` before makeObject is called, so the view of the
        // state array spans the seeding only.
        StateElements elements(thread, state);
        if (!elements.get()) return status::kOutOfMemory;
        // The raw key and seed pointers are taken after the state array has been allocated, so
        // that allocation does not fall between taking and using them.
        const std::uint8_t* keyBytes = inPlace(thread, key, keyOffset, keyLength);
        if (!keyBytes) return status::kOutOfMemory;
        const std::uint8_t* seedBytes = nullptr;
        if (seedLength > 0 && !(seedBytes = inPlace(thread, seed, seedOffset, seedLength))) return status::kOutOfMemory;
        if (!cryFips186Seed(keyBytes, keyLength, elements.get(), seedBytes, seedLength, doubleBlocks))
            return status::kIllegalArgument;
    }
    ObjectRef object = 0;
    // Any nonzero status counts as failure, which relies on kOk being zero.
    if (const VmStatus s = makeObject(thread, gGenerator, {state}, &object)) return s;
    vmNativeYield(thread);
    JavaSlot::setReference(natArgs(thread), object);
    return status::kOk;
}

VmStatus fips186XorBytes(VmThread* thread, ObjectRef generator, ObjectRef array, std::int32_t offset,
                         std::int32_t length) {
    vmNativeYield(thread);
    if (!array || offset < 0 || length < 0 || !vmIsArrayOfTypeNative(thread, array, jtype::kByte, 1) ||
        std::int64_t{offset} + length > std::int64_t{vmArrayLength(thread, array)})
        return status::kIllegalArgument;
    if (!generator) return status::kNullPointer;
    if (vmIsInReadOnlyGroup(thread, generator) || vmIsInReadOnlyGroup(thread, array)) return status::kGroupReadOnly;
    // The field read below is meaningful only for an instance of the generator class, so the class
    // is confirmed before readField touches the object.
    if (!gGenerator.ready || !vmInstanceOfClassNumber(thread, generator, static_cast<std::uint32_t>(gGenerator.classNumber)))
        return natThrowCryptoFailure(thread, kXorRoutine);
    const ObjectRef stateRef =
        stateArray(thread, readField(thread, generator, gGenerator.fields[kGeneratorState]), kFips186StateSize);
    // Java code can replace the state reference, so a value that stateArray does not accept for
    // the expected size ends in the crypto failure.
    if (!stateRef) return natThrowCryptoFailure(thread, kXorRoutine);
    StateElements state(thread, stateRef);
    if (!state.get()) return status::kOutOfMemory;
    auto at = static_cast<std::uint32_t>(offset);
    auto left = static_cast<std::uint32_t>(length);
    while (left > 0) {
        std::uint32_t run = 0;
        ObjectRef lock = 0;
        std::uint8_t* bytes = vmArrayLockRegion(thread, array, at, &run, &lock);
        if (!bytes || run == 0) return status::kOutOfMemory;
        // Output is made in blocks of at most 40 bytes, the size of `out`. For 100 bytes in one
        // contiguous run the passes take 40, 40 and 20.
        const std::uint32_t n = std::min({40u, left, run});
        WipedBytes<40> out;
        if (!cryFips186Generate(state.get(), out.bytes, static_cast<std::int32_t>(n))) {
            // The region is unlocked before the failure is raised. Blocks finished in earlier
            // passes stay XORed into the array.
            vmArrayUnlockRegion(thread, array, lock);
            return natThrowCryptoFailure(thread, kXorRoutine);
        }
        for (std::uint32_t k = 0; k < n; ++k) bytes[k] ^= out.bytes[k];
        // The unlock comes before the yield, so no region lock is held across it; the next pass
        // locks again from the new position.
        vmArrayUnlockRegion(thread, array, lock);
        vmNativeYield(thread);
        at += n;
        left -= n;
    }
    return status::kOk;
}

VmStatus randomTests(VmThread* thread, ObjectRef sample) {
    vmNativeYield(thread);
    if (!sample) return status::kIllegalArgument;
    if (vmIsInReadOnlyGroup(thread, sample)) return status::kGroupReadOnly;
    std::uint32_t run = 0;
    void* copy = nullptr;
    const std::uint8_t* bytes = vmArrayCopyRegion(thread, sample, 0, &run, &copy);
    if (!bytes) return status::kOutOfMemory;
    // The tests need the full sample in one run starting at element 0, so a shorter run is
    // refused. The copy has to be freed on this path as well as after the tests.
    if (run < kFips140SampleBytes) {
        vmFreeRegionCopy(thread, sample, copy);
        return status::kIllegalArgument;
    }
    const std::uint32_t flags = fips140Tests(bytes);
    vmFreeRegionCopy(thread, sample, copy);
    JavaSlot::setInt(natArgs(thread), flags);
    return status::kOk;
}

} // namespace

// Null is replaced here because cryPoolInit calls through gPool.inputs() without testing it.
// Swapping the inputs does not reseed the pool by itself.
void cryPoolSetInputs(PoolInputs* inputs) { gPool.setInputs(inputs ? inputs : &gQuietInputs); }

RandomPool& cryPool() { return gPool; }

void cryPoolInit(VmThread*) {
    // Seeding has to come first, so that the authentication seed drawn below comes from a seeded
    // pool.
    gPool.seed();
    WipedBytes<4> bytes;
    gPool.randomBytes(bytes.bytes, bytes.size());
    gPool.inputs()->setAuthenticationSeed(words::loadLe32(bytes.bytes));
}

// The sign test must precede the cast, since a length of -1 would turn into the largest size_t
// value.
void cryPoolAddEntropyChecked(const void* bytes, std::int32_t length) {
    if (bytes && length >= 0) gPool.addEntropy(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length));
}

void cryPoolGetRandomChecked(void* buffer, std::int32_t length) {
    if (buffer && length >= 0) gPool.randomBytes(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length));
}

// Unlike the checked variant, this tests nothing: the caller must pass a buffer that holds
// `length` bytes.
void cryGetRandomBytes(void* buffer, std::uint32_t length) { gPool.randomBytes(static_cast<std::uint8_t*>(buffer), length); }

void cryPoolAddObject(VmThread* thread, std::uint32_t value, int depth) {
    vmNativeYield(thread);
    // Depths 0 to 3 are mixed and deeper values ignored. The limit also ends the walk when objects
    // refer to each other in a cycle.
    if (depth > 3) return;
    if (vmIsStringOrArray(thread, value)) {
        const std::uint32_t count = vmArrayLength(thread, value);
        const std::uint32_t size = vmArrayElementSize(thread, value);
        if (size == 0) return;
        std::uint32_t index = 0;
        while (index < count) {
            std::uint32_t bytes = 0;
            const std::uint8_t* run = vmArrayRegionPointer(thread, value, index, &bytes);
            // A run shorter than one element would make the step below zero, and the loop would
            // not advance.
            if (!run || bytes < size) return;
            vmNativeYield(thread);
            gPool.addEntropy(run, bytes);
            // The run length is in bytes but the index counts elements: 64 bytes of 4-byte
            // elements move the index on by 16.
            const std::uint32_t elements = bytes / size;
            if (size == 4) {
                for (std::uint32_t k = 0; k < elements; ++k) {
                    // Mixing may move objects: the run is fetched afresh for each element.
                    std::uint32_t again = 0;
                    const std::uint8_t* at = vmArrayRegionPointer(thread, value, index + k, &again);
                    if (!at || again < 4) return;
                    cryPoolAddObject(thread, vmDerefPointer(at), depth + 1);
                }
            }
            index += elements;
        }
    } else if (vmIsLiveRef(thread, value)) {
        const std::uint32_t words = vmInstanceWords(thread, value);
        gPool.addEntropy(vmObjectAddress(thread, value), std::size_t{words} * 4);
        // The object's address is looked up again for each word because the recursive call may
        // have moved it. Words that are neither arrays nor live references are ignored by that
        // call.
        for (std::uint32_t k = 0; k < words; ++k)
            cryPoolAddObject(thread, vmDerefPointer(vmObjectAddress(thread, value) + 4 * k), depth + 1);
    }
}

bool cryFips186ClassInit(VmThread* thread) {
    // The order here must match the enum that indexes gGenerator.fields, where kGeneratorState is
    // entry 0.
    static const std::uint8_t* const kFields[] = {natname::kFips186State};
    return gGenerator.find(thread, natname::kFips186Class, kFields);
}

// These entry points receive only the thread, so cryEntry has to supply the other parameters. The
// parameter lists of the wrapped functions must therefore stay in step with the Java method
// signatures.
VmStatus natFips186Const(VmThread* thread) { return cryEntry<classConstant>(thread); }
VmStatus natFips186Create(VmThread* thread) { return cryEntry<fips186Create>(thread); }
VmStatus natFips186XorBytes(VmThread* thread) { return cryEntry<fips186XorBytes>(thread); }
VmStatus natRandomTests(VmThread* thread) { return cryEntry<randomTests>(thread); }
VmStatus natRandomLong(VmThread* thread) { return cryEntry<randomLong>(thread); }
VmStatus natRandomInt(VmThread* thread) { return cryEntry<randomInt>(thread); }
VmStatus natRandomFill(VmThread* thread) { return cryEntry<randomFill>(thread); }
VmStatus natRandomAddObject(VmThread* thread) { return cryEntry<randomAddObject>(thread); }

} // namespace tarnel::jvm
