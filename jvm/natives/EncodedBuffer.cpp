// EncodedBuffer: the markup engine's byte buffers and their two encodings.
#include "jvm/natives/MarkupEncoding.h"

#include <cstdint>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Characters of the Windows-1252 positions 0x80-0x9F; 0 where a position is
// unassigned and the byte stands for itself.
constexpr std::uint16_t kWindows1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// appendChar() writes a question mark for values above this limit, since they have no UTF-8 form.
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

} // namespace

// A zero table entry means "no mapping": 0x80 gives 0x20AC, while 0x81 stays 0x81, as does
// anything outside 0x80-0x9F.
std::uint32_t markupWindows1252(std::uint32_t c) {
    if (c >= 0x80 && c <= 0x9F && kWindows1252[c - 0x80] != 0) return kWindows1252[c - 0x80];
    return c;
}

// Zeroing the counters along with the pointer matters: with capacity and reserve at 0, the next
// write goes through grow() and takes a new block. The encoding mode is left as it was.
void EncodedBuffer::release() {
    if (data_) memory_->give(data_);
    data_ = nullptr;
    capacity_ = reserved_ = length_ = position_ = 0;
}

// The former content is dropped first, so on kOutOfMemory the buffer is empty but still
// consistent.
std::int32_t EncodedBuffer::setUp() {
    release();
    data_ = static_cast<std::uint8_t*>(memory_->take(markup::kGrowStep));
    if (!data_) return markup::kOutOfMemory;
    capacity_ = reserved_ = markup::kGrowStep;
    return markup::kOk;
}

// The block is exactly as long as the input, and an empty input holds no block. The bytes must not
// lie in this buffer's own block, because release() gives that back before the copy.
std::int32_t EncodedBuffer::assign(std::span<const std::uint8_t> bytes) {
    release();
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    if (n != 0) {
        data_ = static_cast<std::uint8_t*>(memory_->take(n));
        if (!data_) return markup::kOutOfMemory;
        std::memcpy(data_, bytes.data(), n);
    }
    capacity_ = reserved_ = length_ = n;
    position_ = 0;
    return markup::kOk;
}

// Only shortens; a larger n changes nothing. The position is pulled back so that it does not lie
// beyond the length.
void EncodedBuffer::cut(std::uint32_t n) {
    if (n < length_) length_ = n;
    if (position_ > length_) position_ = length_;
}

// The capacity grows by one 20-byte step. The block beneath it grows by at
// least half its size whenever the capacity outgrows it, so a long text is
// copied a few times over rather than once for every 20 bytes; when such a
// block cannot be had, one of the capacity's size is taken instead.
std::int32_t EncodedBuffer::grow() {
    // From 60 bytes the capacity becomes 80 on a block of 90. The step to 100 outgrows that and
    // takes 135, which then also covers the step to 120 without a copy.
    const std::uint32_t capacity = capacity_ + markup::kGrowStep;
    if (capacity <= reserved_) {
        capacity_ = capacity;
        return markup::kOk;
    }
    const std::uint64_t ample = std::uint64_t{reserved_} + reserved_ / 2;
    std::uint32_t size = ample > capacity && ample <= UINT32_MAX ? static_cast<std::uint32_t>(ample) : capacity;
    auto* bigger = static_cast<std::uint8_t*>(memory_->take(size));
    if (!bigger && size != capacity) bigger = static_cast<std::uint8_t*>(memory_->take(size = capacity));
    if (!bigger) return markup::kOutOfMemory;
    if (data_) {
        // The old block is given back only after the copy, and a failed request above leaves it
        // and the counters untouched.
        std::memcpy(bigger, data_, length_);
        memory_->give(data_);
    }
    data_ = bigger;
    capacity_ = capacity;
    reserved_ = size;
    return markup::kOk;
}

// The comparison includes equality, so a full last byte is not used: with capacity 20, writing at
// position 19 already grows to 40. One step is enough for the single byte that writeByte() asks
// for.
std::int32_t EncodedBuffer::ensure(std::uint32_t n) {
    if (std::uint64_t{position_} + n >= capacity_) return grow();
    return markup::kOk;
}

// Writing inside existing content overwrites it; the length moves only when the position passes
// it.
std::int32_t EncodedBuffer::writeByte(std::uint8_t b) {
    if (const std::int32_t s = ensure(1)) return s;
    data_[position_++] = b;
    if (position_ > length_) length_ = position_;
    return markup::kOk;
}

// On failure the bytes written so far stay in the buffer.
std::int32_t EncodedBuffer::writeBytes(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        if (const std::int32_t s = writeByte(b)) return s;
    return markup::kOk;
}

// The result is wider than a byte so that -1 can mark the end.
std::int32_t EncodedBuffer::readByte() { return position_ < length_ ? data_[position_++] : -1; }

// Re-encodes the bytes before the position, each an ISO-8859-1 character,
// as UTF-8.
std::int32_t EncodedBuffer::toUtf8() {
    // The copy is needed because UTF-8 can be longer than its source and would overwrite bytes not
    // yet read. The mode must be 2 before the loop, else appendChar() would store single bytes
    // again.
    std::vector<std::uint8_t> old(data_, data_ + position_);
    reset();
    mode_ = 2;
    for (std::uint8_t b : old)
        if (const std::int32_t s = appendChar(b)) return s;
    return markup::kOk;
}

