// Restart of the simulated device: restartable modules are kept (prepared,
// then restarted), every other module is built again in the first order.
#include "module/Module.h"
#include "module/ModuleLoader.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel {

// A restartable module, like the debug-print channel, and an ordinary one.
class RsLogApi : public GlobalInterface<RsLogApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RsParvix : public Implementation<RsParvix, RsLogApi>, public RestartableModule {
public:
    explicit RsParvix(OptionSet&) {}
    void prepareRestart() override {
        if (failPreparation) {
            throw Exception("cannot prepare");
        }
        ++prepared;
        wasRestartingWhenPrepared = isRestarting();
    }
    void restart() override { ++restarted; }
    static inline int prepared = 0;
    static inline int restarted = 0;
    static inline bool wasRestartingWhenPrepared = false;
    static inline bool failPreparation = false;
};
class RsDisplay : public GlobalModule<RsDisplay> {
public:
    explicit RsDisplay(OptionSet&) { ++built; }
    static inline int built = 0;
};

TARNEL_REGISTER_IMPLEMENTATION(RsParvix);
TARNEL_REGISTER_GLOBAL_MODULE(RsDisplay);

namespace {

using testing::RecordingServicesFixture;

class ModuleRestartTest : public RecordingServicesFixture {};

TEST_F(ModuleRestartTest, RestartKeepsRestartableModulesAndRebuildsTheOthers) {
    findModuleInfo("RsLogApi").setRequired(true);
    findModuleInfo("RsDisplay").setRequired(true);
    constructModules();
    Module* parvix = &RsLogApi::instance();
    ASSERT_EQ(RsDisplay::built, 1);

    restartModules();
    EXPECT_EQ(&RsLogApi::instance(), parvix) << "the restartable module is the same object";
    EXPECT_EQ(RsParvix::prepared, 1);
    EXPECT_EQ(RsParvix::restarted, 1);
    EXPECT_TRUE(RsParvix::wasRestartingWhenPrepared);
    EXPECT_FALSE(dynamic_cast<RestartableModule&>(*parvix).isRestarting());
    EXPECT_EQ(RsDisplay::built, 2);
    EXPECT_EQ(log.count("Restarting modules"), 1u);
    EXPECT_EQ(log.count("Restarting RsParvix"), 1u);
    EXPECT_EQ(log.count("Constructing RsDisplay"), 2u);
    EXPECT_EQ(log.count("All modules restarted"), 1u);

    // A second restart leaves one instance of each module.
    restartModules();
    EXPECT_EQ(RsDisplay::built, 3);
    ASSERT_EQ(constructedModules().size(), 2u);
    for (const ConstructedModule& entry : constructedModules()) {
        EXPECT_NE(entry.module, nullptr) << entry.info->getName();
    }

    // A preparation that fails is reported; the others are still rebuilt.
    RsParvix::failPreparation = true;
    restartModules();
    RsParvix::failPreparation = false;
    EXPECT_EQ(RsDisplay::built, 4);
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("cannot prepare"), std::string::npos);

    // Destruction after restarts destroys the new objects.
    destroyModules();
    EXPECT_FALSE(Singleton<RsDisplay>::hasInstance());
    EXPECT_FALSE(Singleton<RsLogApi>::hasInstance());
    for (const ConstructedModule& entry : constructedModules()) {
        EXPECT_EQ(entry.module, nullptr);
    }
}

} // namespace
} // namespace tarnel
