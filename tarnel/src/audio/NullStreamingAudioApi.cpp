/*
 * Fills the streaming interface with constant answers, so that callers find an implementation and
 * learn from its results that they cannot stream.
 */
#include "NullStreamingAudioApi.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullStreamingAudioApi);

namespace tarnel {

namespace {
// The casts wrap modulo 2^32, so callers receive 0xFFFFFFFF here and 0xFFFFFFFC for the next
// value.
constexpr std::uint32_t kError = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t kNotSupported = static_cast<std::uint32_t>(-4);
} // namespace

NullStreamingAudioApi::NullStreamingAudioApi(OptionSet& /*options*/) {}

std::uint16_t NullStreamingAudioApi::streamingIsSupported(std::uint16_t /*codec*/) {
    return 0;
}

std::uint32_t NullStreamingAudioApi::streamingGetAvailableCodecs(std::uint16_t, std::uint32_t, std::uint32_t,
                                                                 std::uint32_t) {
    return kError;
}

// Opens nothing and answers the largest 16-bit value whatever the parameters are.
std::uint16_t NullStreamingAudioApi::streamingStartSession(std::uint32_t /*parameters*/) {
    return 0xFFFF;
}

// Has nothing to release, since streamingStartSession creates no session.
void NullStreamingAudioApi::streamingEndSession(std::uint16_t /*session*/) {}

std::uint32_t NullStreamingAudioApi::streamingRender(std::uint16_t, std::uint32_t) {
    return kNotSupported;
}

std::uint32_t NullStreamingAudioApi::streamingFetch(std::uint16_t, std::uint32_t) {
    return kNotSupported;
}

std::uint32_t NullStreamingAudioApi::streamingGetProperties(std::uint16_t, std::uint32_t) {
    return kNotSupported;
}

} // namespace tarnel
