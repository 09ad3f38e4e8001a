// Every guarded forwarder of the table, called as the virtual machine
// library calls it: one 32-bit stack word per argument (here a 64-bit word
// with high bits set, so that only what the export's parameter keeps can
// reach the operation). With a recording implementation of its interface the
// call reaches the row's entry with the arguments unchanged (narrow ones
// truncated) and the operation's result comes back unchanged; without one it
// reports an unsupported call and returns 0 of its width.
#include "ExportRows.h"
#include "RecordingImplementations.h"

#include "module/ModuleInfo.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarnel::test {
namespace {

// Must equal the number of parameters of WordCall, as callWithWords passes exactly this many
// words.
constexpr std::size_t kMaxArguments = 12;

using WordCall = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                   std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                   std::uint64_t, std::uint64_t);

// Calls an export through the word prototype; the x86-64 calling convention
// passes each word in a register or stack slot of its own, and the export
// reads only the bits of its parameter's width.
std::uint64_t callWithWords(void (*address)(), std::vector<std::uint64_t> words) {
    // Pads a shorter list with zeros. The export does not look at words beyond its own parameters,
    // and the caller cleans up the stack, so passing too many does no harm.
    words.resize(kMaxArguments);
    auto call = reinterpret_cast<WordCall>(address);
    // Bits above the export's real result width are unspecified here, and after a void export the
    // whole word is. Callers therefore pass the result through keep() before comparing.
    return call(words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7], words[8], words[9],
                words[10], words[11]);
}

// Cuts a word to the named width, so that only meaningful bits are compared: "16" turns 0x1200D
// into 0x200D. "void" gives 0, which makes a leftover register value compare equal.
std::uint64_t keep(const std::string& width, std::uint64_t word) {
    if (width == "8") return word & 0xFF;
    if (width == "16") return word & 0xFFFF;
    if (width == "32") return word & 0xFFFFFFFF;
    if (width == "void") return 0;
    return word;  // 64 bits and pointers
}

// Distinct words for every argument, each with bits above 32, 16 and 8 set.
std::vector<std::uint64_t> argumentPattern(std::size_t count, std::uint64_t salt) {
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < count; ++i) {
        // With salt 3 the first word is 0x5EED00030001200D and the second ends in 0x0102210E. Each
        // step changes all four low bytes, so swapped arguments show up even at 8 bits, and the
        // salt makes the words differ from row to row.
        words.push_back(0x5EED000000000000ull ^ (salt << 32) ^ (0x0001200Dull + i * 0x01010101ull));
    }
    return words;
}

class ForwarderTest : public testing::RecordingServicesFixture {
protected:
    // Required options and the recorder outlive the fixture, so both are put back here for the
    // tests that follow.
    ~ForwarderTest() override {
        for (const auto& [name, required] : savedRequired_) {
            findModuleInfo(name).getRequiredOption().assign(required);
        }
        CallRecorder::instance().reset();
    }

    void require(const std::string& interface) {
        auto& info = findModuleInfo(interface);
        // emplace ignores a name that is already present, so a second call for one interface keeps
        // the original value and not the `true` set by the first.
        savedRequired_.emplace(interface, info.isRequired(false));
        info.getRequiredOption().assign(true);
    }

    // Matches the title exactly; reports of exceptions, titled "Internal Error", are not counted.
    std::size_t unsupportedReports() const {
        std::size_t count = 0;
        for (const auto& report : failures.reports()) {
            count += report.title == "Unsupported API (DE372)" ? 1 : 0;
        }
        return count;
    }

    CallRecorder& recorder = CallRecorder::instance();

private:
    std::map<std::string, bool> savedRequired_;
};

