// The option value types and the option factory.
//
// OptionType<T> exists for bool, int, float, char, std::string and
// Enumeration here, and for Path in util/PathOption.h. Each type reads its
// value from text its own way (bool understands "true", "false" and '!'
// inversions; int takes parseNumber's forms and a quoted character; float
// and char take formatted stream input; a string takes the whole text; an
// enumeration takes a member name), writes it as text, and offers an
// integer view (none for strings and paths). EnumerationOption is the
// option of a named enumeration, with the member list in its help.
//
// createOption makes an option from the name of its type as the definition
// files, settings files and command line write it: "bool", "int", "float",
// "char", "string", "path" in any case, "enum:" + an enumeration's name, and
// "dir:" + a folder under "etc/profile/" of the data archive, whose
// "*.conf" files (except those starting with '_') become the members of an
// enumeration of that name. The classes are registered by explicit calls,
// so the registry does not depend on static initialisation surviving the
// link.
#pragma once

#include "Allocator.h"
#include "Option.h"
#include "Enumeration.h"

#include <string>

namespace tarnel {

using OptionAllocator = Allocator<Option, const std::string&>;

// bool
template <> void OptionType<bool>::parse(const std::string& text);
template <> int OptionType<bool>::getIntValue() const;
template <> void OptionType<bool>::setIntValue(int value);
template <> std::string OptionType<bool>::getCommandLineSyntax(const std::string& commandName, bool separateValue) const;
template <> std::string OptionType<bool>::getCommandLineValue(const std::string& commandName) const;
template <> std::string OptionType<bool>::getDescription() const;
template <> Option& OptionType<bool>::setFromUserText(const std::string& text, bool shortName);

// int
template <> void OptionType<int>::parse(const std::string& text);
template <> int OptionType<int>::getIntValue() const;
template <> void OptionType<int>::setIntValue(int value);
template <> std::string OptionType<int>::getCommandLineSyntax(const std::string& commandName, bool separateValue) const;

// float
template <> void OptionType<float>::parse(const std::string& text);
template <> int OptionType<float>::getIntValue() const;
template <> void OptionType<float>::setIntValue(int value);

// char
template <> void OptionType<char>::parse(const std::string& text);
template <> int OptionType<char>::getIntValue() const;
template <> void OptionType<char>::setIntValue(int value);

// std::string: no integer view.
template <> std::string OptionType<std::string>::getValueText() const;
template <> void OptionType<std::string>::parse(const std::string& text);

// Enumeration: compared by member value alone.
template <>
inline bool OptionType<Enumeration>::sameValue(const Enumeration& a, const Enumeration& b) {
    return a.getValue() == b.getValue();
}
template <> void OptionType<Enumeration>::parse(const std::string& text);
template <> int OptionType<Enumeration>::getIntValue() const;
template <> void OptionType<Enumeration>::setIntValue(int value);

// The option of one named enumeration. Its clone is a plain
// OptionType<Enumeration> with the same enumeration and value.
class EnumerationOption : public OptionType<Enumeration> {
public:
    // `type` may carry the "enum:" prefix; an enumeration that does not
    // exist throws BadEnumerationTypeException.
    EnumerationOption(const std::string& name, const std::string& type);

    std::string getCommandLineSyntax(const std::string& commandName, bool separateValue) const override;
    std::string getDescription() const override;
};

// A new option without parent or value, owned by the caller.
Option* createOption(const std::string& typeName, const std::string& name);

// Registers the option classes with OptionAllocator (idempotent).
void registerOptionTypes();

} // namespace tarnel
