/*
 * Tests a thread wrapper that starts suspended, runs its body once resumed, and turns whatever
 * leaves the body into log lines and failure reports. Most tests follow one course: create,
 * resume, join, then look at what the recording services kept; join comes first so that the thread
 * has finished writing. The fault tests at the end run in child processes, because a processor
 * fault ends the whole process there.
 */
#include "util/SystemThread.h"

#include "RecordingServices.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <sys/wait.h>

namespace tarnel {
namespace {

// Reads the name from the proc file system, which lists a thread only while it lives. For a thread
// that has gone the file does not open and the result is empty.
std::string kernelName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The fixture supplies the log, failures and shell members used below and makes them anew for each
// test, so counts start at zero.
class SystemThreadTest : public testing::RecordingServicesFixture {};

TEST_F(SystemThreadTest, StartsParkedAndRunsWhenResumed) {
    std::atomic<bool> ran{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The body waits for the release so that the thread is still alive when its kernel name is
    // read; without the wait it could be gone by then.
    SystemThread thread("Serial Thread", [&] {
        ran = true;
        released.wait();
    }, 1);
    ASSERT_NE(thread.id(), 0);
    EXPECT_EQ(thread.suspendCount(), 1u);
    // Parked: the body has not run, whatever the scheduler did meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);

    // The result is the suspend count before the call: 1 from the creation, now 0.
    EXPECT_EQ(thread.resume(), 1u);
    while (!ran) {
        std::this_thread::yield();
    }
    // Named while it runs, as the kernel shows it.
    EXPECT_EQ(kernelName(thread.id()), "Serial Thread");
    release.set_value();
    thread.join();

    EXPECT_EQ(log.count("Starting system thread: Serial Thread"), 1u);
    EXPECT_EQ(log.count("Serial Thread exited peacefully"), 1u);
    EXPECT_TRUE(failures.reports().empty());
}

// Linux keeps at most 15 characters of a thread name, so the 23 given here end after Thr. The body
// reads the name itself, and the join makes the plain string ready for the test to read.
TEST_F(SystemThreadTest, LongNamesAreCutForTheKernel) {
    std::promise<pid_t> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string seen;
    SystemThread thread("A Very Long Thread Name", [&] {
        seen = kernelName(SystemThread::current().id());
        released.wait();
    }, 0);
    thread.resume();
    release.set_value();
    thread.join();
    EXPECT_EQ(seen, "A Very Long Thr");
}

// The thread's name is worked into the context of the report, and the exception's own message
// follows on the next line.
TEST_F(SystemThreadTest, EscapingExceptionIsReportedWithTheThreadsName) {
    SystemThread thread("Event Thread", [] { throw Exception("x"); }, 1);
    thread.resume();
    thread.join();
    EXPECT_EQ(log.count("Event Thread exited due to undhandled exception"), 1u);
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "exception");
    EXPECT_EQ(reports[0].text, "An exception occurred on the thread named Event Thread:\nx");
    EXPECT_FALSE(reports[0].ignorable);
}

// An int is no std::exception and has no message to pass on, but it must still be caught on the
// thread; escaping from there it would end the process.
TEST_F(SystemThreadTest, ForeignExceptionIsReportedToo) {
    SystemThread thread("IPC Thread", [] { throw 42; }, 1);
    thread.resume();
    thread.join();
    EXPECT_EQ(log.count("IPC Thread exited due to undhandled exception"), 1u);
    EXPECT_EQ(failures.reports().size(), 1u);
}

TEST_F(SystemThreadTest, AlreadyReportedExceptionIsNotReportedAgain) {
    SystemThread thread("Event Thread", [] {
        // The mark is set before the throw, which copies the exception, so it has to survive the
        // copy.
        Exception e("once");
        e.setReported();
        throw e;
    }, 1);
    thread.resume();
    thread.join();
    EXPECT_TRUE(failures.reports().empty());
}

// This exception is the way to end a thread on purpose: it is logged as an unwound stack and not
// reported as a failure. The function it carries runs on the dying thread itself, which the
// matching ids show.
TEST_F(SystemThreadTest, KillUnwindsAndRunsAfterUnwindOnTheThread) {
    std::atomic<pid_t> ranOn{0};
    SystemThread thread("Serial Thread", [&] {
        throw KillCurrentThreadException([&] { ranOn = SystemThread::current().id(); });
    }, 1);
    thread.resume();
    thread.join();
    EXPECT_EQ(ranOn.load(), thread.id());
    EXPECT_EQ(log.count("Serial Thread stack unwound"), 1u);
    EXPECT_TRUE(failures.reports().empty());

    SystemThread plain("Serial Thread", [] { throw KillCurrentThreadException(); }, 1);
    plain.resume();
    plain.join();
    // The log is shared by both threads of this test, so the second unwinding brings the count to
    // 2.
    EXPECT_EQ(log.count("Serial Thread stack unwound"), 2u);
}

TEST_F(SystemThreadTest, ShutdownRequestUnwindsASystemThread) {
    std::atomic<bool> after{false};
    SystemThread thread("Serial Thread", [&] {
        // The shell records the code and then unwinds the calling system thread, so the assignment
        // below is never reached.
        shell.requestShutdown(3);
        after = true;
    }, 1);
    thread.resume();
    thread.join();
    EXPECT_FALSE(after);
    EXPECT_EQ(shell.shutdownCodes(), std::vector<int>{3});
}

TEST_F(SystemThreadTest, KnowsWhetherTheCallerIsASystemThread) {
    EXPECT_FALSE(SystemThread::isSystemThread());
    std::atomic<bool> inside{false};
    SystemThread thread("Serial Thread", [&] { inside = SystemThread::isSystemThread(); }, 1);
    thread.resume();
    thread.join();
    EXPECT_TRUE(inside);
}

TEST_F(SystemThreadTest, CurrentComparesEqualOnTheSameThread) {
    EXPECT_TRUE(SystemThread::current() == SystemThread::current());
    // Also works on a thread that the wrapper did not create, such as the one running the test.
    EXPECT_EQ(SystemThread::current().id(), gettid());
    SystemThread other("Serial Thread", [] {}, 1);
    EXPECT_FALSE(other == SystemThread::current());
    // The thread is still parked from its creation; joining it without a resume would wait
    // forever.
    other.resume();
    other.join();
}

// Each call returns the count before it. From 0 after the first two resumes, two suspends return 0
// and 1 and leave 2; one resume returns 2 and leaves 1, so the thread stays parked until the last
// resume.
TEST_F(SystemThreadTest, SuspendCountsPairWithResumes) {
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    SystemThread thread("Serial Thread", [&] {
        while (!stop) {
            // Suspension takes effect here, when the body asks for it, and not at the moment
            // suspend is called.
            SystemThread::parkIfSuspended();
            ++passes;
            std::this_thread::yield();
        }
    }, 1);
    EXPECT_EQ(thread.resume(), 1u);
    EXPECT_EQ(thread.resume(), 0u); // never below zero
    while (passes < 10) {
        std::this_thread::yield();
    }
    EXPECT_EQ(thread.suspend(), 0u);
    EXPECT_EQ(thread.suspend(), 1u);
    EXPECT_EQ(thread.resume(), 2u);
    EXPECT_EQ(thread.suspendCount(), 1u);
    // Parked at its next pass: the count stops moving.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int parkedAt = passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Allows for one pass that was already past the parking point when the first reading was
    // taken.
    EXPECT_LE(passes - parkedAt, 1);
    stop = true;
    EXPECT_EQ(thread.resume(), 1u);
    thread.join();
}

TEST_F(SystemThreadTest, FailedCreationIsReportedAndThrown) {
    // A stack smaller than any thread can have makes the host refuse.
    try {
        // The last argument is the stack size in bytes. The failure goes two ways, as an assertion
        // report and as an exception; the exception is seen here because the recording reporter
        // returns instead of ending the process.
        SystemThread thread("Serial Thread", [] {}, 1, 1);
        FAIL() << "created";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), "Thread creation error");
    }
    EXPECT_EQ(log.count("Error creating thread: Serial Thread"), 1u);
    auto reports = failures.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, "assertion");
    EXPECT_EQ(reports.back().text, "Thread creation error");
    EXPECT_EQ(reports.back().file, "src/util/SystemThread");
}

