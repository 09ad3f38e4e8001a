/*
 * Stores options and child sets in a tree and resolves names through it. Adding a member sets its
 * parent, and addSet also passes on the owner, so full names and the wider lookup work only for
 * members that have been added. lookupOption tries the set itself and then moves outward, while
 * lookupSet stays within the set. create copies a template into a fresh instance that the caller
 * adds in turn. The tables and type text are guarded by a recursive mutex in each set.
 */
#include "OptionSet.h"

#include "ModuleInfo.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <atomic>

namespace tarnel {

namespace {

const char* const kSource = "src/module/OptionSet";

// The counter is shared by all sets, so names do not clash between groups: the first instance is
// "{anon1}", the next "{anon2}".
std::string anonymousSetName() {
    static std::atomic<unsigned> counter{1};
    return "{anon" + std::to_string(counter.fetch_add(1)) + "}";
}

// The text is passed through "%s" so that a percent sign in it is not taken as a format.
void fatal(int line, const std::string& text) {
    LogPrint(2, kSource, line, "%s", text.c_str());
    services().failures().catastrophicAssertionFailure(kSource, line, text);
}

} // namespace

OptionSet::OptionSet(const std::string& name) : name_(name) {}

OptionSet::OptionSet(ModuleInfo* owner, const std::string& name) : name_(name), owner_(owner) {}

// The copy takes over the parent pointer but is not entered in the parent's tables; that needs a
// call to addSet.
OptionSet::OptionSet(const OptionSet& other)
    : name_(other.name_), parent_(other.parent_), owner_(other.owner_), typeText_(other.typeText_) {
    std::lock_guard lock(other.mutex_);
    for (const auto& [name, option] : other.options_) {
        std::shared_ptr<Option> copy(option->clone());
        copy->setParent(this);
        options_[name] = copy;
    }
    for (const auto& [name, set] : other.sets_) {
        auto copy = std::make_shared<OptionSet>(*set);
        // The child's copy constructor has just taken over the original parent, so it is
        // redirected to this set.
        copy->parent_ = this;
        sets_[name] = copy;
    }
    if (other.templateOption_) {
        templateOption_.reset(other.templateOption_->clone());
        templateOption_->setParent(this);
    }
    if (other.templateSet_) {
        templateSet_ = std::make_shared<OptionSet>(*other.templateSet_);
        templateSet_->parent_ = this;
    }
}

OptionSet::~OptionSet() {
    for (const auto& [name, option] : options_) {
        // A member may have been added to another set since; its parent is cleared only if it
        // still points here.
        if (option->getParent() == this) {
            option->setParent(nullptr);
        }
    }
    if (templateOption_ && templateOption_->getParent() == this) {
        templateOption_->setParent(nullptr);
    }
    for (const auto& [name, set] : sets_) {
        if (set->parent_ == this) {
            set->parent_ = nullptr;
        }
    }
    if (templateSet_ && templateSet_->parent_ == this) {
        templateSet_->parent_ = nullptr;
    }
}

OptionSet& OptionSet::getGlobalSet() {
    static OptionSet global("global");
    return global;
}

OptionSet& OptionSet::getProfileSet() {
    static OptionSet profile("profile");
    return profile;
}

std::string OptionSet::getFullName() const {
    return parent_ == nullptr ? name_ : parent_->getFullName() + "::" + name_;
}

// The type text is the whole template state: empty means an ordinary set, "template" a template
// without a type, anything else a typed one. Turning the state on keeps a type that is already
// there.
void OptionSet::setTemplate(bool isTemplate) {
    std::lock_guard lock(mutex_);
    if (!isTemplate) {
        typeText_.clear();
    } else if (typeText_.empty()) {
        typeText_ = "template";
    }
}

void OptionSet::setType(const std::string& type) {
    std::lock_guard lock(mutex_);
    typeText_ = type;
}

bool OptionSet::isTemplate() const {
    std::lock_guard lock(mutex_);
    return !typeText_.empty();
}

std::string OptionSet::getType() const {
    std::lock_guard lock(mutex_);
    return typeText_ == "template" ? std::string() : typeText_;
}

// Only logs; the callers carry on with the operation.
void OptionSet::warnIfTyped() const {
    if (!getType().empty()) {
        LogPrint(2, kSource, __LINE__, "Can't directly use sets with a type");
    }
}

bool OptionSet::holdsOption(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return (templateOption_ && templateOption_->getName() == name) || options_.count(name) != 0;
}

void OptionSet::addOption(std::shared_ptr<Option> option) {
    warnIfTyped();
    const std::string name = option->getName();
    if (holdsOption(name)) {
        LogPrint(1, kSource, __LINE__, "Replacing existing option named \"%s\"", name.c_str());
    }
    // Options and sets share one name space within a set. The check comes before setParent, so a
    // refused option keeps the parent it had.
    if (containsSet(name)) {
        LogPrint(2, kSource, __LINE__, "Can't add option since set already contains a set named \"%s\"", name.c_str());
        return;
    }
    option->setParent(this);
    std::lock_guard lock(mutex_);
    if (option->hasFlag(Option::isTemplate)) {
        // There is one template slot, so a new template option displaces the earlier one whatever
        // its name.
        templateOption_ = std::move(option);
    } else {
        options_[name] = std::move(option);
    }
}

void OptionSet::addSet(std::shared_ptr<OptionSet> set) {
    warnIfTyped();
    const std::string name = set->getName();
    if (containsSet(name)) {
        LogPrint(1, kSource, __LINE__, "Replacing existing set named \"%s\".", name.c_str());
    }
    if (holdsOption(name)) {
        LogPrint(2, kSource, __LINE__, "Can't add set since set already has an option named \"%s\".", name.c_str());
        return;
    }
    set->parent_ = this;
    // An owner is inherited only by the set being added, not by children already inside it, so
    // nested groups have to be added from the outside in.
    if (set->owner_ == nullptr) {
        set->owner_ = owner_;
    }
    std::lock_guard lock(mutex_);
    if (set->isTemplate()) {
        templateSet_ = std::move(set);
    } else {
        sets_[name] = std::move(set);
    }
}

void OptionSet::clear() {
    // Plain pointers obtained from the lookups are invalid after this, unless another shared
    // pointer still holds the member.
    OptionTable options;
    SetTable sets;
    {
        std::lock_guard lock(mutex_);
        options.swap(options_);
        sets.swap(sets_);
    }
    // The released members are destroyed outside the lock.
}

OptionSet::OptionTable OptionSet::getOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

OptionSet::SetTable OptionSet::getSets() const {
    std::lock_guard lock(mutex_);
    return sets_;
}

std::shared_ptr<Option> OptionSet::getTemplateOption() const {
    std::lock_guard lock(mutex_);
    return templateOption_;
}

std::shared_ptr<OptionSet> OptionSet::getTemplateSet() const {
    std::lock_guard lock(mutex_);
    return templateSet_;
}

// Returns a plain pointer into whichever set holds the option; null means that no stage found it.
Option* OptionSet::lookupOption(const std::string& name) {
    warnIfTyped();
    {
        // The lock ends with this block, so the search through other sets does not run with this
        // set locked.
        std::lock_guard lock(mutex_);
        if (templateOption_ && templateOption_->getName() == name) {
            return templateOption_.get();
        }
        auto found = options_.find(name);
        if (found != options_.end()) {
            return found->second.get();
        }
    }
    for (OptionSet* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
        // Asking first means the call into the ancestor is answered from its own tables and does
        // not climb again.
        if (ancestor->holdsOption(name)) {
            return ancestor->lookupOption(name);
        }
    }
    // A null owner or one that is not an implementation makes the cast yield null, and this stage
    // is skipped.
    if (auto* implementation = dynamic_cast<ImplementationInfo*>(owner_)) {
        for (InterfaceInfo* interface : implementation->getInterfaces()) {
            OptionSet& set = interface->getOptionSet();
            if (set.holdsOption(name)) {
                return set.lookupOption(name);
            }
        }
    }
    for (OptionSet* root : {&getGlobalSet(), &getProfileSet()}) {
        // A root that started the search has already been tried. The global set comes first, so it
        // wins when both roots hold the name.
        if (this != root && root->holdsOption(name)) {
            return &root->findOption(name);
        }
    }
    return nullptr;
}

Option& OptionSet::findOption(const std::string& name) {
    Option* option = lookupOption(name);
    if (option == nullptr) {
        throw OptionNotFoundException(getFullName() + "::" + name);
    }
    return *option;
}

bool OptionSet::containsOption(const std::string& name, bool deep) {
    return deep ? lookupOption(name) != nullptr : holdsOption(name);
}

OptionSet* OptionSet::lookupSet(const std::string& name) {
    warnIfTyped();
    std::lock_guard lock(mutex_);
    if (templateSet_ && templateSet_->getName() == name) {
        return templateSet_.get();
    }
    auto found = sets_.find(name);
    return found == sets_.end() ? nullptr : found->second.get();
}

OptionSet& OptionSet::findSet(const std::string& name) {
    OptionSet* set = lookupSet(name);
    if (set == nullptr) {
        throw OptionNotFoundException(getFullName() + "::" + name);
    }
    return *set;
}

bool OptionSet::containsSet(const std::string& name) {
    return lookupSet(name) != nullptr;
}

OptionSet* OptionSet::interfaceSet(const std::string& interfaceName) const {
    if (auto* implementation = dynamic_cast<ImplementationInfo*>(owner_)) {
        for (InterfaceInfo* interface : implementation->getInterfaces()) {
            if (interface->getName() == interfaceName) {
                return &interface->getOptionSet();
            }
        }
    }
    return nullptr;
}

OptionSet& OptionSet::requireInterfaceSet(const std::string& interfaceName) const {
    OptionSet* set = interfaceSet(interfaceName);
    if (set == nullptr) {
        // A set without an owner is reported under its own name.
        std::string ownerName = owner_ != nullptr ? owner_->getName() : name_;
        throw Exception(ownerName + " does not implement " + interfaceName);
    }
    return *set;
}

// An untyped template is copied itself, and type must be empty. A typed one needs the name of a
// module, whose option set is copied instead. The unique_ptr frees the instance if a later step
// throws.
OptionSet* OptionSet::create(const std::string& type) {
    if (!isTemplate()) {
        LogPrint(2, kSource, __LINE__, "Call of create on set that is not a template");
    }
    std::unique_ptr<OptionSet> instance;
    std::string ownType = getType();
    if (!ownType.empty()) {
        if (type.empty()) {
            fatal(__LINE__, "Must provide a type in create( ) when one was provided set using setType( ).");
        }
        ModuleInfo& module = findModuleInfo(type);
        // Called only for its check: it throws when the module does not implement the interface
        // that serves as this set's type.
        module.getOptionSet().requireInterfaceSet(ownType);
        instance = std::make_unique<OptionSet>(module.getOptionSet());
        instance->owner_ = &module;
    } else {
        if (!type.empty()) {
            fatal(__LINE__, "Cannot provide a type in create( ) when none was set using setType( ).");
        }
        instance = std::make_unique<OptionSet>(*this);
    }
    instance->name_ = anonymousSetName();
    // A copy of an untyped template still carries the "template" text. Without this call, addSet
    // would put the instance in the template slot instead of among the ordinary sets.
    instance->setTemplate(false);
    return instance.release();
}

} // namespace tarnel
