/*
 * Steps through the data a byte at a time and keeps its progress in the caller's state, so that a
 * line, or even a CRLF pair, may be split between two calls. A CR only sets a flag; the next byte
 * settles whether the line ends and, through `match`, whether it was the boundary. A bad line
 * break ends the call with an error.
 */
#include "jvm/crypto/MimeScan.h"

namespace tarnel::jvm {

std::uint32_t MimeScanState::packed() const {
    return (crPending ? 1u << 31 : 0u) | static_cast<std::uint32_t>(match) << 24 |
           static_cast<std::uint32_t>(lineLength) << 14 | (found ? 1u << 13 : 0u) | static_cast<std::uint32_t>(offset);
}

MimeScanResult mimeScan(const std::uint8_t* boundary, std::int32_t boundaryLength, std::int32_t minimumMatch,
                        const std::uint8_t* data, std::int32_t end, MimeScanState* s) {
    const auto inField = [](std::int32_t v, std::int32_t most) { return v >= 0 && v <= most; };
    if (!inField(s->offset, kMimeMaxOffset) || !inField(end, kMimeMaxOffset) ||
        !inField(boundaryLength, kMimeMaxBoundary) || !inField(s->match, boundaryLength + 1) ||
        !inField(s->lineLength, kMimeMaxLine))
        return MimeScanResult::kInternalError;
    while (s->offset < end) {
        const std::uint8_t byte = data[s->offset];
        ++s->offset;
        ++s->lineLength;
        if (s->crPending) {
            if (byte != '\n') return MimeScanResult::kLoneCr;
            if (minimumMatch <= s->match && s->match <= boundaryLength) {
                s->found = true;
                break;
            }
            s->match = 0;
            s->crPending = false;
            s->lineLength = 0;
        } else if (byte == '\r') {
            s->crPending = true;
        } else if (byte == '\n') {
            return MimeScanResult::kLoneLf;
        } else if (s->match < boundaryLength) {
            // With a 5-byte boundary, a mismatch at the third byte sets 6, which stops the
            // comparing for this line and fails the test at its CRLF.
            s->match = byte == boundary[s->match] ? s->match + 1 : boundaryLength + 1;
        }
    }
    // A length of 1,024 would spill into the match bits of packed().
    if (s->lineLength > kMimeMaxLine) return MimeScanResult::kLineTooLong;
    return MimeScanResult::kOk;
}

} // namespace tarnel::jvm
