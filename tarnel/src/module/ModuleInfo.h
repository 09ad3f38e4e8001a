// ModuleInfo: the meta-object that describes one module class at run time,
// and the registry that finds meta-objects by name.
//
// Every interface, implementation and global module has one meta-object,
// registered under the class's short name (typeName). A meta-object owns the
// module's option set, named after the module, which holds the option
// "required" (and, for an implementation, "selected"); it records which
// modules this one requires, which must merely be built before it, which
// require it, and its construction phase (0, 1 or 2; 1 at first).
//
// Whether a module is required and which implementation of an interface is
// selected are computed from the current option values whenever asked:
// - a module is required when its "required" option says so, or, when that
//   option has no value, when a module that requires it is required;
// - an implementation is selected when its "selected" option says so, or,
//   without a value, unless a rival implementation of one of its interfaces
//   is explicitly selected or serves a required interface it lacks;
// - an implementation is required only while selected, when its own answer
//   or one of its interfaces says so.
// A walk that meets a module it is already resolving counts it as not
// required, so requirement cycles end.
//
// Setting "required" on a module (through the option, on the event queue)
// requires it; setting it on an implementation also requires its interfaces
// and selects it; selecting an implementation unselects its rivals without
// any change event.
//
// The registry is a function-local map in byte-wise name order. It does not
// own the meta-objects (they are function-local statics of their classes).
#pragma once

#include "OptionSet.h"
#include "OptionTypes.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnel {

class Module;
class InterfaceInfo;
class ImplementationInfo;

class ModuleInfo {
public:
    explicit ModuleInfo(const std::string& name);
    ModuleInfo(const ModuleInfo&) = delete;
    ModuleInfo& operator=(const ModuleInfo&) = delete;
    virtual ~ModuleInfo();

    const std::string& getName() const { return name_; }
    OptionSet& getOptionSet() const { return *optionSet_; }
    OptionType<bool>& getRequiredOption() const { return *required_; }
    const std::string& getDescription() const { return description_; }
    void setDescription(const std::string& description) { description_ = description; }

    // Dependencies (filled by the module definition files).
    const std::set<ModuleInfo*>& getRequires() const { return requires_; }
    const std::set<ModuleInfo*>& getStartAfter() const { return startAfter_; }
    const std::set<ModuleInfo*>& getRequiredBy() const { return requiredBy_; }
    // This module requires `other`: also records the reverse link.
    void addRequiredModule(ModuleInfo& other);
    // Construct `other` before this module without requiring it.
    void addStartAfter(ModuleInfo& other);

    virtual void setRequired(bool required);
    virtual bool isRequired(bool recursive) const;
    // The "Required by:" cell of the information page.
    virtual std::string getDependentsHtml(bool requiredOnly) const;
    virtual int getPhase() const;
    virtual void setPhase(int phase);
    virtual bool isGlobal() const = 0;
    virtual bool isConstructed() const = 0;
    // The module object; throws NoInstanceSetException when there is none.
    virtual Module* getInstance() const = 0;

    // The HTML information page of this module.
    std::string getInfoHtml() const;

protected:
    // The answer of the explicit "required" value and the dependents.
    bool moduleRequired(bool recursive) const;
    // The "Required by:" text of this module's own dependents.
    std::string ownDependentsHtml(bool requiredOnly) const;

private:
    std::string name_;
    std::shared_ptr<OptionType<bool>> required_;
    std::string description_;
    std::shared_ptr<OptionSet> optionSet_;
    std::set<ModuleInfo*> requires_;
    std::set<ModuleInfo*> startAfter_;
    std::set<ModuleInfo*> requiredBy_;
    int phase_ = 1;
};

class InterfaceInfo : public virtual ModuleInfo {
public:
    explicit InterfaceInfo(const std::string& name) : ModuleInfo(name) {}

    // The implementations registered for this interface, in registration
    // order.
    virtual const std::vector<ImplementationInfo*>& getImplementations() const = 0;
    // The one selected implementation, null when none is; throws Exception
    // "More than one Implementation is available for ..." when several are.
    ImplementationInfo* getSelectedImplementation() const;
};

class ModuleAllocator {
public:
    virtual ~ModuleAllocator() = default;
    // A new module constructed with the meta-object's own option set.
    virtual Module* create() = 0;
    virtual Module* create(OptionSet& options) = 0;
};

class ImplementationInfo : public virtual ModuleInfo, public virtual ModuleAllocator {
public:
    explicit ImplementationInfo(const std::string& name);

    OptionType<bool>& getSelectedOption() const { return *selected_; }
    // The interfaces of the class, in declaration order.
    virtual const std::vector<InterfaceInfo*>& getInterfaces() const = 0;
    bool implements(const InterfaceInfo& interface) const;
    bool isSelected() const;
    void setSelected(bool selected);

    void setRequired(bool required) override;
    bool isRequired(bool recursive) const override;
    std::string getDependentsHtml(bool requiredOnly) const override;
    int getPhase() const override;
    bool isGlobal() const override;
    bool isConstructed() const override;
    Module* getInstance() const override;

private:
    std::shared_ptr<OptionType<bool>> selected_;
};

// The registry, by name in byte-wise order.
const std::map<std::string, ModuleInfo*>& moduleRegistry();
// Throws ClassNotFoundException for a name that is not registered (or, for
// the narrowed forms, that names another kind of meta-object).
ModuleInfo& findModuleInfo(const std::string& name);
bool hasModuleInfo(const std::string& name);
InterfaceInfo& findInterfaceInfo(const std::string& name);
ImplementationInfo& findImplementationInfo(const std::string& name);
bool isInterfaceInfo(const ModuleInfo& info);

} // namespace tarnel
