// Byte streams over memory for the codecs' tests, fuzz drivers and
// benchmark: a source that hands out its bytes as the engines' input
// callbacks ask, and a sink that collects output and can refuse it from a
// chosen byte on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::jvm::test {

struct MemorySource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;

    MemorySource(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    explicit MemorySource(const std::vector<std::uint8_t>& bytes) : MemorySource(bytes.data(), bytes.size()) {}

    // Up to count bytes (inflate input, compressor input).
    static std::int32_t read(void* context, std::uint8_t* buffer, std::int32_t count) {
        auto* self = static_cast<MemorySource*>(context);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), self->size - self->position);
        std::copy_n(self->data + self->position, n, buffer);
        self->position += n;
        return static_cast<std::int32_t>(n);
    }
    // The next byte, or -1 at the end (decompressor input).
    static std::int32_t readByte(void* context) {
        auto* self = static_cast<MemorySource*>(context);
        return self->position < self->size ? self->data[self->position++] : -1;
    }
};

struct MemorySink {
    std::vector<std::uint8_t> bytes;
    // Writes that would take the output past this many bytes are refused
    // (negative: never).
    long refuseAt = -1;

    static bool putByte(void* context, std::uint8_t b) {
        auto* self = static_cast<MemorySink*>(context);
        if (static_cast<long>(self->bytes.size()) == self->refuseAt) return false;
        self->bytes.push_back(b);
        return true;
    }
    static bool putBytes(void* context, const std::uint8_t* b, std::int32_t n) {
        auto* self = static_cast<MemorySink*>(context);
        if (self->refuseAt >= 0 && static_cast<long>(self->bytes.size()) + n > self->refuseAt) return false;
        self->bytes.insert(self->bytes.end(), b, b + n);
        return true;
    }
};

} // namespace tarnel::jvm::test
