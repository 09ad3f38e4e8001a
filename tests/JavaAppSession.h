// JavaAppSession: a Java application running inside the real tarnel program,
// for end-to-end tests.
//
// The application is a folder laid out at build time by tarnel_java_app or
// tarnel_java_app_folder (cmake/TarnelJavaApp.cmake): its translated module
// as net_kov_app_manager.cod beside a link to the VM library. The session
// starts tarnel on that library, unattended (/automate, no watchdog), in a
// temporary folder, home, runtime folder and session name of its own, on an
// X server of its own (PrivateDisplay), with the device window in the
// screen's top-left corner. The program's standard error (where the VM
// library writes its lines, the Java program's System.out among them) goes
// to a file the session reads back; so does the library's debug file.
//
//   JavaAppSession app;
//   ASSERT_TRUE(app.start(folderOfTheApp));
//   ASSERT_TRUE(app.waitForLine("ready"));            // a line the program printed
//   app.remote("CharEvent(a)");                       // remote control
//   app.click(app.keyCentre("Q"));                    // a click on a pictured key
//   app.focus();                                      // the keyboard to the device window
//   app.type(XK_w);                                   // a PC key typed into it (probe until
//                                                     // one arrives: focus takes a moment)
//   Picture lcd = app.lcdPicture();                   // a screenshot of the LCD area
//   EXPECT_EQ(app.programLines(), expected);          // the program's lines
//   EXPECT_EQ(app.exit(), 0);                         // Exit(0) through remote control
//
// The test binary needs TARNEL_PROGRAM (the tarnel program),
// TARNEL_SKIN_SETTINGS and TARNEL_SKIN_PICTURES (the build's skin settings
// and pictures, to find the LCD and the keys) defined, and links X11, XTest
// and libpng (tests/CMakeLists.txt: java_app_definitions). Include it after
// the test library: the X headers define macros (None, Bool) that clash
// with its names.
#pragma once

#include "platform/ChildProcess.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "tarnel/src/util/test/TemporaryFolder.h"

