/*
 * Drives the life cycle of the modules through one shared list, entries(). constructModule goes
 * depth first: it builds what a module depends on, then the module itself, and appends it, so the
 * list order is a valid build order. destroyAll walks the list backwards and nulls the pointers of
 * deleted modules but keeps their entries; constructAll(true) then walks the same entries forwards
 * and restarts the kept modules or creates the others anew. A restart therefore builds on an
 * earlier construction, and its walk does not work out again which modules are required.
 */
#include "ModuleLoader.h"

#include "Module.h"
#include "ModuleInfo.h"
#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel {

namespace {

const char* const kSource = "src/module/ModuleLoader";
const char* const kInternalError = "Internal configuration error.";

std::vector<ConstructedModule>& entries() {
    static std::vector<ConstructedModule> list;
    return list;
}

void logName(int line, const char* format, const std::string& name) {
    LogPrint(0, kSource, line, format, name.c_str());
}

void fatal(int line, const char* text) {
    LogPrint(2, kSource, line, "%s", text);
    services().failures().catastrophicAssertionFailure(kSource, line, text);
}

bool implementsInterface(const ModuleInfo& a, const ModuleInfo& b) {
    const auto* implementation = dynamic_cast<const ImplementationInfo*>(&a);
    const auto* interface = dynamic_cast<const InterfaceInfo*>(&b);
    return implementation != nullptr && interface != nullptr && implementation->implements(*interface);
}

void constructModule(ModuleInfo& info);

void constructDependencies(const ModuleInfo& builder, const ModuleInfo& dependent) {
    for (const auto* members : {&dependent.getRequires(), &dependent.getStartAfter()}) {
        // A copy: building a module may add dependencies to the sets.
        std::vector<ModuleInfo*> list(members->begin(), members->end());
        for (ModuleInfo* member : list) {
            if (!implementsInterface(builder, *member)) {
                constructModule(*member);
            }
        }
    }
}

void constructModule(ModuleInfo& info) {
    // This return is what makes start-after weaker than a requirement: a listed module that is not
    // required is passed over here. It also lets a module already built be reached again along
    // another path without a second build.
    if (info.isConstructed() || !info.isRequired(true)) {
        return;
    }
    if (!info.isGlobal()) {
        throw Exception(kInternalError);
    }
    // When the option has a value, the non-recursive answer must be yes as well; a module that
    // only the recursive walk holds to be required is refused here.
    if (info.getRequiredOption().isSet() && !info.isRequired(false)) {
        throw Exception(kInternalError);
    }
    constructDependencies(info, info);
    if (auto* interface = dynamic_cast<InterfaceInfo*>(&info)) {
        ImplementationInfo* selected = interface->getSelectedImplementation();
        if (selected == nullptr) {
            // Reached when the configuration check's report was ignored, or
            // through an explicit request: there is nothing to build.
            throw Exception(kInternalError);
        }
        constructModule(*selected);
    }
    if (auto* implementation = dynamic_cast<ImplementationInfo*>(&info)) {
        // The registry walk can reach an implementation directly, without passing through its
        // interfaces, so their dependencies are built here as well.
        for (InterfaceInfo* own : implementation->getInterfaces()) {
            constructDependencies(info, *own);
        }
    }
    auto* allocator = dynamic_cast<ModuleAllocator*>(&info);
    if (allocator == nullptr) {
        return;
    }
    logName(__LINE__, "Constructing %s", info.getName());
    // The entry is added after create returns. Modules that the constructor asks for thus come
    // earlier in the list, and a constructor that throws leaves no entry.
    Module* module = allocator->create();
    entries().push_back({module, &info});
}

void checkInterfaces() {
    for (const auto& [name, info] : moduleRegistry()) {
        auto* interface = dynamic_cast<InterfaceInfo*>(info);
        if (interface != nullptr && interface->isRequired(true) && interface->getSelectedImplementation() == nullptr) {
            services().failures().reportFailureWithTitle(kInternalError, "Device Error", true);
        }
    }
}

void constructAll(bool restart) {
    if (restart) {
        // Entries may be appended while walking (a constructor that asks
        // for another module), hence the index.
        for (std::size_t index = 0; index < entries().size(); ++index) {
            ModuleInfo* info = entries()[index].info;
            if (Module* kept = entries()[index].module) {
                logName(__LINE__, "Restarting %s", info->getName());
                auto* restartable = dynamic_cast<RestartableModule*>(kept);
                restartable->restart();
                restartable->setRestarting(false);
                continue;
            }
            logName(__LINE__, "Constructing %s", info->getName());
            Module* module = dynamic_cast<ModuleAllocator&>(*info).create();
            // Looked up again by index, because create may append to the vector and move its
            // elements.
            entries()[index].module = module;
        }
        return;
    }
    checkInterfaces();
    for (int phase = 0; phase <= 2; ++phase) {
        std::vector<ModuleInfo*> walk;
        for (const auto& [name, info] : moduleRegistry()) {
            walk.push_back(info);
        }
        for (ModuleInfo* info : walk) {
            if (info->getPhase() != phase) {
                continue;
            }
            try {
                constructModule(*info);
            } catch (const Exception& exception) {
                services().shell().showFatalErrorFromAnyThread(exception.getMessage(), "Warning", false, true, false);
            }
        }
    }
}

void destroyAll(bool restart) {
    for (std::size_t index = entries().size(); index-- > 0;) {
        ConstructedModule& entry = entries()[index];
        logName(__LINE__, "Destructing %s", entry.info->getName());
        if (entry.module == nullptr) {
            continue;
        }
        auto* restartable = dynamic_cast<RestartableModule*>(entry.module);
        if (restart && restartable != nullptr) {
            restartable->setRestarting(true);
            try {
                restartable->prepareRestart();
            } catch (const std::exception& exception) {
                // The other modules are still taken down, so that the
                // device can be rebuilt and the settings saved later.
                services().failures().reportException(
                    exception, "while preparing the " + entry.info->getName() + " module for a restart", true);
            }
            // Both outcomes keep the object and its non-null pointer, so a module whose
            // preparation failed is still restarted later.
            continue;
        }
        // Module destructors do not throw (they are noexcept, as the event
        // handler and log bases they share require).
        delete entry.module;
        entry.module = nullptr;
    }
}

} // namespace

void constructModules() {
    constructAll(false);
    LogPrint(0, kSource, __LINE__, "All modules constructed");
}

void restartModules() {
    LogPrint(0, kSource, __LINE__, "Restarting modules");
    destroyAll(true);
    constructAll(true);
    LogPrint(0, kSource, __LINE__, "All modules restarted");
}

void destroyModules() {
    destroyAll(false);
}

void constructModuleByName(const std::string& name) {
    logName(__LINE__, "Explicit request to construct %s", name);
    ModuleInfo& info = findModuleInfo(name);
    info.setRequired(true);
    if (!info.isRequired(true)) {
        fatal(__LINE__, "Module not required after explicit request");
    }
    try {
        constructModule(info);
    } catch (const Exception& exception) {
        throw Exception("Could not initialize the " + info.getName() + " module:\n" + exception.getMessage());
    }
    // constructModule returns silently for a module that is not required, so success is checked
    // here. For a module built earlier it also returns at once, and this test passes.
    if (!info.isConstructed()) {
        fatal(__LINE__, "Module not required after explicit request");
    }
}

const std::vector<ConstructedModule>& constructedModules() {
    // The reference stays bound to the live list: later builds append to it, and after destruction
    // its entries remain with null modules.
    return entries();
}

} // namespace tarnel
