// The option machinery shared by all value types: change events on the
// event queue, templates and instances, copies between types, full names.
#include "module/ApplicationState.h"
#include "module/OptionChangedEvent.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/PathOption.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

using testing::RecordingServicesFixture;

// Adds event watching to the recording fixture. Tests put their connections in one list, and the
// destructor cuts them when the test ends.
class OptionTest : public RecordingServicesFixture {
protected:
    // Counts the change events delivered for one option.
    std::shared_ptr<std::vector<std::string>> watch(Option& option) {
        // The handler holds its own share of the list, so the list lives as long as either side
        // needs it. It stores the value text at delivery, not at the moment of the change.
        auto seen = std::make_shared<std::vector<std::string>>();
        connections.push_back(OptionChangedEvent::connect(
            option.getId(), [seen](const OptionChangedEvent& event) { seen->push_back(event.getOption().getValueText()); },
            50));
        return seen;
    }
    ~OptionTest() override {
        // connect() is static and a boost connection does not disconnect when it is destroyed.
        // Without this loop the handlers would stay attached after the test.
        for (auto& connection : connections) {
            connection.disconnect();
        }
    }
    std::vector<boost::signals2::connection> connections;
};

TEST_F(OptionTest, ChangesAreDeliveredOnTheQueueNotWhileSetting) {
    OptionType<int> option("n");
    auto seen = watch(option);
    option.setFromText("16");
    // The same text a second time queues nothing, so the drain below counts one event.
    option.setFromText("16");
    EXPECT_TRUE(seen->empty()) << "handlers run only when the queue is drained";
    EXPECT_EQ(events.drain(), 1u);
    EXPECT_EQ(*seen, std::vector<std::string>{"16"});
    // Another form of the same value is parsed again and fires again.
    option.setFromText("0x10");
    events.drain();
    // setFromText compares texts, not values: "0x10" differs from "16", so a second event comes
    // although the number is equal. The value text is written in decimal either way.
    EXPECT_EQ(*seen, (std::vector<std::string>{"16", "16"}));
    EXPECT_EQ(option.getValueText(), "16");
}

// assign() compares values. The first call fires because the option was unset, the second finds 5
// already there.
TEST_F(OptionTest, AssignFiresOnlyOnChange) {
    OptionType<int> option("n");
    auto seen = watch(option);
    option.assign(5);
    option.assign(5);
    events.drain();
    EXPECT_EQ(seen->size(), 1u);
    EXPECT_TRUE(option.isSet());
    EXPECT_EQ(option.getValue(), 5);
}

TEST_F(OptionTest, HandlersRunByPriorityAndOnlyForTheirOption) {
    OptionType<int> watched("watched");
    OptionType<int> other("other");
    std::vector<int> order;
    // Connected in an order that is neither rising nor falling, so the expected 20, 50, 80 can
    // only come from the priorities. Lower numbers run first.
    for (int priority : {80, 20, 50}) {
        connections.push_back(OptionChangedEvent::connect(
            watched.getId(), [&order, priority](const OptionChangedEvent&) { order.push_back(priority); }, priority));
    }
    // If handlers also ran for other options, this change would add three more entries to the
    // list.
    other.assign(1);
    watched.assign(1);
    events.drain();
    EXPECT_EQ(order, (std::vector<int>{20, 50, 80}));
}

// An exception from a handler does not stop the drain. Both events count as delivered, and each
// leaves one report and one log line.
TEST_F(OptionTest, AFailingHandlerIsReportedAndDeliveryGoesOn) {
    OptionType<int> option("n");
    connections.push_back(OptionChangedEvent::connect(
        option.getId(), [](const OptionChangedEvent&) { throw Exception("handler failed"); }, 50));
    option.assign(1);
    option.assign(2);
    EXPECT_EQ(events.drain(), 2u);
    ASSERT_EQ(failures.reports().size(), 2u);
    EXPECT_EQ(log.count("Unhandled exception in event handler"), 2u);
}

TEST_F(OptionTest, ChangesAfterStartUpAreMarked) {
    OptionType<int> before("before");
    before.assign(1);
    setApplicationStarted(true);
    OptionType<int> after("after");
    after.assign(1);
    // Switched back before the checks, which shows that the flag depends on the state at the time
    // of the change, not at the time of asking.
    setApplicationStarted(false);
    EXPECT_FALSE(before.hasFlag(Option::changedAfterStartUp));
    EXPECT_TRUE(after.hasFlag(Option::changedAfterStartUp));
}

