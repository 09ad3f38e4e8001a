// Installs a written module on a VM over the fake host as the code store
// leaves it: the code record (header and code) and the data record (behind
// its 8-byte header) in flash, and a module record whose link table holds
// the module itself in slot 0, then its imports, then its sibling set (head
// first, itself included).
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/test/FakeHost.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::jvm::test {

// The module index at which tests install the runtime module.
inline constexpr std::uint16_t kRuntimeIndex = 500;

// `code` is the module file's header and code; `data` the data section.
// Import slots the data section counts beyond `imports` are filled with
// kRuntimeIndex (the fixtures import "runtime" last).
VmModule* installModule(FakeHost& host, VmInstance* vm, std::uint32_t index, std::span<const std::uint8_t> code,
                        std::span<const std::uint8_t> data, const std::vector<std::uint16_t>& imports = {},
                        const std::vector<std::uint16_t>& siblings = {});

// Installs the runtime module (java.lang.Object, String, Class and
// Throwable) at kRuntimeIndex, unlinked: the module every linked module's
// check finds its well-known classes in.
VmModule* installRuntime(FakeHost& host, VmInstance* vm);

} // namespace tarnel::jvm::test
