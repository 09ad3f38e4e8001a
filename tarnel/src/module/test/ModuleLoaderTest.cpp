// Construction in phase and dependency order, destruction in reverse,
// explicit requests and the failures on the way, shown with test-only
// modules. Restart has its own test program (ModuleRestartTest.cpp), since
// a restart rebuilds every entry that earlier tests left behind.
#include "module/Module.h"
#include "module/ModuleLoader.h"
#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnel {

// Switches that make a test module fail, set only by the test that wants it.
struct LoaderFaults {
    // Shared by the whole process, so the fixture's destructor sets it back; otherwise later tests
    // would meet a broken LdFragile.
    static inline bool constructorThrows = false;
};

// A phase-2 module that a phase-0 module requires, and two modules whose
// names order them within phase 1.
class LdLate : public GlobalModule<LdLate> {
public:
    explicit LdLate(OptionSet&) {}
};
// Calls instance() while it is being built, which throws unless LdLate already exists. The test
// would therefore notice if phase 0 were built without looking at requirements.
class LdEarly : public GlobalModule<LdEarly> {
public:
    explicit LdEarly(OptionSet&) { LdLate::instance(); }
};
class LdLcd : public GlobalModule<LdLcd> {
public:
    explicit LdLcd(OptionSet&) {}
};
// Its name extends LdLcd, so LdLcd sorts first and the expected order of the two is fixed by name
// alone.
class LdLcdApi : public GlobalModule<LdLcdApi> {
public:
    explicit LdLcdApi(OptionSet&) {}
};

// An interface with two implementations; the selected one requires the
// interface it implements itself and a helper interface.
class LdStorageApi : public GlobalInterface<LdStorageApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class LdHelperApi : public GlobalInterface<LdHelperApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class LdDefaultHelperApi : public Implementation<LdDefaultHelperApi, LdHelperApi> {
public:
    explicit LdDefaultHelperApi(OptionSet&) {}
};
// Uses the helper in its constructor, so LdHelperApi needs an object by then. The loader learns of
// this through the requirement added in the fixture.
class LdFlashStorage : public Implementation<LdFlashStorage, LdStorageApi> {
public:
    explicit LdFlashStorage(OptionSet&) { LdHelperApi::instance(); }
};
// Exists to make LdStorageApi ambiguous: as long as neither implementation is selected or ruled
// out, the interface cannot be resolved.
class LdRamStorage : public Implementation<LdRamStorage, LdStorageApi> {
public:
    explicit LdRamStorage(OptionSet&) {}
};

// A module that asks for another from its constructor, and one that fails.
class LdFilesystemApi : public GlobalInterface<LdFilesystemApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class LdCommonFilesystemApi : public Implementation<LdCommonFilesystemApi, LdFilesystemApi> {
public:
    explicit LdCommonFilesystemApi(OptionSet&) {}
};
// This need is not declared with addRequiredModule, so the loader learns of it when the
// constructor is already running.
class LdUserApplication : public GlobalModule<LdUserApplication> {
public:
    explicit LdUserApplication(OptionSet&) { constructModuleByName("LdFilesystemApi"); }
};
class LdFragile : public GlobalModule<LdFragile> {
public:
    explicit LdFragile(OptionSet&) {
        // Throwing here means that the object never comes to exist, and no instance stays
        // registered for it.
        if (LoaderFaults::constructorThrows) {
            throw Exception("fragile module broke");
        }
    }
};

// A non-global interface, which the loader never builds.
class LdFilterApi : public Interface<LdFilterApi, InterfaceInfoTemplate<LdFilterApi, 0>> {
public:
    using Interface::Interface;
};
class LdScaler : public Implementation<LdScaler, LdFilterApi> {
public:
    explicit LdScaler(OptionSet&) {}
};

// An interface with no implementation at all.
class LdOrphanApi : public GlobalInterface<LdOrphanApi> {
public:
    using GlobalInterface::GlobalInterface;
};

TARNEL_REGISTER_GLOBAL_MODULE(LdLate);
TARNEL_REGISTER_GLOBAL_MODULE(LdEarly);
TARNEL_REGISTER_GLOBAL_MODULE(LdLcd);
TARNEL_REGISTER_GLOBAL_MODULE(LdLcdApi);
TARNEL_REGISTER_IMPLEMENTATION(LdDefaultHelperApi);
TARNEL_REGISTER_IMPLEMENTATION(LdFlashStorage);
TARNEL_REGISTER_IMPLEMENTATION(LdRamStorage);
TARNEL_REGISTER_IMPLEMENTATION(LdCommonFilesystemApi);
TARNEL_REGISTER_GLOBAL_MODULE(LdUserApplication);
TARNEL_REGISTER_GLOBAL_MODULE(LdFragile);
// The other interfaces come into the registry with their implementations; this one has none and
// needs a line of its own.
TARNEL_REGISTER_INTERFACE(LdOrphanApi);
TARNEL_REGISTER_IMPLEMENTATION(LdScaler);

