/*
 * Stores elements byte-wise in growable arrays, opens font data as sources, and reads those
 * sources as bytes, integers and characters. A successful open gives either a memory source, whose
 * chunks lie in an array ordered by start offset, or a proxy for an existing source. A reader
 * holds one chunk at a time; a read that leaves it hands it back and asks the source for the next.
 * A buffer passes to a source only once that source is built, so the failure paths free what they
 * allocated.
 */
#include "ReStream.h"

#include "ReString.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

// ---- ReArray ---------------------------------------------------------------

ReStatus ReArray::grow(std::int32_t extra) {
    // A growth step adds that many elements; without one the capacity starts at 16 and doubles.
    // The arithmetic is 64-bit so that it cannot wrap before the size check.
    std::int64_t capacity = growStep_ != 0 ? std::int64_t(capacity_) + growStep_
                            : capacity_ == 0 ? 16 : 2 * std::int64_t(capacity_);
    // One big insert can need more than the usual growth: with capacity 16 and 40 extra elements,
    // doubling gives 32, so 56 is taken instead.
    capacity = std::max(capacity, std::int64_t(capacity_) + std::max(extra, 0));
    if (capacity * elementSize_ > 0x7FFFFFFF)
        return re::noMemory;
    void* fresh = reAlloc(std::uint32_t(capacity * elementSize_));
    if (fresh == nullptr)
        return re::noMemory;
    if (data_ != nullptr)
        std::memcpy(fresh, data_, std::size_t(capacity_) * elementSize_);
    reFree(data_);
    data_ = fresh;
    capacity_ = std::int32_t(capacity);
    return re::ok;
}

ReStatus ReArray::append(const void* element) { return insert(count_, element, 1); }

// Opens a gap of n elements at index, which may equal count_, as in append. The new elements must
// lie outside this array, since growing frees the old block before they are copied.
ReStatus ReArray::insert(std::int32_t index, const void* elements, std::int32_t n) {
    if (index < 0 || index > count_ || n < 0)
        return re::badIndex;
    if (std::int64_t(count_) + n > capacity_) {
        if (ReStatus status = grow(std::int32_t(std::int64_t(count_) + n - capacity_)); status != re::ok)
            return status;
    }
    auto* base = static_cast<std::uint8_t*>(data_);
    std::memmove(base + std::size_t(index + n) * elementSize_, base + std::size_t(index) * elementSize_,
                 std::size_t(count_ - index) * elementSize_);
    if (n > 0)
        std::memcpy(base + std::size_t(index) * elementSize_, elements, std::size_t(n) * elementSize_);
    count_ += n;
    return re::ok;
}

// The tail moves down over the gap and the capacity is kept, so removing never allocates.
ReStatus ReArray::remove(std::int32_t index, std::int32_t n) {
    if (index < 0 || n < 0 || std::int64_t(count_) < std::int64_t(index) + n)
        return re::badIndex;
    auto* base = static_cast<std::uint8_t*>(data_);
    if (n > 0)
        std::memmove(base + std::size_t(index) * elementSize_, base + std::size_t(index + n) * elementSize_,
                     std::size_t(count_ - index - n) * elementSize_);
    count_ -= n;
    return re::ok;
}

// Compares whole elements byte for byte, padding included, and removes just the first match.
ReStatus ReArray::removeValue(const void* element) {
    for (std::int32_t i = 0; i < count_; ++i)
        if (std::memcmp(at(i), element, std::size_t(elementSize_)) == 0)
            return remove(i, 1);
    return re::notFound;
}

