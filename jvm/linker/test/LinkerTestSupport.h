// A VM over the fake host with modules written by the module-file writer
// installed as the code store leaves them: the data record in flash behind
// its 8-byte header, a module record with its link table.
#pragma once

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/VmTestSupport.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <deque>
#include <vector>

namespace tarnel::jvm::test {

class LinkerTest : public VmTest {
protected:
    // Installs the module at `index`: its code record (header and code) and
    // its data record. Slot 0 names the module itself, the next slots its
    // imports, the last ones its sibling set (head first, itself included).
    VmModule* install(std::uint32_t index, const tools::UnlinkedModule& module,
                      const std::vector<std::uint16_t>& imports = {}, const std::vector<std::uint16_t>& siblings = {}) {
        const std::vector<std::uint8_t> code(module.file.begin(),
                                             module.file.begin() + std::ptrdiff_t(44 + module.code.size()));
        std::vector<std::uint8_t> record(8, 0);
        wrU32(&record[0], 0xFFFFDA7A);
        record.insert(record.end(), module.data.begin(), module.data.end());
        const std::uint32_t handle = host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
        VmModule* m = vmNewModuleRecord(vm);
        m->codeRecordHandle = host().addRecord(code.data(), static_cast<std::uint32_t>(code.size()));
        m->dataRecordHandle = handle;
        m->dataSectionHeader = host().record(handle);
        std::vector<std::uint16_t>& slots = slots_.emplace_back(1, static_cast<std::uint16_t>(index));
        slots.insert(slots.end(), imports.begin(), imports.end());
        slots.insert(slots.end(), siblings.begin(), siblings.end());
        m->slotCount = static_cast<std::uint16_t>(slots.size());
        slots.resize(slots.size() + 8, 0);
        m->slotIndexes = slots.data();
        m->slotCapacity = static_cast<std::uint16_t>(slots.size());
        vmSetModuleSlot(vm, m, index);
        vmModuleSyncPointers(m, vm);
        m->dataSectionHeader = host().record(handle);
        return m;
    }

private:
    std::deque<std::vector<std::uint16_t>> slots_;
};

} // namespace tarnel::jvm::test
