// MimeScan: a resumable line scanner over a multipart body that stops after
// the CRLF of a line starting with the boundary text.
//
// Lines must end in CRLF. While a line's first bytes match the boundary,
// `match` counts them; the first mismatch sets it to boundary length + 1. At
// a line's CRLF the scan stops with `found` when minimum match <= match <=
// boundary length, otherwise a new line begins. The whole state packs into
// one int so that the Java side can hand it back for the next range:
//
//   bit 31       CR pending (the range ended right after a CR)
//   bits 24..30  match
//   bits 14..23  line length, below 1,024
//   bit 13       boundary found
//   bits 0..12   next offset into the data
//
// The packing holds only for offsets below 8,192 and boundaries below 127
// bytes, so `mimeScan` refuses anything outside it before scanning
// (`kInternalError`): a negative or larger offset or end, a longer
// boundary, or a match or line length that its field cannot hold.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

struct MimeScanState {
    bool crPending = false;
    std::int32_t match = 0;
    std::int32_t lineLength = 0;
    bool found = false;
    std::int32_t offset = 0;

    std::uint32_t packed() const;
};

enum class MimeScanResult { kOk, kInternalError, kLoneCr, kLoneLf, kLineTooLong };

inline constexpr std::int32_t kMimeMaxOffset = 8191;
inline constexpr std::int32_t kMimeMaxBoundary = 126;
inline constexpr std::int32_t kMimeMaxLine = 1023;

// Scans data[state->offset .. end) with `boundary` (boundaryLength bytes),
// updating `state`; `data` must hold at least `end` bytes.
MimeScanResult mimeScan(const std::uint8_t* boundary, std::int32_t boundaryLength, std::int32_t minimumMatch,
                        const std::uint8_t* data, std::int32_t end, MimeScanState* state);

} // namespace tarnel::jvm
