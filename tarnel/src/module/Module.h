// Modules: how a simulated facility is declared as an interface, an
// implementation of interfaces, or a global module, and how the rest of the
// program reaches the one object that serves an interface.
//
// An interface class I derives from GlobalInterface<I> and adds its pure
// virtual operations; its unit registers it with
// TARNEL_REGISTER_INTERFACE(I). An implementation C of interfaces I1..In
// (at most eleven, in declaration order) derives from
// Implementation<C, I1, ..., In> and registers with
// TARNEL_REGISTER_IMPLEMENTATION(C); a module without interface derives
// from GlobalModule<C> and registers with TARNEL_REGISTER_GLOBAL_MODULE(C).
// Every module class has a constructor taking its OptionSet&; interface
// classes are constructed with their interface's own set.
//
// While a module object lives it is the registered instance of each of its
// interfaces (Singleton<I>); a second object of the same interface fails
// with InstanceAlreadySetException. I::instance() gives the object when the
// interface is required and an object is registered, and otherwise throws
// NoInstanceSetException.
//
// Registration happens when a registration macro's static initialiser runs
// (or on the first use of a meta-object, whichever comes first); the
// meta-objects and the registry are function-local statics, so the order of
// static initialisation cannot matter. A library whose units register
// modules must be linked whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,lib>), or the
// linker drops the units that nothing else references.
#pragma once

#include "ModuleInfo.h"
#include "util/Exception.h"
#include "util/TypeName.h"

#include <atomic>
#include <cstdint>
#include <tuple>
#include <vector>

namespace tarnel {

// "No instance set for Singleton " + name.
class NoInstanceSetException : public Exception {
public:
    explicit NoInstanceSetException(const std::string& name);
};

// "An existing object of Singleton class " + name + " is already set.".
class InstanceAlreadySetException : public Exception {
public:
    explicit InstanceAlreadySetException(const std::string& name);
};

// The compiler's full name of T ("tarnel::Scheduler").
template <typename T>
std::string compilerTypeName() {
    return demangleTypeName(typeid(T).name());
}

class Module {
public:
    virtual ~Module() = default;
    virtual const ModuleInfo& getInfo() const = 0;
};

// A module that survives a restart of the simulated device.
class RestartableModule {
public:
    virtual ~RestartableModule() = default;
    virtual void prepareRestart() = 0;
    virtual void restart() = 0;

    bool isRestarting() const { return restarting_.load(); }
    void setRestarting(bool restarting) { restarting_.store(restarting); }

private:
    std::atomic<bool> restarting_{false};
};

class SingletonBase {
public:
    virtual ~SingletonBase() = default;
};

template <typename T>
class Singleton : public SingletonBase {
public:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static T& instance() {
        Singleton* current = registered().load();
        if (current == nullptr) {
            throw NoInstanceSetException(compilerTypeName<T>());
        }
        return static_cast<T&>(*current);
    }
    static bool hasInstance() { return registered().load() != nullptr; }

protected:
    Singleton() {
        Singleton* expected = nullptr;
        if (!registered().compare_exchange_strong(expected, this)) {
            throw InstanceAlreadySetException(compilerTypeName<T>());
        }
    }
    ~Singleton() override {
        Singleton* expected = this;
        registered().compare_exchange_strong(expected, nullptr);
    }

private:
    static std::atomic<Singleton*>& registered() {
        static std::atomic<Singleton*> pointer{nullptr};
        return pointer;
    }
};

template <typename... Ts>
struct TypeList {};

template <typename T, int G>
class InterfaceInfoTemplate;
template <typename C>
class ImplementationInfoTemplate;
template <typename C, int G>
class ModuleInfoTemplate;

template <typename T, typename InfoT>
class Interface : public virtual Module {
public:
    using InterfaceInfoType = InfoT;

    explicit Interface(OptionSet& /*options*/) {}

    // Whether the interface is required (by the configuration or by a
    // required module). Working it out walks the module graph, so the
    // answer is remembered until an option or the graph changes.
    static bool isRequired() {
        const std::uint64_t generation = moduleStateGeneration().load();
        const std::uint64_t known = requiredAnswer().load(std::memory_order_acquire);
        if (known >> 1 == generation) {
            return (known & 1) != 0;
        }
        const bool required = InfoT::instance().isRequired(true);
        requiredAnswer().store(generation << 1 | std::uint64_t{required}, std::memory_order_release);
        return required;
    }

    virtual const ModuleInfo& getInterfaceInfo() const { return InfoT::instance(); }

private:
    // The state count of the last answer, shifted left, with the answer in
    // the low bit; the count starts at 1, so 0 holds no answer.
    static std::atomic<std::uint64_t>& requiredAnswer() {
        static std::atomic<std::uint64_t> known{0};
        return known;
    }
};

template <typename T>
class GlobalInterface : public Interface<T, InterfaceInfoTemplate<T, 1>>, public Singleton<T> {
public:
    explicit GlobalInterface(OptionSet& options) : Interface<T, InterfaceInfoTemplate<T, 1>>(options) {}

