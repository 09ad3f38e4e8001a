// ModuleInfoLoader: the module definition files "etc/interface.conf" and
// "etc/implementation.conf" of the data archive.
//
// Each `module-definition` element completes the meta-object registered
// under its `name`: its description, the interfaces it requires, its place
// in the construction order (`start-after`, `start-before`, "all" for the
// last or first phase), the definitions and defaults of its options, and
// the details and defaults of its `required` and `selected` options. The
// declared `type` must agree with the registered kind. Definitions of
// modules this build does not contain are skipped. Definitions only add.
//
// readModuleSettings also reads a module's element in a settings file: its
// `selected`, `required` and one child per option, with the values as text.
#pragma once

#include "NodeInfo.h"

#include <string>

namespace tarnel {

class ModuleInfo;

// Reads "etc/interface.conf", then "etc/implementation.conf".
void loadModuleDefinitions();
// Reads one module definition file (resolved against the archive's root).
void loadModuleDefinitionFile(const std::string& pathText);
// Applies the definition parts of one `module-definition` element.
void DefineModule(ModuleInfo& module, const NodeInfo& element);
// Reads the defaults (definition) or the values (settings) of a module.
void readModuleSettings(ModuleInfo& module, const NodeInfo& element);

} // namespace tarnel
