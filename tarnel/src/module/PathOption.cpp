#include "PathOption.h"

#include <sstream>

namespace tarnel {

template <>
void OptionType<Path>::parse(const std::string& text) {
    Path result = copyValue();
    std::istringstream in(text);
    in >> result;
    storeParsed(result);
}

// The option-type registry (module/OptionTypes.cpp) registers this class
// with the other value types.
template class OptionType<Path>;

} // namespace tarnel
