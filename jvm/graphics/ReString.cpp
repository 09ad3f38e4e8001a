/*
 * Edits, compares, hashes and converts text held as 8-, 16- or 32-bit units. Replacements go
 * through one routine for shared, reference-counted buffers and another for buffers of fixed
 * capacity; both clamp the range, make room and then convert the new units into the gap. A shared
 * buffer is changed in place only while it has a single holder, so other holders keep their text.
 * Comparison decodes both sides to code points, so texts of different widths can be compared.
 */
#include "ReString.h"
#include "UnicodeData.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Checks the widths of a replacement and clamps its range into the text.
bool normaliseReplace(std::int32_t length, std::int32_t& a, std::int32_t& b, std::int32_t& c, int unitWidth,
                      int sourceWidth) {
    if ((unitWidth != 1 && unitWidth != 2) || (sourceWidth != 1 && sourceWidth != 2 && sourceWidth != 4))
        return false;
    c = std::max(c, 0);
    a = std::clamp(a, 0, length);
    // The end is held at or after the start, so a reversed range becomes an insertion: in a text
    // of 5, 4 to 2 turns into 4 to 4, and -2 to 9 into 0 to 5.
    b = std::clamp(b, a, length);
    return true;
}

std::uint32_t readUnit(const void* base, std::int32_t i, int width) {
    switch (width) {
    case 1: return static_cast<const std::uint8_t*>(base)[i];
    case 2: return static_cast<const std::uint16_t*>(base)[i];
    default: return static_cast<const std::uint32_t*>(base)[i];
    }
}

// The lower-case form of a code point; the end mark -1 and values beyond
// Unicode stay as they are.
std::int32_t foldCase(std::int32_t cp) {
    return cp < 0 ? cp : static_cast<std::int32_t>(reToLower(static_cast<std::uint32_t>(cp)));
}

// Reads the next code point of a text of `width`; -1 once it is exhausted.
std::int32_t nextCodePoint(const std::uint8_t*& cursor, const std::uint8_t* end, int width) {
    std::int32_t out = -1;
    if (cursor >= end)
        return -1;
    if (width == 1) {
        // A sequence cut off by the end counts as the end; a malformed one comes back as 0xFFFF.
        if (reUtf8Decode(cursor, end, out) == re::endOfInput)
            return -1;
        return out;
    }
    if (width == 2) {
        auto* c = reinterpret_cast<const std::uint16_t*>(cursor);
        reUtf16Next(c, reinterpret_cast<const std::uint16_t*>(end), out);
        cursor = reinterpret_cast<const std::uint8_t*>(c);
        return out;
    }
    std::uint32_t v;
    std::memcpy(&v, cursor, 4);
    cursor += 4;
    return std::int32_t(v);
}

} // namespace

// Powers of two from 32 up: 32 gives 32, 33 gives 64. reReplaceUnits also uses this to work out
// the size of an existing buffer from its text's length, so both uses must agree.
std::int32_t reSharedCapacity(std::int32_t length) {
    std::int32_t capacity = 32;
    while (capacity < length)
        capacity *= 2;
    return capacity;
}

// Converts unit by unit without decoding: widening fills with zeros and narrowing keeps the low
// bits, so 0x20AC becomes 0xAC in one byte.
void reConvertUnits(void* destination, const void* source, std::int32_t count, int destinationWidth,
                    int sourceWidth) {
    if (count <= 0)
        return;
    if (destinationWidth == sourceWidth) {
        std::memmove(destination, source, std::size_t(count) * std::size_t(sourceWidth));
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t v = readUnit(source, i, sourceWidth);
        if (destinationWidth == 1)
            static_cast<std::uint8_t*>(destination)[i] = std::uint8_t(v);
        else if (destinationWidth == 2)
            static_cast<std::uint16_t*>(destination)[i] = std::uint16_t(v);
        else
            static_cast<std::uint32_t*>(destination)[i] = v;
    }
}

