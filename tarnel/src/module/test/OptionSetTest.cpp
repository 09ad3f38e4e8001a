// Option sets: full names, the lookup order, members that clash, templates.
#include "module/Module.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnel {

// Test-only modules: an interface with an option of its own and one
// implementation.
class SetTestApi : public GlobalInterface<SetTestApi> {
public:
    using GlobalInterface::GlobalInterface;
};

// Names SetTestApi as the interface it implements. The lookup and interface-set tests below depend
// on that link.
class SetTestImplementation : public Implementation<SetTestImplementation, SetTestApi> {
public:
    // Takes the option set and ignores it. No test here builds one of these; they reach the module
    // through ImplementationInfoTemplate.
    explicit SetTestImplementation(OptionSet&) {}
};

// SetTestImplementation does not implement this one, so it serves as the wrong interface in the
// create and interface-set tests.
class SetTestOtherApi : public GlobalInterface<SetTestOtherApi> {
public:
    using GlobalInterface::GlobalInterface;
};

TARNEL_REGISTER_IMPLEMENTATION(SetTestImplementation);
TARNEL_REGISTER_INTERFACE(SetTestOtherApi);

namespace {

using testing::RecordingServicesFixture;

// The value is assigned, so the option comes back already set. An unset one would throw
// OptionNotSetException from getIntValue().
std::shared_ptr<Option> intOption(const std::string& name, int value) {
    auto option = std::make_shared<OptionType<int>>(name);
    option->assign(value);
    return option;
}

class OptionSetTest : public RecordingServicesFixture {};

TEST_F(OptionSetTest, FullNamesJoinTheSetsNames) {
    EXPECT_EQ(OptionSet::getGlobalSet().getFullName(), "global");
    EXPECT_EQ(OptionSet::getProfileSet().getFullName(), "profile");
    auto configFiles = std::make_shared<OptionSet>("config-files");
    EXPECT_EQ(configFiles->getFullName(), "config-files");
    // Full names follow the current parent: the same object answers "config-files" before this
    // call and "global::config-files" after it.
    OptionSet::getGlobalSet().addSet(configFiles);
    EXPECT_EQ(configFiles->getFullName(), "global::config-files");
    // A module's set carries no "global::" prefix, so full names of module options begin with the
    // class name.
    EXPECT_EQ(ImplementationInfoTemplate<SetTestImplementation>::instance().getOptionSet().getFullName(),
              "SetTestImplementation");
}

// Every option gets a different value from 1 to 6, so the number found tells which set answered. A
// module's own option beats the global one of the same name. Interface and profile options are
// reachable from the module, but interface options are not reachable from the global set.
TEST_F(OptionSetTest, LookupOrderPrefersTheNearestSet) {
    OptionSet& global = OptionSet::getGlobalSet();
    OptionSet& module = ImplementationInfoTemplate<SetTestImplementation>::instance().getOptionSet();
    OptionSet& interface = InterfaceInfoTemplate<SetTestApi, 1>::instance().getOptionSet();
    global.addOption(intOption("lookup-both", 1));
    module.addOption(intOption("lookup-both", 2));
    global.addOption(intOption("lookup-global-only", 3));
    interface.addOption(intOption("lookup-interface", 4));
    OptionSet::getProfileSet().addOption(intOption("lookup-profile", 5));
    // Sits below the global set. Lookup does not descend into child sets, so "lookup-in-child"
    // stays invisible from the module.
    auto child = std::make_shared<OptionSet>("child-of-global");
    child->addOption(intOption("lookup-in-child", 6));
    global.addSet(child);
    auto moduleChild = std::make_shared<OptionSet>("group");
    // Adding the group also hands it the module as owner. Lookups from the group then find the
    // module's "lookup-both" (2) before the global one (1), and reach the interface option too.
    module.addSet(moduleChild);
    EXPECT_EQ(moduleChild->getOwner(), &ImplementationInfoTemplate<SetTestImplementation>::instance());

    struct Case {
        OptionSet* set;
        const char* name;
        int value; // -1: not found
    } cases[] = {
        {&module, "lookup-both", 2},          {&module, "lookup-global-only", 3},
        {&module, "lookup-in-child", -1},     {&module, "lookup-interface", 4},
        {&module, "lookup-profile", 5},       {moduleChild.get(), "lookup-both", 2},
        {moduleChild.get(), "lookup-interface", 4}, {&global, "lookup-both", 1},
        {&global, "lookup-interface", -1},
    };
    for (const Case& c : cases) {
        Option* found = c.set->lookupOption(c.name);
        // Real values start at 1, so a negative number can stand for "not found".
        if (c.value < 0) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->getIntValue(), c.value) << c.name;
        }
    }
    // The option lives in the global set alone, so the flag decides the answer: true searches
    // beyond the module's own members, false does not.
    EXPECT_TRUE(module.containsOption("lookup-global-only", true));
    EXPECT_FALSE(module.containsOption("lookup-global-only", false));
}

