// RadioGetAvailableNetworks asks the Mobitex data transport when it is
// there, else the network interface, else reports an unsupported call; after
// an exception it does not try the other one. And the flash check, which has
// no guard of its own.
#include "RecordingImplementations.h"

#include "api/CornerIcon.h"
#include "api/Exports.h"
#include "module/ModuleInfo.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

namespace tarnel::test {
namespace {

// Marks the three interfaces as required but constructs none of them, so each test decides which
// are present by creating the recording objects it needs.
class TransportExportsTest : public testing::RecordingServicesFixture {
protected:
    TransportExportsTest() {
        for (const char* name : {"MobitexDataApi", "NetworkApi", "Flash"}) {
            saved_.emplace_back(name, findModuleInfo(name).isRequired(false));
            findModuleInfo(name).getRequiredOption().assign(true);
        }
        // The recorder is shared by the whole program and may still hold calls or a throwing flag
        // from an earlier test.
        recorder.reset();
    }
    ~TransportExportsTest() override {
        for (const auto& [name, required] : saved_) {
            findModuleInfo(name).getRequiredOption().assign(required);
        }
        recorder.reset();
    }

    // Shows each call as interface and entry, such as "NetworkApi 3", so one comparison covers
    // which operations ran and in what order.
    std::vector<std::string> calledInterfaces() const {
        std::vector<std::string> result;
        for (const auto& call : recorder.calls) {
            result.push_back(call.interface + " " + std::to_string(call.entry));
        }
        return result;
    }

    // The titles of the reports made since the first `from`.
    std::vector<std::string> reportTitles(std::size_t from = 0) const {
        std::vector<std::string> result;
        auto reports = failures.reports();
        for (std::size_t i = from; i < reports.size(); ++i) {
            result.push_back(reports[i].title);
        }
        return result;
    }

    CallRecorder& recorder = CallRecorder::instance();
    // Passed to the export as its output buffer; the tests check only that its address reaches the
    // operation.
    std::array<std::uint8_t, 716> record{};

private:
    std::vector<std::pair<std::string, bool>> saved_;
};

// The two flags choose which implementations exist during the call. `calls` is the exact list
// expected, so in the "both" case a second call to the network interface would fail.
struct Case {
    const char* name;
    bool mobitex;
    bool network;
    std::vector<std::string> calls;
    bool unsupported;
};

TEST_F(TransportExportsTest, AvailableNetworksAskTheFirstInterfaceThatIsThere) {
    const Case cases[] = {
        {"both", true, true, {"MobitexDataApi 9"}, false},
        {"Mobitex alone", true, false, {"MobitexDataApi 9"}, false},
        {"network alone", false, true, {"NetworkApi 3"}, false},
        {"neither", false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        // Reports pile up over the cases, so each case looks only at those made after this point.
        std::size_t before = failures.reports().size();
        // Declared inside the loop so that both are destroyed after each case; otherwise an
        // interface would still be there in a case that expects it missing.
        std::optional<RecordingMobitexDataApi> mobitex;
        std::optional<RecordingNetworkApi> network;
        if (c.mobitex) {
            mobitex.emplace(findModuleInfo("MobitexDataApi").getOptionSet());
        }
        if (c.network) {
            network.emplace(findModuleInfo("NetworkApi").getOptionSet());
        }
        RadioGetAvailableNetworks(record.data());
        EXPECT_EQ(calledInterfaces(), c.calls);
        if (!c.calls.empty()) {
            EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::uint64_t>{toWord(record.data())}));
        }
        EXPECT_EQ(reportTitles(before), c.unsupported ? std::vector<std::string>{"Unsupported API (DE372)"}
                                                      : std::vector<std::string>{});
        if (c.unsupported) {
            EXPECT_EQ(failures.reports().back().text,
                      "An unsupported API was called by an internal simulator function: RadioGetAvailableNetworks");
        }
    }
}

TEST_F(TransportExportsTest, AnExceptionFromTheFirstInterfaceIsNotFollowedByTheSecond) {
    RecordingMobitexDataApi mobitex(findModuleInfo("MobitexDataApi").getOptionSet());
    RecordingNetworkApi network(findModuleInfo("NetworkApi").getOptionSet());
    // Applies to both recorders, and a call is recorded before it throws. An attempt at the
    // network interface would thus appear as a second entry in the list.
    recorder.throwing = true;
    RadioGetAvailableNetworks(record.data());
    EXPECT_EQ(calledInterfaces(), (std::vector<std::string>{"MobitexDataApi 9"}));
    EXPECT_EQ(reportTitles(), (std::vector<std::string>{"Internal Error", "Unsupported API (DE372)"}));
}

TEST_F(TransportExportsTest, TheFlashCheckAgreesWithIsFlashClear) {
    RecordingFlash flash(findModuleInfo("Flash").getOptionSet());
    // Both answers are tried, so an export that returned a constant would fail in one of the
    // rounds.
    for (std::uint64_t answer : {0u, 1u}) {
        recorder.reset();
        recorder.result = answer;
        // The language leaves open which of the two is evaluated first, so the recorded arguments
        // are compared with each other and not with a fixed order.
        EXPECT_EQ(FlashCheck(0x10000000, 64), IsFlashClear(0x10000000, 64));
        ASSERT_EQ(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls[0].entry, 3);
        EXPECT_EQ(recorder.calls[0].arguments, recorder.calls[1].arguments);
    }
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(TransportExportsTest, WithoutFlashTheCheckReportsOnceAndAnswersZero) {
    EXPECT_EQ(FlashCheck(0x10000000, 64), 0u);
    // One report naming FlashCheck itself shows that the call is not also reported under
    // IsFlashClear.
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text,
              "An unsupported API was called by an internal simulator function: FlashCheck");
}

// Kept outside the test so that a lambda without captures can write to it.
const void* drawnIcon = nullptr;

TEST_F(TransportExportsTest, TheCornerIconReachesTheDisplayAndNeverThrows) {
    const std::uint8_t icon[8] = {};
    LcdDrawIcon(icon);  // no display: nothing
    setCornerIconDrawer([](const void* data) { drawnIcon = data; });
    LcdDrawIcon(icon);
    EXPECT_EQ(drawnIcon, icon);
    // This exception has to be swallowed silently: it neither leaves LcdDrawIcon nor adds a
    // report, as the final check confirms.
    setCornerIconDrawer([](const void*) { throw NoInstanceSetException("MonochromeLcdDriver"); });
    EXPECT_NO_THROW(LcdDrawIcon(icon));
    // The drawer stays set beyond this test unless it is cleared, and the last one installed
    // throws.
    setCornerIconDrawer(nullptr);
    EXPECT_TRUE(failures.reports().empty());
}

} // namespace
} // namespace tarnel::test
