#include "PathOption.h"

#include <sstream>

namespace tarnel {

template <>
std::string OptionType<Path>::getValueText() const {
    requireSet();
    return streamText();
}

template <>
void OptionType<Path>::parse(const std::string& text) {
    Path result = copyValue();
    std::istringstream in(text);
    in >> result;
    std::lock_guard lock(valueMutex_);
    value_ = result;
}

template <>
std::string OptionType<Path>::getCommandLineSyntax(const std::string& commandName, bool /*separateValue*/) const {
    return Option::getCommandLineSyntax(commandName, false);
}

// The option-type registry (module/OptionTypes.cpp) registers this class
// with the other value types.
template class OptionType<Path>;

} // namespace tarnel
