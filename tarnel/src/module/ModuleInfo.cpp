/*
 * Keeps the graph of module meta-objects and works out from it which modules are required, which
 * implementation serves an interface and which phase a module has. Each meta-object enters itself
 * in a name registry when constructed and leaves it when destroyed. An explicit value of the
 * "required" or "selected" option decides first; without one the answer is derived by walking
 * dependents, interfaces and rival implementations, so isRequired and isSelected call each other
 * across objects. Changes of the two options come back through handlers into setRequired and
 * setSelected, which spread them to interfaces and rivals.
 */
#include "ModuleInfo.h"

#include "Allocator.h"
#include "Module.h"
#include "ModuleInfoPage.h"
#include "OptionChangedEvent.h"

#include <algorithm>
#include <functional>

namespace tarnel {

namespace {

std::map<std::string, ModuleInfo*>& registry() {
    static std::map<std::string, ModuleInfo*> instance;
    return instance;
}

// The meta-objects whose "required" answer the calling thread is working
// out. Meeting one again means a cycle of requirements: it counts as not
// required there, so the walk ends.
thread_local std::vector<const ModuleInfo*> resolving;

// Calls `apply` with the new value of a bool option whenever it changes. A
// value cleared before the change arrives (selecting a rival clears
// "selected" without an event) means the change was superseded.
void onBoolChange(const Option& option, std::function<void(bool)> apply) {
    OptionChangedEvent::connect(
        option.getId(),
        [apply = std::move(apply)](const OptionChangedEvent& event) {
            if (event.getOption().isSet()) {
                apply(optionCast<bool>(event.getOption()).getValue());
            }
        },
        50);
}

// Holds a meta-object on the thread's list for one step of the walk. Only the scope that added the
// entry removes it, so a nested scope that met a cycle leaves the outer entry in place, and an
// exception still unwinds the list.
class ResolvingScope {
public:
    explicit ResolvingScope(const ModuleInfo* info) : entered_(!isResolving(info)) {
        if (entered_) {
            resolving.push_back(info);
        }
    }
    ~ResolvingScope() {
        if (entered_) {
            resolving.pop_back();
        }
    }
    ResolvingScope(const ResolvingScope&) = delete;
    ResolvingScope& operator=(const ResolvingScope&) = delete;

    bool entered() const { return entered_; }

private:
    static bool isResolving(const ModuleInfo* info) {
        return std::find(resolving.begin(), resolving.end(), info) != resolving.end();
    }
    bool entered_;
};

} // namespace

// ---- ModuleInfo ----

ModuleInfo::ModuleInfo(const std::string& name)
    : name_(name),
      required_(std::make_shared<OptionType<bool>>("required")),
      optionSet_(std::make_shared<OptionSet>(this, name)) {
    onBoolChange(*required_, [this](bool required) { setRequired(required); });
    optionSet_->addOption(required_);
    registerModuleInfoScheme();
    registry()[name_] = this;
    moduleStateChanged();
}

ModuleInfo::~ModuleInfo() {
    auto found = registry().find(name_);
    // A later module of the same name replaces the entry, which must then outlive this object.
    if (found != registry().end() && found->second == this) {
        registry().erase(found);
    }
    moduleStateChanged();
}

// The edge is stored in both directions because moduleRequired walks from a module back to its
// dependents; the state change outdates the answers remembered by Interface::isRequired.
void ModuleInfo::addRequiredModule(ModuleInfo& other) {
    requires_.insert(&other);
    other.requiredBy_.insert(this);
    moduleStateChanged();
}

void ModuleInfo::addStartAfter(ModuleInfo& other) {
    startAfter_.insert(&other);
}

void ModuleInfo::setRequired(bool required) {
    required_->assign(required);
}

// An explicit value wins, whether true or false. Otherwise a module is required when some
// dependent is: if A is set to true, A requires B and B requires C, then C asks B, B asks A, and
// the answer is true. With `recursive` false only the explicit value counts.
bool ModuleInfo::moduleRequired(bool recursive) const {
    if (required_->isSet()) {
        return required_->getValue();
    }
    if (!recursive) {
        return false;
    }
    ResolvingScope scope(this);
    if (!scope.entered()) {
        return false;
    }
    return std::any_of(requiredBy_.begin(), requiredBy_.end(),
                       [](const ModuleInfo* dependent) { return dependent->isRequired(true); });
}

bool ModuleInfo::isRequired(bool recursive) const {
    return moduleRequired(recursive);
}

int ModuleInfo::getPhase() const {
    return phase_;
}

void ModuleInfo::setPhase(int phase) {
    phase_ = phase;
}

// ---- InterfaceInfo ----

ImplementationInfo* InterfaceInfo::getSelectedImplementation() const {
    ImplementationInfo* selected = nullptr;
    // The scan goes on after a match, since a second selected implementation is an error; a null
    // result means that none is selected.
    for (ImplementationInfo* implementation : getImplementations()) {
        if (!implementation->isSelected()) {
            continue;
        }
        if (selected != nullptr) {
            throw Exception("More than one Implementation is available for " + moduleInfoLink(getName()) +
                            ". One should be explicitly selected in the configuration files.");
        }
        selected = implementation;
    }
    return selected;
}

// ---- ImplementationInfo ----

ImplementationInfo::ImplementationInfo(const std::string& name)
    : ModuleInfo(name), selected_(std::make_shared<OptionType<bool>>("selected")) {
    onBoolChange(*selected_, [this](bool selected) { setSelected(selected); });
    getOptionSet().addOption(selected_);
}

bool ImplementationInfo::implements(const InterfaceInfo& interface) const {
    const auto& interfaces = getInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const InterfaceInfo* own) { return own->getName() == interface.getName(); });
}