// Gives up one reference and clears the caller's pointer; the last holder frees the units and the
// record.
void reReleaseShared(ReSharedBuffer*& holder) {
    if (holder == nullptr)
        return;
    if (--holder->references <= 0) {
        reFree(holder->data);
        delete holder;
    }
    holder = nullptr;
}

ReStatus reReplaceUnits(ReSharedBuffer*& holder, std::int32_t& length, std::int32_t a, std::int32_t b,
                        const void* source, std::int32_t c, int d, int e) {
    if (!normaliseReplace(length, a, b, c, d, e))
        return re::badWidth;
    std::int64_t newLength = std::int64_t(length) - (b - a) + c;
    if (newLength > 0x3FFFFFFF)
        return re::noMemory;
    std::int32_t g = std::int32_t(newLength);
    if (g == 0) {
        // An empty text holds no buffer, which is why data() can return null.
        reReleaseShared(holder);
        length = 0;
        return re::ok;
    }
    std::int32_t capacity = reSharedCapacity(g);
    // In place only for a sole holder whose buffer already has the right capacity. A text of 30
    // units can take 2 more here, but a third needs capacity 64 and so a fresh buffer.
    if (holder != nullptr && holder->references <= 1 && reSharedCapacity(length) == capacity) {
        auto* units = static_cast<std::uint8_t*>(holder->data);
        // The tail moves before the new units are written, because they would overwrite it.
        if (c != b - a)
            std::memmove(units + std::size_t(a + c) * d, units + std::size_t(b) * d, std::size_t(length - b) * d);
        reConvertUnits(units + std::size_t(a) * d, source, c, d, e);
        length = g;
        return re::ok;
    }
    auto* fresh = new ReSharedBuffer;
    if (fresh == nullptr)
        return re::noMemory;
    fresh->data = reAllocBytes(std::size_t(capacity) * d);
    if (fresh->data == nullptr) {
        delete fresh;
        return re::noMemory;
    }
    fresh->references = 0;
    auto* units = static_cast<std::uint8_t*>(fresh->data);
    if (holder != nullptr) {
        auto* old = static_cast<const std::uint8_t*>(holder->data);
        // The kept head and tail are copied around the gap and the old buffer is not altered, so
        // its other holders still see their text.
        std::memcpy(units, old, std::size_t(a) * d);
        std::memcpy(units + std::size_t(a + c) * d, old + std::size_t(b) * d, std::size_t(length - b) * d);
    }
    reReleaseShared(holder);
    holder = fresh;
    ++fresh->references;
    reConvertUnits(units + std::size_t(a) * d, source, c, d, e);
    length = g;
    return re::ok;
}

ReStatus reReplaceFixed(void* buffer, std::int32_t& length, std::int32_t capacity, std::int32_t a, std::int32_t b,
                        const void* source, std::int32_t c, int d, int e) {
    if (!normaliseReplace(length, a, b, c, d, e))
        return re::badWidth;
    auto* units = static_cast<std::uint8_t*>(buffer);
    ReStatus status = re::ok;
    // What stays after the replaced range, and how many new units fit.
    std::int32_t tail = length - b;
    // What does not fit is cut from the tail first, then from the new units. With capacity 10,
    // length 8 and 5 units replacing 2 to 4, the tail shrinks from 4 to 3 and the length becomes
    // 10.
    if (std::int64_t(a) + c + tail > capacity) {
        status = re::cutToCapacity;
        c = std::min(c, capacity - a);
        tail = capacity - a - c;
    }
    std::memmove(units + std::size_t(a + c) * d, units + std::size_t(b) * d, std::size_t(tail) * d);
    reConvertUnits(units + std::size_t(a) * d, source, c, d, e);
    length = a + c + tail;
    return status;
}

