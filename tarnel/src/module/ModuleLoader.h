// The module loader: builds the simulated device by constructing every
// required module, rebuilds it at a restart, and destroys it at shutdown.
//
// Construction runs phase by phase (0, 1, 2); within a phase the registry is
// walked in byte-wise name order; before any module, the modules it requires
// or must start after are built, whatever their phase. An interface builds
// its selected implementation. Each module built is appended to the list of
// constructed modules, which destruction walks backwards, so a module is
// always destroyed before the modules it depends on. A restart keeps the
// restartable modules (prepareRestart, then restart) and builds every other
// module again, in the first construction's order.
//
// Every step is logged from "src/module/ModuleLoader": "Constructing %s",
// "Destructing %s", "Restarting %s", "All modules constructed", "Restarting
// modules", "All modules restarted", "Explicit request to construct %s".
//
// The loader runs on the shell's thread, one operation at a time.
#pragma once

#include <string>
#include <vector>

namespace tarnel {

class Module;
class ModuleInfo;

struct ConstructedModule {
    Module* module;    // owned; null once destroyed
    ModuleInfo* info;  // not owned
};

// Builds every required module. A required interface without a selected
// implementation is reported as "Internal configuration error." (title
// "Device Error"); a module that cannot be built is shown in the "Warning"
// dialogue, whose "E&xit" ends the program and "&Continue" goes on.
void constructModules();
// Keeps the restartable modules and rebuilds all others. A restartable
// module whose preparation throws is reported and the others are still
// taken down.
void restartModules();
// Destroys every module, last built first.
void destroyModules();
// Builds one named module (and what it needs) on request; a failure throws
// Exception "Could not initialize the NAME module:\n" + the reason.
void constructModuleByName(const std::string& name);

// The loader's list, in construction order.
const std::vector<ConstructedModule>& constructedModules();

} // namespace tarnel