namespace {

class ModuleLoaderTest : public testing::ModuleFixture {
protected:
    // The registry outlives the fixture, which is created anew for each test, so the relations and
    // phases are set up once per process. LdFlashStorage requires the interface it serves itself,
    // a loop that the loader has to survive.
    ModuleLoaderTest() {
        static bool wired = false;
        if (!wired) {
            wired = true;
            findModuleInfo("LdEarly").addRequiredModule(findModuleInfo("LdLate"));
            findModuleInfo("LdEarly").setPhase(0);
            findModuleInfo("LdLate").setPhase(2);
            findModuleInfo("LdFlashStorage").addRequiredModule(findModuleInfo("LdStorageApi"));
            findModuleInfo("LdFlashStorage").addRequiredModule(findModuleInfo("LdHelperApi"));
        }
    }
    // Runs before the base fixture is torn down, so the recording services are still there when
    // the modules are destroyed.
    ~ModuleLoaderTest() override {
        destroyModules();
        LoaderFaults::constructorThrows = false;
    }
    void require(const char* name) { findModuleInfo(name).setRequired(true); }

    // The loader's records of one kind ("Constructing ", ...) in order.
    std::vector<std::string> records(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : log.entries()) {
            if (entry.file == "src/module/ModuleLoader" && entry.text.rfind(prefix, 0) == 0) {
                names.push_back(entry.text.substr(prefix.size()));
            }
        }
        return names;
    }
};

