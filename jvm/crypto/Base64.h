// Base64: bytes to the text of RFC 4648 (section 4) and back, as the
// device's Java library converts them.
//
// The decoder is incremental: it decodes the text at the start of a buffer
// and moves an incomplete last group to the buffer's start for the next
// call, reporting both counts in one int. Line ends (CR, LF) between groups
// are skipped; inside a group, and anything but line ends after the
// padding, are errors. The encoder writes lines of 76 characters (the last
// one may hold 80) with CR, LF, both or neither as line end.
#pragma once

#include <cstdint>
#include <span>

namespace tarnel::jvm {

enum class Base64Status {
    Ok,
    BadText,        // an invalid character, non-zero padding bits or data after the padding
    OutputTooSmall, // the output cannot take the decoded bytes
    CountTooLarge,  // the written total could reach 65536, which the result cannot hold
};

struct Base64Decoded {
    Base64Status status = Base64Status::Ok;
    std::int32_t written = 0;     // bytes written to the output
    std::int32_t unconsumed = 0;  // text bytes moved to the start of the text

    // The natives' result: (unconsumed << 16) | written.
    std::int32_t packed() const { return unconsumed << 16 | written; }
};

// Decodes text[0..count) into out. Decoded bytes are staged and copied
// into out 768 at a time, so after an error the bytes of earlier copies
// stay in out. An incomplete last group is moved to text[0..].
Base64Decoded base64Decode(std::span<std::uint8_t> text, std::span<std::uint8_t> out);

// The length of the encoding of `count` bytes with the given line ends.
std::int64_t base64EncodedSize(std::int64_t count, bool cr, bool lf);

// Encodes data into out from index 0; the bytes written, or -1 (nothing
// written) when out is shorter than the encoding.
std::int32_t base64Encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, bool cr, bool lf);

} // namespace tarnel::jvm