TEST_F(OptionSetTest, FindReportsTheFullNameOfTheMissingMember) {
    try {
        OptionSet::getGlobalSet().findOption("find-missing");
        // Reached only if no exception came, which would otherwise let the test pass unnoticed.
        FAIL();
    } catch (const OptionNotFoundException& exception) {
        EXPECT_EQ(exception.getMessage(), "Could not find option \"global::find-missing\".");
    }
    EXPECT_THROW(OptionSet::getGlobalSet().findSet("find-missing-set"), OptionNotFoundException);
}

// Options and sets share one range of names within a set. On a clash the first holder stays, the
// newcomer is dropped and the refusal is logged, not thrown.
TEST_F(OptionSetTest, MembersOfTheOtherKindAreNotReplaced) {
    OptionSet set("clash");
    set.addSet(std::make_shared<OptionSet>("x"));
    set.addOption(intOption("x", 1));
    EXPECT_EQ(log.count("Can't add option since set already contains a set named \"x\""), 1u);
    // With false the check covers this set's own members only, so no option from elsewhere can
    // satisfy it.
    EXPECT_FALSE(set.containsOption("x", false));

    set.addOption(intOption("y", 1));
    set.addSet(std::make_shared<OptionSet>("y"));
    EXPECT_EQ(log.count("Can't add set since set already has an option named \"y\"."), 1u);
    EXPECT_FALSE(set.containsSet("y"));
}

// Within one kind the rule is reversed: the newcomer wins and a warning is logged.
TEST_F(OptionSetTest, SameKindReplacesWithAWarning) {
    OptionSet set("replace");
    set.addOption(intOption("x", 1));
    set.addOption(intOption("x", 2));
    EXPECT_EQ(log.count("Replacing existing option named \"x\""), 1u);
    EXPECT_EQ(set.findOption("x").getIntValue(), 2);

    // A set has one template option at a time. "t" takes over from "u" although the names differ,
    // and no replacement message is logged for "t".
    auto first = std::make_shared<OptionType<int>>("u");
    first->setFlag(Option::isTemplate);
    auto second = std::make_shared<OptionType<int>>("t");
    second->setFlag(Option::isTemplate);
    set.addOption(first);
    set.addOption(second);
    EXPECT_EQ(set.getTemplateOption(), second);
    EXPECT_EQ(log.count("Replacing existing option named \"t\""), 0u);

    set.addSet(std::make_shared<OptionSet>("s"));
    set.addSet(std::make_shared<OptionSet>("s"));
    EXPECT_EQ(log.count("Replacing existing set named \"s\"."), 1u);
}

TEST_F(OptionSetTest, TemplateKinds) {
    OptionSet set("kinds");
    set.setTemplate(true);
    EXPECT_TRUE(set.isTemplate());
    EXPECT_EQ(set.getType(), "");
    set.setType("SetTestApi");
    // Marking a set as template again must not wipe the type it was given; only a set without a
    // type reports the empty text.
    set.setTemplate(true);
    EXPECT_EQ(set.getType(), "SetTestApi");
    set.setTemplate(false);
    EXPECT_FALSE(set.isTemplate());
}

