// Option: one named, typed setting of the simulator, and OptionType<T>, the
// option whose value is a T.
//
// An option has a name (unique within its set), a description and help
// text, six flags and the set that holds it. It has no value until its
// first effective change: every typed read before that throws
// OptionNotSetException. A change counts when the option had no value or
// the new value differs; it sets hasValue, sets changedAfterStartUp once
// the application has started, and fires an OptionChangedEvent on the event
// queue. A template option (one that may be given many times) never takes a
// value itself: every value set into it makes an instance, a copy with a
// generated name "{anonN}" and the template's id, in the template's set.
//
// Options are read and set from several threads once the modules run: each
// option guards its value with its own lock and keeps its flags atomic.
// Typed reads therefore return the value by copy.
//
// What differs per value type (parsing, text forms, the integer view) is in
// OptionTypes.h; the path option is in util/PathOption.h. Include the one
// that declares the type you use: every member that differs per type is
// defined there for exactly the supported value types.
#pragma once

#include "EventGenerator.h"
#include "OptionExceptions.h"
#include "util/TypeName.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace tarnel {

class OptionSet;

// Counts changes of option values and flags and of the module meta-objects
// and their links: everything a module's "required" answer is worked out
// from. An answer remembered together with the count holds while the count
// stands. It starts at 1 and only grows.
std::atomic<std::uint64_t>& moduleStateGeneration();
// Moves the count on; called after the change is made.
inline void moduleStateChanged() {
    moduleStateGeneration().fetch_add(1);
}

class Option : public EventGenerator, public std::enable_shared_from_this<Option> {
public:
    enum Flag : std::uint8_t {
        hasValue = 0x01,
        isTemplate = 0x02,
        instancesReplaced = 0x04,
        changedAfterStartUp = 0x08,
        saveForSession = 0x10,
        saveForUser = 0x20,
    };

    // An empty name becomes "{anonN}".
    explicit Option(const std::string& name);
    // Copies id, name, texts, flags and parent (not the lock).
    Option(const Option& other);
    Option& operator=(const Option&) = delete;
    ~Option() override;

    // --- Identity ---
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& getDescriptionText() const { return description_; }
    void setDescriptionText(const std::string& text) { description_ = text; }
    const std::string& getHelpText() const { return helpText_; }
    void setHelpText(const std::string& text) { helpText_ = text; }
    OptionSet* getParent() const { return parent_.load(); }
    void setParent(OptionSet* parent) { parent_.store(parent); }
    // The parent set's full name + "::" + name, or the name alone.
    std::string getFullName() const;
    // "bool", "int", "float", "char", "string", "enumeration", "path".
    std::string getTypeName() const;

    // --- Flags ---
    bool hasFlag(Flag flag) const { return (flags_.load() & flag) != 0; }
    void setFlag(Flag flag, bool on = true);
    std::uint8_t getFlags() const { return flags_.load(); }
    bool isSet() const { return hasFlag(hasValue); }

    // --- Values ---
    virtual const std::type_info& valueType() const = 0;
    virtual Option* clone() const = 0;
    // Requires a value.
    virtual std::string getValueText() const = 0;
    // Throws OptionNotSetException with the full name when unset.
    void requireSet() const;
    // Sets from text; a template makes an instance in its set (a template
    // outside any set throws Exception). Returns the option that received
    // the value.
    Option& setFromText(const std::string& text);
    // The command line's setter: the first value the user gives for a
    // template replaces the instances the files made.
    virtual Option& setFromUserText(const std::string& text, bool shortName);
    bool differsFrom(const std::string& text) const;
    bool isValue(const std::string& text) const;
    // The integer view; types without one throw BadOptionCastException.
    virtual int getIntValue() const;
    virtual void setIntValue(int value);
    // Copies another option's value: as an integer when both have an
    // integer view, otherwise as text.
    Option& assignFrom(const Option& other);
    // Stores the value read from the text; no flags, no event.
    virtual void parse(const std::string& text) = 0;
    // Marks the option changed and fires its change event.
    void notifyChanged();
    // The two halves of notifyChanged: the flags, then the event. Setters
    // fire outside their lock, so that a handler or the event queue never
    // waits for an option's lock while holding its own.
    void markChanged();
    void fireChanged();
    // Drops the value without any event. Only the implementation selection
    // uses it, to unselect the rivals of an explicitly selected module.
    void clearValue();

