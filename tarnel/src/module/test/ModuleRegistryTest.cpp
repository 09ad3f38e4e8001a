// Module declaration, the registry, required modules, implementation
// selection, single-instance access and the information pages, shown with
// test-only interfaces and implementations declared exactly as the
// program's modules are.
#include "module/ApplicationState.h"
#include "module/Module.h"
#include "module/ModuleInfoPage.h"
#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarnel {

// A serial-like interface with two implementations.
class RegSerialApi : public GlobalInterface<RegSerialApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegDefaultSerialApi : public Implementation<RegDefaultSerialApi, RegSerialApi> {
public:
    explicit RegDefaultSerialApi(OptionSet&) {}
};
// Rival of RegDefaultSerialApi for the same single interface, so the two can be told apart by
// nothing but an explicit selection.
class RegNullSerialApi : public Implementation<RegNullSerialApi, RegSerialApi> {
public:
    explicit RegNullSerialApi(OptionSet&) {}
};

// A radio-like family: the default serves three interfaces, the null two.
class RegRadioApi : public GlobalInterface<RegRadioApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegGprsRadioApi : public GlobalInterface<RegGprsRadioApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegCdmaRadioApi : public GlobalInterface<RegCdmaRadioApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegDefaultRadioApi
    : public Implementation<RegDefaultRadioApi, RegRadioApi, RegGprsRadioApi, RegCdmaRadioApi> {
public:
    explicit RegDefaultRadioApi(OptionSet&) {}
};
// Leaves out RegCdmaRadioApi. Requiring that interface therefore decides between the two rivals
// without a selection.
class RegNullRadioApi : public Implementation<RegNullRadioApi, RegRadioApi, RegGprsRadioApi> {
public:
    explicit RegNullRadioApi(OptionSet&) {}
};

// A scheduler-like implementation of two interfaces.
class RegScheduler : public GlobalInterface<RegScheduler> {
public:
    using GlobalInterface::GlobalInterface;
    // Gives the tests something to call through the interface; the answer 7 shows that the call
    // reached the real object.
    virtual int tick() = 0;
};
class RegCriticalSection : public GlobalInterface<RegCriticalSection> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegRealTimeScheduler : public Implementation<RegRealTimeScheduler, RegScheduler, RegCriticalSection> {
public:
    explicit RegRealTimeScheduler(OptionSet& options) : options_(options) {}
    int tick() override { return 7; }
    // Kept so that a test can compare its address with the option set of the module's own record.
    OptionSet& options_;
};

// An interface without implementation, a global module, and two interfaces
// that require each other.
class RegLonelyApi : public GlobalInterface<RegLonelyApi> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegIdleThread : public GlobalModule<RegIdleThread> {
public:
    explicit RegIdleThread(OptionSet&) {}
};
class RegCycleA : public GlobalInterface<RegCycleA> {
public:
    using GlobalInterface::GlobalInterface;
};
class RegCycleB : public GlobalInterface<RegCycleB> {
public:
    using GlobalInterface::GlobalInterface;
};
// Serves RegCycleA, so it hangs on the cycle from outside once the test has linked the two
// interfaces.
class RegCycleImplementation : public Implementation<RegCycleImplementation, RegCycleA> {
public:
    explicit RegCycleImplementation(OptionSet&) {}
};

// An interface of which several objects may exist at once.
class RegLcdFilterApi : public Interface<RegLcdFilterApi, InterfaceInfoTemplate<RegLcdFilterApi, 0>> {
public:
    using Interface::Interface;
};
// Implements a non-global interface, so creating a second object is not refused as it is for the
// single-instance modules.
class RegFastScaler : public Implementation<RegFastScaler, RegLcdFilterApi> {
public:
    explicit RegFastScaler(OptionSet&) {}
};

// Registering an implementation also brings in the interfaces it names: RegSerialApi has no line
// here and is still found by name. RegLonelyApi and RegCycleB have no implementation, so they are
// registered by themselves.
TARNEL_REGISTER_IMPLEMENTATION(RegFastScaler);
TARNEL_REGISTER_IMPLEMENTATION(RegDefaultSerialApi);
TARNEL_REGISTER_IMPLEMENTATION(RegNullSerialApi);
TARNEL_REGISTER_IMPLEMENTATION(RegDefaultRadioApi);
TARNEL_REGISTER_IMPLEMENTATION(RegNullRadioApi);
TARNEL_REGISTER_IMPLEMENTATION(RegRealTimeScheduler);
TARNEL_REGISTER_INTERFACE(RegLonelyApi);
TARNEL_REGISTER_GLOBAL_MODULE(RegIdleThread);
TARNEL_REGISTER_INTERFACE(RegCycleB);
TARNEL_REGISTER_IMPLEMENTATION(RegCycleImplementation);

