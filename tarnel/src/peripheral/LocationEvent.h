// LocationEvent: a position injected into the simulated GPS receiver. The
// two coordinates pass unchanged into the device's fix record. Created by
// class name from remote control, e.g. LocationEvent(12, 34), latitude
// first; both are required unsigned 32-bit numbers, and one that does not
// begin with a number stays 0.
#pragma once

#include "kernel/Event.h"

#include <cstdint>

namespace tarnel {

class LocationEvent : public EventTemplate<LocationEvent, Event> {
public:
    LocationEvent() = default;
    LocationEvent(std::uint32_t latitude, std::uint32_t longitude) : latitude(latitude), longitude(longitude) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::uint32_t latitude = 0;
    std::uint32_t longitude = 0;
};

} // namespace tarnel
