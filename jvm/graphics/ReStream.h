// Growable arrays, data sources and the stream reader.
//
// `ReArray` is a growable array of fixed-size elements copied byte-wise (no
// constructors run). A `ReDataSource` gives random access to a font file's
// bytes in chunks; the memory source holds them in one or more contiguous
// chunks. `ReStreamReader` reads a source from a position: bytes, big-endian
// integers and characters in four encodings. Every read is bounded by the
// source: a read past the end answers status 20 and leaves the position.
#pragma once

#include "ReEnvironment.h"
#include "ReStatus.h"

#include <cstdint>

namespace tarnel::jvm {

class ReArray : public RePoolObject {
public:
    explicit ReArray(std::int32_t elementSize, std::int32_t growStep = 0)
        : elementSize_(elementSize), growStep_(growStep) {}
    ~ReArray() { clear(); }
    ReArray(const ReArray&) = delete;
    ReArray& operator=(const ReArray&) = delete;

    ReStatus append(const void* element);
    ReStatus insert(std::int32_t index, const void* elements, std::int32_t n);
    ReStatus grow(std::int32_t extra);
    ReStatus remove(std::int32_t index, std::int32_t n);
    ReStatus removeValue(const void* element);
    void clear();

    std::int32_t count() const { return count_; }
    std::int32_t capacity() const { return capacity_; }
    std::int32_t elementSize() const { return elementSize_; }
    void* at(std::int32_t i) { return static_cast<std::uint8_t*>(data_) + std::size_t(i) * elementSize_; }
    const void* at(std::int32_t i) const {
        return static_cast<const std::uint8_t*>(data_) + std::size_t(i) * elementSize_;
    }
    template <class T>
    T* as() { return static_cast<T*>(data_); }
    template <class T>
    const T* as() const { return static_cast<const T*>(data_); }
    // Drops elements past n (n <= count).
    void truncate(std::int32_t n) { if (n >= 0 && n < count_) count_ = n; }

private:
    void* data_ = nullptr;
    std::int32_t elementSize_;
    std::int32_t growStep_;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
};

struct ReChunk {
    const std::uint8_t* data = nullptr;
    std::int32_t start = 0;
    std::int32_t length = 0;
    bool covers(std::int64_t offset) const { return data != nullptr && offset >= start && offset < start + std::int64_t(length); }
};

class ReDataSource : public RePoolObject {
public:
    virtual ~ReDataSource() = default;
    virtual std::int32_t size() const = 0;
    // The chunk that covers `offset`; status 20 outside [0, size).
    virtual ReChunk getChunk(ReStatus& status, std::int32_t offset) = 0;
    virtual void releaseChunk(const ReChunk&) {}
    virtual bool query() const { return false; }
    virtual ReStatus rebase(const void*) { return re::ok; }
};

class ReMemorySource final : public ReDataSource {
public:
    ReMemorySource();
    ~ReMemorySource() override;
    // Adds the next contiguous chunk (the source does not own it).
    ReStatus addChunk(const std::uint8_t* data, std::int32_t length);
    void takeOwnership() { ownsData_ = true; }
    std::int32_t size() const override { return size_; }
    ReChunk getChunk(ReStatus& status, std::int32_t offset) override;

private:
    ReArray chunks_;
    std::int32_t size_ = 0;
    bool ownsData_ = false;
};

// A byte stream read to its end by openSource type 2: `read` gives a pointer
// to up to `wanted` available bytes and their count; no bytes, or status 8,
// end the stream.
class ReByteStream {
public:
    virtual ~ReByteStream() = default;
    virtual ReStatus read(const std::uint8_t*& pointer, std::int32_t& count, std::int32_t wanted) = 0;
};

struct ReSourceDescriptor {
    enum Type : std::int32_t { FileName = 0, Memory = 1, Stream = 2, Existing = 3 };
    std::int32_t type = Memory;
    const void* pointer = nullptr;     // file name (type 0) or bytes (type 1)
    std::int32_t length = 0;           // bytes (type 1)
    bool copy = false;                 // type 1: copy the bytes
    ReByteStream* stream = nullptr;    // type 2
    ReDataSource* source = nullptr;    // type 3
};

ReDataSource* reOpenSource(ReStatus& status, const ReSourceDescriptor& descriptor);
// Files are not readable in this system: status 4 (1 when the name cannot
// be copied), no source.
ReDataSource* reOpenFileSource(ReStatus& status, const char* name);

class ReStreamReader {
public:
    explicit ReStreamReader(ReDataSource* source);
    ReStreamReader(const ReStreamReader& other);
    ReStreamReader& operator=(const ReStreamReader&) = delete;
    ~ReStreamReader() { close(); }

    void close();
    // Forgets the current chunk without handing it back (its data moved).
    void forgetChunk() { chunk_ = ReChunk{}; }
    void seek(ReStatus& status, std::int32_t offset);
    void readBytes(ReStatus& status, std::int32_t n, void* destination);
    std::uint32_t readU8(ReStatus& status);
    std::uint32_t readU16(ReStatus& status);
    std::uint32_t readU32(ReStatus& status);
    std::int32_t readChar(ReStatus& status);
    const std::uint8_t* peek(std::int32_t n) const;

    std::int32_t position() const { return pos_; }
    std::int32_t size() const { return size_; }
    void setEncoding(std::int32_t encoding) { encoding_ = encoding; }

private:
    std::int32_t pos_ = 0;
    std::int32_t size_ = 0;
    ReDataSource* source_;
    ReChunk chunk_;
    std::int32_t encoding_ = 0;

    bool makeCurrent(ReStatus& status);
    std::uint32_t readBigEndian(ReStatus& status, int n);
};

class ReCodePointSource {
public:
    virtual ~ReCodePointSource() = default;
    virtual ReStatus next(std::int32_t& codePoint) = 0;
};

class ReUtf16Sink {
public:
    virtual ~ReUtf16Sink() = default;
    virtual void take(const std::uint16_t* units, std::int32_t count) = 0;
};

// Reads code points until the source ends (status 8: the sink receives the
// UTF-16 units, result 0) or fails (that status).
ReStatus reDrainToUtf16(ReUtf16Sink& sink, ReCodePointSource& source);

} // namespace tarnel::jvm
