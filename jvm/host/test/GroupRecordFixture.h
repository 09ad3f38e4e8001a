// Module-group records for tests, from the module-file writer: flags 0, the
// name and one module entry.
#pragma once

#include "jvm/host/GroupStore.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

static_assert(tools::kGroupRecordCookie == kGroupCookie);

inline void putGroupWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { tools::putU32(b, at, v); }

// Writes the CRC over the first `covered` bytes (all when 0).
inline void sealGroupRecord(std::vector<std::uint8_t>& b, std::size_t covered = 0) {
    tools::sealGroupRecord(b, covered);
}

// `crcSkipsPadding` computes the CRC as a faulty writer would.
inline std::vector<std::uint8_t> groupRecord(const std::string& name, const std::string& module,
                                             bool crcSkipsPadding = false) {
    tools::GroupRecordSpec spec;
    spec.name = name;
    spec.entries = {{1, {module}, 0}};
    spec.crcSkipsPadding = crcSkipsPadding;
    return tools::writeGroupRecord(spec);
}

} // namespace tarnel::jvm::test