// Takes each unit low byte first. After each byte the top four bits are folded into lower ones and
// cleared, so the result stays below 0x10000000; a single 0x0041 gives 0x410.
std::uint32_t ReString::hash() const {
    std::uint32_t h = 0;
    const std::uint16_t* units = data();
    for (std::int32_t i = 0; i < length_; ++i) {
        for (std::uint8_t byte : {std::uint8_t(units[i]), std::uint8_t(units[i] >> 8)}) {
            h = (h << 4) + byte;
            std::uint32_t g = h & 0xF0000000u;
            if (g != 0)
                h ^= g >> 24;
            h &= ~g;
        }
    }
    return h;
}

bool ReString::equals(const ReString* other) const { return other != nullptr && compare(*other, false) == 0; }

std::int32_t ReString::compare(const ReString& other, bool fold) const {
    return reCompareText(data(), data() + length_, 2, other.data(), other.data() + other.length_, 2, fold);
}

// The first pass has no destination and only counts bytes; the second fills a block of that size
// plus a final zero. The caller owns the block, and null means there was no memory.
char* ReString::toUtf8() const {
    std::int32_t bytes = reUtf16ToUtf8(data(), length_, nullptr, 0, nullptr);
    auto* text = static_cast<char*>(reAllocBytes(std::size_t(bytes) + 1));
    if (text == nullptr)
        return nullptr;
    reUtf16ToUtf8(data(), length_, reinterpret_cast<std::uint8_t*>(text), bytes, nullptr);
    text[bytes] = 0;
    return text;
}

// The copy shares the buffer; the extra reference makes the next replace through either string
// build a separate one.
ReSharedString::ReSharedString(const ReSharedString& other) : ReString(other), buffer_(other.buffer_) {
    if (buffer_ != nullptr)
        ++buffer_->references;
}

ReSharedString::~ReSharedString() { reReleaseShared(buffer_); }

std::uint16_t* ReSharedString::data() {
    return buffer_ != nullptr ? static_cast<std::uint16_t*>(buffer_->data) : nullptr;
}

const std::uint16_t* ReSharedString::data() const {
    return buffer_ != nullptr ? static_cast<const std::uint16_t*>(buffer_->data) : nullptr;
}

ReStatus ReSharedString::replace(std::int32_t start, std::int32_t end, const void* source, std::int32_t count,
                                 int sourceWidth) {
    return reReplaceUnits(buffer_, length_, start, end, source, count, 2, sourceWidth);
}

ReStatus ReFixedString::replace(std::int32_t start, std::int32_t end, const void* source, std::int32_t count,
                                int sourceWidth) {
    return reReplaceFixed(units_, length_, kCapacity, start, end, source, count, 2, sourceWidth);
}

std::int32_t reCompareText(const void* start1, const void* end1, int width1, const void* start2, const void* end2,
                           int width2, bool fold) {
    if (start1 == start2 && end1 == end2 && width1 == width2)
        return 0;
    auto* p1 = static_cast<const std::uint8_t*>(start1);
    auto* p2 = static_cast<const std::uint8_t*>(start2);
    auto* e1 = static_cast<const std::uint8_t*>(end1);
    auto* e2 = static_cast<const std::uint8_t*>(end2);
    // Runs until both texts end. The one that ends first yields -1, so a prefix sorts before the
    // longer text: "ab" against "abc" gives -1 - 99 = -100.
    while (p1 < e1 || p2 < e2) {
        std::int32_t c1 = nextCodePoint(p1, e1, width1);
        std::int32_t c2 = nextCodePoint(p2, e2, width2);
        if (fold) {
            c1 = foldCase(c1);
            c2 = foldCase(c2);
        }
        if (c1 != c2)
            return c1 - c2;
    }
    return 0;
}

