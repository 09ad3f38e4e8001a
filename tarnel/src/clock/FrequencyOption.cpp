/*
 * Reads a module's "frequency" option and throws for zero or a negative number, so callers get a
 * rate of at least 1.
 */
#include "FrequencyOption.h"

#include "module/OptionExceptions.h"
#include "module/OptionSet.h"

#include <string>

namespace tarnel {

std::uint32_t readFrequencyOption(OptionSet& options) {
    int value = optionCast<int>(options.findOption("frequency")).getValue();
    if (value <= 0) {
        throw BadOptionValueException("frequency", std::to_string(value));
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace tarnel
