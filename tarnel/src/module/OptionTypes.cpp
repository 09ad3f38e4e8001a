/*
 * Supplies the behaviour of options that depends on their value type, and the factory that makes
 * an option from a type text. Each parse turns user text into a value and ends in storeParsed; the
 * integer setters go through assign. createOption handles the "enum:" and "dir:" prefixes itself
 * and leaves other types to the allocator, whose classes are registered on the first call.
 */
#include "OptionTypes.h"

#include "ApplicationState.h"
#include "PathOption.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <mutex>
#include <sstream>
#include <vector>

namespace tarnel {

namespace {

// Formatted stream input of one value: leading blanks skipped, the longest
// leading value taken, the rest ignored.
template <typename T>
T readFormatted(const Option& option, const std::string& text) {
    // For char, "  xy" gives 'x'; for float, "1.5 s" gives 1.5. Text that is empty or all blanks
    // throws.
    std::istringstream in(text);
    T result{};
    if (!(in >> result)) {
        throw BadOptionValueException(option.getFullName(), text);
    }
    return result;
}

std::string lowerFirst(std::string text) {
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

} // namespace

// ---- bool ----

template <>
void OptionType<bool>::parse(const std::string& text) {
    // Empty text means true, so naming a switch is enough to turn it on. "true" is searched for
    // before "false", anywhere in the text, and an odd number of exclamation marks inverts the
    // result: "!true" gives false, "!!true" gives true.
    bool result = false;
    if (text.empty() || text.find("true") != std::string::npos) {
        result = true;
    } else if (text.find("false") != std::string::npos) {
        result = false;
    } else {
        if (text.find_first_not_of("! ") != std::string::npos) {
            throw BadOptionValueException(getFullName(), text);
        }
        // Only exclamation marks and blanks are left here, so the current value is the starting
        // point and "!" toggles it. An unset option counts as false, so "!" makes it true.
        result = isSet() && copyValue();
    }
    if (std::count(text.begin(), text.end(), '!') % 2 == 1) {
        result = !result;
    }
    storeParsed(result);
}

template <>
int OptionType<bool>::getIntValue() const {
    return getValue() ? 1 : 0;
}

template <>
void OptionType<bool>::setIntValue(int value) {
    assign(value != 0);
}

template <>
std::string OptionType<bool>::getCommandLineSyntax(const std::string& commandName, bool separateValue) const {
    // Shows the switch that would change the current value: an option that is on is listed as
    // "/no-" plus its name.
    if (!separateValue && isSet() && copyValue()) {
        return "/no-" + commandName;
    }
    return "/" + commandName;
}

template <>
std::string OptionType<bool>::getCommandLineValue(const std::string& commandName) const {
    if (!isSet()) {
        return std::string();
    }
    // Unlike the syntax text, this reproduces the current value, so an option that is off gives
    // the "/no-" form.
    return (copyValue() ? "/" : "/no-") + commandName;
}

template <>
std::string OptionType<bool>::getDescription() const {
    const std::string& description = getDescriptionText();
    if (description.empty()) {
        return getHelpText();
    }
    std::string part = description;
    // Describes what using the switch would do. While the option is on, "Enable sound" becomes
    // "Disable sound", and "Show frames" becomes "Do not show frames".
    if (isSet() && copyValue()) {
        static const std::string enable = "Enable ";
        if (description.compare(0, enable.size(), enable) == 0) {
            part = "Disable " + description.substr(enable.size());
        } else {
            part = "Do not " + lowerFirst(description);
        }
    }
    return part + ". " + getHelpText();
}

template <>
Option& OptionType<bool>::setFromUserText(const std::string& text, bool shortName) {
    // A bare short switch toggles, while a bare long one reaches parse as empty text and sets
    // true.
    return setFromText(shortName && text.empty() ? std::string("!") : text);
}

// ---- int ----

template <>
void OptionType<int>::parse(const std::string& text) {
    int result = 0;
    // A quoted character stands for its code: "'A'" gives 65. The size test keeps out "''", which
    // has no character between the quotes. Going through signed char makes bytes above 127
    // negative on every platform.
    if (text.size() > 2 && text.front() == '\'' && text.back() == '\'') {
        result = static_cast<signed char>(text[1]);
    } else {
        try {
            result = parseNumber(text);
        } catch (const BadNumberException&) {
            throw BadOptionValueException(getFullName(), text);
        }
    }
    storeParsed(result);
}

template <>
int OptionType<int>::getIntValue() const {
    return getValue();
}

template <>
void OptionType<int>::setIntValue(int value) {
    assign(value);
}

template <>
std::string OptionType<int>::getCommandLineSyntax(const std::string& commandName, bool separateValue) const {
    return "/" + commandName + (separateValue ? " " : "=") + "{<a href=\"help:int\">int</a>}";
}

// ---- float ----

template <>
void OptionType<float>::parse(const std::string& text) {
    float result = readFormatted<float>(*this, text);
    storeParsed(result);
}

template <>
int OptionType<float>::getIntValue() const {
    float value = getValue();
    // Truncation toward zero; values an int cannot hold are clamped
    // rather than converted with undefined results.
    if (std::isnan(value)) {
        // NaN fails both range comparisons below and would otherwise reach the cast.
        return 0;
    }
    // The bound is 2^31 because INT_MAX has no exact float. -2^31 is exact and fits an int, so the
    // lower test is strict.
    if (value >= 2147483648.0f) {
        return INT_MAX;
    }
    if (value < -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

template <>
void OptionType<float>::setIntValue(int value) {
    assign(static_cast<float>(value));
}

// ---- char ----

template <>
void OptionType<char>::parse(const std::string& text) {
    char result = readFormatted<char>(*this, text);
    storeParsed(result);
}

template <>
int OptionType<char>::getIntValue() const {
    // Gives the same number whether plain char is signed or not: byte 200 reads as -56.
    return static_cast<signed char>(getValue());
}

template <>
void OptionType<char>::setIntValue(int value) {
    // Keeps the low eight bits, so 300 is stored as 44, and -1 as byte 255, which getIntValue
    // reads back as -1.
    assign(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
}

// ---- string ----

template <>
std::string OptionType<std::string>::getValueText() const {
    return getValue();
}

template <>
void OptionType<std::string>::parse(const std::string& text) {
    storeParsed(text);
}

// ---- Enumeration ----

template <>
void OptionType<Enumeration>::parse(const std::string& text) {
    // Starts from a copy of the current value because that copy carries the enumeration's type,
    // which the text alone does not give. setIntValue does the same.
    Enumeration result = copyValue();
    std::istringstream in(text);
    in >> result;
    storeParsed(result);
}

template <>
int OptionType<Enumeration>::getIntValue() const {
    return getValue().getValue();
}

template <>
void OptionType<Enumeration>::setIntValue(int value) {
    Enumeration result = copyValue();
    result.setValue(value);
    assign(result);
}

EnumerationOption::EnumerationOption(const std::string& name, const std::string& type)
    : OptionType<Enumeration>(name) {
    // Written straight to the field so that the type is in place before parse or setIntValue
    // copies the value.
    value_ = Enumeration(type);
    moduleStateChanged();
}

std::string EnumerationOption::getCommandLineSyntax(const std::string& commandName, bool /*separateValue*/) const {
    return "/" + commandName + "={value}";
}

std::string EnumerationOption::getDescription() const {
    return Option::getDescription() + "<br><i>{value}=" + Enumeration::listMembers(copyValue().getType()) + "</i>";
}

// ---- the factory ----

namespace {

template <typename T>
void registerOptionType() {
    // The registry is handed this object's address, so it has to be static; each T gets its own
    // instance.
    static const AllocatorTemplate<Option, OptionType<T>, const std::string&> allocator;
    // The key has to match the "OptionType<...>" text that createOption builds, or the type is not
    // found.
    OptionAllocator::registerClass(typeName<OptionType<T>>(), &allocator);
}

} // namespace

void registerOptionTypes() {
    static std::once_flag once;
    // Runs once even when several threads create options, so createOption can call it each time.
    std::call_once(once, [] {
        registerOptionType<std::string>();
        registerOptionType<bool>();
        registerOptionType<int>();
        registerOptionType<float>();
        registerOptionType<char>();
        registerOptionType<Path>();
    });
}

// The caller owns the returned option. DefineOptions turns a ClassNotFoundException from here into
// an error about the definition file.
Option* createOption(const std::string& typeName, const std::string& name) {
    registerOptionTypes();
    if (typeName.rfind("enum:", 0) == 0) {
        return new EnumerationOption(name, typeName);
    }
    if (typeName.rfind("dir:", 0) == 0) {
        std::string folder = typeName.substr(4);
        // The folder is listed only while no such enumeration exists; later options of the same
        // type share the members found then.
        if (!Enumeration::exists(folder)) {
            Enumeration::create(folder);
            // Members in the order of their names, whatever order the
            // folder or archive lists its files in.
            std::vector<std::string> members;
            Path pattern = resourceRoot() + ("etc/profile/" + folder + "/*.conf");
            for (PathIterator entry = pattern.glob(); entry != PathIterator(); ++entry) {
                std::string member = entry->getBaseName();
                // Files whose names start with an underscore are not offered as values.
                if (member.empty() || member[0] != '_') {
                    members.push_back(std::move(member));
                }
            }
            std::sort(members.begin(), members.end());
            for (const std::string& member : members) {
                Enumeration::addMember(folder, member);
            }
        }
        return createOption("enum:" + folder, name);
    }
    return OptionAllocator::create("OptionType<" + typeName + ">", name);
}

} // namespace tarnel