// The requests are made in reverse to show that their order does not matter. LdEarly is in phase 0
// and comes up first, but it pulls LdLate forward from phase 2. Phase 1 follows with LdLcd and
// LdLcdApi in name order.
TEST_F(ModuleLoaderTest, PhasesThenNamesThenDependenciesFirst) {
    require("LdLcdApi");
    require("LdLcd");
    require("LdEarly");
    constructModules();
    EXPECT_EQ(records("Constructing "), (std::vector<std::string>{"LdLate", "LdEarly", "LdLcd", "LdLcdApi"}));
    EXPECT_EQ(log.count("All modules constructed"), 1u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(ModuleLoaderTest, DestructionIsTheReverseOfConstruction) {
    require("LdLcdApi");
    require("LdEarly");
    constructModules();
    destroyModules();
    std::vector<std::string> built = records("Constructing ");
    std::vector<std::string> destroyed = records("Destructing ");
    std::reverse(built.begin(), built.end());
    // Entries that own no object are named on destruction too, so this list may be the longer one.
    // The objects built come first, and just that part is compared.
    ASSERT_GE(destroyed.size(), built.size());
    EXPECT_EQ(std::vector<std::string>(destroyed.begin(), destroyed.begin() + built.size()), built);
    EXPECT_FALSE(Singleton<LdEarly>::hasInstance());
    // A second destruction deletes nothing but names every entry again.
    std::size_t before = destroyed.size();
    destroyModules();
    // The log keeps the records of both calls, hence twice the number.
    EXPECT_EQ(records("Destructing ").size(), 2 * before);
}

// LdStorageApi leads to LdFlashStorage, whose requirement of LdHelperApi leads to that interface's
// one implementation. That one is built first. Interfaces own no object, so no "Constructing"
// record names them, yet they count as constructed once their implementation exists.
TEST_F(ModuleLoaderTest, AnInterfaceBuildsItsSelectedImplementationAndWhatItNeeds) {
    require("LdStorageApi");
    findImplementationInfo("LdFlashStorage").setSelected(true);
    constructModules();
    EXPECT_EQ(records("Constructing "), (std::vector<std::string>{"LdDefaultHelperApi", "LdFlashStorage"}));
    EXPECT_TRUE(findModuleInfo("LdStorageApi").isConstructed());
    EXPECT_TRUE(findModuleInfo("LdHelperApi").isConstructed()) << "required through the selected implementation";
    EXPECT_NO_THROW(LdStorageApi::instance());
}

// Here the exception leaves constructModules() before the first module is built, unlike a failing
// constructor, which is shown in a dialogue and passed over.
TEST_F(ModuleLoaderTest, TwoSelectedImplementationsStopTheConstruction) {
    require("LdStorageApi");
    try {
        constructModules();
        FAIL();
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.getMessage().rfind("More than one Implementation is available for ", 0), 0u);
    }
    EXPECT_TRUE(records("Constructing ").empty());
}

// The same text reaches the user by two routes: a failure report from the check of required
// interfaces, and a dialogue from the walk that builds them.
TEST_F(ModuleLoaderTest, ARequiredInterfaceWithoutImplementationIsReported) {
    require("LdOrphanApi");
    constructModules();
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Internal configuration error.");
    EXPECT_EQ(reports[0].title, "Device Error");
    // The walk then meets the interface and cannot build it: a warning
    // instead of following a missing implementation.
    auto dialogues = shell.dialogues();
    ASSERT_EQ(dialogues.size(), 1u);
    EXPECT_EQ(dialogues[0].text, "Internal configuration error.");
    EXPECT_EQ(dialogues[0].caption, "Warning");
}

TEST_F(ModuleLoaderTest, AModuleThatCannotBeBuiltIsShownAndTheOthersAreBuilt) {
    LoaderFaults::constructorThrows = true;
    require("LdFragile");
    require("LdLcd");
    constructModules();
    auto dialogues = shell.dialogues();
    ASSERT_EQ(dialogues.size(), 1u);
    EXPECT_EQ(dialogues[0].text, "fragile module broke");
    EXPECT_EQ(dialogues[0].caption, "Warning");
    // The record is written before the constructor runs, so the module that failed is listed as
    // well.
    EXPECT_EQ(records("Constructing "), (std::vector<std::string>{"LdFragile", "LdLcd"}));
    EXPECT_FALSE(Singleton<LdFragile>::hasInstance());
    EXPECT_TRUE(Singleton<LdLcd>::hasInstance());
}

TEST_F(ModuleLoaderTest, ExplicitRequestFromAConstructorIsBuiltFirst) {
    require("LdUserApplication");
    constructModules();
    EXPECT_EQ(log.count("Explicit request to construct LdFilesystemApi"), 1u);
    // Records follow the start of construction, so the requester is named first. Entries are made
    // when construction ends, and the requested module ends first. Reverse destruction therefore
    // removes the requester before the module it uses.
    EXPECT_EQ(records("Constructing "), (std::vector<std::string>{"LdUserApplication", "LdCommonFilesystemApi"}));
    // Its entry comes before the entry of the module that asked for it.
    std::vector<std::string> order;
    for (const ConstructedModule& entry : constructedModules()) {
        // Entries without an object are passed over; they say nothing about the order of building.
        if (entry.module != nullptr) {
            order.push_back(entry.info->getName());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"LdCommonFilesystemApi", "LdUserApplication"}));
    // Asking again builds nothing.
    constructModuleByName("LdFilesystemApi");
    EXPECT_EQ(records("Constructing ").size(), 2u);
}

// An explicit request throws to its caller instead of showing a dialogue, and puts the module's
// name before the cause. LdScaler fails because its interface is not global, LdOrphanApi because
// nothing implements it. An unknown name is reported by the registry's own exception, without that
// prefix.
TEST_F(ModuleLoaderTest, ExplicitRequestFailuresNameTheModule) {
    LoaderFaults::constructorThrows = true;
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"LdFragile", "Could not initialize the LdFragile module:\nfragile module broke"},
        {"LdScaler", "Could not initialize the LdScaler module:\nInternal configuration error."},
        {"LdOrphanApi", "Could not initialize the LdOrphanApi module:\nInternal configuration error."},
    };
    for (const Case& c : cases) {
        try {
            constructModuleByName(c.name);
            ADD_FAILURE() << c.name;
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.getMessage(), c.message);
        }
    }
    EXPECT_THROW(constructModuleByName("LdNothingByThisName"), ClassNotFoundException);
}

// LdFlashStorage needs LdHelperApi, but the helper's one implementation is explicitly set to not
// required, so nothing may serve it. LdRamStorage is deselected to keep the ambiguity of
// LdStorageApi out of this test.
TEST_F(ModuleLoaderTest, ExplicitlyUnrequiredButNeededIsAConfigurationError) {
    require("LdFlashStorage");
    findModuleInfo("LdDefaultHelperApi").getRequiredOption().assign(false);
    findImplementationInfo("LdRamStorage").setSelected(false);
    constructModules();
    auto dialogues = shell.dialogues();
    ASSERT_FALSE(dialogues.empty());
    EXPECT_EQ(dialogues[0].text, "Internal configuration error.");
}

} // namespace
} // namespace tarnel