ReStatus reUtf8Decode(const std::uint8_t*& cursor, const std::uint8_t* end, std::int32_t& out) {
    if (cursor >= end) {
        out = -1;
        return re::endOfInput;
    }
    std::uint8_t b = *cursor++;
    if (b < 0x80) {
        out = b;
        return re::ok;
    }
    int continuations;
    // minimum is the smallest value that needs this many bytes, so overlong forms are refused:
    // 0xC0 0x80 decodes to 0, which is under 0x80.
    std::uint32_t value, minimum;
    bool malformed = false;
    if (b < 0xE0) {
        continuations = 1;
        value = b & 0x1F;
        minimum = 0x80;
    } else if (b < 0xF0) {
        continuations = 2;
        value = b & 0x0F;
        minimum = 0x800;
    } else if (b < 0xF8) {
        continuations = 3;
        value = b & 0x07;
        minimum = 0x10000;
    } else {
        continuations = 0;
        value = 0;
        minimum = 0;
        malformed = true;
    }
    for (int i = 0; i < continuations && !malformed; ++i) {
        // The sequence is cut off by the end. out is not set on this path, so callers must test
        // the status first.
        if (cursor >= end)
            return re::endOfInput;
        // The byte that breaks the sequence is not consumed; the next call starts with it.
        if ((*cursor & 0xC0) != 0x80) {
            malformed = true;
            break;
        }
        value = (value << 6) | (*cursor++ & 0x3F);
    }
    if (malformed) {
        // Continuation bytes after a lead of 0xF8 or more are skipped with it, so 0xF8 0x88 0x80
        // gives one 0xFFFF.
        while (cursor < end && (*cursor & 0xC0) == 0x80)
            ++cursor;
        out = 0xFFFF;
        return re::malformedUtf8;
    }
    if (value < minimum || value > 0x10FFFF) {
        out = 0xFFFF;
        return re::malformedUtf8;
    }
    out = std::int32_t(value);
    return re::ok;
}

ReStatus reUtf16Next(const std::uint16_t*& cursor, const std::uint16_t* end, std::int32_t& out) {
    if (cursor >= end) {
        out = -1;
        return re::endOfInput;
    }
    std::uint16_t unit = *cursor++;
    // Only a high surrogate followed by a low one is joined: 0xD83D 0xDE00 gives 0x3D * 0x400 +
    // 0x200 + 0x10000 = 0x1F600. A lone surrogate comes back as its own value with status ok.
    if (unit >= 0xD800 && unit <= 0xDBFF && cursor < end && *cursor >= 0xDC00 && *cursor <= 0xDFFF) {
        out = (unit - 0xD800) * 0x400 + (*cursor++ - 0xDC00) + 0x10000;
        return re::ok;
    }
    out = unit;
    return re::ok;
}

std::int32_t reUtf16ToUtf8(const std::uint16_t* source, std::int32_t count, std::uint8_t* destination,
                           std::int32_t destinationSize, std::int32_t* consumed) {
    const std::uint16_t* cursor = source;
    const std::uint16_t* end = source + (count > 0 ? count : 0);
    std::int32_t written = 0;
    while (cursor < end) {
        const std::uint16_t* before = cursor;
        std::int32_t c;
        reUtf16Next(cursor, end, c);
        std::uint32_t v = std::uint32_t(c);
        int bytes = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        if (destination != nullptr) {
            if (destinationSize - written < bytes) {
                // Characters are written whole or not at all; stepping back makes consumed count
                // only the units that were converted.
                cursor = before;
                break;
            }
            std::uint8_t* out = destination + written;
            static constexpr std::uint8_t kLead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
            // Fills from the last byte back, six bits at a time: 0x20AC writes 0xAC, then 0x82,
            // and the remaining 2 joins the lead 0xE0 as 0xE2.
            for (int i = bytes - 1; i > 0; --i) {
                out[i] = std::uint8_t(0x80 | (v & 0x3F));
                v >>= 6;
            }
            out[0] = std::uint8_t(kLead[bytes] | v);
        }
        written += bytes;
    }
    if (consumed != nullptr)
        *consumed = std::int32_t(cursor - source);
    return written;
}

} // namespace tarnel::jvm
