// KitRecords: what the kit's entry points share: records in porting-layer
// blocks, the yield and generator records, the status guard around
// Crypto++ and the byte-string conversions.
#pragma once

#include "platform/sbkit/Kit.h"

#include <cryptopp/aes.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/rng.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tarnel::platform::sbkit::records {

using CryptoPP::Integer;

void* alignedBlock(std::size_t size, void* context);
void freeAlignedBlock(void* record, void* context);

template <typename T, typename... Args>
T* make(void* context, Args&&... args) {
    void* block = alignedBlock(sizeof(T), context);
    if (block == nullptr) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void release(SbHandle* handle, void* context) {
    if (handle == nullptr || *handle == nullptr) return;
    T* record = static_cast<T*>(*handle);
    record->~T();
    freeAlignedBlock(record, context);
    *handle = nullptr;
}

struct YieldRecord {
    SbYieldHook hook;
    void* argument;
};

struct RngRecord {
    std::unique_ptr<CryptoPP::X917RNG> generator;
    SbEntropyHook entropy;

    // X9.17 output with fresh entropy bytes folded into every request.
    bool generate(std::uint8_t* out, std::size_t n) {
        generator->GenerateBlock(out, n);
        std::uint8_t fresh[16];
        if (entropy == nullptr || entropy(nullptr, sizeof fresh, fresh) != static_cast<int>(sizeof fresh)) return false;
        for (std::size_t i = 0; i < n; ++i) out[i] ^= fresh[i % sizeof fresh];
        return true;
    }
};

inline bool yieldOnce(const YieldRecord* yield) { return yield == nullptr || yield->hook(yield->argument) == 0; }

inline Integer fromBytes(const std::uint8_t* p, std::size_t n) { return n == 0 ? Integer::Zero() : Integer(p, n); }

// Runs `body`, turning every Crypto++ (or allocation) exception into a status.
template <typename F>
int guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kSbNoMemory;
    } catch (...) {
        return kSbFailure;
    }
}

inline bool put(const Integer& v, std::size_t want, std::size_t* length, std::uint8_t* out) {
    if (length == nullptr || out == nullptr || *length < want || v.MinEncodedSize() > want) return false;
    v.Encode(out, want);
    *length = want;
    return true;
}

// A random value in [1, limit - 1] from the parameters' generator.
inline bool randomBelow(RngRecord* rng, const Integer& limit, Integer& out) {
    const std::size_t n = limit.MinEncodedSize() + 8;
    std::vector<std::uint8_t> bytes(n);
    if (!rng->generate(bytes.data(), n)) return false;
    out = Integer(bytes.data(), n) % (limit - 1) + 1;
    return true;
}


// The generator as Crypto++'s generator interface; a failed entropy request
// throws, which the status guard turns into kSbFailure.
class KitRandom : public CryptoPP::RandomNumberGenerator {
public:
    explicit KitRandom(RngRecord* rng) : rng_(rng) {}
    void GenerateBlock(CryptoPP::byte* output, std::size_t size) override {
        if (!rng_->generate(output, size)) throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "entropy");
    }

private:
    RngRecord* rng_;
};

} // namespace tarnel::platform::sbkit::records
