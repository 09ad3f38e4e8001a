// ByteReader: bytes from outside, read within their bounds; sizes computed
// from them, checked for overflow.
//
// A `ByteReader` is a cursor over a span of bytes it does not own (a file
// read into memory, a flash record, a module image, a picture, a peer's
// message). Every read is bounded, and little-endian unless its name ends in
// `be` (the big-endian fields of picture formats and network orders): a read
// that would pass the end answers an empty `std::optional` (an error value), leaves the
// position where it was and marks the reader failed; it never touches a byte
// outside the span. The failed mark is sticky, so a parser may read a whole
// header and check `ok()` once; each read still answers its own value.
//
// Reads at a fixed offset (`u32At`, `bytesAt`, ...) neither need nor move the
// position; `sub` carves a bounded reader out of the span for a nested
// structure (a section, an archive entry, a chunk).
//
// The checked arithmetic below (`checkedAdd`, `checkedMul`, `checkedSize`,
// `fitsWithin`) is for every size, offset and count that comes from such
// bytes: `w*h*bpp`, `offset+length`, `count*size`. Each answers an empty
// optional (or false) on overflow instead of a wrapped value.
//
// Header only, standard library only: every deliverable may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tarnel::platform {

// ---- checked size arithmetic --------------------------------------------

// a + b, or nothing when the sum does not fit in T.
template <class T>
constexpr std::optional<T> checkedAdd(T a, T b) noexcept {
    static_assert(std::is_unsigned_v<T>, "checked sizes are unsigned");
    if (a > std::numeric_limits<T>::max() - b)
        return std::nullopt;
    return T(a + b);
}

// a * b, or nothing when the product does not fit in T.
template <class T>
constexpr std::optional<T> checkedMul(T a, T b) noexcept {
    static_assert(std::is_unsigned_v<T>, "checked sizes are unsigned");
    if (a != 0 && b > std::numeric_limits<T>::max() / a)
        return std::nullopt;
    return T(a * b);
}

// The product of all factors (`w*h*bpp`, `count*size`), or nothing when any
// partial product overflows std::size_t.
template <class... Factors>
constexpr std::optional<std::size_t> checkedSize(Factors... factors) noexcept {
    static_assert(sizeof...(Factors) > 0, "checkedSize needs a factor");
    static_assert((std::is_unsigned_v<Factors> && ...), "checked sizes are unsigned");
    std::optional<std::size_t> product = std::size_t(1);
    auto step = [&](auto factor) {
        if (!product)
            return;
        if constexpr (sizeof(factor) > sizeof(std::size_t)) {
            if (factor > std::numeric_limits<std::size_t>::max()) {
                product = std::nullopt;
                return;
            }
        }
        product = checkedMul(*product, std::size_t(factor));
    };
    (step(factors), ...);
    return product;
}

// Whether `length` bytes from `offset` lie wholly inside a span of `total`
// bytes (`offset + length <= total`, computed without overflow).
template <class T>
constexpr bool fitsWithin(T offset, T length, T total) noexcept {
    static_assert(std::is_unsigned_v<T>, "checked sizes are unsigned");
    return offset <= total && length <= total - offset;
}

// ---- the bounded reader ---------------------------------------------------

class ByteReader {
public:
    using Bytes = std::span<const std::uint8_t>;

    constexpr ByteReader() noexcept = default;
    constexpr explicit ByteReader(Bytes bytes) noexcept : bytes_(bytes) {}
    ByteReader(const void* data, std::size_t size) noexcept
        : bytes_(static_cast<const std::uint8_t*>(data), data ? size : 0) {}
    explicit ByteReader(std::string_view text) noexcept : ByteReader(text.data(), text.size()) {}

    // The whole span, its size, the cursor and what is left after it.
    constexpr Bytes span() const noexcept { return bytes_; }
    constexpr std::size_t size() const noexcept { return bytes_.size(); }
    constexpr std::size_t position() const noexcept { return position_; }
    constexpr std::size_t remaining() const noexcept { return bytes_.size() - position_; }
    constexpr bool atEnd() const noexcept { return position_ == bytes_.size(); }

    // False once any read, skip or seek has failed (sticky until `clearError`).
    constexpr bool ok() const noexcept { return !failed_; }
    constexpr bool failed() const noexcept { return failed_; }
    constexpr void clearError() noexcept { failed_ = false; }

