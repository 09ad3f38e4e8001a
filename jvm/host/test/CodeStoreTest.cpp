// The stored code modules as the module lookup sees them: the walk of
// "VMByteCode", names from the data records, and host slot 55.
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include "jvm/core/VmServices.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
ExportHarness& harness() { return ExportHarness::instance(); }

void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// A stored module: code record (44-byte header) naming a data record whose
// section holds no classes and the module's name, and a module-info record.
std::uint16_t storeModule(const std::string& name, bool active, bool withInfo = true) {
    ExportHarness& h = harness();
    const std::uint16_t code = h.newRecord(DbGetHandle("VMByteCode"), 44);
    const std::uint16_t data = h.newRecord(DbGetHandle("VMByteData"), 8 + 0x36 + static_cast<std::uint32_t>(name.size()) + 1);
    std::uint8_t* d = h.recordBytes(data);
    std::memset(d, 0, 8 + 0x36);
    put32(d, kModuleDataTag);
    d[8 + 0x34] = 0x36;  // slot 0 name right behind the name-offset list
    std::memcpy(d + 8 + 0x36, name.c_str(), name.size() + 1);
    std::uint8_t* c = h.recordBytes(code);
    put32(c, 0xFFFFC0DE);
    put32(c + 28, data);
    put32(c + 32, 0xFFFFFFFF);
    if (withInfo) {
        const std::uint16_t info = h.newRecord(DbGetHandle("VMByteData"), 52);
        std::uint8_t* i = h.recordBytes(info);
        put32(i, kModuleInfoTag);
        put32(i + 4, code);
        put32(i + 20, active ? kModuleActive : 0);
        put32(c + 32, info);
    }
    return code;
}

class CodeStore : public ::testing::Test {
protected:
    void SetUp() override { harness().resetDevice(); }
    void TearDown() override {
        vmForgetInstance();
        harness().resetDevice();
    }
};

TEST_F(CodeStore, ModulesAreFoundByNameActiveOnlyOrAll) {
    const std::uint16_t a = storeModule("alpha", true);
    const std::uint16_t b = storeModule("beta", false);
    const std::uint16_t c = storeModule("gamma", true, false);
    EXPECT_EQ(cmmFirstModule(false), a);
    EXPECT_EQ(cmmNextModule(a, false), b);
    EXPECT_EQ(cmmNextModule(b, true), 0u);  // gamma has no info: never active
    EXPECT_EQ(cmmFindModuleByName("alpha", true), a);
    EXPECT_EQ(cmmFindModuleByName("beta", true), 0u);
    EXPECT_EQ(cmmFindModuleByName("beta", false), b);
    EXPECT_EQ(cmmFindModuleByName("gamma", false), c);
    EXPECT_EQ(cmmFindModuleByName("delta", false), 0u);
    EXPECT_EQ(JvmHostTable()->findModule("alpha"), a);
    EXPECT_EQ(JvmHostTable()->findModule("beta"), 0u);
}

TEST_F(CodeStore, ANameThatRunsPastItsDataRecordIsNoName) {
    const std::uint16_t code = storeModule("alpha", true);
    std::uint32_t data = 0;
    std::memcpy(&data, harness().recordBytes(code) + 28, 4);
    std::uint8_t* d = harness().recordBytes(static_cast<std::uint16_t>(data));
    const std::uint32_t size = harness().records[static_cast<std::uint16_t>(data)].size;
    d[size - 1] = 'x';  // no terminating zero inside the record
    char name[128];
    EXPECT_FALSE(cmmModuleName(code, name, sizeof name));
    d[8 + 0x34] = 0xFF;  // name offset beyond the section
    EXPECT_FALSE(cmmModuleName(code, name, sizeof name));
    EXPECT_EQ(cmmFindModuleByName("alpha", false), 0u);
}

TEST_F(CodeStore, AStoredModuleThatCannotBeLoadedYetIsReported) {
    storeModule("net_kov_app_manager", true);
    for (const char* db : {"VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    EXPECT_EQ(vmLoadModuleByName("net_kov_app_manager"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'net_kov_app_manager' is stored but cannot be loaded by this library.");
    EXPECT_EQ(vmLoadModuleByName("other"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'other' not found.");
}

} // namespace
} // namespace tarnel::jvm