void ReArray::clear() {
    reFree(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
}

// ---- sources ---------------------------------------------------------------

ReMemorySource::ReMemorySource() : chunks_(sizeof(ReChunk)) {}

// Ownership covers all chunks or none. An empty source has no chunk, so a buffer behind it is not
// reached here and its creator has to free it.
ReMemorySource::~ReMemorySource() {
    if (ownsData_)
        for (std::int32_t i = 0; i < chunks_.count(); ++i)
            reFree(const_cast<std::uint8_t*>(chunks_.as<ReChunk>()[i].data));
}

ReStatus ReMemorySource::addChunk(const std::uint8_t* data, std::int32_t length) {
    // Each chunk starts where the previous ones end, which gives the sorted, gapless order that
    // the search in getChunk needs.
    ReChunk chunk{data, size_, length};
    if (std::int64_t(size_) + length > 0x7FFFFFFF)
        return re::outOfRange;
    if (ReStatus status = chunks_.append(&chunk); status != re::ok)
        return status;
    size_ += length;
    return re::ok;
}

ReChunk ReMemorySource::getChunk(ReStatus& status, std::int32_t offset) {
    status = re::ok;
    if (offset < 0 || offset >= size_) {
        status = re::outOfRange;
        return {};
    }
    const ReChunk* chunks = chunks_.as<ReChunk>();
    std::int32_t n = chunks_.count();
    if (n == 1)
        return chunks[0];
    if (n <= 7) {
        for (std::int32_t i = 0; i < n; ++i)
            if (chunks[i].covers(offset))
                return chunks[i];
    } else {
        // Binary search by start offset. With eight chunks of 100 bytes and offset 550, mid is 3
        // (300 to 399), lo becomes 4, and the next mid, 5, covers it.
        std::int32_t lo = 0, hi = n - 1;
        while (lo <= hi) {
            std::int32_t mid = (lo + hi) / 2;
            if (offset < chunks[mid].start)
                hi = mid - 1;
            else if (!chunks[mid].covers(offset))
                lo = mid + 1;
            else
                return chunks[mid];
        }
    }
    status = re::outOfRange;
    return {};
}

namespace {

// Forwards to a source it does not own.
class ReProxySource final : public ReDataSource {
public:
    explicit ReProxySource(ReDataSource* target) : target_(target) {}
    std::int32_t size() const override { return target_->size(); }
    ReChunk getChunk(ReStatus& status, std::int32_t offset) override { return target_->getChunk(status, offset); }
    void releaseChunk(const ReChunk& chunk) override { target_->releaseChunk(chunk); }
    bool query() const override { return target_->query(); }
    ReStatus rebase(const void* base) override { return target_->rebase(base); }

private:
    // Not deleted with the proxy, so the target has to outlive it.
    ReDataSource* target_;
};

// The source owns data only if owns is set and the call succeeds; after a null result the buffer
// still belongs to the caller. A length of 0 gives a valid source without chunks.
ReMemorySource* sourceOver(ReStatus& status, const std::uint8_t* data, std::int32_t length, bool owns) {
    auto* source = new ReMemorySource;
    if (source == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    if (length > 0) {
        if ((status = source->addChunk(data, length)) != re::ok) {
            delete source;
            return nullptr;
        }
    }
    if (owns)
        source->takeOwnership();
    status = re::ok;
    return source;
}

constexpr std::int32_t kReadAllStep = 32768;

// Gathers the stream in one buffer that grows by a fixed step and becomes a single chunk. A read
// error drops what was gathered and passes on the stream's status.
ReDataSource* readAll(ReStatus& status, ReByteStream& stream) {
    std::int32_t capacity = kReadAllStep, used = 0;
    auto* buffer = static_cast<std::uint8_t*>(reAlloc(std::uint32_t(capacity)));
    if (buffer == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    for (;;) {
        if (used == capacity) {
            if (capacity > 0x7FFFFFFF - kReadAllStep) {
                reFree(buffer);
                status = re::noMemory;
                return nullptr;
            }
            auto* bigger = static_cast<std::uint8_t*>(reAlloc(std::uint32_t(capacity + kReadAllStep)));
            if (bigger == nullptr) {
                reFree(buffer);
                status = re::noMemory;
                return nullptr;
            }
            std::memcpy(bigger, buffer, std::size_t(used));
            reFree(buffer);
            buffer = bigger;
            capacity += kReadAllStep;
        }
        const std::uint8_t* pointer = nullptr;
        std::int32_t count = 0;
        ReStatus read = stream.read(pointer, count, capacity - used);
        // A successful read without bytes also ends the loop; otherwise a stream that keeps
        // answering nothing would spin here.
        if (read == re::endOfInput || (read == re::ok && (pointer == nullptr || count <= 0)))
            break;
        if (read != re::ok) {
            reFree(buffer);
            status = read;
            return nullptr;
        }
        // Keeps the copy inside the buffer even if the stream reports more bytes than were asked
        // for.
        count = std::min(count, capacity - used);
        std::memcpy(buffer + used, pointer, std::size_t(count));
        used += count;
    }
    ReMemorySource* source = sourceOver(status, buffer, used, true);
    if (source == nullptr)
        reFree(buffer);
    else if (used == 0)
        reFree(buffer);
    return source;
}

char* copyName(ReStatus& status, const char* name) {
    std::size_t length = name != nullptr ? std::strlen(name) : 0;
    auto* copy = static_cast<char*>(reAllocBytes(length + 1));
    if (copy == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    if (length > 0)
        std::memcpy(copy, name, length);
    copy[length] = 0;
    return copy;
}

} // namespace

ReDataSource* reOpenFileSource(ReStatus& status, const char* name) {
    char* copy = copyName(status, name);
    if (copy == nullptr)
        return nullptr;
    // The copy only tells the two failures apart: noMemory when it cannot be made, notDone
    // otherwise.
    reFree(copy);
    status = re::notDone;
    return nullptr;
}

ReDataSource* reOpenSource(ReStatus& status, const ReSourceDescriptor& d) {
    switch (d.type) {
    case ReSourceDescriptor::FileName:
        return reOpenFileSource(status, static_cast<const char*>(d.pointer));
    case ReSourceDescriptor::Memory: {
        if (d.pointer == nullptr) {
            status = re::nullPointer;
            return nullptr;
        }
        std::int32_t length = std::max(d.length, 0);
        auto* bytes = static_cast<const std::uint8_t*>(d.pointer);
        if (d.copy) {
            auto* copy = static_cast<std::uint8_t*>(reAlloc(std::uint32_t(std::max(length, 1))));
            if (copy == nullptr) {
                status = re::noMemory;
                return nullptr;
            }
            std::memcpy(copy, bytes, std::size_t(length));
            ReMemorySource* source = sourceOver(status, copy, length, true);
            // Either no source exists to own the copy, or the source is empty and has no chunk
            // that refers to it.
            if (source == nullptr || length == 0)
                reFree(copy);
            return source;
        }
        // The source points at the caller's own bytes, which must stay in place for as long as it
        // is used.
        return sourceOver(status, bytes, length, false);
    }
    case ReSourceDescriptor::Stream:
        if (d.stream == nullptr) {
            status = re::nullPointer;
            return nullptr;
        }
        return readAll(status, *d.stream);
    case ReSourceDescriptor::Existing: {
        if (d.source == nullptr) {
            status = re::nullPointer;
            return nullptr;
        }
        // The caller can delete the proxy without destroying the source it passed in.
        auto* proxy = new ReProxySource(d.source);
        status = proxy != nullptr ? re::ok : re::noMemory;
        return proxy;
    }
    default:
        status = re::reservedId;
        return nullptr;
    }
}

// ---- ReStreamReader --------------------------------------------------------

ReStreamReader::ReStreamReader(ReDataSource* source)
    : size_(source != nullptr ? source->size() : 0), source_(source) {}

// The chunk is not copied: each reader hands back only what it fetched itself, so the copy fetches
// its own on its first read.
ReStreamReader::ReStreamReader(const ReStreamReader& other)
    : pos_(other.pos_), size_(other.size_), source_(other.source_), encoding_(other.encoding_) {}

void ReStreamReader::close() {
    if (chunk_.data != nullptr && source_ != nullptr)
        source_->releaseChunk(chunk_);
    chunk_ = {};
}

void ReStreamReader::seek(ReStatus& status, std::int32_t offset) {
    status = re::ok;
    // The end position size_ is allowed, although no byte can be read there. The held chunk stays,
    // since makeCurrent replaces it when needed.
    if (offset < 0 || offset > size_) {
        status = re::outOfRange;
        return;
    }
    pos_ = offset;
}

// Makes chunk_ cover pos_ or fails with status set. If the held chunk already covers it, status is
// not touched, so callers set it to ok first.
bool ReStreamReader::makeCurrent(ReStatus& status) {
    if (chunk_.covers(pos_))
        return true;
    if (pos_ < 0 || pos_ >= size_ || source_ == nullptr) {
        status = re::outOfRange;
        return false;
    }
    close();
    chunk_ = source_->getChunk(status, pos_);
    // A chunk that does not cover the position is refused, because readBytes relies on at least
    // one available byte to make progress.
    if (status != re::ok || !chunk_.covers(pos_)) {
        chunk_ = {};
        if (status == re::ok)
            status = re::outOfRange;
        return false;
    }
    return true;
}

void ReStreamReader::readBytes(ReStatus& status, std::int32_t n, void* destination) {
    status = re::ok;
    auto* out = static_cast<std::uint8_t*>(destination);
    if (n <= 0)
        return;
    if (chunk_.covers(pos_) && std::int64_t(pos_) + n <= std::int64_t(chunk_.start) + chunk_.length) {
        std::memcpy(out, chunk_.data + (pos_ - chunk_.start), std::size_t(n));
        pos_ += n;
        return;
    }
    // A failure part-way restores the position, though the destination may already hold some
    // bytes. Reading 6 bytes at 7 across chunks 0 to 9 and 10 to 19 takes 3 and then 3.
    std::int32_t remembered = pos_;
    while (n > 0) {
        if (!makeCurrent(status)) {
            pos_ = remembered;
            return;
        }
        std::int32_t available = chunk_.start + chunk_.length - pos_;
        std::int32_t take = std::min(available, n);
        std::memcpy(out, chunk_.data + (pos_ - chunk_.start), std::size_t(take));
        out += take;
        pos_ += take;
        n -= take;
    }
}

// n is at most 4, the size of the local buffer. The first byte ends up highest: 0x12 0x34 gives
// 0x1234. A failed read also returns 0, so callers must look at status.
std::uint32_t ReStreamReader::readBigEndian(ReStatus& status, int n) {
    std::uint8_t bytes[4];
    readBytes(status, n, bytes);
    if (status != re::ok)
        return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

std::uint32_t ReStreamReader::readU8(ReStatus& status) { return readBigEndian(status, 1); }
std::uint32_t ReStreamReader::readU16(ReStatus& status) { return readBigEndian(status, 2); }
std::uint32_t ReStreamReader::readU32(ReStatus& status) { return readBigEndian(status, 4); }

std::int32_t ReStreamReader::readChar(ReStatus& status) {
    switch (encoding_) {
    case 0: return std::int32_t(readU8(status));
    case 1: return std::int32_t(readU16(status));
    case 2: {
        std::uint32_t v = readU16(status);
        // Little-endian text: bytes 0x41 0x00 arrive as 0x4100 and are swapped to 0x0041.
        return std::int32_t(((v & 0xFF) << 8) | (v >> 8));
    }
    case 3: {
        std::int32_t left = size_ - pos_;
        if (left <= 0) {
            status = re::outOfRange;
            return 0;
        }
        std::uint8_t bytes[4];
        // The character's length is not known yet, so up to four bytes are read and the position
        // is then set back to those used. For 0xC3 0xA9 0x41 0x42 the result is 0xE9 and the
        // position moves by 2.
        std::int32_t n = std::min(left, 4);
        std::int32_t start = pos_;
        readBytes(status, n, bytes);
        if (status != re::ok)
            return 0;
        const std::uint8_t* cursor = bytes;
        std::int32_t c = 0;
        ReStatus decoded = reUtf8Decode(cursor, bytes + n, c);
        pos_ = start + std::int32_t(cursor - bytes);
        // Bad encoding is not a read failure: a malformed sequence, or one cut off by the end of
        // the source, gives 0xFFFF with status ok.
        status = re::ok;
        return decoded == re::endOfInput ? 0xFFFF : c;
    }
    default:
        status = re::reservedId;
        return 0;
    }
}

// Neither moves the position nor fetches a chunk; null means the held chunk does not contain all n
// bytes and readBytes is needed. The pointer is good only while the reader holds that chunk.
const std::uint8_t* ReStreamReader::peek(std::int32_t n) const {
    if (n < 0 || !chunk_.covers(pos_) || std::int64_t(pos_) + n > std::int64_t(chunk_.start) + chunk_.length)
        return nullptr;
    return chunk_.data + (pos_ - chunk_.start);
}

// ---- drainToUtf16 ----------------------------------------------------------

ReStatus reDrainToUtf16(ReUtf16Sink& sink, ReCodePointSource& source) {
    std::int32_t capacity = 256, used = 0;
    auto* units = static_cast<std::uint16_t*>(reAlloc(std::uint32_t(capacity) * 2));
    if (units == nullptr)
        return re::noMemory;
    for (;;) {
        std::int32_t c = 0;
        ReStatus status = source.next(c);
        if (status != re::ok) {
            if (status == re::endOfInput) {
                // The sink gets the whole text in one call and must copy what it keeps, because
                // the buffer is freed right after. On any other status it gets nothing.
                sink.take(units, used);
                status = re::ok;
            }
            reFree(units);
            return status;
        }
        std::uint16_t pair[2];
        int n = 1;
        if (c >= 0 && c <= 0xFFFF) {
            pair[0] = std::uint16_t(c);
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            // For 0x1F600 the remainder is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its
            // lower ten, 0x200, give 0xDE00.
            pair[0] = std::uint16_t((c - 0x10000) / 1024 + 0xD800);
            pair[1] = std::uint16_t((c - 0x10000) % 1024 + 0xDC00);
            n = 2;
        } else {
            pair[0] = 0xFFFF;
        }
        if (used + n > capacity) {
            // Keeps the doubled buffer, four bytes for each unit of the old capacity, within a
            // signed 32-bit size.
            if (capacity > 0x3FFFFFFF / 2) {
                reFree(units);
                return re::noMemory;
            }
            auto* bigger = static_cast<std::uint16_t*>(reAlloc(std::uint32_t(capacity) * 4));
            if (bigger == nullptr) {
                reFree(units);
                return re::noMemory;
            }
            std::memcpy(bigger, units, std::size_t(used) * 2);
            reFree(units);
            units = bigger;
            capacity *= 2;
        }
        for (int i = 0; i < n; ++i)
            units[used++] = pair[i];
    }
}

} // namespace tarnel::jvm