namespace {


ImplementationInfo& implementation(const char* name) {
    return findImplementationInfo(name);
}
InterfaceInfo& interface(const char* name) {
    return findInterfaceInfo(name);
}

class ModuleRegistryTest : public testing::ModuleFixture {};

// The prefix picks a few neighbours out of a registry that holds many more modules. In "RegCd",
// "RegCr" and "RegCy" the fifth letter decides, d before r before y.
TEST_F(ModuleRegistryTest, RegistryIsInByteWiseNameOrder) {
    std::vector<std::string> names;
    for (const auto& [name, info] : moduleRegistry()) {
        if (name.rfind("RegC", 0) == 0) {
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"RegCdmaRadioApi", "RegCriticalSection", "RegCycleA", "RegCycleB",
                                               "RegCycleImplementation"}));
}

// Names are case-sensitive. A lookup by kind treats a module of the wrong kind as unknown:
// RegIdleThread is in the registry, but it is no interface, so findInterfaceInfo throws.
TEST_F(ModuleRegistryTest, LookupsByNameAndKind) {
    EXPECT_EQ(findModuleInfo("RegScheduler").getName(), "RegScheduler");
    EXPECT_TRUE(isInterfaceInfo(findModuleInfo("RegScheduler")));
    EXPECT_FALSE(isInterfaceInfo(findModuleInfo("RegRealTimeScheduler")));
    EXPECT_TRUE(hasModuleInfo("RegIdleThread"));
    EXPECT_FALSE(hasModuleInfo("regscheduler"));
    try {
        findModuleInfo("regscheduler");
        FAIL();
    } catch (const ClassNotFoundException& exception) {
        EXPECT_EQ(exception.getMessage(), "Allocator had no class named regscheduler registered");
    }
    EXPECT_THROW(findImplementationInfo("RegScheduler"), ClassNotFoundException);
    EXPECT_THROW(findInterfaceInfo("RegRealTimeScheduler"), ClassNotFoundException);
    EXPECT_THROW(findInterfaceInfo("RegIdleThread"), ClassNotFoundException);
}

// The order is that of the template arguments after the class itself, here radio, GPRS and CDMA.
TEST_F(ModuleRegistryTest, ImplementationsListTheirInterfacesInDeclarationOrder) {
    std::vector<std::string> names;
    for (InterfaceInfo* own : implementation("RegDefaultRadioApi").getInterfaces()) {
        names.push_back(own->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"RegRadioApi", "RegGprsRadioApi", "RegCdmaRadioApi"}));
    ASSERT_EQ(interface("RegSerialApi").getImplementations().size(), 2u);
    EXPECT_TRUE(implementation("RegNullRadioApi").implements(interface("RegGprsRadioApi")));
    EXPECT_FALSE(implementation("RegNullRadioApi").implements(interface("RegCdmaRadioApi")));
}

// With neither implementation selected or ruled out the choice is left open, and asking for it
// throws instead of picking one.
TEST_F(ModuleRegistryTest, TwoUnselectedImplementationsAreAnError) {
    try {
        interface("RegSerialApi").getSelectedImplementation();
        FAIL();
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.getMessage(),
                  "More than one Implementation is available for <a href=\"module-info:RegSerialApi\">RegSerialApi</a>. "
                  "One should be explicitly selected in the configuration files.");
    }
}

TEST_F(ModuleRegistryTest, SelectingOneUnselectsItsRivalsWithoutEvents) {
    implementation("RegDefaultSerialApi").getSelectedOption().assign(true);
    // Empties the queue of the change made by assign, so that the count below covers setSelected
    // alone.
    events.drain();
    implementation("RegNullSerialApi").setSelected(true);
    // The rival's value is cleared, not set to false, so its option counts as unset afterwards.
    EXPECT_FALSE(implementation("RegDefaultSerialApi").getSelectedOption().isSet());
    EXPECT_EQ(events.drain(), 1u) << "only the selected one's own change fires";
    EXPECT_FALSE(implementation("RegDefaultSerialApi").isSelected());
    EXPECT_EQ(interface("RegSerialApi").getSelectedImplementation(), &implementation("RegNullSerialApi"));
}

