// ToneDescriptor: one tone of a tone list, as the device's alert tunes and
// the DTMF table hold it: a frequency in Hz (0 is a rest) and a duration in
// milliseconds, 16 bits each in host order.
#pragma once

#include <cstdint>

namespace tarnel {

struct ToneDescriptor {
    std::uint16_t frequency;
    std::uint16_t duration;
};
static_assert(sizeof(ToneDescriptor) == 4, "a tone is two 16-bit words");

} // namespace tarnel
