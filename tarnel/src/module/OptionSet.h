// OptionSet: a named container of options and child sets, forming trees.
//
// Two root sets hold the simulator-wide options: "global" and "profile".
// Every module has its own set, owned by its meta-object and named after
// the module. A set gives its members their full names ("global::x",
// "profile::x", "Module::x", "global::config-files::file") and finds an
// option by plain name in a fixed order: the set's template option and own
// options, then the first ancestor that holds it, then the interfaces the
// owning module implements, then the global and the profile set.
//
// A set may be a template: a repeatable option group whose instances are
// copies of it ("template"), or, when it has a type (an interface name),
// copies of the option set of a module that implements that interface. A
// template option of a set is kept apart from its ordinary options; the
// instances made from it are ordinary options of the set.
//
// Options and child sets are held by shared pointers; members are kept in
// byte-wise name order. Each set guards its tables with its own lock, so
// instances may be added while other threads look options up.
#pragma once

#include "Option.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnel {

class ModuleInfo;

class OptionSet {
public:
    using OptionTable = std::map<std::string, std::shared_ptr<Option>>;
    using SetTable = std::map<std::string, std::shared_ptr<OptionSet>>;

    explicit OptionSet(const std::string& name);
    OptionSet(ModuleInfo* owner, const std::string& name);
    // A deep copy: options are cloned (keeping their ids), child sets copied.
    OptionSet(const OptionSet& other);
    OptionSet& operator=(const OptionSet&) = delete;
    // Members that outlive the set (held elsewhere) lose their parent.
    ~OptionSet();

    static OptionSet& getGlobalSet();
    static OptionSet& getProfileSet();

    // --- Identity and kind ---
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    std::string getFullName() const;
    OptionSet* getParent() const { return parent_; }
    ModuleInfo* getOwner() const { return owner_; }
    void setTemplate(bool isTemplate);
    void setType(const std::string& type);
    bool isTemplate() const;
    // The type; "template" reads as the empty text.
    std::string getType() const;

    // --- Members ---
    void addOption(std::shared_ptr<Option> option);
    void addSet(std::shared_ptr<OptionSet> set);
    // Releases every option and child set; the templates stay.
    void clear();
    // Snapshots of the tables, in name order.
    OptionTable getOptions() const;
    SetTable getSets() const;
    std::shared_ptr<Option> getTemplateOption() const;
    std::shared_ptr<OptionSet> getTemplateSet() const;

    // --- Lookup ---
    Option* lookupOption(const std::string& name);
    // Throws OptionNotFoundException with full name + "::" + name.
    Option& findOption(const std::string& name);
    // deep: lookupOption finds it; otherwise the set itself holds it.
    bool containsOption(const std::string& name, bool deep);
    OptionSet* lookupSet(const std::string& name);
    OptionSet& findSet(const std::string& name);
    bool containsSet(const std::string& name);

    // --- The owner's interfaces ---
    // The option set of the owner's interface of that name, when the owner
    // is an implementation that has it; otherwise null.
    OptionSet* interfaceSet(const std::string& interfaceName) const;
    // Throws Exception "<owner> does not implement <interface>".
    OptionSet& requireInterfaceSet(const std::string& interfaceName) const;

    // --- Templates ---
    // A new instance of this template set, named "{anonN}", owned by the
    // caller and not yet added anywhere.
    OptionSet* create(const std::string& type);

private:
    bool holdsOption(const std::string& name) const;
    void warnIfTyped() const;

    std::string name_;
    OptionSet* parent_ = nullptr;
    ModuleInfo* owner_ = nullptr;
    std::string typeText_;
    mutable std::recursive_mutex mutex_;
    OptionTable options_;
    SetTable sets_;
    std::shared_ptr<Option> templateOption_;
    std::shared_ptr<OptionSet> templateSet_;
};

} // namespace tarnel