TEST_F(ModuleRegistryTest, TheSelectedOptionSelectsThroughItsHandler) {
    // The order of these two lines decides the outcome. Both options hold true until the queue is
    // drained, and the change queued first is handled first.
    implementation("RegNullSerialApi").getSelectedOption().setFromText("true");
    implementation("RegDefaultSerialApi").getSelectedOption().setFromText("true");
    events.drain();
    // The first change delivered unselects the rival, whose own change then
    // finds its value gone and does nothing.
    EXPECT_EQ(interface("RegSerialApi").getSelectedImplementation(), &implementation("RegNullSerialApi"));
    EXPECT_TRUE(failures.reports().empty());
}

// Only RegDefaultRadioApi serves the required interface, so RegNullRadioApi gives way even for
// RegRadioApi, which both of them serve. No option for the selection has been set.
TEST_F(ModuleRegistryTest, ARivalServingARequiredInterfaceWins) {
    interface("RegCdmaRadioApi").setRequired(true);
    EXPECT_FALSE(implementation("RegNullRadioApi").isSelected());
    EXPECT_EQ(interface("RegRadioApi").getSelectedImplementation(), &implementation("RegDefaultRadioApi"));
}

// An explicit false rules an implementation out, whereas an unset option leaves it available. With
// both ruled out the result is null and not the error for an open choice.
TEST_F(ModuleRegistryTest, BothExplicitlyDeselectedGivesNone) {
    implementation("RegDefaultSerialApi").setSelected(false);
    implementation("RegNullSerialApi").setSelected(false);
    EXPECT_EQ(interface("RegSerialApi").getSelectedImplementation(), nullptr);
}

// A selected option set to false outweighs a required option set to true, whichever argument
// isRequired gets.
TEST_F(ModuleRegistryTest, AnUnselectedImplementationIsNeverRequired) {
    implementation("RegNullSerialApi").getRequiredOption().assign(true);
    implementation("RegNullSerialApi").getSelectedOption().assign(false);
    EXPECT_FALSE(implementation("RegNullSerialApi").isRequired(true));
    EXPECT_FALSE(implementation("RegNullSerialApi").isRequired(false));
}

// The argument of isRequired says whether the modules that depend on this one count too.
// RegLonelyApi has no value of its own at first, so with true it follows RegIdleThread and with
// false it stays not required.
TEST_F(ModuleRegistryTest, RequiredThroughTheModulesThatRequireIt) {
    ModuleInfo& idle = findModuleInfo("RegIdleThread");
    ModuleInfo& lonely = findModuleInfo("RegLonelyApi");
    idle.addRequiredModule(lonely);
    EXPECT_TRUE(lonely.getRequiredBy().count(&idle));
    EXPECT_FALSE(lonely.isRequired(true));
    idle.setRequired(true);
    EXPECT_TRUE(lonely.isRequired(true));
    EXPECT_FALSE(lonely.isRequired(false));
    lonely.setRequired(false);
    EXPECT_FALSE(lonely.isRequired(true)) << "an explicit value wins over the dependents";
}

// Requiring an implementation writes the requirement to the interfaces it serves, which is why
// they answer yes even without looking at their dependents. RegCdmaRadioApi is not served and
// stays out. The selection follows, and it pushes the rival aside.
TEST_F(ModuleRegistryTest, RequiringAnImplementationRequiresItsInterfacesAndSelectsIt) {
    implementation("RegNullRadioApi").setRequired(true);
    EXPECT_TRUE(interface("RegRadioApi").isRequired(false));
    EXPECT_TRUE(interface("RegGprsRadioApi").isRequired(false));
    EXPECT_FALSE(interface("RegCdmaRadioApi").isRequired(true));
    EXPECT_TRUE(implementation("RegNullRadioApi").isSelected());
    EXPECT_FALSE(implementation("RegDefaultRadioApi").isSelected());
    EXPECT_TRUE(implementation("RegNullRadioApi").isRequired(true));
}

