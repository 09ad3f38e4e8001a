// Utf8: UTF-8 to UTF-16 and back, as the transcoders, the host layer and
// the VM's name comparisons use them.
//
// Decoding never fails: a malformed sequence, an overlong form and a value
// past U+10FFFF each become one U+003F; encoded surrogates are accepted as
// they stand. Input that ends inside a sequence is the end of the input
// (the partial sequence is left unconsumed), so text fed in pieces resumes
// where it stopped. Nothing is read or written outside the given lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnel::jvm {

// Where decoded characters go: UTF-16 units, their low bytes (byte mode),
// or nowhere (counting, without any capacity limit).
struct CharTarget {
    std::uint16_t* units = nullptr;
    std::uint8_t* bytes = nullptr;

    bool counting() const { return !units && !bytes; }
};

// A value that no code point has: nothing is skipped.
inline constexpr std::int32_t kSkipNothing = -1;

// Decodes `length` bytes into `target`, at most `capacity` units, stopping
// before a code point that does not fit. A code point equal to `skip` is
// consumed and not produced. `consumed` (optional) receives the bytes up to
// the end of the last code point taken. `fits` (optional): when counting,
// whether every code point is below 256; in byte mode true; in char mode
// false. Returns the units produced (or that would be).
std::int32_t utf8ToUtf16(const std::uint8_t* text, std::int32_t length, CharTarget target, std::int32_t capacity,
                         std::int32_t* consumed, std::int32_t skip, bool* fits);

// The whole text as UTF-16.
std::u16string utf8ToUtf16(const std::uint8_t* text, std::size_t length);

// Encodes `count` UTF-16 units (a valid surrogate pair as one code point,
// any other unit by itself) into at most `capacity` bytes of `out`,
// stopping before a code point that does not fit; a null `out` counts
// without limit. `consumed` (optional) receives the units taken. Returns
// the bytes produced (or that would be).
std::int32_t utf16ToUtf8(const std::uint16_t* units, std::int32_t count, std::uint8_t* out, std::int32_t capacity,
                         std::int32_t* consumed);

} // namespace tarnel::jvm
