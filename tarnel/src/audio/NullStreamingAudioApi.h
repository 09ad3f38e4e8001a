// NullStreamingAudioApi: streamed audio is not simulated. Every call answers
// its fixed result (not supported, or an error value) whatever its
// arguments, and nothing changes.
#pragma once

#include "api/AudioInterfaces.h"

namespace tarnel {

class NullStreamingAudioApi : public Implementation<NullStreamingAudioApi, StreamingAudioApi> {
public:
    explicit NullStreamingAudioApi(OptionSet& options);

    std::uint16_t streamingIsSupported(std::uint16_t codec) override;
    std::uint32_t streamingGetAvailableCodecs(std::uint16_t value, std::uint32_t buffer, std::uint32_t size,
                                              std::uint32_t count) override;
    std::uint16_t streamingStartSession(std::uint32_t parameters) override;
    void streamingEndSession(std::uint16_t session) override;
    std::uint32_t streamingRender(std::uint16_t session, std::uint32_t data) override;
    std::uint32_t streamingFetch(std::uint16_t session, std::uint32_t data) override;
    std::uint32_t streamingGetProperties(std::uint16_t session, std::uint32_t properties) override;
};

} // namespace tarnel
