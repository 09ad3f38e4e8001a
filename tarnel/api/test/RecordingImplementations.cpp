/*
 * Turns an interface's name into a new recording object, using a map filled once from the
 * operation tables. An interface added to those tables gets its factory without a change here, and
 * an unlisted name gives null.
 */
#include "RecordingImplementations.h"

#include "module/ModuleInfo.h"

#include <map>

namespace tarnel::test {

std::unique_ptr<Module> makeRecordingImplementation(const std::string& interface) {
    using Factory = std::function<std::unique_ptr<Module>()>;
    static const std::map<std::string, Factory> factories = {
#define TARNEL_INTERFACE(Name, ...)                                                 \
    {#Name, []() -> std::unique_ptr<Module> {                                       \
         return std::make_unique<Recording##Name>(findModuleInfo(#Name).getOptionSet()); \
     }},
#include "api/operations/All.h"
#undef TARNEL_INTERFACE
    };
    auto found = factories.find(interface);
    return found == factories.end() ? nullptr : found->second();
}

} // namespace tarnel::test