TEST_F(ModuleRegistryTest, TheRequiredOptionRequiresThroughItsHandler) {
    implementation("RegRealTimeScheduler").getRequiredOption().setFromText("true");
    // Until the event is delivered, the option holds its new value but the interfaces have not
    // been told.
    EXPECT_FALSE(interface("RegScheduler").isRequired(false));
    events.drain();
    EXPECT_TRUE(interface("RegScheduler").isRequired(false));
    EXPECT_TRUE(interface("RegCriticalSection").isRequired(false));
    EXPECT_TRUE(implementation("RegRealTimeScheduler").getSelectedOption().isSet());
}

// Asking whether RegCycleA is required leads to RegCycleB, which leads back again. The walk must
// notice the return and answer no instead of running on; the information page makes the same walk.
// One explicit value anywhere on the cycle then turns the answer to yes for the others.
TEST_F(ModuleRegistryTest, RequirementCyclesEnd) {
    ModuleInfo& a = findModuleInfo("RegCycleA");
    ModuleInfo& b = findModuleInfo("RegCycleB");
    a.addRequiredModule(b);
    b.addRequiredModule(a);
    implementation("RegCycleImplementation").addRequiredModule(b);
    EXPECT_FALSE(a.isRequired(true));
    EXPECT_FALSE(b.isRequired(true));
    EXPECT_FALSE(implementation("RegCycleImplementation").isRequired(true));
    EXPECT_NE(interface("RegCycleA").getInfoHtml().find("Required:</td><td>no"), std::string::npos);
    a.setRequired(true);
    EXPECT_TRUE(b.isRequired(true));
    EXPECT_TRUE(implementation("RegCycleImplementation").isRequired(true));
}

// Without a phase of its own, the implementation takes the earliest one among its interfaces.
// RegScheduler moves to 0 while RegCriticalSection stays at 1, and the result is 0. A phase set on
// the implementation itself wins over that.
TEST_F(ModuleRegistryTest, PhaseOfAnImplementationFollowsItsInterfaces) {
    ModuleInfo& scheduler = findModuleInfo("RegScheduler");
    ImplementationInfo& realTime = implementation("RegRealTimeScheduler");
    EXPECT_EQ(realTime.getPhase(), 1);
    scheduler.setPhase(0);
    EXPECT_EQ(realTime.getPhase(), 0);
    realTime.setPhase(2);
    EXPECT_EQ(realTime.getPhase(), 2);
    // Back to phase 1 for both, since the registry entries are shared with the tests that follow.
    realTime.setPhase(1);
    scheduler.setPhase(1);
}

TEST_F(ModuleRegistryTest, SingleInstanceAccess) {
    ImplementationInfo& info = implementation("RegRealTimeScheduler");
    try {
        // Through the interface the message uses the qualified C++ name; through the module's
        // record, further down, it uses the registered name.
        RegScheduler::instance();
        FAIL();
    } catch (const NoInstanceSetException& exception) {
        EXPECT_EQ(exception.getMessage(), "No instance set for Singleton tarnel::RegScheduler");
    }
    try {
        info.getInstance();
        FAIL();
    } catch (const NoInstanceSetException& exception) {
        EXPECT_EQ(exception.getMessage(), "No instance set for Singleton RegRealTimeScheduler");
    }
    // Construction registers the object for both interfaces; the pointer owns it, and deleting it
    // takes both registrations back.
    std::unique_ptr<Module> first(info.create());
    // Singleton gives the object whether or not it is required, so it is used here to look inside
    // before the requirement is set. The addresses show that create() passed the record's own
    // option set and not a copy.
    EXPECT_EQ(&static_cast<RegRealTimeScheduler*>(&Singleton<RegScheduler>::instance())->options_,
              &info.getOptionSet());
    // Registered, but the interface is not required.
    EXPECT_THROW(RegScheduler::instance(), NoInstanceSetException);
    EXPECT_FALSE(info.isConstructed());
    // Reaches RegScheduler through its implementation, and with that the second condition of
    // instance() is met.
    info.setRequired(true);
    EXPECT_EQ(RegScheduler::instance().tick(), 7);
    EXPECT_TRUE(info.isConstructed());
    EXPECT_EQ(info.getInstance(), first.get());
    EXPECT_EQ(&first->getInfo(), static_cast<ModuleInfo*>(&info));
    try {
        // The constructor throws, so the pointer never receives an object and the failed attempt
        // must not disturb the first registration.
        std::unique_ptr<Module> second(info.create());
        FAIL();
    } catch (const InstanceAlreadySetException& exception) {
        EXPECT_EQ(exception.getMessage(), "An existing object of Singleton class tarnel::RegScheduler is already set.");
    }
    EXPECT_EQ(RegScheduler::instance().tick(), 7) << "the first stays registered";
    first.reset();
    EXPECT_THROW(RegScheduler::instance(), NoInstanceSetException);
    EXPECT_THROW(RegCriticalSection::instance(), NoInstanceSetException);
}

