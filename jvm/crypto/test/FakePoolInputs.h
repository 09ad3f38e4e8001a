// The random pool's inputs under a test's control: fixed readings and
// clocks the test may change, and the seed record and NV item kept in
// memory with a count of their writes.
#pragma once

#include "jvm/crypto/RandomPool.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnel::jvm::testing {

// Answers each of the pool's questions from a plain public field, so a test sets a field and the
// next call returns it. Nothing changes by itself, clocks included, which makes results
// repeatable. The two stored records are the exception: the pool's writes replace them and raise a
// counter.
struct FakePoolInputs : PoolInputs {
    std::uint32_t ticks = 1000, idle = 5, battery = 80, signal = 31, fresh = 0x12345678;
    std::uint64_t utc = 1'700'000'000'000;
    std::array<std::uint8_t, 128> radio{};
    std::array<std::uint8_t, 16> device{};
    std::vector<std::uint8_t> seed, item;
    int seedWrites = 0, itemWrites = 0;

    std::uint32_t nativeTicks() override { return ticks; }
    std::uint32_t idleTime() override { return idle; }
    std::uint32_t batteryLevel() override { return battery; }
    std::uint32_t signalLevel() override { return signal; }
    std::uint32_t freshWord() override { return fresh; }
    std::uint64_t utcMillis() override { return utc; }
    // Copies all 128 bytes, so out must have room for them; deviceValue likewise copies 16.
    void radioInfo(std::uint8_t* out) override { std::memcpy(out, radio.data(), radio.size()); }
    void deviceValue(std::uint8_t* out) override { std::memcpy(out, device.data(), device.size()); }
    const std::uint8_t* seedRecord(std::uint32_t* length) override {
        *length = static_cast<std::uint32_t>(seed.size());
        // An empty vector stands for a record that does not exist: null with a length of 0.
        return seed.empty() ? nullptr : seed.data();
    }
    void storeSeedRecord(const std::uint8_t* bytes, std::uint32_t length) override {
        // The next seedRecord returns these bytes; a pointer it returned earlier may no longer be
        // valid.
        seed.assign(bytes, bytes + length);
        ++seedWrites;
    }
    const std::uint8_t* savedPoolItem(std::uint32_t* length) override {
        *length = static_cast<std::uint32_t>(item.size());
        return item.empty() ? nullptr : item.data();
    }
    void writeSavedPoolItem(const std::uint8_t* bytes, std::uint32_t length) override {
        item.assign(bytes, bytes + length);
        ++itemWrites;
    }
    // Ignored, so a test cannot observe this call.
    void setAuthenticationSeed(std::uint32_t) override {}
};

} // namespace tarnel::jvm::testing
