#include "jvm/linker/test/ModuleInstall.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"

namespace tarnel::jvm::test {

VmModule* installModule(FakeHost& host, VmInstance* vm, std::uint32_t index, std::span<const std::uint8_t> code,
                        std::span<const std::uint8_t> data, const std::vector<std::uint16_t>& imports,
                        const std::vector<std::uint16_t>& siblings) {
    std::vector<std::uint8_t> record(8, 0);
    wrU32(&record[0], 0xFFFFDA7A);
    record.insert(record.end(), data.begin(), data.end());
    VmModule* m = vmNewModuleRecord(vm);
    if (!m) return nullptr;
    m->codeRecordHandle = host.addRecord(code.data(), static_cast<std::uint32_t>(code.size()));
    m->dataRecordHandle = host.addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    const auto slots = static_cast<std::uint16_t>(1 + imports.size() + siblings.size());
    const auto capacity = static_cast<std::uint16_t>(slots + 8);
    m->slotIndexes = static_cast<std::uint16_t*>(vmTransientHeapAlloc(&vm->transient, 2u * capacity, ttag::kFixed));
    if (!m->slotIndexes) return nullptr;
    m->slotIndexes[0] = static_cast<std::uint16_t>(index);
    std::uint16_t* at = m->slotIndexes + 1;
    for (std::uint16_t i : imports) *at++ = i;
    for (std::uint16_t s : siblings) *at++ = s;
    m->slotCount = slots;
    m->slotCapacity = capacity;
    if (data.size() >= 40) m->staticsCount = rdU16(&data[38]);  // the static slot count, as module creation reads it
    vmSetModuleSlot(vm, m, index);
    vmModuleSyncPointers(m, vm);
    return m;
}

} // namespace tarnel::jvm::test
