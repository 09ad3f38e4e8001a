// The generated forwarders and the kernel's own-body exports, called as
// the virtual machine library calls them: from kernel thread 19, from
// other kernel threads and from host threads, with and without the
// implementations of their interfaces.
#include "api/Exports.h"

#include "api/ExportedApiGuard.h"

#include "kernel/HeapApi.h"
#include "kernel/ProcessorLock.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Semaphore.h"
#include "kernel/test/SchedulerFixture.h"

#include "module/ModuleInfo.h"
#include "util/LogPrint.h"
#include "util/SystemThread.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tarnel::test {
namespace {

// Its operation throws a plain std::runtime_error, which the export has to turn into a report and
// a result of 0. Constructing an object is enough for the exports to reach it.
class ThrowingHeapApi : public Implementation<ThrowingHeapApi, HeapApi> {
public:
    explicit ThrowingHeapApi(OptionSet&) {}
    std::int32_t getFreeMemory(std::uint32_t*) override { throw std::runtime_error("no memory left"); }
};

class ExportTest : public SchedulerFixture {
protected:
    ExportTest() {
        // The heap block test expects exactly these 64 bytes back from KovGetFreeMemory.
        setIntOption("HeapApi", "size", 64);
        build();
    }

    // Runs `body` on kernel thread 19 and waits for it.
    void onApplicationThread(std::function<void()> body) {
        // Set after the body and read before the helper returns, so what the body wrote into the
        // test's locals is visible to the checks that follow.
        std::atomic<bool> done{false};
        scheduler().createThread(19, [&] {
            body();
            done = true;
            // Parks the thread on a semaphore that no other code can reach, so thread 19 stays in
            // existence instead of running off the end of its function.
            Semaphore(1, 0).acquire();
        }, "", 0);
        start();
        // A fatal assertion leaves only this helper, not the test that called it, so after a
        // timeout the caller's own checks still run.
        ASSERT_TRUE(eventually([&] { return done.load(); }));
    }

    // Joins each report as "title: text" in the order reported, so one comparison checks the
    // wording, the order and the number of reports.
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const auto& report : failures.reports()) {
            result.push_back(report.title + ": " + report.text);
        }
        return result;
    }
};

TEST_F(ExportTest, MessagesTravelThroughTheExports) {
    // The event 513, the key 'a' (97) and the last two values 5 and 6 come back in the logged line
    // "513( 97, 5, 6 )".
    HandheldMessage posted{2, 513, 'a', 0, 0, 5, 6};
    std::uint32_t scanned = 0;
    std::uint32_t cursor = 99;
    std::uint8_t sender = 0, task = 0, alias = 0;
    std::uint32_t peek = 9, result = 0;
    HandheldMessage received{};
    onApplicationThread([&] {
        // The same message goes through three posting exports to the thread's own queue. Each must
        // log it, hence the count of 3 below.
        result = KovPostMessage(19, &posted);
        KovPostMessageSystem(19, &posted);
        PostMessageInt(19, &posted);
        // The first scan starts at cursor 0 and returns 1; passing that 1 to the second export
        // returns 2. Scanning must leave the queue as it is, because three messages are still
        // fetched afterwards.
        cursor = KovScanMessageQueue(19, 0, &scanned);
        EXPECT_EQ(ScanMessageQueueInt(19, cursor, &scanned), 2u);
        sender = KovGetMessage(&received);
        KovGetMessage(&received);
        KovGetMessage(&received);
        // The three fetches have emptied the queue, so the peek must overwrite the initial 9 with
        // 0.
        peek = KovPeekMessage();
        task = KovGetCurrentTaskID();
        alias = GetTaskID();
        KovTaskYield();
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(sender, 19);
    EXPECT_EQ(received.event, 513u);
    EXPECT_EQ(peek, 0u);
    EXPECT_EQ(task, 19);
    EXPECT_EQ(alias, 19);
    EXPECT_EQ(log.count("Posting DEVICE_KEYPAD::513( 97, 5, 6 )"), 3u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(ExportTest, UnsupportedCallsNameTheirCaller) {
    onApplicationThread([&] {
        std::uint32_t address = 0;
        EXPECT_EQ(KovGetFreeMemory(&address), 0u);  // no HeapApi
        // The guard lasts to the end of the lambda and makes the next call a nested one, so the
        // direct call has to come before it. The report then names KovGetMessage as the export
        // being executed instead of the application.
        ExportedApiGuard outer("KovGetMessage");
        EXPECT_TRUE(isInsideExportedApi());
        EXPECT_EQ(KovGetFreeMemory(&address), 0u);
    });
    std::uint32_t address = 0;
    // Called from the test's own host thread, which is no kernel thread, giving the third form of
    // the text.
    EXPECT_EQ(KovGetFreeMemory(&address), 0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Unsupported API (DE372): An unsupported API was called by No Application: KovGetFreeMemory",
                           "Unsupported API (DE372): An unsupported API was called while executing KovGetMessage: "
                           "KovGetFreeMemory",
                           "Unsupported API (DE372): An unsupported API was called by an internal simulator "
                           "function: KovGetFreeMemory"}));
    for (const auto& report : failures.reports()) {
        EXPECT_TRUE(report.ignorable);
    }
}

TEST_F(ExportTest, ABareStubReportsInTheFormOfItsCaller) {
    // Starting at 9 lets the checks tell a returned 0 from a call that was never made.
    std::uint16_t direct = 9, nested = 9;
    onApplicationThread([&] {
        direct = BtRFTestMode();
        // Splits the two calls as in the test above: the one before the guard is charged to the
        // application, the one after it to KovGetMessage.
        ExportedApiGuard outer("KovGetMessage");
        nested = BtRFTestMode();
    });
    EXPECT_EQ(BtRFTestMode(), 0u);
    EXPECT_EQ(direct, 0u);
    EXPECT_EQ(nested, 0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Unsupported API (DE372): An unsupported API was called by No Application: BtRFTestMode",
                           "Unsupported API (DE372): An unsupported API was called while executing KovGetMessage: "
                           "BtRFTestMode",
                           "Unsupported API (DE372): An unsupported API was called by an internal simulator "
                           "function: BtRFTestMode"}));
}