    // Reads at the cursor and moves past what was read. Past the end: nothing,
    // the cursor stays, the reader is marked failed.
    std::optional<std::uint8_t> u8() noexcept { return take<std::uint8_t>(); }
    std::optional<std::uint16_t> u16() noexcept { return take<std::uint16_t>(); }
    std::optional<std::uint32_t> u32() noexcept { return take<std::uint32_t>(); }
    std::optional<std::uint64_t> u64() noexcept { return take<std::uint64_t>(); }
    std::optional<std::uint16_t> u16be() noexcept { return take<std::uint16_t, true>(); }
    std::optional<std::uint32_t> u32be() noexcept { return take<std::uint32_t, true>(); }

    // The next `count` bytes as a span into the same memory.
    std::optional<Bytes> bytes(std::size_t count) noexcept {
        auto out = bytesAt(position_, count);
        if (out)
            position_ += count;
        return out;
    }

    // Moves the cursor `count` bytes forward; false (cursor unchanged) when
    // fewer remain.
    bool skip(std::size_t count) noexcept {
        if (count > remaining())
            return fail();
        position_ += count;
        return true;
    }

    // Puts the cursor at `offset`; the end itself is a valid place.
    bool seek(std::size_t offset) noexcept {
        if (offset > bytes_.size())
            return fail();
        position_ = offset;
        return true;
    }

    // Reads at a fixed offset; the cursor does not move. Out of bounds:
    // nothing, and the reader is marked failed.
    std::optional<std::uint8_t> u8At(std::size_t offset) const noexcept { return peek<std::uint8_t>(offset); }
    std::optional<std::uint16_t> u16At(std::size_t offset) const noexcept { return peek<std::uint16_t>(offset); }
    std::optional<std::uint32_t> u32At(std::size_t offset) const noexcept { return peek<std::uint32_t>(offset); }
    std::optional<std::uint64_t> u64At(std::size_t offset) const noexcept { return peek<std::uint64_t>(offset); }
    std::optional<std::uint16_t> u16beAt(std::size_t offset) const noexcept {
        return peek<std::uint16_t, true>(offset);
    }
    std::optional<std::uint32_t> u32beAt(std::size_t offset) const noexcept {
        return peek<std::uint32_t, true>(offset);
    }

    std::optional<Bytes> bytesAt(std::size_t offset, std::size_t count) const noexcept {
        if (!fitsWithin(offset, count, bytes_.size())) {
            failed_ = true;
            return std::nullopt;
        }
        return bytes_.subspan(offset, count);
    }

    // A reader over `count` bytes from `offset` (its own cursor at 0).
    std::optional<ByteReader> sub(std::size_t offset, std::size_t count) const noexcept {
        auto part = bytesAt(offset, count);
        if (!part)
            return std::nullopt;
        return ByteReader(*part);
    }

    // The NUL-terminated text starting at `offset`, without its NUL; nothing
    // when no NUL follows inside the span.
    std::optional<std::string_view> cStringAt(std::size_t offset) const noexcept {
        if (offset >= bytes_.size()) {
            failed_ = true;
            return std::nullopt;
        }
        for (std::size_t i = offset; i < bytes_.size(); ++i)
            if (bytes_[i] == 0)
                return std::string_view(reinterpret_cast<const char*>(bytes_.data() + offset), i - offset);
        failed_ = true;
        return std::nullopt;
    }

private:
    template <class T, bool bigEndian = false>
    std::optional<T> peek(std::size_t offset) const noexcept {
        if (!fitsWithin(offset, sizeof(T), bytes_.size())) {
            failed_ = true;
            return std::nullopt;
        }
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = bigEndian ? 8 * (sizeof(T) - 1 - i) : 8 * i;
            value = T(value | T(T(bytes_[offset + i]) << shift));
        }
        return value;
    }

    template <class T, bool bigEndian = false>
    std::optional<T> take() noexcept {
        auto value = peek<T, bigEndian>(position_);
        if (value)
            position_ += sizeof(T);
        return value;
    }

    bool fail() noexcept {
        failed_ = true;
        return false;
    }

    Bytes bytes_;
    std::size_t position_ = 0;
    mutable bool failed_ = false;
};

} // namespace tarnel::platform
