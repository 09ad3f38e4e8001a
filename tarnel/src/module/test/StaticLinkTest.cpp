// Registration survives static linking: the modules of a static library
// that this program never names are in the registry, complete with their
// interfaces, because the library is linked whole.
#include "module/Module.h"
#include "module/ModuleLoader.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

class StaticLinkTest : public testing::RecordingServicesFixture {};

TEST_F(StaticLinkTest, ModulesOfAWholeLinkedLibraryAreRegistered) {
    for (const char* name : {"LinkedEverything", "LinkedGlobalModule", "LinkedBluetoothApi", "LinkedApi1", "LinkedApi11"}) {
        EXPECT_TRUE(hasModuleInfo(name)) << name;
    }
    ImplementationInfo& everything = findImplementationInfo("LinkedEverything");
    ASSERT_EQ(everything.getInterfaces().size(), 11u);
    EXPECT_EQ(everything.getInterfaces().front()->getName(), "LinkedApi1");
    EXPECT_EQ(everything.getInterfaces().back()->getName(), "LinkedApi11");
    EXPECT_TRUE(findInterfaceInfo("LinkedBluetoothApi").getImplementations().empty());
}

TEST_F(StaticLinkTest, AModuleOfElevenInterfacesServesThemAll) {
    findModuleInfo("LinkedEverything").setRequired(true);
    constructModules();
    EXPECT_EQ(log.count("Constructing LinkedEverything"), 1u);
    for (const auto& [name, info] : moduleRegistry()) {
        if (name.rfind("LinkedApi", 0) == 0) {
            EXPECT_TRUE(info->isConstructed()) << name;
            EXPECT_EQ(info->getInstance(), findModuleInfo("LinkedApi1").getInstance()) << name;
        }
    }
    destroyModules();
    EXPECT_FALSE(findModuleInfo("LinkedApi7").isConstructed());
}

} // namespace
} // namespace tarnel
