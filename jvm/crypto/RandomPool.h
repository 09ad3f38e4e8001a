// RandomPool: the VM library's one source of random bytes.
//
// The pool is a 256-byte permutation stirred in the manner of RC4: entropy
// is streamed in through the key schedule (i and j carried over between
// calls), and every input is followed by the device's readings. Random bytes
// never come from the permutation itself: each request seeds a fresh
// FIPS 186 generator (double blocks) from SHA-512 of 521 bytes of pool
// output, and whatever it hands out is mixed back in.
//
// The pool persists itself in two places so that a restarted device does not
// start from the same state: a 256-byte seed record, rewritten at every stir
// (once at start-up, and at each daily reseed), and a 32-byte NV item,
// rewritten by the daily reseed. Where all of this comes from and goes to is
// the `PoolInputs` interface, which the VM library's host layer implements
// over the simulator's exports and the VM's records, and tests replace, so
// that the pool is deterministic under test.
//
// The pool is not locked: every caller runs on the VM's single host task.
// Scratch buffers that hold pool output or seeds are wiped before they go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

class PoolInputs {
public:
    virtual ~PoolInputs() = default;
    // The four device readings mixed after every input, and a fifth word of
    // fresh bits (the readings are predictable on a simulator).
    virtual std::uint32_t nativeTicks() = 0;
    virtual std::uint32_t idleTime() = 0;
    virtual std::uint32_t batteryLevel() = 0;
    virtual std::uint32_t signalLevel() = 0;
    virtual std::uint32_t freshWord() = 0;
    // Milliseconds since 1970.
    virtual std::uint64_t utcMillis() = 0;
    // The 128-byte radio information record and the device's 16-byte value.
    virtual void radioInfo(std::uint8_t* out128) = 0;
    virtual void deviceValue(std::uint8_t* out16) = 0;
    // The saved seed behind its marker (null / 0 when there is none), and its replacement.
    virtual const std::uint8_t* seedRecord(std::uint32_t* length) = 0;
    virtual void storeSeedRecord(const std::uint8_t* bytes, std::uint32_t length) = 0;
    // NV item 34: null when absent.
    virtual const std::uint8_t* savedPoolItem(std::uint32_t* length) = 0;
    virtual void writeSavedPoolItem(const std::uint8_t* bytes, std::uint32_t length) = 0;
    // Where the start-up hands the device's authentication seed.
    virtual void setAuthenticationSeed(std::uint32_t value) = 0;
};

class RandomPool {
public:
    static constexpr std::size_t kFips186SeedBlock = 521;
    static constexpr std::size_t kSeedRecordBytes = 256;
    static constexpr std::size_t kSavedItemBytes = 32;
    static constexpr std::uint64_t kReseedInterval = 86'400'000;  // a day in ms

    explicit RandomPool(PoolInputs* inputs) : inputs_(inputs) { reset(); }

    void setInputs(PoolInputs* inputs) { inputs_ = inputs; }
    PoolInputs* inputs() const { return inputs_; }

    // The identity permutation, i = j = 0, no reseed seen.
    void reset();
    // The start-up seeding: the seed record, the NV item, the radio record
    // and the device value as entropy, then a stir.
    void seed();
    // The key schedule over the bytes; a length of 0 does nothing.
    void keyMix(const std::uint8_t* bytes, std::size_t length);
    // keyMix of the bytes, then of the readings block.
    void addEntropy(const std::uint8_t* bytes, std::size_t length);
    // Raw pool output: only the generator seeding and the stir read it.
    void output(std::uint8_t* buffer, std::size_t length);
    void stir();
    // Random bytes through a freshly seeded FIPS 186 generator.
    void randomBytes(std::uint8_t* buffer, std::size_t length);
    // Seeds a 286-byte generator state (zero-filled) from the pool.
    void seedFips186(std::uint8_t* state);
    // A stir and NV item 34 when a day has passed since the last (or the clock went back).
    void reseedDaily();
    void saveSeed();

    const std::uint8_t* permutation() const { return perm_; }
    std::uint8_t i() const { return i_; }
    std::uint8_t j() const { return j_; }

private:
    void mixReadings();

    PoolInputs* inputs_;
    std::uint8_t perm_[256];
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
    std::uint64_t lastReseed_ = 0;
};

} // namespace tarnel::jvm
