// The demonstration application manager (examples/launcher) in the real
// tarnel program, started from its folder as tools/run.sh starts it, on an
// X server of its own (tests/JavaAppSession.h). Printed:
//   - the time from the device window's first frame on the screen to the
//     application's title bar on the LCD (goal: within 5 s);
//   - the simulator's processor share over N seconds (default 30) with the
//     menu shown, against the same with the code screen (the VM library
//     without an application), and their ratio (goal: at most 1.5).
//
//   bench_launcher [--seconds N]
#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "tests/JavaAppSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using tarnel::test::JavaAppSession;
using tarnel::test::Picture;
using Clock = std::chrono::steady_clock;

// The process's processor time in seconds: its threads' time on a
// processor ("schedstat", in nanoseconds: clock ticks, at 100 a second,
// round an idle program's share over 30 s to nothing), else its user and
// system clock ticks.
double processorSeconds(int pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    long long nanoseconds = 0;
    bool all = true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/task", error)) {
        std::ifstream in(entry.path() / "schedstat");
        long long run = -1;
        if (in >> run) nanoseconds += run;
        else all = false;
    }
    if (all && !error) return double(nanoseconds) / 1e9;
    std::ifstream in(folder + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// The share of one core the session's simulator takes over `seconds`.
double share(const JavaAppSession& app, int seconds) {
    const double before = processorSeconds(app.pid());
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = processorSeconds(app.pid());
    return (after - before) / std::chrono::duration<double>(Clock::now() - from).count();
}

// The title bar: the LCD's top-left pixels in the bar's colour, unlike the
// paper below the menu.
bool titleBarShown(const Picture& lcd) {
    return lcd.width > 0 && lcd.at(1, 1) != lcd.at(lcd.width / 2, lcd.height / 2) &&
           lcd.at(lcd.width - 2, 10) == lcd.at(1, 1);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    if (argc == 3 && std::string(argv[1]) == "--seconds") {
        seconds = std::max(1, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: bench_launcher [--seconds N]\n");
        return 2;
    }
    double menuShare = -1;
    {
        JavaAppSession app;
        const Clock::time_point started = Clock::now();
        if (!app.start(TARNEL_LAUNCHER_FOLDER)) return 1;
        // lcd() looks for the device window until its skin shows.
        if (app.lcd().width == 0) {
            std::printf("the device window did not show\n");
            return 1;
        }
        const Clock::time_point window = Clock::now();
        bool shown = false;
        while (!shown && Clock::now() - window < std::chrono::seconds(60)) shown = titleBarShown(app.lcdPicture());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - window).count();
        if (!shown) {
            std::printf("the application is not on the LCD 60 s after the window's first frame\n");
            return 1;
        }
        std::printf("the application on the LCD %.0f ms after the window's first frame (goal within 5000 ms);\n"
                    "  the window seen %.0f ms after the program started\n",
                    ms, std::chrono::duration<double, std::milli>(window - started).count());
        menuShare = share(app, seconds);
        app.exit(0);
    }
    double codeScreenShare = -1;
    {
        JavaAppSession app;
        if (!app.start(TARNEL_VM_LIBRARY_FOLDER)) return 1;
        const bool waiting = tarnel::test::waitFor([&] { return app.errors().find("Can't load") != std::string::npos; });
        if (!waiting) {
            std::printf("the code screen did not show\n");
            return 1;
        }
        codeScreenShare = share(app, seconds);
        app.exit(0);
    }
    std::printf("processor share over %d s: menu shown %.3f %%, code screen %.3f %% of one core\n", seconds,
                100 * menuShare, 100 * codeScreenShare);
    if (codeScreenShare > 0)
        std::printf("ratio menu / code screen: %.2f (goal at most 1.5)\n", menuShare / codeScreenShare);
    return 0;
}
