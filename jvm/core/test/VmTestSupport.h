// Shared fixture of the VM core's tests: a fresh fake host and VM instance
// per test, and a minimal code module with plain classes for allocation.
#pragma once

#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/FakeHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnel::jvm::test {

struct TestClass {
    std::uint16_t instanceWords;
    std::uint16_t classId;
    std::uint16_t flags;
};

class VmTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpVm({}); }
    void SetUpVm(const FakeHostConfig& config, std::uint32_t options = 0) {
        host().reset(config);
        vm = host().createVm(options);
    }
    static FakeHost& host() { return FakeHost::instance(); }

    // Installs module 1 with the given classes; returns the module.
    VmModule* installClasses(const std::vector<TestClass>& classes) {
        const std::uint32_t n = static_cast<std::uint32_t>(classes.size());
        const std::uint32_t descStart = 0x34 + 2 * n + 2 + 2;  // class offsets, one slot name, one version
        std::vector<std::uint8_t> ds(descStart + 0x28 * n + 8, 0);
        ds[4] = 1;
        ds[5] = static_cast<std::uint8_t>(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = descStart + 0x28 * i;
            wrU16(&ds[0x34 + 2 * i], static_cast<std::uint16_t>(d));
            ds[d + 4] = 255;  // no superclass
            wrU16(&ds[d + 0x0C], classes[i].instanceWords);
            wrU16(&ds[d + 0x0E], 255);
            wrU16(&ds[d + 0x10], classes[i].classId);
            wrU16(&ds[d + 0x16], classes[i].flags);
            for (std::uint32_t f = 0x18; f <= 0x26; f += 2) wrU16(&ds[d + f], 0x28);
        }
        std::vector<std::uint8_t> record(8 + ds.size());
        wrU32(&record[0], 0xFFFFDA7A);
        std::copy(ds.begin(), ds.end(), record.begin() + 8);
        const std::uint32_t handle = host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
        VmModule* m = vmNewModuleRecord(vm);
        m->dataRecordHandle = handle;
        m->dataSectionHeader = host().record(handle);
        slots_[0] = 1;
        m->slotIndexes = slots_;
        m->slotCount = 1;
        m->slotCapacity = 1;
        vmSetModuleSlot(vm, m, 1);
        return m;
    }

    VmInstance* vm = nullptr;

private:
    std::uint16_t slots_[4] = {};
};

} // namespace tarnel::jvm::test