#include "PictureFile.h"
#include "PrivateDisplay.h"
#include "WaitFor.h"

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::test {

// How a session starts.
struct JavaAppOptions {
    std::string handheld = "zephra-colour";
    // VM options (application parameters), e.g. "JvmNoBreakOnThrowable".
    std::vector<std::string> jvmOptions;
    // Further settings: elements inside <tarnel-configuration>.
    std::string settings;
};

class JavaAppSession {
public:
    using Options = JavaAppOptions;

    // The lines the VM library writes last before it runs the application
    // manager's main, on the fresh flash of a session: the code checksum's
    // check, then the stored checksum's update. What follows is the program's.
    static constexpr const char* kStartupChecks[] = {"CMM: no CRC", "CMM: good CRC"};
    static constexpr const char* kStartupEnd = "CMM: set CRC";
    // The first line of the screen that shows how the run ended ("JVM Error
    // 500" for a normal end), and the trace line of a result other than 0
    // that comes before it.
    static constexpr const char* kRunEnd = "JVM Error 5";
    static constexpr const char* kVmTrace = "VM:";
    // A height of the skin where its left edge shows no key.
    static constexpr int kSkinFreeY = 500;
    static constexpr const char* kRunResultTrace = "VM:RTSXv=";
    static bool endsTheRun(const std::string& line) {
        return line.rfind(kRunEnd, 0) == 0 || line.rfind(kRunResultTrace, 0) == 0;
    }

    JavaAppSession() : folder_(temporary_.path()) {
        std::filesystem::create_directories(folder_ / "home");
        std::filesystem::create_directories(folder_ / "run");
        std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~JavaAppSession() {
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            child_->wait();
        }
    }
    JavaAppSession(const JavaAppSession&) = delete;
    JavaAppSession& operator=(const JavaAppSession&) = delete;

    // Starts tarnel with the application of `appFolder`; false (with the
    // reason as a test failure) when it cannot start or makes no command
    // slot. The LCD's place is found once the device window shows.
    bool start(const std::string& appFolder, const Options& options = Options()) {
        namespace fs = std::filesystem;
        if (display_.get() == nullptr) {
            ADD_FAILURE() << "no private X server";
            return false;
        }
        handheld_ = options.handheld;
        std::ostringstream parameters;
        parameters << "<parameter name=\"1\">JvmDebugFile:" << debugPath().string() << "</parameter>";
        for (std::size_t i = 0; i < options.jvmOptions.size(); ++i) {
            parameters << "<parameter name=\"" << i + 2 << "\">" << options.jvmOptions[i] << "</parameter>";
        }
        const fs::path settings = folder_ / "run.conf";
        std::ofstream(settings) << "<tarnel-configuration>"
                                << "<global><failures-to-ignore><code>372</code></failures-to-ignore></global>"
                                << "<MainWindowSettings><x>0</x><y>0</y></MainWindowSettings>"
                                << "<DefaultInfoApi><application-parameters>" << parameters.str()
                                << "</application-parameters></DefaultInfoApi>" << options.settings
                                << "</tarnel-configuration>\n";
        platform::ChildProcess::Options childOptions;
        childOptions.environment = platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
             "DISPLAY=" + display_.name()});
        const std::vector<std::string> argv = {TARNEL_PROGRAM,
                                               "/automate",
                                               "/no-watchdog",
                                               "/handheld=" + handheld_,
                                               "/session=" + session_,
                                               "/config=" + settings.string(),
                                               "/app=" + (fs::path(appFolder) / "libJvmTarnelSimulator.so").string()};
        // The simulator writes its session log and failure file where it
        // starts: in the session's folder.
        if (::chdir(folder_.c_str()) != 0) {
            ADD_FAILURE() << "cannot enter " << folder_;
            return false;
        }
        // The child inherits the standard handles: its standard error is
        // the session's file while it starts.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(errorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved < 0 || file < 0) {
            ADD_FAILURE() << "cannot open " << errorsPath();
            return false;
        }
        ::dup2(file, 2);
        ::close(file);
        try {
            child_.emplace(platform::ChildProcess::start(argv, childOptions));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot start tarnel: " << e.what();
        }
        ::dup2(saved, 2);
        ::close(saved);
        if (!child_) return false;
        if (!waitFor([&] { return fs::exists(server()); })) {
            ADD_FAILURE() << "the simulator made no command slot\n" << errors();
            return false;
        }
        client_.emplace(base(), "java" + std::to_string(::getpid()));
        return client_->listen(server());
    }

    // The simulator's process id (0 before it starts).
    int pid() const { return child_ ? child_->pid() : 0; }

    // --- standard error and the debug file ------------------------------------------------
    std::string errors() const { return testing::readFile(errorsPath()); }
    std::string debugFile() const { return testing::readFile(debugPath()); }
    // The failure file: an unattended run writes each failure it ends with
    // there (title and text, an assertion's source and line), not to
    // standard error.
    std::string failures() const { return testing::readFile(folder_ / "tarnel-failure.txt"); }
    // The whole lines of standard error so far.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        const std::string text = errors();
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
    // The lines after the library's start-up (kStartupChecks and
    // kStartupEnd) and before the run's end (endsTheRun), or all of them so
    // far while it runs, without the VM's own trace lines (kVmTrace: the
    // collector's, say), which come between them as they happen.
    std::vector<std::string> programLines() const {
        const std::vector<std::string> lines = errorLines();
        std::vector<std::string> program;
        std::size_t i = 0;
        while (i < lines.size() && std::find(std::begin(kStartupChecks), std::end(kStartupChecks), lines[i]) ==
                                       std::end(kStartupChecks)) {
            ++i;
        }
        if (i < lines.size()) ++i;
        if (i < lines.size() && lines[i] == kStartupEnd) ++i;
        for (; i < lines.size() && !endsTheRun(lines[i]); ++i) {
            if (lines[i].rfind(kVmTrace, 0) != 0) program.push_back(lines[i]);
        }
        return program;
    }
    // The lines from the run's end on (its screen's lines and what follows).
    std::vector<std::string> linesAfterTheRun() const {
        const std::vector<std::string> lines = errorLines();
        std::vector<std::string> after;
        bool ended = false;
        for (const std::string& line : lines) {
            ended = ended || endsTheRun(line);
            if (ended) after.push_back(line);
        }
        return after;
    }
    // Whether standard error holds a whole line equal to `line` (now, or
    // within `limit`).
    bool hasLine(const std::string& line) const {
        const std::vector<std::string> lines = errorLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool waitForLine(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(90)) const {
        return waitFor([&] { return hasLine(line); }, limit);
    }
    // Waits until the run has ended (its screen's line is there).
    bool waitForRunEnd() const {
        return waitFor([&] {
            const std::vector<std::string> lines = errorLines();
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind(kRunEnd, 0) == 0; });
        });
    }

    // --- remote control ---------------------------------------------------------------------
    // Sends one command (e.g. "KeyDownEvent(ENTER)").
    bool remote(const std::string& command) { return client_ && client_->send(server(), command); }
    // Ends the simulator with Exit(code) and answers its exit status; a
    // simulator that does not end within 60 s fails the test and is killed.
    int exit(int code = 0) {
        if (!child_) return -1;
        remote("Exit(" + std::to_string(code) + ")");
        const int status = endWithin(*child_, "tarnel after Exit(" + std::to_string(code) + ")");
        child_.reset();
        return status;
    }

    // --- the screen -------------------------------------------------------------------------
    PrivateDisplay& display() { return display_; }
    // The LCD's place on the screen, found once the device window shows
    // (an empty rectangle when it does not).
    Rect lcd() {
        if (!skinOrigin_) {
            waitFor([&] { return (skinOrigin_ = findSkin()).has_value(); });
        }
        if (!skinOrigin_) return {};
        const Rect entry = skinEntry("LCD", "");
        return {skinOrigin_->first + entry.x, skinOrigin_->second + entry.y, entry.width, entry.height};
    }
    // A screenshot of the LCD area.
    Picture lcdPicture() {
        const Rect area = lcd();
        const Picture screen = display_.capture();
        Picture shot{area.width, area.height, {}};
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                const auto p = screen.at(area.x + x, area.y + y);
                shot.rgb.insert(shot.rgb.end(), p.begin(), p.end());
            }
        }
        return shot;
    }
    // The screen place of the centre of the pictured key named `key` (the
    // skin settings' key names: "Q", "ENTER", ...): the skin is placed by
    // its LCD.
    std::pair<int, int> keyCentre(const std::string& key) {
        const Rect screenLcd = lcd(), lcdEntry = skinEntry("LCD", ""), k = skinEntry("KEY", key);
        return {screenLcd.x - lcdEntry.x + k.x + k.width / 2, screenLcd.y - lcdEntry.y + k.y + k.height / 2};
    }
    // A left click (press and release) at a screen place.
    void click(std::pair<int, int> at) {
        display_.moveTo(at.first, at.second);
        display_.button(1, true);
        display_.button(1, false);
    }
    // Gives the device window the keyboard focus: the pointer on the skin
    // away from its keys (near its left edge), the focus to the window and
    // a click there.
    bool focus() {
        const Rect screenLcd = lcd(), lcdEntry = skinEntry("LCD", "");
        display_.moveTo(screenLcd.x - lcdEntry.x + 5, screenLcd.y - lcdEntry.y + kSkinFreeY);
        if (!display_.focusTopLevel()) return false;
        display_.button(1, true);
        display_.button(1, false);
        return true;
    }
    // A PC key typed (pressed and released) into the focused window.
    void type(KeySym symbol) { display_.tap(symbol); }

