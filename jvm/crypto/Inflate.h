// Inflate: the VM library's own decoder of DEFLATE data (RFC 1951), bare
// or inside the zlib (RFC 1950) or gzip (RFC 1952) wrapper.
//
// It is a pull engine. The caller opens a stream over three callbacks (an
// allocator, its release function and an input function) and then asks for
// n bytes at a time; the stream asks the input function for 64 bytes at a
// time, and a delivery of fewer than asked marks the end of the input (no
// further requests are made). Nothing else is read or kept: the callbacks'
// contexts are where the caller's memory, array window or file lives.
//
// The history window is kept in pages of up to 2 KiB that are allocated only
// as output reaches them, so a short stream costs little memory. Output is
// produced into the window page and copied once to the caller.
//
// Errors are sticky: a header that is rejected makes `inflateOpen` answer
// null; bad data, a checksum or length mismatch or input that ends too early
// makes `inflateRead` answer -1, and so does every later read. A finished
// stream answers 0. Only the first gzip member is read, data after a
// trailer is ignored, and the gzip header's own check value is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

// Wrapper of the data.
enum InflateMode : std::int32_t {
    kInflateRaw = 0,
    kInflateZlib = 1,
    kInflateGzip = 2,
};

// allocate(context, bytes) -> memory or null, aligned to 4 bytes at least
// (the stream aligns itself inside its block); release(context, memory).
using InflateAllocate = void* (*)(void* context, std::size_t bytes);
using InflateRelease = void (*)(void* context, void* memory);
// read(context, buffer, count) -> bytes delivered, at most count (fewer, or
// a negative answer, ends the input).
using InflateInput = std::int32_t (*)(void* context, std::uint8_t* buffer, std::int32_t count);

struct InflateStream;

// A stream over the callbacks, with its wrapper's header read and checked;
// null when a callback is missing, the stream cannot be allocated or the
// header is rejected.
InflateStream* inflateOpen(InflateAllocate allocate, void* allocateContext, InflateRelease release,
                           void* releaseContext, InflateInput read, void* readContext, std::int32_t mode);

// Up to n inflated bytes into buffer: n unless the stream ends first, 0 once
// it has ended; -1 for a null stream or buffer, n < 1, a window page that
// cannot be allocated or a decoding error.
std::int32_t inflateRead(InflateStream* stream, void* buffer, std::int32_t n);

// Releases the stream's pages and the stream; null is ignored.
void inflateClose(InflateStream* stream);

// The Adler-32 sums of zlib. The modulo is taken only every 5552 bytes, the
// most that the 32-bit sums can take unreduced.
struct Adler32State {
    std::uint32_t untilReduction = 5552;
    std::uint32_t s1 = 1;
    std::uint32_t s2 = 0;
};

void adler32Update(Adler32State& state, const void* data, std::size_t length);
// The checksum as zlib's trailer holds it (s2 << 16 | s1, both reduced).
std::uint32_t adler32Value(const Adler32State& state);

} // namespace tarnel::jvm