TEST_F(OptionTest, AnonymousNamesCountUpAndInstancesKeepTheTemplatesId) {
    OptionType<int> first("");
    ASSERT_EQ(first.getName().rfind("{anon", 0), 0u);
    // For "{anon7}" substr(5) gives "7}" and stoi reads 7. The set and the template below have
    // names of their own and use up no number, so the instance must get the next one.
    int number = std::stoi(first.getName().substr(5));
    auto set = std::make_shared<OptionSet>("holder");
    auto templ = std::make_shared<OptionType<int>>("t");
    templ->setFlag(Option::isTemplate);
    set->addOption(templ);
    // On a template setFromText leaves the template unset and returns the new instance, which
    // takes the template's set as parent.
    Option& instance = templ->setFromText("3");
    EXPECT_EQ(instance.getName(), "{anon" + std::to_string(number + 1) + "}");
    // Sharing the id lets a handler connected to the template's id hear of changes to its
    // instances.
    EXPECT_EQ(instance.getId(), templ->getId());
    EXPECT_FALSE(instance.hasFlag(Option::isTemplate));
    EXPECT_FALSE(templ->isSet());
    EXPECT_EQ(instance.getParent(), set.get());
}

TEST_F(OptionTest, TemplatePathOptionAddsOneInstancePerValue) {
    OptionSet set("files");
    auto templ = std::make_shared<OptionType<Path>>("file");
    templ->setFlag(Option::isTemplate);
    set.addOption(templ);
    templ->setFromText("/a.cfg");
    // assign() on a template also adds an instance, just as text does, so the set ends up with
    // two.
    templ->assign(Path("/b.cfg"));
    auto options = set.getOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_FALSE(templ->isSet());
    // Asked for its command line value, a template lists the values of its instances, joined by a
    // line break tag.
    EXPECT_EQ(templ->getCommandLineValue("file"), "/a.cfg<br>/b.cfg");
}

// Values from setFromText pile up. The first setFromUserText throws them out, and later ones add
// again: two settings values, then x alone, then x and y.
TEST_F(OptionTest, FirstUserValueReplacesTheInstancesFromFiles) {
    OptionSet set("files");
    auto templ = std::make_shared<OptionType<std::string>>("file");
    templ->setFlag(Option::isTemplate);
    set.addOption(templ);
    templ->setFromText("from-settings-1");
    templ->setFromText("from-settings-2");
    templ->setFromUserText("x", false);
    templ->setFromUserText("y", false);
    std::vector<std::string> values;
    for (const auto& [name, option] : set.getOptions()) {
        values.push_back(option->getValueText());
    }
    // The set's options are read by anonymous name, and as text "{anon10}" comes before "{anon9}".
    // Sorting keeps the test free of that order.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(set.lookupOption("file"), templ.get()) << "the template survives the clear";
}

// Instances need a set to live in. Without one, both text and assign() must throw and leave the
// template unset.
TEST_F(OptionTest, ATemplateOutsideAnySetRefusesValues) {
    OptionType<int> templ("loose");
    templ.setFlag(Option::isTemplate);
    try {
        templ.setFromText("1");
        FAIL();
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.getMessage(), "The template option \"loose\" belongs to no option set.");
    }
    EXPECT_THROW(templ.assign(2), Exception);
    EXPECT_FALSE(templ.isSet());
}

TEST_F(OptionTest, AnOptionThatOutlivesItsSetLosesItsParent) {
    auto option = std::make_shared<OptionType<int>>("kept");
    auto set = std::make_shared<OptionSet>("short-lived");
    set->addOption(option);
    option->assign(1); // the queued event keeps the option alive
    // The option outlives the set here, so its link to the parent must be gone by now. Otherwise
    // getFullName() in the handler would follow a pointer to a destroyed set.
    set.reset();
    std::string seen;
    // Connected while the test still holds the option, because the id is read from it.
    auto connection = OptionChangedEvent::connect(
        option->getId(), [&seen](const OptionChangedEvent& event) { seen = event.getOption().getFullName(); }, 50);
    // From here on only the queued event holds the option.
    option.reset();
    events.drain();
    // The handler writes to a local string by reference, so it is cut off before that string goes
    // away.
    connection.disconnect();
    EXPECT_EQ(seen, "kept");
}

// The misuse is logged but a usable option is still returned, under a name other than the
// original's.
TEST_F(OptionTest, CreateInstanceOfAnOrdinaryOptionIsAFatalMessage) {
    OptionType<int> plain("plain");
    std::unique_ptr<Option> copy(plain.createInstance());
    EXPECT_EQ(log.count("Call of create on option that is not a template"), 1u);
    EXPECT_NE(copy->getName(), "plain");
}

