// Modules in a static library that nothing references by symbol: they reach
// the registry only because the library is linked whole. One implementation
// declares the most interfaces a module may have, eleven.
#include "module/Module.h"

namespace tarnel {

#define TARNEL_LINKED_INTERFACE(Name)                 \
    class Name : public GlobalInterface<Name> {       \
    public:                                           \
        using GlobalInterface::GlobalInterface;       \
    }

TARNEL_LINKED_INTERFACE(LinkedApi1);
TARNEL_LINKED_INTERFACE(LinkedApi2);
TARNEL_LINKED_INTERFACE(LinkedApi3);
TARNEL_LINKED_INTERFACE(LinkedApi4);
TARNEL_LINKED_INTERFACE(LinkedApi5);
TARNEL_LINKED_INTERFACE(LinkedApi6);
TARNEL_LINKED_INTERFACE(LinkedApi7);
TARNEL_LINKED_INTERFACE(LinkedApi8);
TARNEL_LINKED_INTERFACE(LinkedApi9);
TARNEL_LINKED_INTERFACE(LinkedApi10);
TARNEL_LINKED_INTERFACE(LinkedApi11);
TARNEL_LINKED_INTERFACE(LinkedBluetoothApi);

class LinkedEverything
    : public Implementation<LinkedEverything, LinkedApi1, LinkedApi2, LinkedApi3, LinkedApi4, LinkedApi5, LinkedApi6,
                            LinkedApi7, LinkedApi8, LinkedApi9, LinkedApi10, LinkedApi11> {
public:
    explicit LinkedEverything(OptionSet&) {}
};

class LinkedGlobalModule : public GlobalModule<LinkedGlobalModule> {
public:
    explicit LinkedGlobalModule(OptionSet&) {}
};

TARNEL_REGISTER_IMPLEMENTATION(LinkedEverything);
TARNEL_REGISTER_GLOBAL_MODULE(LinkedGlobalModule);
TARNEL_REGISTER_INTERFACE(LinkedBluetoothApi);

} // namespace tarnel
