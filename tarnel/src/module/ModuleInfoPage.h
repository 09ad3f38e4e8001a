// The HTML information pages of modules, reached through links of the
// scheme "module-info:" followed by a module's name.
//
// A page names the module, its kind (Interface, Implementation or Module),
// its description, whether it is required and by which modules (those not
// required in square brackets), and for an interface its implementations
// (the selected one in bold) or for an implementation its interfaces. The
// scheme is registered with the shell's link schemes when the first
// meta-object is made; its handler finds the module by name and returns its
// page, or throws ClassNotFoundException.
#pragma once

#include <string>

namespace tarnel {

// "<a href=\"module-info:NAME\">NAME</a>".
std::string moduleInfoLink(const std::string& name);

// Registers the "module-info" scheme once per process.
void registerModuleInfoScheme();

} // namespace tarnel
