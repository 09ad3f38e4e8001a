// NullEngineeringScreenApi: the radio and power engineering screens'
// questions, answered with nothing (EngineeringScreenApi): no radio
// engineering data, no debug-print text, no profile strings, and the
// interface's own false for the slow-clock ratio. It reads no argument and
// writes through no pointer; it has no state.
#pragma once

#include "api/DeviceInterfaces.h"

namespace tarnel {

class NullEngineeringScreenApi : public Implementation<NullEngineeringScreenApi, EngineeringScreenApi> {
public:
    explicit NullEngineeringScreenApi(OptionSet& /*options*/) {}

    void radioEngineeringMode(std::uint32_t /*mode*/) override {}
    std::uint32_t getParvixAscii(std::uint32_t /*selector*/, void* /*buffers*/, void* /*lengths*/,
                                 std::uint16_t /*count*/) override {
        return 0;
    }
    std::uint32_t radioGetProfileString(std::uint32_t /*text*/, std::uint32_t /*other*/,
                                        std::uint16_t /*number*/) override {
        return 0;
    }
    std::uint32_t radioGetProfileStringDesc(void* /*buffer*/, std::uint16_t /*capacity*/) override { return 0; }
};

} // namespace tarnel