private:
    std::string base() const { return (folder_ / "run/tarnel").string(); }
    std::string server() const { return base() + "/server/" + session_; }
    std::filesystem::path errorsPath() const { return folder_ / "stderr.txt"; }
    std::filesystem::path debugPath() const { return folder_ / "debug.txt"; }

    // An entry of the handheld's skin settings by type ("LCD", "KEY") and key name.
    Rect skinEntry(const std::string& type, const std::string& key) const {
        std::ifstream in(std::filesystem::path(TARNEL_SKIN_SETTINGS) / ("_" + handheld_ + "-skin.conf"));
        const std::regex entry(
            R"(<type>(\w+)</type><x>(\d+)</x><y>(\d+)</y><width>(\d+)</width><height>(\d+)</height>(?:<key>(\w+)</key>)?)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, entry) && m[1] == type && m[6] == key) {
                return {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
            }
        }
        ADD_FAILURE() << "the skin of " << handheld_ << " has no entry " << type << " " << key;
        return {};
    }
    // One of the handheld's skin pictures ("0-normal.png", "2-backlit.png"), as RGB.
    Picture skinPicture(const std::string& name) const {
        return readPng(std::filesystem::path(TARNEL_SKIN_PICTURES) / handheld_ / name);
    }
    // Where the skin's top-left corner is on the screen: the place near the
    // top-left corner where most of the skin picture's pixels outside the
    // LCD (a sample of them) show, at rest or backlit (the VM manages the
    // backlight and the LED): all but a few, which the LED, the backlight
    // and the trackwheel may change.
    static constexpr long kSkinMatchPercent = 97;
    std::optional<std::pair<int, int>> findSkin() const {
        const Picture screen = display_.capture();
        for (const char* name : {"0-normal.png", "2-backlit.png"}) {
            if (auto found = findSkin(screen, skinPicture(name))) return found;
        }
        return std::nullopt;
    }
    std::optional<std::pair<int, int>> findSkin(const Picture& screen, const Picture& skin) const {
        const Rect lcdEntry = skinEntry("LCD", "");
        std::vector<std::pair<int, int>> samples;
        for (int y = 0; y < skin.height; y += 13) {
            for (int x = 0; x < skin.width; x += 11) {
                if (!lcdEntry.contains(x, y)) samples.emplace_back(x, y);
            }
        }
        std::optional<std::pair<int, int>> best;
        long bestAlike = 0;
        for (int oy = 0; oy < 160 && oy + skin.height <= screen.height; ++oy) {
            for (int ox = 0; ox < 60 && ox + skin.width <= screen.width; ++ox) {
                const long alike = std::count_if(samples.begin(), samples.end(), [&](const std::pair<int, int>& p) {
                    return screen.at(ox + p.first, oy + p.second) == skin.at(p.first, p.second);
                });
                if (alike > bestAlike) {
                    bestAlike = alike;
                    best = std::make_pair(ox, oy);
                }
            }
        }
        if (bestAlike * 100 < static_cast<long>(samples.size()) * kSkinMatchPercent) return std::nullopt;
        return best;
    }

    testing::TemporaryFolder temporary_{"tarnel-java-app-"};
    std::filesystem::path folder_;
    PrivateDisplay display_{"1280x1024x24"};
    std::string session_ = "java" + std::to_string(::getpid());
    std::string handheld_;
    std::optional<platform::ChildProcess> child_;
    std::optional<RawClient> client_;
    std::optional<std::pair<int, int>> skinOrigin_;
};

} // namespace tarnel::test
