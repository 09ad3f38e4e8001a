/*
 * Carries the type-independent half of an option: identity, flags, setting from text, template
 * instances, help text and lookup by full name. Text goes through setFromText, which hands a
 * template's value to a new instance in the parent set and otherwise compares, parses and marks
 * under the setter lock, then fires the event with that lock released. Flag changes also advance
 * the module state generation, so answers remembered against an older count lapse. Typed
 * subclasses supply parse and getValueText.
 */
#include "Option.h"

#include "ApplicationState.h"
#include "ModuleInfo.h"
#include "OptionChangedEvent.h"
#include "OptionSet.h"
#include "util/LogPrint.h"

#include <cctype>

namespace tarnel {

namespace {

const char* const kSource = "src/module/Option";

std::atomic<unsigned>& anonymousOptionCounter() {
    static std::atomic<unsigned> counter{1};
    return counter;
}

std::string anonymousName() {
    return "{anon" + std::to_string(anonymousOptionCounter().fetch_add(1)) + "}";
}

} // namespace

Option::Option(const std::string& name) : name_(name.empty() ? anonymousName() : name) {}

// The copy gets fresh locks and has no shared owner yet. hasValue comes along with the flags, so a
// copy of a set option is set too.
Option::Option(const Option& other)
    : EventGenerator(other),
      std::enable_shared_from_this<Option>(),
      name_(other.name_),
      description_(other.description_),
      helpText_(other.helpText_),
      flags_(other.flags_.load()),
      parent_(other.parent_.load()) {}

Option::~Option() = default;

std::string Option::getFullName() const {
    OptionSet* parent = getParent();
    return parent == nullptr ? name_ : parent->getFullName() + "::" + name_;
}

std::string Option::getTypeName() const {
    std::string text = typeName(valueType());
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::atomic<std::uint64_t>& moduleStateGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

// The atomic or/and keep a concurrent change to another bit from being lost; clearing isTemplate
// (0x02) masks with 0xFD. The count moves last: moved earlier, an answer worked out from the old
// flags could be remembered under the new count.
void Option::setFlag(Flag flag, bool on) {
    if (on) {
        flags_.fetch_or(flag);
    } else {
        flags_.fetch_and(static_cast<std::uint8_t>(~flag));
    }
    moduleStateChanged();
}

void Option::requireSet() const {
    if (!isSet()) {
        throw OptionNotSetException(getFullName());
    }
}

std::shared_ptr<Option> Option::addInstance() const {
    OptionSet* parent = getParent();
    if (parent == nullptr) {
        // The instance would belong to nobody and vanish at once.
        throw Exception("The template option \"" + getFullName() + "\" belongs to no option set.");
    }
    // The shared pointer takes ownership of the raw copy at once. The instance joins the set
    // before it gets a value, so it already has its place there when its change event fires.
    std::shared_ptr<Option> instance(createInstance());
    parent->addOption(instance);
    return instance;
}

Option& Option::setFromText(const std::string& text) {
    if (hasFlag(isTemplate)) {
        std::shared_ptr<Option> instance = addInstance();
        return instance->setFromText(text);
    }
    {
        // Held across compare, parse and mark so that two setters cannot interleave. The
        // comparison is between texts, so another spelling of an equal value still counts as a
        // change.
        std::lock_guard setter(setterMutex_);
        if (isSet() && !differsFrom(text)) {
            return *this;
        }
        parse(text);
        markChanged();
    }
    fireChanged();
    return *this;
}

Option& Option::setFromUserText(const std::string& text, bool /*shortName*/) {
    // Only the first user value clears the set: with two instances from files, the user values a
    // and b leave just a and b.
    if (hasFlag(isTemplate) && !hasFlag(instancesReplaced)) {
        if (OptionSet* parent = getParent()) {
            parent->clear();
        }
    }
    setFlag(instancesReplaced);
    return setFromText(text);
}

bool Option::differsFrom(const std::string& text) const {
    return getValueText() != text;
}

bool Option::isValue(const std::string& text) const {
    return getValueText() == text;
}

int Option::getIntValue() const {
    throw BadOptionCastException(getFullName(), getTypeName());
}

void Option::setIntValue(int /*value*/) {
    throw BadOptionCastException(getFullName(), getTypeName());
}

Option& Option::assignFrom(const Option& other) {
    int value = 0;
    // A missing integer view on either side throws BadOptionCastException, and both cases fall
    // back to text.
    try {
        value = other.getIntValue();
        setIntValue(value);
    } catch (const BadOptionCastException&) {
        setFromText(other.getValueText());
    }
    return *this;
}

void Option::notifyChanged() {
    markChanged();
    fireChanged();
}

void Option::markChanged() {
    setFlag(hasValue);
    if (applicationStarted()) {
        setFlag(changedAfterStartUp);
    }
}

void Option::fireChanged() {
    OptionChangedEvent(*this).fire();
}

void Option::clearValue() {
    // The stored value and changedAfterStartUp stay as they are; typed reads throw again because
    // hasValue is gone.
    setFlag(hasValue, false);
}

Option* Option::createInstance() const {
    if (!hasFlag(isTemplate)) {
        LogPrint(2, kSource, __LINE__, "Call of create on option that is not a template");
    }
    // The clone keeps the template's id, so handlers connected for the template also hear its
    // instances.
    Option* instance = clone();
    instance->name_ = anonymousName();
    instance->setFlag(isTemplate, false);
    return instance;
}

std::string Option::getCommandLineSyntax(const std::string& commandName, bool separateValue) const {
    return "/" + commandName + (separateValue ? " {" : "={") + getTypeName() + "}";
}

std::string Option::getCommandLineValue(const std::string& commandName) const {
    OptionSet* parent = getParent();
    if (hasFlag(isTemplate) && parent != nullptr) {
        std::string text;
        for (const auto& [name, instance] : parent->getOptions()) {
            if (!text.empty()) {
                text += "<br>";
            }
            text += instance->getCommandLineValue(commandName);
        }
        return text;
    }
    return isSet() ? getValueText() : std::string();
}

std::string Option::getDescription() const {
    std::string text = description_;
    if (!description_.empty() && !helpText_.empty()) {
        text += " - ";
    }
    return text + helpText_;
}

Option* lookupOptionByFullName(const std::string& fullName) {
    std::size_t at = fullName.find("::");
    if (at == std::string::npos) {
        return nullptr;
    }
    std::string head = fullName.substr(0, at);
    OptionSet* set = nullptr;
    if (head == "global") {
        set = &OptionSet::getGlobalSet();
    } else if (head == "profile") {
        set = &OptionSet::getProfileSet();
    } else if (hasModuleInfo(head)) {
        set = &findModuleInfo(head).getOptionSet();
    } else {
        return nullptr;
    }
    // For global::a::b, start is 8 and the separator is found at 9; the loop enters set a and
    // moves start to 11, leaving b as the option name.
    std::size_t start = at + 2;
    for (std::size_t next = fullName.find("::", start); next != std::string::npos;
         next = fullName.find("::", start)) {
        std::string part = fullName.substr(start, next - start);
        if (!set->containsSet(part)) {
            return nullptr;
        }
        set = &set->findSet(part);
        start = next + 2;
    }
    std::string last = fullName.substr(start);
    return set->containsOption(last, false) ? &set->findOption(last) : nullptr;
}

Option& getOptionByFullName(const std::string& fullName) {
    Option* option = lookupOptionByFullName(fullName);
    if (option == nullptr) {
        throw OptionNotFoundException(fullName);
    }
    return *option;
}

bool hasOptionByFullName(const std::string& fullName) {
    return lookupOptionByFullName(fullName) != nullptr;
}

} // namespace tarnel