    // --- Templates ---
    // A copy named "{anonN}" with isTemplate clear; not added anywhere.
    Option* createInstance() const;

    // --- Help forms ---
    virtual std::string getCommandLineSyntax(const std::string& commandName, bool separateValue) const;
    virtual std::string getCommandLineValue(const std::string& commandName) const;
    virtual std::string getDescription() const;

protected:
    // Adds an instance made from this template to the parent set; throws
    // Exception when the template is in no set.
    std::shared_ptr<Option> addInstance() const;

    // Guards the value of the typed subclasses.
    mutable std::mutex valueMutex_;
    // Serialises the setters, so that "differs, then store" is one step.
    mutable std::mutex setterMutex_;

private:
    std::string name_;
    std::string description_;
    std::string helpText_;
    std::atomic<std::uint8_t> flags_{0};
    std::atomic<OptionSet*> parent_{nullptr};
};

template <typename T>
class OptionType : public Option {
public:
    using ValueType = T;

    explicit OptionType(const std::string& name = std::string()) : Option(name), value_(initialValue()) {}
    OptionType(const OptionType& other) : Option(other), value_(other.copyValue()) {}

    const std::type_info& valueType() const override { return typeid(T); }
    Option* clone() const override { return new OptionType(*this); }

    // The value; throws OptionNotSetException when unset.
    T getValue() const {
        requireSet();
        return copyValue();
    }

    // Stores the value when unset or different and fires the change; a
    // template makes an instance. Returns the option that took the value.
    virtual OptionType& assign(const T& value) {
        if (hasFlag(isTemplate)) {
            std::shared_ptr<Option> instance = addInstance();
            return static_cast<OptionType&>(*instance).assign(value);
        }
        {
            std::lock_guard setter(setterMutex_);
            {
                std::lock_guard lock(valueMutex_);
                if (isSet() && sameValue(value_, value)) {
                    return *this;
                }
                storeValue(value);
            }
            markChanged();
        }
        fireChanged();
        return *this;
    }

    // The stream text of the value up to its first line feed; requires a
    // value. Strings show their whole value instead.
    std::string getValueText() const override {
        requireSet();
        std::ostringstream out;
        out << std::boolalpha << copyValue();
        std::string text = out.str();
        return text.substr(0, text.find('\n'));
    }
    void parse(const std::string& text) override;
    int getIntValue() const override { return Option::getIntValue(); }
    void setIntValue(int value) override { Option::setIntValue(value); }
    // Option's form; only string options show the separate-value variant.
    std::string getCommandLineSyntax(const std::string& commandName, bool separateValue) const override {
        return Option::getCommandLineSyntax(commandName, std::is_same_v<T, std::string> && separateValue);
    }
    std::string getCommandLineValue(const std::string& commandName) const override {
        return Option::getCommandLineValue(commandName);
    }
    std::string getDescription() const override { return Option::getDescription(); }
    Option& setFromUserText(const std::string& text, bool shortName) override {
        return Option::setFromUserText(text, shortName);
    }

protected:
    T copyValue() const {
        std::lock_guard lock(valueMutex_);
        return value_;
    }
    // The caller holds valueMutex_.
    void storeValue(const T& value) {
        value_ = value;
        moduleStateChanged();
    }
    // Stores a parsed value under the value lock (no flags, no event).
    void storeParsed(T value) {
        std::lock_guard lock(valueMutex_);
        value_ = std::move(value);
        moduleStateChanged();
    }
    static bool sameValue(const T& a, const T& b) { return a == b; }
    static T initialValue() { return T(); }

    T value_;
};

// The typed option, or BadOptionCastException with the full name and the
// type's name.
template <typename T>
OptionType<T>& optionCast(Option& option) {
    auto* typed = dynamic_cast<OptionType<T>*>(&option);
    if (typed == nullptr) {
        throw BadOptionCastException(option.getFullName(), typeName<T>());
    }
    return *typed;
}

template <typename T>
const OptionType<T>& optionCast(const Option& option) {
    return optionCast<T>(const_cast<Option&>(option));
}

// "global::...", "profile::..." or a module's name + "::...": the option
// held by the named set itself, or null.
Option* lookupOptionByFullName(const std::string& fullName);
// The same; throws OptionNotFoundException when missing.
Option& getOptionByFullName(const std::string& fullName);
bool hasOptionByFullName(const std::string& fullName);

} // namespace tarnel
