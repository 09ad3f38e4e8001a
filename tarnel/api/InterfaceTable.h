// The interfaces of the handheld OS that the exports forward to, declared
// from one table of operations per family (operations/*.h):
//
//   TARNEL_INTERFACE(Interface, Operations...)
//   TARNEL_OPERATION(Entry, Result, name, Params, Args)
//     entry Entry of the interface's table of virtual operations, pure;
//   TARNEL_OWN_OPERATION(Entry, Result, name, Params, Args, Answer)
//     an entry with a body of the interface's own that answers Answer and
//     that implementations may override.
//
// Entry 0 of every interface is getInterfaceInfo (Interface<T>); the
// operations follow from entry 1 in the order of their rows, so an
// implementing class overrides them by name and the entry numbers are those
// of the export table. The same tables make the recording implementations
// of the export tests. Each family header (AudioInterfaces.h and the like)
// declares its interfaces through DeclareInterfaces.h.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

// What an interface keeps besides its operations: state and handlers that
// every implementation shares. Empty unless a family header specializes it
// for one of its interfaces before declaring them (RadioInterfaces.h does
// for NetworkApi).
template <typename Interface>
class InterfaceBase {};

// Swallows the arguments of an operation whose own body ignores them.
template <typename... Ts>
constexpr void ignoreArguments(const Ts&...) {}

} // namespace tarnel

#define TARNEL_DECLARE_INTERFACE(Name, ...)                                          \
    class Name : public ::tarnel::GlobalInterface<Name>, public ::tarnel::InterfaceBase<Name> { \
    public:                                                                            \
        using GlobalInterface::GlobalInterface;                                        \
        __VA_ARGS__                                                                    \
    };
#define TARNEL_DECLARE_OPERATION(Entry, Result, name, Params, Args) virtual Result name Params = 0;
#define TARNEL_DECLARE_OWN_OPERATION(Entry, Result, name, Params, Args, Answer) \
    virtual Result name Params {                                                \
        ::tarnel::ignoreArguments Args;                                         \
        return Answer;                                                          \
    }