bool ImplementationInfo::isSelected() const {
    if (selected_->isSet()) {
        return selected_->getValue();
    }
    for (InterfaceInfo* interface : getInterfaces()) {
        for (ImplementationInfo* rival : interface->getImplementations()) {
            if (rival == this) {
                continue;
            }
            if (rival->selected_->isSet() && rival->selected_->getValue()) {
                return false;
            }
            for (InterfaceInfo* rivalInterface : rival->getInterfaces()) {
                if (rivalInterface->isRequired(true) && !implements(*rivalInterface)) {
                    return false;
                }
            }
        }
    }
    return true;
}

void ImplementationInfo::setSelected(bool selected) {
    selected_->assign(selected);
    if (!selected) {
        return;
    }
    for (InterfaceInfo* interface : getInterfaces()) {
        for (ImplementationInfo* rival : interface->getImplementations()) {
            if (rival != this) {
                // The rival's value is cleared, not set to false; isSelected then turns the rival
                // down because this one is explicitly selected.
                rival->selected_->clearValue();
            }
        }
    }
}

// Requiring an implementation also requires its interfaces and selects it; passing false turns all
// of these off explicitly.
void ImplementationInfo::setRequired(bool required) {
    for (InterfaceInfo* interface : getInterfaces()) {
        interface->setRequired(required);
    }
    ModuleInfo::setRequired(required);
    setSelected(required);
}

bool ImplementationInfo::isRequired(bool recursive) const {
    // Selection comes first: an implementation that lost to a rival is not required, even when its
    // own "required" value is true.
    if (!isSelected()) {
        return false;
    }
    if (!recursive) {
        return moduleRequired(false);
    }
    if (moduleRequired(true)) {
        return true;
    }
    const auto& interfaces = getInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [](const InterfaceInfo* interface) { return interface->isRequired(true); });
}

// Phase 1 gives way to any other: the implementation's own phase wins if it differs from 1, then
// that of the first interface, in declaration order, that does. With its own at 1 and interfaces
// at 1, 3 and 2, the result is 3.
int ImplementationInfo::getPhase() const {
    int own = ModuleInfo::getPhase();
    if (own != 1) {
        return own;
    }
    for (InterfaceInfo* interface : getInterfaces()) {
        int phase = interface->getPhase();
        if (phase != 1) {
            return phase;
        }
    }
    return 1;
}

bool ImplementationInfo::isGlobal() const {
    const auto& interfaces = getInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [](const InterfaceInfo* interface) { return interface->isGlobal(); });
}

bool ImplementationInfo::isConstructed() const {
    const auto& interfaces = getInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [](const InterfaceInfo* interface) { return interface->isConstructed(); });
}

Module* ImplementationInfo::getInstance() const {
    for (InterfaceInfo* interface : getInterfaces()) {
        // Asked first because getInstance of an interface throws when the interface is not
        // required or has no object.
        if (interface->isConstructed()) {
            return interface->getInstance();
        }
    }
    throw NoInstanceSetException(getName());
}

// ---- the registry ----

const std::map<std::string, ModuleInfo*>& moduleRegistry() {
    return registry();
}

ModuleInfo& findModuleInfo(const std::string& name) {
    auto found = registry().find(name);
    if (found == registry().end()) {
        throw ClassNotFoundException(name);
    }
    return *found->second;
}

bool hasModuleInfo(const std::string& name) {
    return registry().count(name) != 0;
}

// A registered name of another kind fails with the same exception as an unknown name.
InterfaceInfo& findInterfaceInfo(const std::string& name) {
    auto* interface = dynamic_cast<InterfaceInfo*>(&findModuleInfo(name));
    if (interface == nullptr) {
        throw ClassNotFoundException(name);
    }
    return *interface;
}

ImplementationInfo& findImplementationInfo(const std::string& name) {
    auto* implementation = dynamic_cast<ImplementationInfo*>(&findModuleInfo(name));
    if (implementation == nullptr) {
        throw ClassNotFoundException(name);
    }
    return *implementation;
}

bool isInterfaceInfo(const ModuleInfo& info) {
    return dynamic_cast<const InterfaceInfo*>(&info) != nullptr;
}

} // namespace tarnel
