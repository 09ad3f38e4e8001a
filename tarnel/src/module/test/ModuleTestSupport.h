// Test support for module tests: every test starts from a configuration
// that says nothing about the test modules.
#pragma once

#include "util/test/RecordingServices.h"

namespace tarnel::testing {

// Drops the value of every "required" and "selected" option of the
// registry (without events).
void clearModuleConfiguration();

// The recording services, with queued events drained and the module
// configuration cleared before and after each test.
class ModuleFixture : public RecordingServicesFixture {
protected:
    ModuleFixture();
    ~ModuleFixture() override;
    void reset();
};

} // namespace tarnel::testing
