// The time from a remote-control Exit(0) to the end of the simulator
// process, over many runs of one session whose settings do not change
// between runs (the first run writes them): the distribution in
// milliseconds, the number of runs at or over 100 ms, and the median as a
// ratio to starting and ending a process that does nothing, measured in the
// same run. Needs an X display (xvfb-run).
//
// TARNEL_EXIT_BENCH_RUNS sets the number of measured runs (default 50).
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnel::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run: starts the simulator, waits until it answers remote control,
// sends Exit(0) and measures until the process has ended; negative when the
// run failed.
double exitRun(tarnel::platform::test::ScopedRuntimeDir& runtime, const fs::path& home, const std::string& session) {
    ChildProcess::Options options;
    options.environment = ChildProcess::currentEnvironmentWith({"HOME=" + home.string()});
    ChildProcess child = ChildProcess::start(
        {TARNEL_PROGRAM, "/automate", "/session=" + session, std::string("/app=") + TEST_APP_WAIT}, options);
    const std::string server = runtime.base() + "/server/" + session;
    tarnel::test::RawClient client(runtime.base(), "bench");
    // The slot is polled for, as a user's script would; the simulator serves
    // commands once it answers one (an Exit with an unreadable code is
    // answered and does not end it).
    for (int i = 0; i < 1200 && !fs::exists(server); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!fs::exists(server) || !client.listen(server) || !client.send(server, "Exit(ready)") ||
        !client.receive().has_value()) {
        ::kill(child.pid(), SIGKILL);
        child.wait();
        return -1;
    }
    Clock::time_point sent = Clock::now();
    client.send(server, "Exit(0)");
    int code = child.wait();
    double elapsed = millisecondsSince(sent);
    return code == 0 ? elapsed : -1;
}

// Starting and ending a process that does nothing.
double referenceRun() {
    Clock::time_point start = Clock::now();
    ChildProcess::start({"/bin/true"}).wait();
    return millisecondsSince(start);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

} // namespace

int main() {
    const char* text = std::getenv("TARNEL_EXIT_BENCH_RUNS");
    const int runs = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 50;
    tarnel::platform::test::ScopedRuntimeDir runtime;
    const fs::path home = fs::path(runtime.root()) / "home";
    const fs::path work = fs::path(runtime.root()) / "work";
    fs::create_directories(home);
    fs::create_directories(work);
    fs::current_path(work);
    const std::string session = "exitbench" + std::to_string(::getpid());

    // The first run saves the window's place; later runs change nothing.
    if (exitRun(runtime, home, session) < 0) {
        std::fprintf(stderr, "the simulator did not start or end\n");
        return 1;
    }
    std::vector<double> exits;
    std::vector<double> references;
    for (int i = 0; i < runs; ++i) {
        double exit = exitRun(runtime, home, session);
        if (exit < 0) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        exits.push_back(exit);
        references.push_back(referenceRun());
    }
    const auto slow = std::count_if(exits.begin(), exits.end(), [](double ms) { return ms >= 100; });
    std::printf("Exit(0) to process end over %d runs (ms): min %.1f, median %.1f, p90 %.1f, max %.1f\n", runs,
                percentile(exits, 0), percentile(exits, 0.5), percentile(exits, 0.9), percentile(exits, 1));
    std::printf("runs at or over 100 ms: %ld of %d\n", static_cast<long>(slow), runs);
    std::printf("median against starting and ending /bin/true (%.2f ms): %.1f\n", percentile(references, 0.5),
                percentile(exits, 0.5) / percentile(references, 0.5));
    return 0;
}
