// Named enumerations: symbolic names for the handheld's numeric codes.
//
// One process-wide registry maps an enumeration's name to its definition: a
// map from member name to value and one from value to member name (when two
// members share a value, the later one names it). Definitions come from the
// "BEGIN ENUM" blocks of the debug-print viewer's definition files, which
// loadEnumerations reads once while the configuration loads, and from the
// "enum:" and "dir:" option types, which build them member by member.
// Queries find an enumeration by the text after the last "::" of the name
// they are given, and failing that by that text without its last three
// characters ("Key::KeyType" finds "KeyType").
//
// Enumeration is also a value: an enumeration's name and one member value,
// written and read as the member's name. It is the value of enumeration
// options.
//
// The registry is filled on the thread that loads the configuration and
// only read afterwards; a mutex keeps concurrent use safe all the same.
#pragma once

#include "util/Exception.h"
#include "util/TypeName.h"

#include <iosfwd>
#include <map>
#include <string>
#include <type_traits>

namespace tarnel {

struct EnumerationDefinition {
    std::map<std::string, int> byName;
    std::map<int, std::string> byValue;
};

// "There is no enumeration named " + name.
class BadEnumerationTypeException : public Exception {
public:
    explicit BadEnumerationTypeException(const std::string& name);
};

// "The enumeration T has no member named N" or "... with the value V".
class BadEnumerationMemberException : public Exception {
public:
    BadEnumerationMemberException(const std::string& type, const std::string& name);
    BadEnumerationMemberException(const std::string& type, int value);
};

class Enumeration {
public:
    // --- The registry ---

    // Registers an empty enumeration under exactly `name`, replacing one of
    // that name.
    static void create(const std::string& name);
    // Adds a member numbered by the count of members before it; registers
    // the enumeration, empty, when missing.
    static void addMember(const std::string& type, const std::string& name);
    // Sets one member to a value (the definition files' form).
    static void defineMember(const std::string& type, const std::string& name, int value);
    // A copy of the definition found for `name` (see the lookup above);
    // false when there is none.
    static bool findType(const std::string& name, EnumerationDefinition* definition = nullptr);
    static bool exists(const std::string& name);
    static bool hasMember(const std::string& type, const std::string& name);
    static int getValue(const std::string& type, const std::string& name);
    static std::string getName(const std::string& type, int value);
    // The member names of the enumeration registered under exactly `type`,
    // in name order, joined with " | ". An unknown name registers an empty
    // enumeration and gives the empty text.
    static std::string listMembers(const std::string& type);

    // --- The value ---

    Enumeration() = default;
    // Sets the type as setType does.
    explicit Enumeration(const std::string& type);
    // The type named after the C++ enumeration E, with an initial value.
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    explicit Enumeration(E value) : Enumeration(typeName<E>()) {
        value_ = static_cast<int>(value);
    }
    // The type named after the C++ enumeration E, without a value.
    template <typename E>
    static Enumeration ofType() {
        static_assert(std::is_enum_v<E>);
        return Enumeration(typeName<E>());
    }

    // Drops a leading "enum:" and stores the rest; throws
    // BadEnumerationTypeException when no such enumeration exists.
    void setType(const std::string& type);
    const std::string& getType() const { return type_; }

    // The member's value; a missing member throws BadOptionValueException
    // built from the type and the name.
    Enumeration& setName(const std::string& name);
    std::string getName() const { return getName(type_, value_); }

    // Stores any value, unchecked.
    Enumeration& setValue(int value) {
        value_ = value;
        return *this;
    }
    int getValue() const { return value_; }

private:
    std::string type_;
    int value_ = 0;
};

// Writes the member name; reads one word and sets the member by name.
std::ostream& operator<<(std::ostream& out, const Enumeration& value);
std::istream& operator>>(std::istream& in, Enumeration& value);

// Reads the "BEGIN ENUM" blocks of one definition file. A member line that
// does not match inside a block is a fatal log entry and is skipped; a
// value text that parseNumber refuses throws BadNumberException.
void readEnumerationDefinitions(std::istream& in);

// Reads the files named by the options of the global set "parvix-files",
// in name order. A file that cannot be opened is a warning and ends the
// load; an unset option or a missing file throws.
void loadEnumerations();

} // namespace tarnel