TEST_F(ForwarderTest, EveryForwarderReachesItsEntryWithItsArgumentsAndItsResult) {
    // Grouping the rows lets one implementation serve all of an interface's forwarders before it
    // is destroyed at the end of its round.
    std::map<std::string, std::vector<const ExportRow*>> byInterface;
    for (const auto& row : exportRows()) {
        if (std::string(row.kind) == "forward") {
            byInterface[row.interface].push_back(&row);
        }
    }
    std::size_t reached = 0;
    std::set<std::string> withoutRecorder;
    for (const auto& [interface, rows] : byInterface) {
        require(interface);
        auto implementation = makeRecordingImplementation(interface);
        // An interface without a factory is noted by name and skipped. The exact set is checked
        // below, so an interface that loses its recorder cannot drop out unnoticed.
        if (!implementation) {
            withoutRecorder.insert(interface);
            continue;
        }
        for (const ExportRow* row : rows) {
            SCOPED_TRACE(row->name);
            recorder.reset();
            // Changes with every row, also in the low 8 bits between neighbours, so a result left
            // over from the row before would not match.
            recorder.result = 0xC0FFEE00D15EA5E5ull ^ reached;
            auto words = argumentPattern(row->shape.arguments.size(), reached);
            std::uint64_t result = callWithWords(row->address, words);
            // The recorder was reset for this row, so exactly one entry means the forwarder called
            // its operation once and nothing else. It also has to hold before calls[0] is read.
            ASSERT_EQ(recorder.calls.size(), 1u);
            const RecordedCall& call = recorder.calls[0];
            EXPECT_EQ(call.interface, row->interface);
            EXPECT_EQ(call.entry, row->entry);
            ASSERT_EQ(call.arguments.size(), words.size());
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string& width = row->shape.arguments[i];
                // A signed 32-bit parameter comes back sign-extended.
                EXPECT_EQ(keep(width, call.arguments[i]), keep(width, words[i])) << "argument " << i;
                // Narrow parameters are compared without masking the recorded side. 0x1200D passed
                // as 16 bits must arrive as exactly 0x200D, with no high bits and no sign
                // extension.
                if (width == "8" || width == "16") {
                    EXPECT_EQ(call.arguments[i], keep(width, words[i])) << "argument " << i;
                }
            }
            // Compared with what the operation returned, not with recorder.result: a bool
            // operation turns any nonzero word into 1, and that 1 is what the export has to pass
            // on.
            EXPECT_EQ(keep(row->shape.result, result), keep(row->shape.result, call.returned));
            ++reached;
        }
    }
    // The kernel's interfaces are declared with their modules; their
    // forwarders are tested with those modules (ExportTest).
    EXPECT_EQ(withoutRecorder, (std::set<std::string>{"AlarmApi", "CriticalSection", "HeapApi", "Log", "MessageApi",
                                                      "MutexFactory", "RealTimeClock", "RealTimeClockApi",
                                                      "TaskApi", "TimeApi"}));
    // The table has 629 forwarders; the other 29 belong to the ten interfaces listed above.
    EXPECT_EQ(reached, 600u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(ForwarderTest, NarrowArgumentsKeepOnlyTheirLowBits) {
    require("Nvram");
    require("LcdApi");
    RecordingNvram nvram(findModuleInfo("Nvram").getOptionSet());
    RecordingLcdApi lcd(findModuleInfo("LcdApi").getOptionSet());
    // Finds an export by its exact name; a name without a row gives a null address, which must not
    // be called.
    auto address = [](const char* name) {
        for (const auto& row : exportRows()) {
            if (std::string(row.name) == name) {
                return row.address;
            }
        }
        return static_cast<void (*)()>(nullptr);
    };
    // The second parameter is 16 bits wide and keeps 0x200D of 0x1200D. In the next call the first
    // is 8 bits wide and keeps 0x34 of 0x1234.
    callWithWords(address("NvDeleteRecord"), {0, 0x1200D});
    callWithWords(address("LcdSetIcon"), {0x1234, 7});
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::uint64_t>{0, 0x200D}));
    EXPECT_EQ(recorder.calls[1].arguments, (std::vector<std::uint64_t>{0x34, 7}));
}

TEST_F(ForwarderTest, WithoutAnImplementationEveryForwarderReturnsZeroOfItsWidth) {
    std::size_t called = 0;
    for (const auto& row : exportRows()) {
        // An interface with a live implementation would answer instead of reporting. The total of
        // 629 below requires that no forwarder was skipped for this reason.
        if (std::string(row.kind) != "forward" || findModuleInfo(row.interface).isConstructed()) {
            continue;
        }
        SCOPED_TRACE(row.name);
        auto words = argumentPattern(row.shape.arguments.size(), called);
        EXPECT_EQ(keep(row.shape.result, callWithWords(row.address, words)), 0u);
        ++called;
        // Checked after each call, so a forwarder that reports twice or not at all fails under its
        // own name.
        EXPECT_EQ(unsupportedReports(), called);
    }
    EXPECT_EQ(called, 629u);
    const std::string otherThread = "An unsupported API was called by an internal simulator function: ";
    // rfind from position 0 finding a match at 0 means the text starts with this prefix.
    EXPECT_EQ(failures.reports().back().text.rfind(otherThread, 0), 0u);
}

