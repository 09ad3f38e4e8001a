/*
 * Keeps one process-wide registry of enumerations, each mapping member names to integers and back.
 * Definition files flow from loadEnumerations through readEnumerationDefinitions into
 * defineMember, one member at a time. Lookups take the registry's mutex and share findLocked,
 * which also accepts qualified and lengthened type names. An Enumeration object stores a type name
 * and a number and goes back to the registry to translate a member name. Its type must be
 * registered before the object is made, because setType refuses unknown names.
 */
#include "Enumeration.h"

#include "OptionExceptions.h"
#include "OptionSet.h"
#include "PathOption.h"

#include "util/LogPrint.h"
#include "util/TextHelpers.h"

#include <boost/regex.hpp>

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

namespace tarnel {

namespace {

const char* const kSource = "src/util/Enumeration";

// The mutex guards the map and is not recursive: code that holds it must not call an Enumeration
// method that locks it again. Pointers from findLocked may be used only while the lock is held,
// since another thread can change the definition afterwards.
struct Registry {
    std::mutex mutex;
    std::map<std::string, EnumerationDefinition> definitions;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The definition found for `name`; the caller holds the registry's lock.
const EnumerationDefinition* findLocked(const std::string& name) {
    auto& definitions = registry().definitions;
    std::size_t colons = name.rfind("::");
    // Only the part after the last "::" counts, so "A::B::Color" is looked up as "Color".
    std::string key = colons == std::string::npos ? name : name.substr(colons + 2);
    auto found = definitions.find(key);
    if (found != definitions.end()) {
        return &found->second;
    }
    // A name such as "ThreadIdXyz" may stand for "ThreadId"; names of three
    // characters or fewer have nothing left to try.
    if (key.size() > 3) {
        // The full key is tried first, so an enumeration really named "ThreadIdXyz" wins over
        // "ThreadId". Exactly three characters are dropped: "ThreadIdXy" would try "ThreadI".
        found = definitions.find(key.substr(0, key.size() - 3));
        if (found != definitions.end()) {
            return &found->second;
        }
    }
    return nullptr;
}

} // namespace

BadEnumerationTypeException::BadEnumerationTypeException(const std::string& name)
    : Exception("There is no enumeration named " + name) {}

BadEnumerationMemberException::BadEnumerationMemberException(const std::string& type, const std::string& name)
    : Exception("The enumeration " + type + " has no member named " + name) {}

BadEnumerationMemberException::BadEnumerationMemberException(const std::string& type, int value)
    : Exception("The enumeration " + type + " has no member with the value " + std::to_string(value)) {}

// An existing enumeration of this name loses its members. The call is not needed before addMember
// or defineMember, which create a missing entry themselves.
void Enumeration::create(const std::string& name) {
    std::lock_guard lock(registry().mutex);
    registry().definitions[name] = EnumerationDefinition{};
}

// Numbers members by how many names exist already: the first gets 0, the next 1. The numbering is
// consecutive only for distinct names in an enumeration filled by this method alone.
void Enumeration::addMember(const std::string& type, const std::string& name) {
    std::lock_guard lock(registry().mutex);
    EnumerationDefinition& definition = registry().definitions[type];
    // The size has to be read before the insertion below, which would raise it by one.
    int value = static_cast<int>(definition.byName.size());
    definition.byName[name] = value;
    definition.byValue[value] = name;
}

// The type is stored as given, while lookups drop everything up to the last "::", so register it
// under its short name. Two names may share a value: after A = 1 and B = 1 both names give 1, but
// the value 1 gives B, the later one.
void Enumeration::defineMember(const std::string& type, const std::string& name, int value) {
    std::lock_guard lock(registry().mutex);
    EnumerationDefinition& definition = registry().definitions[type];
    definition.byName[name] = value;
    definition.byValue[value] = name;
}

bool Enumeration::findType(const std::string& name, EnumerationDefinition* definition) {
    std::lock_guard lock(registry().mutex);
    const EnumerationDefinition* found = findLocked(name);
    // The definition is copied out under the lock, so the caller can use it freely afterwards.
    // When nothing is found, the caller's object is left untouched.
    if (found != nullptr && definition != nullptr) {
        *definition = *found;
    }
    return found != nullptr;
}

bool Enumeration::exists(const std::string& name) {
    return findType(name);
}

// A missing enumeration and a missing member both give false; getValue tells them apart by its
// exceptions.
bool Enumeration::hasMember(const std::string& type, const std::string& name) {
    std::lock_guard lock(registry().mutex);
    const EnumerationDefinition* found = findLocked(type);
    return found != nullptr && found->byName.count(name) != 0;
}

namespace {

// The member of `key` in one of a definition's maps. A missing enumeration
// throws BadEnumerationTypeException, a missing member what `missing`
// makes.
template <typename Map, typename Missing>
typename Map::mapped_type lookUpMember(const std::string& type, const typename Map::key_type& key,
                                       Map EnumerationDefinition::*map, Missing missing) {
    // Remembers which of the two failures occurred, so that the exception is built and thrown
    // after the inner block has released the lock. A member that is found is returned by value and
    // so outlives the lock too.
    bool typeFound = false;
    {
        std::lock_guard lock(registry().mutex);
        if (const EnumerationDefinition* found = findLocked(type)) {
            typeFound = true;
            auto member = (found->*map).find(key);
            if (member != (found->*map).end()) {
                return member->second;
            }
        }
    }
    if (!typeFound) {
        throw BadEnumerationTypeException(type);
    }
    throw missing();
}

} // namespace

int Enumeration::getValue(const std::string& type, const std::string& name) {
    return lookUpMember(type, name, &EnumerationDefinition::byName,
                        [&] { return BadEnumerationMemberException(type, name); });
}

std::string Enumeration::getName(const std::string& type, int value) {
    return lookUpMember(type, value, &EnumerationDefinition::byValue,
                        [&] { return BadEnumerationMemberException(type, value); });
}

std::string Enumeration::listMembers(const std::string& type) {
    std::lock_guard lock(registry().mutex);
    std::string text;
    for (const auto& [name, value] : registry().definitions[type].byName) {
        // The separator goes before every name but the first, so A and B give "A | B" and an
        // enumeration without members gives an empty text.
        if (!text.empty()) {
            text += " | ";
        }
        text += name;
    }
    return text;
}

Enumeration::Enumeration(const std::string& type) {
    setType(type);
}

void Enumeration::setType(const std::string& type) {
    // The test matches only at position 0, and 5 is the length of "enum:", so "enum:ThreadId"
    // becomes "ThreadId". The name is kept as written, even when findLocked finds it under a
    // shorter one.
    std::string name = type.rfind("enum:", 0) == 0 ? type.substr(5) : type;
    type_ = name;
    if (!exists(name)) {
        throw BadEnumerationTypeException(name);
    }
}

Enumeration& Enumeration::setName(const std::string& name) {
    try {
        // A missing member becomes an option error, while a missing enumeration leaves as
        // BadEnumerationTypeException. In both cases getValue throws before the assignment, so the
        // old value stays.
        value_ = getValue(type_, name);
    } catch (const BadEnumerationMemberException&) {
        throw BadOptionValueException(type_, name);
    }
    return *this;
}

std::ostream& operator<<(std::ostream& out, const Enumeration& value) {
    return out << value.getName();
}

std::istream& operator>>(std::istream& in, Enumeration& value) {
    std::string word;
    in >> word;
    // At the end of the stream the word is empty, and setName then throws unless a member has an
    // empty name. Callers must expect an exception, not just a failed stream.
    value.setName(word);
    return in;
}

void readEnumerationDefinitions(std::istream& in) {
    static const boost::regex begin(R"re(BEGIN ENUM "(\w+)")re", boost::regex::perl);
    static const boost::regex end(R"re(END ENUM "(\w+)")re", boost::regex::perl);
    // The optional "u" lies outside the second group, so for "Red", 0x1Fu the number parser
    // receives 0x1F. All three patterns must match the whole line, so indentation or a trailing
    // comma prevents a match.
    static const boost::regex member(R"re(^"(\w+)", (-?(?:0[xX])?[1-90a-fA-F]+)u?$)re", boost::regex::perl);
    std::string current;
    std::string line;
    while (std::getline(in, line)) {
        // Without this, lines ending in carriage return and newline would fail the whole-line
        // matches.
        std::erase(line, '\r');
        boost::smatch match;
        if (boost::regex_match(line, match, begin)) {
            // A non-empty name means that a block is open; lines outside a block are ignored
            // without a message. Nothing is registered yet, so a block without members defines no
            // enumeration.
            current = match[1];
        } else if (boost::regex_match(line, end)) {
            current.clear();
        } else if (!current.empty()) {
            if (boost::regex_match(line, match, member)) {
                // Members are added to what the registry holds, so a repeated block extends the
                // enumeration, and a repeated name takes the later value.
                Enumeration::defineMember(current, match[1], parseNumber(match[2]));
            } else {
                // A bad line, even a blank one inside a block, is logged and skipped; the rest of
                // the block is still read.
                LogPrint(2, kSource, __LINE__, "There was an error parsing the following Parvix line:\n%s",
                         line.c_str());
            }
        }
    }
}

void loadEnumerations() {
    OptionSet& files = OptionSet::getGlobalSet().findSet("parvix-files");
    for (const auto& [name, option] : files.getOptions()) {
        OptionType<Path>& pathOption = optionCast<Path>(*option);
        pathOption.requireSet();
        Path path = pathOption.getValue();
        std::unique_ptr<std::istream> in = Path::openInputStream(path);
        // A file that yields no usable stream ends the load: definitions from earlier files stay,
        // and later files are not read.
        if (!in || !*in) {
            LogPrint(1, kSource, __LINE__, "Could not open %s", pathOption.getValueText().c_str());
            return;
        }
        readEnumerationDefinitions(*in);
    }
}

} // namespace tarnel
