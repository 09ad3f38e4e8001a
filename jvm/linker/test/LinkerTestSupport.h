// The linker's test fixture: a fresh VM over the fake host per test, on
// which modules written by the module-file writer are installed as the
// code store leaves them.
#pragma once

#include "jvm/core/test/VmTestSupport.h"
#include "jvm/linker/test/ModuleInstall.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <vector>

namespace tarnel::jvm::test {

class LinkerTest : public VmTest {
protected:
    // Every VM holds the runtime module that the fixtures import last.
    void SetUp() override {
        VmTest::SetUp();
        installRuntime(host(), vm);
    }
    VmModule* install(std::uint32_t index, const tools::UnlinkedModule& module,
                      const std::vector<std::uint16_t>& imports = {}, const std::vector<std::uint16_t>& siblings = {}) {
        return installModule(host(), vm, index, {module.file.data(), 44 + module.code.size()}, module.data, imports,
                             siblings);
    }
};

} // namespace tarnel::jvm::test