TEST_F(ForwarderTest, EveryStubReportsAndReturnsZeroOfItsWidthWhateverItIsPassed) {
    std::size_t called = 0;
    for (const auto& row : exportRows()) {
        if (std::string(row.kind) != "stub") {
            continue;
        }
        SCOPED_TRACE(row.name);
        // Passes 0 to 6 words in turn, whatever the stub declares, since neither its report nor
        // its 0 may depend on them.
        EXPECT_EQ(keep(row.shape.result, callWithWords(row.address, argumentPattern(called % 7, called))), 0u);
        ++called;
        ASSERT_EQ(unsupportedReports(), called);
        EXPECT_EQ(failures.reports().back().text,
                  std::string("An unsupported API was called by an internal simulator function: ") + row.name);
    }
    EXPECT_EQ(called, 187u);
    // Both halves of a 64-bit result are 0.
    EXPECT_EQ(GetUptimeAtRtc(), 0u);
}

TEST_F(ForwarderTest, AThrowingOperationIsReportedThenUnsupported) {
    require("BatteryApi");
    RecordingBatteryApi battery(findModuleInfo("BatteryApi").getOptionSet());
    recorder.throwing = true;
    // The operation would return 77 if it did not throw, so the 0 below has to come from the
    // export's handling of the exception.
    recorder.result = 77;
    EXPECT_EQ(KovGetBatteryLevel(), 0u);
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].title, "Internal Error");
    EXPECT_FALSE(reports[0].ignorable);
    EXPECT_EQ(reports[1].text, "An unsupported API was called by an internal simulator function: KovGetBatteryLevel");
}

TEST_F(ForwarderTest, OwnAnswersOfTheInterfacesAreKeptByImplementationsThatDoNotOverrideThem) {
    // Overrides only some operations and returns 1 wherever it returns a value. A 0 from an export
    // therefore cannot come from a call that landed in one of these overrides.
    class PlainEngineeringScreen : public Implementation<PlainEngineeringScreen, EngineeringScreenApi> {
    public:
        explicit PlainEngineeringScreen(OptionSet&) {}
        void radioEngineeringMode(std::uint32_t) override {}
        std::uint32_t getParvixAscii(std::uint32_t, void*, void*, std::uint16_t) override { return 1; }
        std::uint32_t radioGetProfileString(std::uint32_t, std::uint32_t, std::uint16_t) override { return 1; }
        std::uint32_t radioGetProfileStringDesc(void*, std::uint16_t) override { return 1; }
    };
    class PlainRadio : public Implementation<PlainRadio, RadioApi> {
    public:
        explicit PlainRadio(OptionSet&) {}
        std::uint32_t radioGetCapabilities() override { return 1; }
        void radioGetDetailedInfo(void*) override {}
        void radioRegister() override {}
        void radioDeregister() override {}
        std::uint32_t radioGetSignalLevel() override { return 1; }
        std::uint32_t radioOnOff(std::uint32_t) override { return 1; }
        std::uint32_t radioSetup(std::uint32_t, std::uint32_t) override { return 1; }
        std::uint32_t radioGetZephraExperienceMode() override { return 1; }
        void radioSetZephraExperienceMode(std::uint32_t) override {}
        bool isRegistered() override { return true; }
    };
    require("EngineeringScreenApi");
    require("RadioApi");
    require("ApnApi");
    PlainEngineeringScreen screen(findModuleInfo("EngineeringScreenApi").getOptionSet());
    PlainRadio radio(findModuleInfo("RadioApi").getOptionSet());
    // An unsupported call would return 0 as well. Only the empty report list at the end shows that
    // the interface's own answer was used.
    EXPECT_EQ(PmGetSlowClockRatio(), 0u);
    for (std::uint32_t argument : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RadioAllowIpModem(argument), 0u);
    }
    RecordingApnApi recordingApn(findModuleInfo("ApnApi").getOptionSet());
    // The qualified name bypasses the recording override and runs the interface's own body.
    // Through the virtual call the recorder's result word of 0 would come back as false.
    EXPECT_TRUE(static_cast<ApnApi&>(recordingApn).ApnApi::isApnUsable(5));
    EXPECT_TRUE(failures.reports().empty());
}

} // namespace
} // namespace tarnel::test