// Types with an integer view hand over that integer: 2.7 arrives as 2, 'A' as 65. Where one side
// is a string the text is passed, since strings and paths have no integer view.
TEST_F(OptionTest, AssignFromPassesIntegersOrText) {
    struct Case {
        const char* fromType;
        const char* fromText;
        const char* toType;
        const char* expected;
    } cases[] = {
        {"float", "2.7", "int", "2"},     {"string", "12", "int", "12"}, {"int", "12", "string", "12"},
        {"bool", "true", "int", "1"},     {"int", "0", "bool", "false"}, {"char", "A", "int", "65"},
        {"path", "/x/y", "string", "/x/y"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Option> from(createOption(c.fromType, "from"));
        std::unique_ptr<Option> to(createOption(c.toType, "to"));
        from->setFromText(c.fromText);
        to->assignFrom(*from);
        EXPECT_EQ(to->getValueText(), c.expected) << c.fromType << " -> " << c.toType;
    }
    std::unique_ptr<Option> unset(createOption("int", "unset"));
    std::unique_ptr<Option> target(createOption("int", "target"));
    // An unset source throws; the target is not silently left alone.
    EXPECT_THROW(target->assignFrom(*unset), OptionNotSetException);
}

TEST_F(OptionTest, OptionCastChecksTheType) {
    auto set = std::make_shared<OptionSet>("cast-test");
    // Hung below the global set so that the message of the failed cast shows the whole path.
    OptionSet::getGlobalSet().addSet(set);
    auto option = std::make_shared<OptionType<int>>("n");
    set->addOption(option);
    // Compares addresses: a matching cast yields the same object, not a copy.
    EXPECT_EQ(&optionCast<int>(*option), option.get());
    try {
        optionCast<bool>(*option);
        FAIL();
    } catch (const BadOptionCastException& exception) {
        EXPECT_EQ(exception.getMessage(), "Illegal cast of option \"global::cast-test::n\" to bool.");
    }
}

TEST_F(OptionTest, FullNamesFindOptionsOfTheRootsAndModules) {
    auto configFiles = std::make_shared<OptionSet>("config-files");
    OptionSet::getGlobalSet().addSet(configFiles);
    auto file = std::make_shared<OptionType<Path>>("file");
    // Templates can be found by full name like ordinary options.
    file->setFlag(Option::isTemplate);
    configFiles->addOption(file);
    OptionSet::getGlobalSet().addOption(std::make_shared<OptionType<int>>("full-name-x"));
    OptionSet::getProfileSet().addOption(std::make_shared<OptionType<std::string>>("session-name"));

    struct Case {
        const char* fullName;
        const char* found; // full name of the option found, nullptr for none
    } cases[] = {
        {"global::full-name-x", "global::full-name-x"},
        {"profile::session-name", "profile::session-name"},
        {"global::config-files::file", "global::config-files::file"},
        {"global", nullptr},
        {"Global::full-name-x", nullptr},
        {"global::missing", nullptr},
        {"global::nowhere::file", nullptr},
        {"profile::full-name-x", nullptr},
        {"NoSuchModule::required", nullptr},
    };
    // The first part must match a root exactly, including case, and there is no fallback between
    // roots: "profile::full-name-x" finds nothing although the global set has that option. A lone
    // "global" names a set, not an option. Unknown modules and sets give null, not an exception.
    for (const Case& c : cases) {
        Option* option = lookupOptionByFullName(c.fullName);
        if (c.found == nullptr) {
            EXPECT_EQ(option, nullptr) << c.fullName;
            EXPECT_FALSE(hasOptionByFullName(c.fullName));
        } else {
            ASSERT_NE(option, nullptr) << c.fullName;
            EXPECT_EQ(option->getFullName(), c.found);
        }
    }
    try {
        getOptionByFullName("global::missing");
        FAIL();
    } catch (const OptionNotFoundException& exception) {
        EXPECT_EQ(exception.getMessage(), "Could not find option \"global::missing\".");
    }
}

// Six threads write and read the same options. The values are chosen so that a half-written one
// can be recognised.
TEST_F(OptionTest, ValuesAndFlagsAreSafeFromManyThreads) {
    auto set = std::make_shared<OptionSet>("threads");
    auto number = std::make_shared<OptionType<int>>("number");
    auto text = std::make_shared<OptionType<std::string>>("text");
    auto templ = std::make_shared<OptionType<int>>("many");
    templ->setFlag(Option::isTemplate);
    set->addOption(number);
    set->addOption(text);
    set->addOption(templ);
    // Threads only count bad reads; the checks on the count wait until all of them have joined.
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The rest is by reference, which holds because the test joins before leaving.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                number->assign(i % 7);
                // Each thread writes 1 to 40 copies of its own letter: thread 2 at step 0 writes
                // "ccc". A text that is empty or has two different letters must be a torn read.
                text->setFromText(std::string(static_cast<std::size_t>(1 + (i + t) % 40), 'a' + t));
                std::string seen = text->getValueText();
                if (seen.empty() || seen.find_first_not_of(seen[0]) != std::string::npos) {
                    ++badReads;
                }
                // Every thread assigns i % 7, so only 0 to 6 can appear, whichever thread wrote
                // last.
                if (number->getValue() < 0 || number->getValue() > 6) {
                    ++badReads;
                }
                // True for i = 0, 50, 100, 150, 200 and 250, so each thread adds six instances
                // while others look up names in the same set.
                if (i % 50 == 0) {
                    templ->setFromText(std::to_string(i));
                    set->lookupOption("number");
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_TRUE(number->isSet());
    // The two ordinary options plus six instances from each of six threads, 38 in all. The
    // template is not counted.
    EXPECT_EQ(set->getOptions().size(), 2u + 6u * 6u);
    events.drain();
}

} // namespace
} // namespace tarnel