// Three ways of changing one option are tried in turn, because instance() must not go on giving
// out the object after the requirement has gone, whichever way it went.
TEST_F(ModuleRegistryTest, AccessFollowsEveryChangeOfTheRequirementAfterASuccessfulCall) {
    // Each change takes the requirement away after the object was handed
    // out once; the next call must see it.
    const std::vector<std::pair<const char*, std::function<void(InterfaceInfo&)>>> changes = {
        {"set to false", [](InterfaceInfo& info) { info.setRequired(false); }},
        {"false from text", [](InterfaceInfo& info) { info.getRequiredOption().setFromUserText("false", false); }},
        {"value cleared", [](InterfaceInfo& info) { info.getRequiredOption().clearValue(); }},
    };
    InterfaceInfo& serial = interface("RegSerialApi");
    std::unique_ptr<Module> object(implementation("RegDefaultSerialApi").create());
    for (const auto& [name, change] : changes) {
        // Each round starts from a fresh requirement, since the previous change took it away.
        serial.setRequired(true);
        EXPECT_EQ(&RegSerialApi::instance(), &Singleton<RegSerialApi>::instance()) << name;
        // The repeated call covers access after an earlier success, where a remembered answer
        // could hide the change that follows.
        EXPECT_EQ(&RegSerialApi::instance(), &Singleton<RegSerialApi>::instance()) << name;
        change(serial);
        EXPECT_THROW(RegSerialApi::instance(), NoInstanceSetException) << name;
    }
    serial.setRequired(true);
    EXPECT_NO_THROW(RegSerialApi::instance());
    // Here the requirement stays and the object goes, the opposite of the loop above; either one
    // alone is enough to refuse access.
    object.reset();
    EXPECT_THROW(RegSerialApi::instance(), NoInstanceSetException) << "the object is gone";
}

TEST_F(ModuleRegistryTest, GlobalModuleAccess) {
    ModuleInfo& info = findModuleInfo("RegIdleThread");
    EXPECT_TRUE(info.isGlobal());
    EXPECT_FALSE(info.isConstructed());
    // The lookup returns a ModuleInfo, and create() is reached through ModuleAllocator. The cast
    // to a reference throws if the record is of another kind.
    std::unique_ptr<Module> idle(dynamic_cast<ModuleAllocator&>(info).create());
    EXPECT_TRUE(info.isConstructed()) << "a global module does not ask whether it is required";
    EXPECT_EQ(info.getInstance(), idle.get());
    EXPECT_EQ(&Singleton<RegIdleThread>::instance(), idle.get());
}

// Two live objects are accepted, but neither is the instance: isConstructed() stays false, and
// getInstance() throws the exception otherwise used for a second object.
TEST_F(ModuleRegistryTest, ANonGlobalInterfaceAllowsManyObjectsAndNoInstance) {
    ModuleInfo& filter = findModuleInfo("RegLcdFilterApi");
    ImplementationInfo& scaler = implementation("RegFastScaler");
    std::unique_ptr<Module> first(scaler.create());
    std::unique_ptr<Module> second(scaler.create());
    EXPECT_FALSE(filter.isGlobal());
    EXPECT_FALSE(scaler.isGlobal());
    EXPECT_FALSE(filter.isConstructed());
    try {
        filter.getInstance();
        FAIL();
    } catch (const InstanceAlreadySetException& exception) {
        EXPECT_EQ(exception.getMessage(), "An existing object of Singleton class tarnel::RegLcdFilterApi is already set.");
    }
}

// A full name is the module's name, "::" and the option's name. Comparing addresses shows that the
// lookup returns the module's own option.
TEST_F(ModuleRegistryTest, ModuleOptionsHaveFullNames) {
    EXPECT_EQ(&getOptionByFullName("RegSerialApi::required"), &interface("RegSerialApi").getRequiredOption());
    EXPECT_EQ(&getOptionByFullName("RegNullSerialApi::selected"), &implementation("RegNullSerialApi").getSelectedOption());
    EXPECT_EQ(implementation("RegNullSerialApi").getSelectedOption().getFullName(), "RegNullSerialApi::selected");
}