TEST_F(ExportTest, AThrowingOperationIsReportedThenUnsupported) {
    require("HeapApi");
    ThrowingHeapApi heap(findModuleInfo("HeapApi").getOptionSet());
    std::uint32_t address = 7;
    EXPECT_EQ(KovGetFreeMemory(&address), 0u);
    auto reports = failures.reports();
    // One failing call makes two reports in a fixed order: first the exception with its text,
    // which cannot be ignored, then the unsupported call. The assertion also protects the indexing
    // below.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, "exception");
    EXPECT_NE(reports[0].text.find("no memory left"), std::string::npos);
    EXPECT_FALSE(reports[0].ignorable);
    EXPECT_EQ(reports[1].title, "Unsupported API (DE372)");
}

TEST_F(ExportTest, TheHeapBlockExportStoresADeviceAddress) {
    require("HeapApi");
    DefaultHeapApi heap(findModuleInfo("DefaultHeapApi").getOptionSet());
    std::uint32_t address = 0;
    EXPECT_EQ(KovGetFreeMemory(&address), 64u);
    // The export hands out a 32-bit device address, not a host pointer. The whole range of 64
    // bytes must lie in the arena, not just its first byte.
    EXPECT_TRUE(platform::DeviceArena::global().containsDevice(address, 64));
}

