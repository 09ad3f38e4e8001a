/*
 * Checks the store that describes a connected device: its numbered properties, its modules, its
 * operating system module and its group records. Modules and group records are unique by name
 * without regard to case. Much of the code is about ownership, which the tests observe through a
 * module type that bumps a shared counter when destroyed.
 */
#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

#include <gtest/gtest.h>

namespace modcatalog {
namespace {

// A module of a chosen kind that counts its destructions.
class CountedModule : public LoaderModule {
public:
    // The name belongs to the base class, so it is set in the body rather than in the initializer
    // list.
    CountedModule(int kind, std::string name, int* deaths) : kind_(kind), deaths_(deaths) { name_ = std::move(name); }
    // The counter is reached through a plain pointer and must outlive the module, so tests declare
    // it first.
    ~CountedModule() override { ++*deaths_; }
    int kind() const override { return kind_; }
    bool staysOutOfGroups() const override { return false; }

private:
    int kind_;
    int* deaths_;
};

TEST(DeviceConfiguration, PropertiesOutOfRangeAreRefused) {
    DeviceConfiguration c;
    // The value 7 is a marker: finding 0 afterwards proves that a failed read clears the output.
    std::uint32_t v = 7;
    EXPECT_FALSE(c.setDeviceProperty(17, 1));
    EXPECT_FALSE(c.getDeviceProperty(-1, v));
    EXPECT_EQ(v, 0u);
    v = 7;
    EXPECT_FALSE(c.getDeviceProperty(3, v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(c.setDeviceProperty(kFlashSizeKB, 65536));
    EXPECT_TRUE(c.getDeviceProperty(kFlashSizeKB, v));
    EXPECT_EQ(v, 65536u);
    c.reset();
    EXPECT_FALSE(c.getDeviceProperty(kFlashSizeKB, v));
}

TEST(DeviceConfiguration, ModulesAreUniqueByNameIgnoringCase) {
    int deaths = 0;
    // These modules live on the stack, which works only because the configuration does not delete
    // Java modules.
    CountedModule a(kJavaModule, "App", &deaths), b(kJavaModule, "aPP", &deaths);
    DeviceConfiguration c;
    EXPECT_TRUE(c.addDeviceModule(&a));
    EXPECT_FALSE(c.addDeviceModule(&b));
    EXPECT_EQ(c.getModules().size(), 1u);
}

TEST(DeviceConfiguration, OwnsPlatformModulesOnly) {
    int deaths = 0;
    {
        DeviceConfiguration c;
        c.setOsModule(new CountedModule(kPlatformModule, "os", &deaths));
        CountedModule java(kJavaModule, "j", &deaths);
        c.setOsModule(&java);
        EXPECT_EQ(deaths, 1) << "the owned platform module is deleted when replaced";
        c.setOsModule(nullptr);
        EXPECT_EQ(deaths, 1) << "a Java module is not owned";
        // At the end of the block, locals go in reverse order: java raises the count to 2, then
        // the configuration deletes p and makes it 3.
        c.addDeviceModule(new CountedModule(kPlatformModule, "p", &deaths));
    }
    EXPECT_EQ(deaths, 3);
}

TEST(DeviceConfiguration, OsImageIsTheLastChunkImage) {
    int deaths = 0;
    CountedModule a(kChunkImageModule, "a", &deaths), b(kJavaModule, "b", &deaths), c2(kChunkImageModule, "c", &deaths);
    DeviceConfiguration c;
    EXPECT_EQ(c.findOsImageModule(), nullptr);
    c.addDeviceModule(&a);
    c.addDeviceModule(&b);
    c.addDeviceModule(&c2);
    EXPECT_EQ(c.findOsImageModule(), &c2);
}

TEST(DeviceConfiguration, GroupRecordsUniqueByName) {
    DeviceConfiguration c;
    EXPECT_TRUE(c.addGroupRecord(ModuleGroupRecordBuilder::create("Group", 0)));
    EXPECT_FALSE(c.addGroupRecord(ModuleGroupRecordBuilder::create("GROUP", 0))) << "letter case is ignored";
    auto kept = ModuleGroupRecordBuilder::create("kept by its owner", 0);
    // Passing false leaves ownership with kept, which is destroyed before the configuration, so
    // the configuration must not delete the record.
    EXPECT_TRUE(c.addGroupRecord(kept.get(), false));
    EXPECT_EQ(c.getGroupRecords().size(), 2u);
}

TEST(DeviceConfiguration, DeviceKind) {
    EXPECT_EQ(deviceKindFromHardwareId(0), 0);
    // This id and the next differ only in their lowest two bits, yet give different kinds.
    EXPECT_EQ(deviceKindFromHardwareId(0x80000100), 1);
    EXPECT_EQ(deviceKindFromHardwareId(0x80000103), 2);
}

} // namespace
} // namespace modcatalog
