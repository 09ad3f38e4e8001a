// FrequencyOption: reads the integer option "frequency" that the clocks and
// the timer factory take their rates from.
//
// A missing option or one without a value throws the option framework's
// exception; a rate that is not above 0 would divide by zero in every
// conversion, so it is refused with BadOptionValueException.
#pragma once

#include <cstdint>

namespace tarnel {

class OptionSet;

std::uint32_t readFrequencyOption(OptionSet& options);

} // namespace tarnel
