/*
 * Gives module tests a neutral starting point: building and destroying the fixture both run the
 * same reset, which drains queued events before clearing the registry's required and selected
 * option values.
 */
#include "ModuleTestSupport.h"

#include "module/ModuleInfo.h"

namespace tarnel::testing {

void clearModuleConfiguration() {
    for (const auto& [name, info] : moduleRegistry()) {
        info->getRequiredOption().clearValue();
        if (auto* implementation = dynamic_cast<ImplementationInfo*>(info)) {
            implementation->getSelectedOption().clearValue();
        }
    }
}

ModuleFixture::ModuleFixture() {
    reset();
}

ModuleFixture::~ModuleFixture() {
    reset();
}

void ModuleFixture::reset() {
    events.drain();
    clearModuleConfiguration();
}

} // namespace tarnel::testing