    // The registered implementation; throws NoInstanceSetException when the
    // interface is not required or no object is registered.
    static T& instance() {
        if (!Interface<T, InterfaceInfoTemplate<T, 1>>::isRequired()) {
            throw NoInstanceSetException(compilerTypeName<T>());
        }
        return Singleton<T>::instance();
    }
};

template <typename C, typename InfoT>
class ModuleTemplate : public virtual Module {
public:
    const ModuleInfo& getInfo() const override { return InfoT::instance(); }
};

template <typename C, typename... Is>
class Implementation : public Is..., public ModuleTemplate<C, ImplementationInfoTemplate<C>> {
    static_assert(sizeof...(Is) >= 1 && sizeof...(Is) <= 11, "an implementation has one to eleven interfaces");

public:
    using ImplementedInterfaces = TypeList<Is...>;
    using ModuleTemplate<C, ImplementationInfoTemplate<C>>::getInfo;

protected:
    Implementation() : Is(Is::InterfaceInfoType::instance().getOptionSet())... {}
};

template <typename C>
class GlobalModule : public ModuleTemplate<C, ModuleInfoTemplate<C, 1>>, public Singleton<C> {};

namespace internal {

template <typename T, typename = void>
struct IsInterface : std::false_type {};
template <typename T>
struct IsInterface<T, std::void_t<typename T::InterfaceInfoType>> : std::true_type {};

// The part of a meta-object that knows the class T; G is 1 for a single
// global instance.
template <typename T, int G>
class ModuleInfoHelper : public virtual ModuleInfo {
public:
    explicit ModuleInfoHelper(const std::string& name) : ModuleInfo(name) {}

    static std::vector<ImplementationInfo*>& implementationList() {
        static std::vector<ImplementationInfo*> list;
        return list;
    }

    bool isGlobal() const override { return G == 1; }

    bool isConstructed() const override {
        if constexpr (G == 0) {
            return false;
        } else if constexpr (IsInterface<T>::value) {
            return T::isRequired() && Singleton<T>::hasInstance();
        } else {
            return Singleton<T>::hasInstance();
        }
    }

    Module* getInstance() const override {
        if constexpr (G == 0) {
            throw InstanceAlreadySetException(compilerTypeName<T>());
        } else if constexpr (IsInterface<T>::value) {
            return &GlobalInterface<T>::instance();
        } else {
            return &Singleton<T>::instance();
        }
    }
};

} // namespace internal

template <typename C>
class ModuleAllocatorTemplate : public virtual ModuleAllocator {
public:
    Module* create(OptionSet& options) override { return new C(options); }
    Module* create() override { return create(dynamic_cast<ModuleInfo&>(*this).getOptionSet()); }
};

template <typename T, int G>
class InterfaceInfoTemplate : public InterfaceInfo, public internal::ModuleInfoHelper<T, G> {
public:
    static InterfaceInfoTemplate& instance() {
        static InterfaceInfoTemplate info;
        return info;
    }

    const std::vector<ImplementationInfo*>& getImplementations() const override {
        return internal::ModuleInfoHelper<T, G>::implementationList();
    }

private:
    InterfaceInfoTemplate()
        : ModuleInfo(typeName<T>()), InterfaceInfo(typeName<T>()), internal::ModuleInfoHelper<T, G>(typeName<T>()) {}
};

template <typename C>
class ImplementationInfoTemplate : public ModuleAllocatorTemplate<C>, public ImplementationInfo {
public:
    static ImplementationInfoTemplate& instance() {
        static ImplementationInfoTemplate info;
        return info;
    }

    const std::vector<InterfaceInfo*>& getInterfaces() const override { return interfaces_; }

private:
    ImplementationInfoTemplate() : ModuleInfo(typeName<C>()), ImplementationInfo(typeName<C>()) {
        addInterfaces(typename C::ImplementedInterfaces());
    }

    template <typename... Is>
    void addInterfaces(TypeList<Is...>) {
        (addInterface<Is>(), ...);
    }

    template <typename I>
    void addInterface() {
        auto& info = I::InterfaceInfoType::instance();
        interfaces_.push_back(&info);
        auto& list = std::remove_reference_t<decltype(info)>::implementationList();
        list.push_back(this);
        moduleStateChanged();
    }

    std::vector<InterfaceInfo*> interfaces_;
};

template <typename C, int G>
class ModuleInfoTemplate : public ModuleAllocatorTemplate<C>, public internal::ModuleInfoHelper<C, G> {
public:
    static ModuleInfoTemplate& instance() {
        static ModuleInfoTemplate info;
        return info;
    }

private:
    ModuleInfoTemplate() : ModuleInfo(typeName<C>()), internal::ModuleInfoHelper<C, G>(typeName<C>()) {}
};

} // namespace tarnel

#define TARNEL_MODULE_CONCAT_INNER(a, b) a##b
#define TARNEL_MODULE_CONCAT(a, b) TARNEL_MODULE_CONCAT_INNER(a, b)

// Registers a module class at static initialisation. Use at namespace scope
// in the class's own unit.
#define TARNEL_REGISTER_INTERFACE(I)                                                                  \
    [[maybe_unused]] static const bool TARNEL_MODULE_CONCAT(tarnelRegisteredModule_, __LINE__) = \
        (I::InterfaceInfoType::instance(), true)
#define TARNEL_REGISTER_IMPLEMENTATION(C)                                                            \
    [[maybe_unused]] static const bool TARNEL_MODULE_CONCAT(tarnelRegisteredModule_, __LINE__) = \
        (::tarnel::ImplementationInfoTemplate<C>::instance(), true)
#define TARNEL_REGISTER_GLOBAL_MODULE(C)                                                             \
    [[maybe_unused]] static const bool TARNEL_MODULE_CONCAT(tarnelRegisteredModule_, __LINE__) = \
        (::tarnel::ModuleInfoTemplate<C, 1>::instance(), true)