// In mode 1 the first character above 255 converts what was written so far and switches the buffer
// to UTF-8 for good measure of all later appends.
std::int32_t EncodedBuffer::appendChar(std::uint32_t c) {
    if (mode_ == 1) {
        if (c < 256) return writeByte(static_cast<std::uint8_t>(c));
        if (const std::int32_t s = toUtf8()) return s;
    }
    // Each chain below stops at the first write that returns a nonzero status, which s then holds.
    // For example, 0x20AC is written as E2 82 AC.
    std::int32_t s = markup::kOk;
    if (c < 0x80) {
        s = writeByte(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        (s = writeByte(static_cast<std::uint8_t>(0xC0 | c >> 6))) || (s = writeByte(static_cast<std::uint8_t>(0x80 | (c & 0x3F))));
    } else if (c < 0x10000) {
        (s = writeByte(static_cast<std::uint8_t>(0xE0 | c >> 12))) ||
            (s = writeByte(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)))) ||
            (s = writeByte(static_cast<std::uint8_t>(0x80 | (c & 0x3F))));
    } else if (c <= kLastCodePoint) {
        (s = writeByte(static_cast<std::uint8_t>(0xF0 | c >> 18))) ||
            (s = writeByte(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)))) ||
            (s = writeByte(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)))) ||
            (s = writeByte(static_cast<std::uint8_t>(0x80 | (c & 0x3F))));
    } else {
        s = writeByte('?');
    }
    return s;
}

// Returns -1 both at the end and for a malformed sequence. The index is passed by reference and
// has already moved past the lead byte in the latter case.
std::int32_t EncodedBuffer::charAt(std::uint32_t& at) const {
    if (at >= length_) return -1;
    const std::uint8_t lead = data_[at++];
    if (mode_ == 1) return static_cast<std::int32_t>(markupWindows1252(lead));
    std::uint32_t c = 0;
    std::uint32_t more = 0;
    if (lead < 0x80) return lead;
    if (lead >= 0xC0 && lead <= 0xDF) c = lead & 0x1F, more = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) c = lead & 0x0F, more = 2;
    else return -1;  // a continuation byte as lead, or a four-byte or longer lead
    for (; more != 0; --more) {
        // A byte that is not of the form 10xxxxxx is not consumed, so the index stays on it.
        if (at >= length_ || (data_[at] & 0xC0) != 0x80) return -1;
        c = c << 6 | (data_[at++] & 0x3F);
    }
    return c == 0xFFFC ? 0x200B : static_cast<std::int32_t>(c);
}

std::int32_t EncodedBuffer::readChar() { return charAt(position_); }

// Counts lead bytes instead of decoding: E2 82 AC adds one, through E2 alone.
std::uint32_t EncodedBuffer::countChars() const {
    if (mode_ == 1) return length_;
    std::uint32_t n = 0;
    for (std::uint32_t at = 0; at < length_; ++at) {
        const std::uint8_t b = data_[at];
        if (b < 0x80 || (b >= 0xC0 && b <= 0xEF)) ++n;
    }
    return n;
}

// Equal encodings are copied as bytes. Otherwise each character is decoded and re-encoded, so a
// mode 1 byte 0x80 arrives in a UTF-8 buffer as E2 82 AC; the first negative charAt() ends the
// loop with kOk.
std::int32_t EncodedBuffer::appendBuffer(const EncodedBuffer& source) {
    if (raw_ || source.mode_ == mode_) return writeBytes(source.bytes());
    std::uint32_t at = 0;
    for (std::int32_t c; (c = source.charAt(at)) >= 0;)
        if (const std::int32_t s = appendChar(static_cast<std::uint32_t>(c))) return s;
    return markup::kOk;
}

// The cast to unsigned keeps bytes from 0x80 up from being sign-extended into huge character
// values.
std::int32_t EncodedBuffer::appendText(const char* text) {
    for (; *text; ++text)
        if (const std::int32_t s = appendChar(static_cast<std::uint8_t>(*text))) return s;
    return markup::kOk;
}

// Seven-bit groups are collected lowest first and written highest first, with the top bit on all
// but the last byte: 300 becomes 82 2C. Zero still takes one byte, and five groups cover 32 bits.
std::int32_t EncodedBuffer::writeMultiByte(std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    do groups[n++] = static_cast<std::uint8_t>(v & 0x7F), v >>= 7;
    while (v != 0);
    while (n-- > 0)
        if (const std::int32_t s = writeByte(static_cast<std::uint8_t>(groups[n] | (n != 0 ? 0x80 : 0)))) return s;
    return markup::kOk;
}

// The inverse of writeMultiByte(): 82 2C gives 2 * 128 + 44 = 300. A 0 also stands for input that
// ends early or has no final byte within five.
std::uint32_t EncodedBuffer::readMultiByte() {
    std::uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        const std::int32_t b = readByte();
        if (b < 0) return 0;
        v = v << 7 | (static_cast<std::uint32_t>(b) & 0x7F);
        if ((b & 0x80) == 0) return v;
    }
    return 0;
}

} // namespace tarnel::jvm