// Without a type, create() copies the group's own members into a new set with an anonymous name
// and the same parent. The template itself is left as it was.
TEST_F(OptionSetTest, CreateCopiesAnUntypedTemplate) {
    auto parent = std::make_shared<OptionSet>("parent");
    auto group = std::make_shared<OptionSet>("group");
    group->setTemplate(true);
    auto a = intOption("a", 1);
    auto b = intOption("b", 2);
    group->addOption(a);
    group->addOption(b);
    parent->addSet(group);
    std::unique_ptr<OptionSet> instance(group->create(""));
    // rfind with position 0 matches only at the start, so this tests for the prefix.
    EXPECT_EQ(instance->getName().rfind("{anon", 0), 0u);
    EXPECT_FALSE(instance->isTemplate());
    EXPECT_EQ(instance->getParent(), parent.get());
    ASSERT_EQ(instance->getOptions().size(), 2u);
    EXPECT_EQ(instance->findOption("a").getIntValue(), 1);
    // The copied option is a separate object but keeps the id. Change handlers connect by id, so
    // the id has to survive copying.
    EXPECT_EQ(instance->findOption("a").getId(), a->getId());
    EXPECT_NE(&instance->findOption("a"), a.get());
    EXPECT_TRUE(group->isTemplate()) << "the template stays a template";

    std::unique_ptr<OptionSet> second(group->create(""));
    // "{anon" is five characters long, so substr(5) starts at the digits and stoi stops at the
    // closing brace. Two calls in a row must give neighbouring numbers.
    EXPECT_EQ(std::stoi(second->getName().substr(5)), std::stoi(instance->getName().substr(5)) + 1);
}

// With a type, the argument to create() names an implementation, and the result has that module as
// owner in place of the group's members.
TEST_F(OptionSetTest, CreateOfATypedTemplateCopiesTheModulesSet) {
    OptionSet group("devices");
    group.setType("SetTestApi");
    std::unique_ptr<OptionSet> instance(group.create("SetTestImplementation"));
    EXPECT_EQ(instance->getOwner(), &ImplementationInfoTemplate<SetTestImplementation>::instance());
    EXPECT_TRUE(instance->containsOption("selected", false));

    // Two failures are told apart: a known class that lacks the interface gives a plain Exception,
    // an unknown class name gives ClassNotFoundException.
    OptionSet other("others");
    other.setType("SetTestOtherApi");
    try {
        other.create("SetTestImplementation");
        FAIL();
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.getMessage(), "SetTestImplementation does not implement SetTestOtherApi");
    }
    EXPECT_THROW(other.create("NoSuchModuleAnywhere"), ClassNotFoundException);
}

TEST_F(OptionSetTest, CreateWithAMismatchedTypeIsAnAssertion) {
    OptionSet untyped("untyped");
    untyped.setTemplate(true);
    std::unique_ptr<OptionSet> instance(untyped.create("SetTestImplementation"));
    // The failed assertion is recorded by the fixture and create() returns, so the report can be
    // read here. The size check guards the [0] below.
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Cannot provide a type in create( ) when none was set using setType( ).");

    // Calling create() on a set that is no template is only logged, and the call still returns.
    OptionSet plain("plain");
    std::unique_ptr<OptionSet> copy(plain.create(""));
    EXPECT_EQ(log.count("Call of create on set that is not a template"), 1u);
}

TEST_F(OptionSetTest, ClearKeepsTheTemplates) {
    OptionSet set("cleared");
    auto templ = std::make_shared<OptionType<int>>("file");
    templ->setFlag(Option::isTemplate);
    set.addOption(templ);
    // Giving a template a value adds an instance to the set, so clear() has both an option and a
    // child set to remove.
    templ->setFromText("1");
    set.addSet(std::make_shared<OptionSet>("child"));
    set.clear();
    EXPECT_TRUE(set.getOptions().empty());
    EXPECT_TRUE(set.getSets().empty());
    // getOptions() leaves the template out, which is why it can be empty while the name still
    // finds the template.
    EXPECT_EQ(set.lookupOption("file"), templ.get());
}

TEST_F(OptionSetTest, InterfaceSetsOfTheOwner) {
    OptionSet& module = ImplementationInfoTemplate<SetTestImplementation>::instance().getOptionSet();
    OptionSet* expected = &InterfaceInfoTemplate<SetTestApi, 1>::instance().getOptionSet();
    EXPECT_EQ(module.interfaceSet("SetTestApi"), expected);
    EXPECT_EQ(module.interfaceSet("SetTestOtherApi"), nullptr);
    // The global set is not a module's set, so it has no interface sets to offer.
    EXPECT_EQ(OptionSet::getGlobalSet().interfaceSet("SetTestApi"), nullptr);
    // The "require" form throws in the case where interfaceSet() returns null.
    EXPECT_THROW(module.requireInterfaceSet("SetTestOtherApi"), Exception);
}

} // namespace
} // namespace tarnel