TEST_F(SystemThreadTest, PriorityIsBestEffort) {
    SystemThread thread("Serial Thread", [] {}, 5);
    thread.setPriority(0);
    thread.resume();
    thread.join();
    // Either the host allowed it or the refusal was logged; nothing failed.
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(SystemThreadTest, FunctionWithResultRunsOnTheUiThread) {
    FunctionWithResult<std::string> function([] { return std::string("done"); });
    shell.callOnUiThreadSync(function);
    EXPECT_EQ(function.result, "done");
    std::atomic<bool> ran{false};
    // The recording shell runs asynchronous calls at once on the calling thread, so no waiting is
    // needed before the check. A shell that queues them would not have run it yet.
    callFunctionOnUiThreadAsync([&] { ran = true; });
    EXPECT_TRUE(ran);
    // An empty function is accepted on construction and fails only when run.
    FunctionWithResult<bool> empty{std::function<bool()>()};
    EXPECT_THROW(empty.run(), std::bad_function_call);
}

// A processor fault in an unattended run: the child reports it with the
// fault table's text and ends with the failure's exit code.
// Kept out of the compiler's sight so that the instruction really runs.
volatile int zero = 0;
// Volatile as well, so that the division cannot be worked out in advance. The recursion below also
// tests it, as a condition that holds at run time but that the compiler cannot assume.
volatile int dividend = 7;
// An address in the first page, which is normally not mapped, so that reading it faults.
volatile std::uintptr_t lowAddress = 0x10;
volatile int sink = 0;

// The sanitizer is kept out because its own report would come before the processor's fault.
__attribute__((noinline, no_sanitize("undefined"))) void divideByZero() {
    sink = dividend / zero;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void readLowAddress() {
    sink = *reinterpret_cast<volatile int*>(lowAddress);
}

// Runs the fault on a system thread under a shell that says nobody is there to answer. Should the
// fault not end the process, the status would be 0, which the callers do not accept.
void runFaultingThread(void (*fault)()) {
    testing::RecordingShell unattended;
    unattended.interactive = false;
    ScopedServices scope(nullptr, nullptr, nullptr, &unattended);
    SystemThread thread("Serial Thread", fault, 1);
    thread.resume();
    thread.join();
    std::_Exit(0); // not reached: the fault ends the process
}

class ProcessorFaultDeathTest : public ::testing::Test {
protected:
    ProcessorFaultDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The status expected is 302 - 256 = 46.
TEST_F(ProcessorFaultDeathTest, DivisionByZeroEndsUnattendedRunWithTheFailureCode) {
    EXPECT_EXIT(runFaultingThread([] { divideByZero(); }), ::testing::ExitedWithCode(302 & 0xFF),
                "Internal Error\nAn error occurred on Serial Thread:\nDivision by zero\n");
}

// The address 0x10 is printed with eight digits.
TEST_F(ProcessorFaultDeathTest, AccessViolationIsReportedWithTheWholeAddress) {
    EXPECT_EXIT(runFaultingThread([] { readLowAddress(); }),
                ::testing::ExitedWithCode(302 & 0xFF), "Access violation reading from 0x00000010");
}

// Each call takes at least the 512 bytes of its frame, so a stack of 256 KB is used up within 512
// levels. Reading the frame after the inner call keeps that call from becoming a jump that reuses
// the stack.
__attribute__((noinline, no_sanitize("address", "undefined"))) void recurseForever(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (dividend != 0) {
        recurseForever(depth + frame[0] + 1);
    }
    sink = frame[0];
}

// The handler cannot run on the stack that has just been used up, so this passes only if the
// thread has a separate one for signals. The small stack makes the overflow quick.
TEST_F(ProcessorFaultDeathTest, StackOverflowIsReportedFromTheAlternateStack) {
    EXPECT_EXIT(
        {
            testing::RecordingShell unattended;
            unattended.interactive = false;
            ScopedServices scope(nullptr, nullptr, nullptr, &unattended);
            SystemThread thread("Serial Thread", [] { recurseForever(0); }, 1, 256 * 1024);
            thread.resume();
            thread.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(302 & 0xFF), "An error occurred on Serial Thread:\nStack overflow\n");
}

// With an interactive shell the fault is not turned into a report. The check takes the raw wait
// status and refuses both 0, a normal end, and 46, the status of a reported fault.
TEST_F(ProcessorFaultDeathTest, InteractiveRunTakesTheHostsOrdinaryCourse) {
    EXPECT_EXIT(
        {
            testing::RecordingShell interactive;
            ScopedServices scope(nullptr, nullptr, nullptr, &interactive);
            SystemThread thread("Serial Thread", [] { divideByZero(); }, 1);
            thread.resume();
            thread.join();
            std::_Exit(0);
        },
        [](int status) {
            // The host's own course: killed by the signal, or under the
            // sanitizers their report; never our report or a normal end.
            return WIFSIGNALED(status) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != (302 & 0xFF));
        },
        "");
}

} // namespace
} // namespace tarnel
