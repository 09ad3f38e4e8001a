// The failures of options: a text that is no value of the option's type, a
// cast to the wrong typed class, a read of an option without a value, and a
// name that names no option. Each is an Exception whose message is composed
// from the fields it keeps.
#pragma once

#include "util/Exception.h"

#include <string>

namespace tarnel {

// "Bad value \"V\" for option \"N\"", or for an empty value
// "Option \"N\" requires a value".
class BadOptionValueException : public Exception {
public:
    BadOptionValueException(const std::string& optionName, const std::string& valueText);
    const std::string& getOptionName() const { return optionName_; }
    const std::string& getValueText() const { return valueText_; }

private:
    std::string optionName_;
    std::string valueText_;
};

// "Illegal cast of option \"N\" to T."
class BadOptionCastException : public Exception {
public:
    BadOptionCastException(const std::string& optionName, const std::string& typeText);
    const std::string& getOptionName() const { return optionName_; }
    const std::string& getTypeText() const { return typeText_; }

private:
    std::string optionName_;
    std::string typeText_;
};

// "Attempt to access unset option \"N\"."
class OptionNotSetException : public Exception {
public:
    explicit OptionNotSetException(const std::string& optionName);
    const std::string& getOptionName() const { return optionName_; }

private:
    std::string optionName_;
};

// "Could not find option \"N\"."
class OptionNotFoundException : public Exception {
public:
    explicit OptionNotFoundException(const std::string& name);
};

} // namespace tarnel
