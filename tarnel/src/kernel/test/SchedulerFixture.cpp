/*
 * Brings the kernel up for one test and takes it down again. The constructor installs the
 * recording services, then a test goes through build(), thread creation and start(). The flags
 * started_ and stopped_ tell shutDown() how much there is to undo, so a test may call it itself
 * and the destructor can repeat it.
 */
#include "SchedulerFixture.h"

#include "kernel/ProcessorScope.h"
#include "kernel/ShuttingDownEvent.h"
#include "kernel/StartingUpEvent.h"

#include "module/ModuleInfo.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"

namespace tarnel::test {

void setIntOption(const std::string& module, const std::string& option, int value) {
    OptionSet& set = findModuleInfo(module).getOptionSet();
    if (!set.containsOption(option, false)) {
        set.addOption(std::make_shared<OptionType<int>>(option));
    }
    optionCast<int>(*set.lookupOption(option)).assign(value);
}

void require(const std::string& module) {
    findModuleInfo(module).getRequiredOption().assign(true);
}

bool eventually(const std::function<bool()>& condition) {
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping; otherwise it is polled about every millisecond for up to 120 seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void onEventThread(std::function<void()> function) {
    // Capturing by reference is sound because the join below keeps the parameter alive until the
    // helper ends.
    std::thread helper([&function] { callOnEventThreadSync(function); });
    helper.join();
}

SchedulerFixture::SchedulerFixture() {
    setLogBackend(&log);
    Services::setFailureReporter(&failures);
    Services::setShell(&shell);
    const std::pair<const char*, int> names[] = {
        {"THREAD_OTHER", 0},   {"THREAD_UI", 1},     {"THREAD_EVENT", 2},    {"THREAD_TIMER", 3},
        {"THREAD_MINUTE", 4},  {"THREAD_SERIAL1", 5}, {"THREAD_SERIAL2", 6}, {"THREAD_USBMUX", 7},
        {"THREAD_LCD", 8},     {"THREAD_9", 9},      {"THREAD_10", 10},      {"THREAD_11", 11},
        {"THREAD_12", 12},     {"THREAD_FUNCTION", 13}, {"THREAD_14", 14},   {"THREAD_15", 15},
        {"THREAD_APP", 19},    {"THREAD_IDLE", 20},
    };
    for (const auto& [name, value] : names) {
        Enumeration::defineMember("ThreadId", name, value);
    }
    for (const char* module : {"Scheduler", "CriticalSection", "MutexFactory", "ConditionFactory",
                               "SemaphoreFactory", "MessageApi", "TaskApi"}) {
        require(module);
    }
}

void SchedulerFixture::build(int maxNesting) {
    // With 3, as SchedulerTest passes, a third nested enter is accepted and a fourth is reported
    // as a failure.
    setIntOption("RealTimeScheduler", "maximum-critical-section-nesting", maxNesting);
    scheduler_ = std::make_unique<RealTimeScheduler>(findModuleInfo("RealTimeScheduler").getOptionSet());
    messages_ = std::make_unique<DefaultMessageApi>(findModuleInfo("DefaultMessageApi").getOptionSet());
}

void SchedulerFixture::start() {
    startEventThread();
    StartingUpEvent().fire();
    started_ = true;
}

void SchedulerFixture::shutDown() {
    if (stopped_ || !scheduler_) {
        return;
    }
    stopped_ = true;
    // A test that never called start() has no event thread to dispatch on.
    if (started_) {
        onEventThread([] { ShuttingDownEvent().dispatch(); });
        waitUntilNoKernelThreadRunsSimulatorCode();
        // Everything queued before this point has run.
        onEventThread([] {});
        scheduler_->joinEndedThreads();
    }
    redirectEventsToUiThread();
}

SchedulerFixture::~SchedulerFixture() {
    shutDown();
    messages_.reset();
    scheduler_.reset();
    // The services point at members of this fixture, which die after this body, so they are
    // detached last, once the modules are gone.
    Services::setShell(nullptr);
    Services::setFailureReporter(nullptr);
    setLogBackend(nullptr);
}

} // namespace tarnel::test
