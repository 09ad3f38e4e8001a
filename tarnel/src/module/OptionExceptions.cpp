/*
 * Composes the message of each option failure while the exception is constructed, and keeps the
 * names and texts it was built from.
 */
#include "OptionExceptions.h"

namespace tarnel {

namespace {

// A free function working on the parameters, because the base class needs the message before the
// fields exist. An empty value is worded as a missing one, since quoting nothing would not help
// the user.
std::string badValueText(const std::string& optionName, const std::string& valueText) {
    if (valueText.empty()) {
        return "Option \"" + optionName + "\" requires a value";
    }
    return "Bad value \"" + valueText + "\" for option \"" + optionName + "\"";
}

} // namespace

BadOptionValueException::BadOptionValueException(const std::string& optionName, const std::string& valueText)
    : Exception(badValueText(optionName, valueText)), optionName_(optionName), valueText_(valueText) {}

BadOptionCastException::BadOptionCastException(const std::string& optionName, const std::string& typeText)
    : Exception("Illegal cast of option \"" + optionName + "\" to " + typeText + "."),
      optionName_(optionName),
      typeText_(typeText) {}

OptionNotSetException::OptionNotSetException(const std::string& optionName)
    : Exception("Attempt to access unset option \"" + optionName + "\"."), optionName_(optionName) {}

OptionNotFoundException::OptionNotFoundException(const std::string& name)
    : Exception("Could not find option \"" + name + "\".") {}

} // namespace tarnel