TEST_F(ExportTest, TheThreadKillExceptionPassesWithTheGuardBalanced) {
    require("HeapApi");
    bool outside = false;
    onApplicationThread([&] {
        // Lives on the kernel thread's stack and is gone before the helper sees the body finished,
        // so no later call can reach it.
        struct Killing : Implementation<Killing, HeapApi> {
            explicit Killing(OptionSet&) {}
            std::int32_t getFreeMemory(std::uint32_t*) override { throw KillCurrentThreadException(); }
        } killing(findModuleInfo("HeapApi").getOptionSet());
        std::uint32_t address = 0;
        // Unlike a runtime_error, this exception must leave the export unreported. It is caught
        // here, so the thread goes on and can check that unwinding has also closed the export's
        // guard.
        EXPECT_THROW(KovGetFreeMemory(&address), KillCurrentThreadException);
        outside = isOutsideExportedApi();
    });
    EXPECT_TRUE(outside);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(ExportTest, InterruptSwitchesAndTheStatusWord) {
    std::vector<std::uint32_t> states;
    std::uint32_t inInterrupt = 0, inInterruptCpsr = 0;
    onApplicationThread([&] {
        states.push_back(GetCPSR());
        // IntDisable returns the previous state: 0 on the first call, 1 on the second. From then
        // on the status word reads 0x40.
        states.push_back(IntDisable());
        states.push_back(IntDisable());
        states.push_back(GetCPSR());
        // The argument is the state to restore, so 1 keeps interrupts disabled (still 0x40) and 0
        // enables them (0x00).
        IntEnable(1);
        states.push_back(GetCPSR());
        IntEnable(0);
        states.push_back(GetCPSR());
        // DI remembers a single state and does not count. The second DI saves "disabled" over the
        // first one's "enabled", so the EI that follows leaves 0x40.
        DI();
        DI();
        EI();
        states.push_back(GetCPSR());
        EI();  // the saved state is "disabled": stays so
        states.push_back(GetCPSR());
        // Only the explicit 0 gets out of the state that the paired DI and EI calls keep
        // restoring.
        IntEnable(0);
        states.push_back(GetCPSR());
    });
    // Code on the event thread counts as an interrupt handler. Its status word 0x51 contains the
    // 0x40 bit seen above with interrupts disabled, while the test's host thread is not in an
    // interrupt.
    onEventThread([&] {
        inInterrupt = IsInInterrupt();
        inInterruptCpsr = GetCPSR();
    });
    EXPECT_EQ(states, (std::vector<std::uint32_t>{0x00, 0, 1, 0x40, 0x40, 0x00, 0x40, 0x40, 0x00}));
    EXPECT_EQ(inInterrupt, 1u);
    EXPECT_EQ(inInterruptCpsr, 0x51u);
    EXPECT_EQ(IsInInterrupt(), 0u);
}

// A log backend that notes whether the hosted library's calls held the
// simulated processor when they arrived.
class ProcessorNotingLog : public LogBackend {
public:
    void print(int, const std::string& file, int, const std::string&, va_list) override { note(file); }
    void showMemory(const char* file, int, const char*, const void*, unsigned) override { note(file); }
    bool failOnAssert() const override { return false; }

    static constexpr const char* kHostedSource = "src/hosted/Library";
    std::vector<bool> heldByCaller;

private:
    // Runs on the thread that logs, so it samples the lock at the moment the call arrives. Lines
    // from other source files are skipped, because the backend receives the whole program's log
    // and they would add entries to the expected two.
    void note(const std::string& file) {
        if (file == kHostedSource) {
            heldByCaller.push_back(ProcessorLock::instance().isHeldByCurrentThread());
        }
    }
};

// The debug log's exports called from the hosted library's own code (which
// runs without the processor) enter the processor like every export.
TEST_F(ExportTest, LogExportsCalledFromHostedCodeEnterTheProcessor) {
    ProcessorNotingLog log;
    // The backend is global and the replacement lives on this stack frame, so the previous one has
    // to be put back before the test returns.
    LogBackend* previous = logBackend();
    setLogBackend(&log);
    std::vector<bool> heldAfter;
    onApplicationThread([&] {
        // Gives the processor up for the rest of the lambda, as during a call into hosted code.
        // Without it the thread would hold the lock anyway and the check would prove nothing.
        ForeignCallScope hosted;
        ::LogPrint(0, ProcessorNotingLog::kHostedSource, 10, "value %d", 5);
        heldAfter.push_back(ProcessorLock::instance().isHeldByCurrentThread());
        const std::uint8_t bytes[4] = {1, 2, 3, 4};
        ::ShowMemory(ProcessorNotingLog::kHostedSource, 11, "bytes", bytes, sizeof bytes);
        heldAfter.push_back(ProcessorLock::instance().isHeldByCurrentThread());
    });
    setLogBackend(previous);
    EXPECT_EQ(log.heldByCaller, (std::vector<bool>{true, true}));
    // Back in its own code the thread gives the processor up again.
    EXPECT_EQ(heldAfter, (std::vector<bool>{false, false}));
}

TEST_F(ExportTest, DeviceSemaphoresAndCriticalSections) {
    // `never` is not passed to KovInitSemaphore, so locking it must return 0; `unknown` starts at
    // 5 to make that 0 visible.
    std::uint32_t word = 0, never = 0, locked = 0, unknown = 5;
    onApplicationThread([&] {
        KovInitSemaphore(&word);
        locked = KovLockSemaphore(&word);
        KovUnlockSemaphore(&word);
        unknown = KovLockSemaphore(&never);
        // Entering and leaving on a kernel thread must report nothing. The single report expected
        // below belongs to the event thread's attempt alone.
        KovEnterCriticalSection();
        KovLeaveCriticalSection();
        WdtHit();
    });
    EXPECT_NE(word, 0u);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(unknown, 0u);
    onEventThread([] { KovEnterCriticalSection(); });
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Attempt to enter critical section while in interrupt handler");
}

TEST_F(ExportTest, WithoutAMutexFactoryLockingIsUnsupported) {
    findModuleInfo("MutexFactory").getRequiredOption().assign(false);
    std::uint32_t word = 1;
    EXPECT_EQ(KovLockSemaphore(&word), 0u);
    // Put back before the assertions, since a failing ASSERT returns from the test at once and
    // would leave the option off for later tests.
    findModuleInfo("MutexFactory").getRequiredOption().assign(true);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].title, "Unsupported API (DE372)");
}

} // namespace
} // namespace tarnel::test
