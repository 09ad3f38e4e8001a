// The system heap on the running kernel: a task that holds the heap for
// several operations keeps the other kernel threads out until it ends.
#include "drivers/SystemHeapDriver.h"

#include "kernel/Semaphore.h"
#include "kernel/test/KernelTestSupport.h"
#include "kernel/test/SchedulerFixture.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::test {
namespace {

using namespace tarnel::drivers;

class SystemHeapKernelTest : public SchedulerFixture {
protected:
    SystemHeapKernelTest() { build(); }

    void note(const std::string& text) { journal.add(text); }
    std::vector<std::string> notes() { return journal.get(); }

    Journal journal;
};

TEST_F(SystemHeapKernelTest, AHolderBetweenBeginAndEndKeepsAnotherThreadOutUntilEnd) {
    heapInitialise(0, platform::DeviceArena::global().allocate(4096), 4096);
    Semaphore gate(1, 0);
    Semaphore parked(1, 0);
    std::atomic<bool> finished{false};
    // Thread 10 takes the heap and waits; thread 11 asks for memory and must
    // wait for the heap; thread 12 runs only once both wait, and opens the
    // gate.
    scheduler().createThread(10, [&] {
        heapBegin(0);
        note("10 holds");
        heapAllocate(0, 16);
        gate.acquire();
        note("10 ends");
        heapEnd(0);
        parked.acquire();
    }, "", 0);
    scheduler().createThread(11, [&] {
        note("11 asks");
        void* pointer = heapAllocate(0, 16);
        note(pointer != nullptr ? "11 allocated" : "11 refused");
        finished = true;
        parked.acquire();
    }, "", 0);
    scheduler().createThread(12, [&] {
        note("12 opens");
        gate.release();
        parked.acquire();
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_EQ(notes(), (std::vector<std::string>{"10 holds", "11 asks", "12 opens", "10 ends", "11 allocated"}));
    shutDown();
    EXPECT_EQ(heapCheckInvariants(0), "");
    EXPECT_EQ(heapRemaining(0), 4096u - 2 * 28);
}

} // namespace
} // namespace tarnel::test
