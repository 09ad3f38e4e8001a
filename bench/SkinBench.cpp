// The skin's cost while the device animates: tarnel, on an X server of its
// own, runs a handheld library that redraws the whole 320 x 240 colour
// screen 64 times a second (paced by a device timer), shown alone at LCD
// zoom 2. Printed:
//   - the time from starting the program to the first animated frame on
//     the screen (goal: 1 s);
//   - the program's processor time per second of wall time over the next
//     seconds, in percent of one core (goal: below 5 %), split into user
//     and system time, with the context switches of its threads;
//   - each thread's share over the same seconds, by thread name;
//   - how often the screen's colour changed a second over those seconds,
//     sampled every 2 ms in the middle of the screen: near the 64 frames
//     the device draws when every frame reaches the screen (a cheaper
//     frame path that loses frames shows here).
//
//   bench_skin [--seconds N] [--program PATH]
//
// --program runs another build of tarnel (for example a copy kept from
// before a change) in the same setting, so that two builds can be measured
// one after the other on the same machine.
#include "platform/ChildProcess.h"

#include "tests/PrivateDisplay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tarnel::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

// One thread's (or the whole process's) processor time, in clock ticks,
// and its context switches.
struct Usage {
    long userTicks = 0;
    long systemTicks = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    // Time on a processor in nanoseconds ("schedstat"): finer than the
    // clock ticks, which at 100 a second round a thread's share over a few
    // seconds to tenths of a percent. -1 without scheduler statistics.
    long long runNanoseconds = -1;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads utime and stime (fields 14 and 15 of "stat") and the switch counts
// of "status" in a /proc folder of a process or of one of its threads.
// False when the folder is gone (the thread has ended).
bool readUsage(const fs::path& folder, Usage& usage) {
    const std::string stat = readFile(folder / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            usage.userTicks = std::stol(field);
        } else if (i == 15) {
            usage.systemTicks = std::stol(field);
        }
    }
    std::istringstream schedstat(readFile(folder / "schedstat"));
    if (!(schedstat >> usage.runNanoseconds)) {
        usage.runNanoseconds = -1;
    }
    std::istringstream status(readFile(folder / "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            usage.voluntarySwitches = std::stol(line.substr(line.find(':') + 1));
        } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            usage.involuntarySwitches = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return true;
}

struct ThreadUsage {
    std::string name;
    Usage usage;
};

// Every thread of a process by thread id. A process's own switch counts
// cover only its main thread, so the totals are summed over the threads.
std::map<std::string, ThreadUsage> threadUsages(pid_t pid) {
    std::map<std::string, ThreadUsage> threads;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ThreadUsage thread;
        thread.name = readFile(entry.path() / "comm");
        if (!thread.name.empty() && thread.name.back() == '\n') {
            thread.name.pop_back();
        }
        if (readUsage(entry.path(), thread.usage)) {
            threads[entry.path().filename().string()] = thread;
        }
    }
    return threads;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    std::string program = TARNEL_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--program") {
            program = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: bench_skin [--seconds N] [--program PATH]\n");
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: bench_skin [--seconds N] [--program PATH]\n");
        return 2;
    }
    char folderTemplate[] = "/tmp/tarnel-skin-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = folderTemplate;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    const fs::path settings = folder / "bench.conf";
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<tarnel-configuration>\n"
                            << "  <MainWindowSettings><x>0</x><y>0</y></MainWindowSettings>\n"
                            << "  <BitmapPlastics><show-plastics>false</show-plastics>"
                            << "<lcd-zoom-without-plastics>2</lcd-zoom-without-plastics></BitmapPlastics>\n"
                            << "</tarnel-configuration>\n";

    tarnel::test::PrivateDisplay display("1280x1024x24");
    if (display.get() == nullptr) {
        std::fprintf(stderr, "bench_skin: no X server (Xvfb) could be started\n");
        return 1;
    }
    std::vector<std::string> environment;
    for (const std::string& entry : ChildProcess::currentEnvironment()) {
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
            entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    environment.push_back("HOME=" + (folder / "home").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (folder / "run").string());
    environment.push_back("DISPLAY=" + display.name());
    ChildProcess::Options options;
    options.environment = environment;

    // The program writes its session log where it starts: in the folder
    // removed at the end.
    fs::current_path(folder);
    const Clock::time_point start = Clock::now();
    ChildProcess tarnel = ChildProcess::start({program, "/automate", "/session=skinbench",
                                               "/handheld=zephra-colour", "/config=" + settings.string(),
                                               std::string("/app=") + ANIMATION_APP},
                                              options);
    // The middle of the enlarged screen, below the menu bar: white or black
    // until a frame arrives.
    bool shown = false;
    while (!shown && Clock::now() - start < std::chrono::seconds(30)) {
        const auto p = display.pixel(320, 260);
        shown = !(p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 255));
        if (!shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const double firstFrameMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shown) {
        std::printf("first animated frame: not on the screen after 30 s\n");
    } else {
        std::printf("first animated frame on the screen after %.0f ms (goal 1000 ms)\n", firstFrameMs);
        const fs::path process = "/proc/" + std::to_string(tarnel.pid());
        Usage before, after;
        readUsage(process, before);
        const auto threadsBefore = threadUsages(tarnel.pid());
        const Clock::time_point from = Clock::now();
        long changes = 0;
        for (auto last = display.pixel(320, 260); Clock::now() - from < std::chrono::seconds(seconds);) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto p = display.pixel(320, 260);
            changes += p != last;
            last = p;
        }
        const auto threadsAfter = threadUsages(tarnel.pid());
        readUsage(process, after);
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        const double tick = double(::sysconf(_SC_CLK_TCK));
        const auto percent = [&](long ticks) { return 100.0 * double(ticks) / tick / wall; };
        const long user = after.userTicks - before.userTicks;
        const long system = after.systemTicks - before.systemTicks;
        std::printf("tarnel's processor time at LCD zoom 2, 64 frames a second: %.1f %% of one core (goal below 5 %%)\n",
                    percent(user + system));
        std::printf("  user %.1f %%, system %.1f %%\n", percent(user), percent(system));
        const auto runPercent = [&](const Usage& a, const Usage& b) {
            return a.runNanoseconds < 0 || b.runNanoseconds < 0
                       ? -1.0
                       : 100.0 * double(b.runNanoseconds - a.runNanoseconds) / 1e9 / wall;
        };
        // Threads present at both ends; a thread that started or ended in
        // between is left out of the table and the switch counts.
        long voluntary = 0, involuntary = 0;
        double run = 0;
        std::printf("  %-16s %7s %7s %7s %9s %9s\n", "thread", "run %", "user %", "sys %", "vol/s", "invol/s");
        for (const auto& [id, end] : threadsAfter) {
            const auto begin = threadsBefore.find(id);
            if (begin == threadsBefore.end()) {
                continue;
            }
            const Usage& a = begin->second.usage;
            const Usage& b = end.usage;
            voluntary += b.voluntarySwitches - a.voluntarySwitches;
            involuntary += b.involuntarySwitches - a.involuntarySwitches;
            const long ticks = b.userTicks - a.userTicks + b.systemTicks - a.systemTicks;
            const long switches = b.voluntarySwitches - a.voluntarySwitches + b.involuntarySwitches -
                                  a.involuntarySwitches;
            const double threadRun = runPercent(a, b);
            if (ticks == 0 && switches == 0 && threadRun <= 0) {
                continue;
            }
            run = threadRun < 0 || run < 0 ? -1.0 : run + threadRun;
            std::printf("  %-16s %7.2f %7.1f %7.1f %9.0f %9.0f\n", end.name.c_str(), threadRun,
                        percent(b.userTicks - a.userTicks),
                        percent(b.systemTicks - a.systemTicks),
                        double(b.voluntarySwitches - a.voluntarySwitches) / wall,
                        double(b.involuntarySwitches - a.involuntarySwitches) / wall);
        }
        if (run >= 0) {
            std::printf("  threads' run time: %.2f %% of one core\n", run);
        }
        std::printf("  context switches per second: %.0f voluntary, %.0f involuntary\n", double(voluntary) / wall,
                    double(involuntary) / wall);
        std::printf("  colour changes on the screen per second: %.1f (64 frames drawn a second)\n",
                    double(changes) / wall);
    }
    ::kill(tarnel.pid(), SIGTERM);
    tarnel.wait();
    std::error_code ignored;
    fs::current_path(folder.parent_path(), ignored);
    fs::remove_all(folder, ignored);
    return shown ? 0 : 1;
}