// For an implementation the "Required by" row lists its interfaces, in brackets because neither is
// required at this point. There is no description row, since no description is set.
TEST_F(ModuleRegistryTest, PageOfAnImplementation) {
    EXPECT_EQ(implementation("RegRealTimeScheduler").getInfoHtml(),
              "Module information for RegRealTimeScheduler:<table><tr><td>Type:</td><td>Implementation</td></tr>"
              "<tr><td>Required:</td><td>no</td></tr>"
              "<tr><td>Required by:</td><td>[<a href=\"module-info:RegScheduler\">RegScheduler</a>] "
              "[<a href=\"module-info:RegCriticalSection\">RegCriticalSection</a>]</td></tr>"
              "<tr><td>Interfaces implemented:</td><td> <a href=\"module-info:RegScheduler\">RegScheduler</a> "
              "<a href=\"module-info:RegCriticalSection\">RegCriticalSection</a></td></tr></table>");
}

// Bold print marks the selected implementation, and the list is in name order. The description is
// inserted as markup, so its own tags appear unchanged in the page.
TEST_F(ModuleRegistryTest, PageOfAnInterfaceMarksTheSelectedImplementation) {
    implementation("RegNullSerialApi").setSelected(true);
    interface("RegSerialApi").setDescription("Serial <i>ports</i>");
    EXPECT_EQ(interface("RegSerialApi").getInfoHtml(),
              "Module information for RegSerialApi:<table><tr><td>Type:</td><td>Interface</td></tr>"
              "<tr><td>Description:</td><td>Serial <i>ports</i></td></tr>"
              "<tr><td>Required:</td><td>no</td></tr><tr><td>Required by:</td><td></td></tr>"
              "<tr><td>Implementations:</td><td><a href=\"module-info:RegDefaultSerialApi\">RegDefaultSerialApi</a> "
              "<b><a href=\"module-info:RegNullSerialApi\">RegNullSerialApi</a></b> </td></tr></table>");
    // An empty description removes the row again, so pages built by later tests are not affected.
    interface("RegSerialApi").setDescription("");
}

// The part of the link after the scheme is the module's name, looked up in the registry; an
// unknown one throws the registry's exception. A global module is neither interface nor
// implementation, and its type reads "Module".
TEST_F(ModuleRegistryTest, PageOfAGlobalModuleAndTheLinkScheme) {
    std::string page = openLink("module-info:RegIdleThread");
    EXPECT_EQ(page,
              "Module information for RegIdleThread:<table><tr><td>Type:</td><td>Module</td></tr>"
              "<tr><td>Required:</td><td>no</td></tr><tr><td>Required by:</td><td></td></tr></table>");
    EXPECT_THROW(openLink("module-info:NoSuchModule"), ClassNotFoundException);
    EXPECT_TRUE(hasUrlScheme("module-info:"));
    EXPECT_EQ(moduleInfoLink("X"), "<a href=\"module-info:X\">X</a>");
}

// The argument limits the list to dependents that are themselves required. RegIdleThread is not at
// first, so it shows in brackets with false and is left out with true.
TEST_F(ModuleRegistryTest, RequiredDependentsShowPlainAndOthersInBrackets) {
    ModuleInfo& idle = findModuleInfo("RegIdleThread");
    ModuleInfo& critical = findModuleInfo("RegCriticalSection");
    idle.addRequiredModule(critical);
    EXPECT_EQ(critical.getDependentsHtml(false), "[<a href=\"module-info:RegIdleThread\">RegIdleThread</a>]");
    EXPECT_EQ(critical.getDependentsHtml(true), "");
    idle.setRequired(true);
    EXPECT_EQ(critical.getDependentsHtml(true), "<a href=\"module-info:RegIdleThread\">RegIdleThread</a>");
    // An implementation shows the interface through which it is needed and, in parentheses, the
    // module that requires that interface. RegScheduler is missing because nothing requires it.
    EXPECT_EQ(implementation("RegRealTimeScheduler").getDependentsHtml(true),
              "<a href=\"module-info:RegCriticalSection\">RegCriticalSection</a>"
              "(<a href=\"module-info:RegIdleThread\">RegIdleThread</a>)");
}

} // namespace
} // namespace tarnel
