// Library strings and text encodings. `ReString` is the small interface of
// the library's texts (font family and file names): UTF-16 units in either
// a shared copy-on-write buffer (`ReSharedString`) or a fixed inline buffer
// of 32 units (`ReFixedString`). Beside them: the unit replacement that
// converts between unit widths (1 byte, 2 UTF-16, 4 UTF-32), the comparison
// of texts of different widths, and the UTF-8 and UTF-16 readers and the
// UTF-8 writer.
#pragma once

#include "ReEnvironment.h"
#include "ReStatus.h"

#include <cstdint>

namespace tarnel::jvm {

// A reference-counted unit buffer: capacity units, a power of two >= 32.
struct ReSharedBuffer : RePoolObject {
    std::int32_t references;
    void* data;
};

class ReString : public RePoolObject {
public:
    virtual ~ReString() = default;
    // ELF hash of the units' bytes, low byte first.
    virtual std::uint32_t hash() const;
    virtual bool equals(const ReString* other) const;
    virtual std::uint16_t* data() = 0;
    virtual const std::uint16_t* data() const = 0;
    virtual std::int32_t capacity() const = 0;
    // Replaces units [start, end) with `count` units of `sourceWidth` bytes.
    virtual ReStatus replace(std::int32_t start, std::int32_t end, const void* source, std::int32_t count,
                             int sourceWidth) = 0;

    std::int32_t length() const { return length_; }
    // Code-point comparison, with `fold` of both sides to lower case; < 0,
    // 0 or > 0.
    std::int32_t compare(const ReString& other, bool fold) const;
    // A new NUL-terminated UTF-8 copy from the pool (null without memory).
    char* toUtf8() const;
    ReStatus append(const void* source, std::int32_t count, int sourceWidth) {
        return replace(length_, length_, source, count, sourceWidth);
    }

protected:
    std::int32_t length_ = 0;
};

class ReSharedString final : public ReString {
public:
    ReSharedString() = default;
    ReSharedString(const ReSharedString& other);
    ReSharedString& operator=(const ReSharedString&) = delete;
    ~ReSharedString() override;
    std::uint16_t* data() override;
    const std::uint16_t* data() const override;
    std::int32_t capacity() const override { return 0x7FFFFFFF; }
    ReStatus replace(std::int32_t start, std::int32_t end, const void* source, std::int32_t count,
                     int sourceWidth) override;
    const ReSharedBuffer* buffer() const { return buffer_; }

private:
    ReSharedBuffer* buffer_ = nullptr;
};

class ReFixedString final : public ReString {
public:
    static constexpr std::int32_t kCapacity = 32;
    ReFixedString() = default;
    std::uint16_t* data() override { return units_; }
    const std::uint16_t* data() const override { return units_; }
    std::int32_t capacity() const override { return kCapacity; }
    ReStatus replace(std::int32_t start, std::int32_t end, const void* source, std::int32_t count,
                     int sourceWidth) override;

private:
    std::uint16_t units_[kCapacity] = {};
};

// The capacity a shared buffer of `length` units takes.
std::int32_t reSharedCapacity(std::int32_t length);

ReStatus reReplaceUnits(ReSharedBuffer*& holder, std::int32_t& length, std::int32_t start, std::int32_t end,
                        const void* source, std::int32_t count, int unitWidth, int sourceWidth);
ReStatus reReplaceFixed(void* buffer, std::int32_t& length, std::int32_t capacity, std::int32_t start,
                        std::int32_t end, const void* source, std::int32_t count, int unitWidth, int sourceWidth);
void reConvertUnits(void* destination, const void* source, std::int32_t count, int destinationWidth,
                    int sourceWidth);
void reReleaseShared(ReSharedBuffer*& holder);

// Compares two texts code point by code point: the difference of the first
// differing code points (an exhausted text reads as -1), 0 when equal. With
// `fold` both code points go through the simple lower-case mapping first,
// one character at a time (so U+212A KELVIN SIGN equals k, but the sharp s
// never equals ss).
std::int32_t reCompareText(const void* start1, const void* end1, int width1, const void* start2, const void* end2,
                           int width2, bool fold);

// One UTF-8 sequence: 0, 8 at the end of input, 27 when malformed (out
// 0xFFFF). The cursor moves past what was consumed.
ReStatus reUtf8Decode(const std::uint8_t*& cursor, const std::uint8_t* end, std::int32_t& out);
// One code point from UTF-16 units: 0, or 8 at the end (out -1).
ReStatus reUtf16Next(const std::uint16_t*& cursor, const std::uint16_t* end, std::int32_t& out);
// UTF-8 bytes of `count` units: the byte count; with a destination, stops
// before a code point that does not fit.
std::int32_t reUtf16ToUtf8(const std::uint16_t* source, std::int32_t count, std::uint8_t* destination,
                           std::int32_t destinationSize, std::int32_t* consumed);

} // namespace tarnel::jvm
