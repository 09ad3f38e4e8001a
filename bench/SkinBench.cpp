// The skin's cost while the device animates: tarnel, on an X server of its
// own, runs a handheld library that redraws the whole 320 x 240 colour
// screen 64 times a second (paced by a device timer), shown alone at LCD
// zoom 2. Printed:
//   - the time from starting the program to the first animated frame on
//     the screen (goal: 1 s);
//   - the program's processor time per second of wall time over the next
//     seconds, in percent of one core (goal: below 5 %).
//
//   bench_skin [--seconds N]
#include "platform/ChildProcess.h"

#include "tests/PrivateDisplay.h"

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

namespace fs = std::filesystem;
using tarnel::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

// User and system time of a process, in clock ticks.
long processorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    if (argc == 3 && std::string(argv[1]) == "--seconds") {
        seconds = std::max(1, std::atoi(argv[2]));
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
    ChildProcess tarnel = ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=skinbench",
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
        const long before = processorTicks(tarnel.pid());
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long after = processorTicks(tarnel.pid());
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        const double share = 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / wall;
        std::printf("tarnel's processor time at LCD zoom 2, 64 frames a second: %.1f %% of one core (goal below 5 %%)\n",
                    share);
    }
    ::kill(tarnel.pid(), SIGTERM);
    tarnel.wait();
    std::error_code ignored;
    fs::current_path(folder.parent_path(), ignored);
    fs::remove_all(folder, ignored);
    return shown ? 0 : 1;
}
