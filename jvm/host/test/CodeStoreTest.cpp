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

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::harness;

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

TEST_F(CodeStore, AStoredRecordThatIsNoModuleIsRefusedAndAnUnstoredNameIsNotFound) {
    storeModule("net_kov_app_manager", true);  // a name and nothing else: no module slots
    for (const char* db : {"VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    EXPECT_EQ(vmLoadModuleByName("net_kov_app_manager"), 61u);
    EXPECT_EQ(vmLoadModuleByName("other"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'other' not found.");
}

TEST_F(CodeStore, InstanceSetUpDropsRecordsWhoseModuleIsGone) {
    const std::uint16_t kept = storeModule("kept", true);
    const std::uint16_t lost = storeModule("lost", true);
    std::uint32_t lostData = 0, keptInfo = 0, lostInfo = 0;
    std::memcpy(&lostData, harness().recordBytes(lost) + 28, 4);
    std::memcpy(&lostInfo, harness().recordBytes(lost) + 32, 4);
    std::memcpy(&keptInfo, harness().recordBytes(kept) + 32, 4);
    // VTable records: one its module names, one nobody names.
    const std::uint16_t fixups = DbGetHandle("VMFixups");
    std::uint16_t vtables[2];
    for (std::uint16_t& v : vtables) {
        v = harness().newRecord(fixups, 16);
        std::uint8_t* b = harness().recordBytes(v);
        std::memset(b, 0xFF, 16);
        put32(b, 0xFFFF2201);
        b[8] = static_cast<std::uint8_t>(kept);
        b[9] = static_cast<std::uint8_t>(kept >> 8);
    }
    put32(harness().recordBytes(static_cast<std::uint16_t>(keptInfo)) + 8, vtables[0]);
    for (const char* db : {"VMPersist", "VMEventLog"}) DbGetHandle(db);
    harness().dropRecord(static_cast<std::uint16_t>(lostData));  // last: no new record takes its handle
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    EXPECT_EQ(harness().recordsOf("VMByteCode"), std::vector<std::uint16_t>{kept});
    EXPECT_EQ(harness().recordsOf("VMFixups"), std::vector<std::uint16_t>{vtables[0]});
    // The lost module's info record went with it; the kept module's stays.
    const std::vector<std::uint16_t> data = harness().recordsOf("VMByteData");
    EXPECT_EQ(std::count(data.begin(), data.end(), lostInfo), 0);
    EXPECT_EQ(std::count(data.begin(), data.end(), keptInfo), 1);
    EXPECT_EQ(data.size(), 2u);
}

} // namespace
} // namespace tarnel::jvm
