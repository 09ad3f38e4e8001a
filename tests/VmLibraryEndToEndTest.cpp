// The VM library run by the real tarnel program on an X server of the test's
// own, over empty flash: its start-up finds no application manager and
// either ends the run (link and exit) or shows the code screen and waits
// until the session is ended; a second run over the saved flash finds the
// first run's records. The library's lines go to its standard error, which
// the test keeps in a file per run, and to the debug file its options name.
#include "platform/ChildProcess.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its
// names.
#include "PrivateDisplay.h"
#include "WaitFor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using tarnel::testing::readFile;

constexpr const char* kNotFound = "Module 'net_kov_app_manager' not found.";
constexpr const char* kCantLoad = "Can't load 'net_kov_app_manager': Module 'net_kov_app_manager' not found.";
constexpr const char* kExitLine =
    "JvmHostExit: Unable to complete link.  Please rerun and look at the debug output for details";
// The key of the first root record that keeps a native table's checksum, as
// it lies in flash (little-endian).
constexpr char kNativeChecksumKey[] = {'\xAB', '\xD6', '\xCF', '\x56', '\x3C', '\x4F', '\xB9', '\x19'};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class VmLibraryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override {
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            child_->wait();
        }
    }

    // Starts the program on `display` with the VM library, the LCD alone at
    // zoom 1 in the window's top-left corner, the settings `more` and the
    // arguments `extra`; the library's standard error goes to a file of
    // this run. Unsupported calls end the run unless `ignoreUnsupported`.
    void start(const PrivateDisplay& display, const std::vector<std::string>& extra, const std::string& more = "",
               bool ignoreUnsupported = true) {
        ASSERT_NE(display.get(), nullptr) << "no private X server";
        const fs::path settings = folder_ / "run.conf";
        std::ofstream(settings) << "<tarnel-configuration>"
                                << (ignoreUnsupported ? "<global><failures-to-ignore><code>372</code>"
                                                        "</failures-to-ignore></global>"
                                                      : "")
                                << "<MainWindowSettings><x>0</x><y>0</y></MainWindowSettings>"
                                << "<BitmapPlastics><show-plastics>false</show-plastics>"
                                << "<lcd-zoom-without-plastics>1</lcd-zoom-without-plastics></BitmapPlastics>"
                                << more << "</tarnel-configuration>\n";
        std::vector<std::string> environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
             "DISPLAY=" + display.name()});
        ChildProcess::Options options;
        options.environment = environment;
        std::vector<std::string> argv = {TARNEL_PROGRAM, "/automate", "/handheld=" + handheld_, "/no-watchdog",
                                         "/session=" + session_, "/config=" + settings.string(),
                                         "/app=" + library_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        errors_ = folder_ / ("stderr-" + std::to_string(++runs_) + ".txt");
        fs::remove(folder_ / "tarnel-failure.txt");
        // The child inherits the standard handles: its standard error is
        // the run's file while it starts.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, 2);
        ::close(file);
        try {
            child_.emplace(ChildProcess::start(argv, options));
        } catch (...) {
            ::dup2(saved, 2);
            ::close(saved);
            throw;
        }
        ::dup2(saved, 2);
        ::close(saved);
    }
    int wait() {
        const int code = child_->wait();
        child_.reset();
        return code;
    }
    // Ends the session through the remote-control slot with `command`; gives the exit code.
    int endSession(const std::string& command = "Exit") {
        const std::string base = (folder_ / "run/tarnel").string();
        const std::string server = base + "/server/" + session_;
        EXPECT_TRUE(waitFor([&] { return fs::exists(server); })) << "no command slot";
        RawClient client(base, "vm" + std::to_string(::getpid()));
        EXPECT_TRUE(client.send(server, command));
        return wait();
    }

    std::string errors() const { return readFile(errors_); }
    std::string failure() const { return readFile(folder_ / "tarnel-failure.txt"); }
    std::string image() const { return readFile(folder_ / "home/net/kov/tarnel" / (session_ + "-filesystem.img")); }

    // Waits for the code screen: the 55 x 55 picture's frame in the middle
    // of the 320 x 240 LCD and the number's ink below it. The LCD is found
    // by the picture's frame, which nothing else on the screen draws.
    bool codeScreenShown(const PrivateDisplay& display) const {
        return waitFor([&] {
            const Picture screen = display.capture();
            auto dark = [&screen](int x, int y) { return screen.at(x, y)[0] < 0x80; };
            for (int top = 0; top + 100 < screen.height && top < 200; ++top) {
                const int x = 132, y = top + 92;  // the picture's place in the LCD
                bool frame = !dark(x + 1, y + 1);
                for (int i = 0; i < 55 && frame; ++i)
                    frame = dark(x + i, y) && dark(x + i, y + 54) && dark(x, y + i) && dark(x + 54, y + i);
                if (!frame) continue;
                int ink = 0;
                for (int row = y + 55; row < y + 80; ++row)
                    for (int column = 130; column < 190; ++column) ink += dark(column, row);
                return ink > 0;
            }
            return false;
        });
    }

    tarnel::testing::TemporaryFolder temporary_{"tarnel-vm-e2e-"};
    fs::path folder_ = temporary_.path();
    std::string session_ = "vm" + std::to_string(::getpid());
    std::string handheld_ = "zephra-colour";
    std::string library_ = JVM_LIBRARY;
    std::optional<ChildProcess> child_;
    fs::path errors_;
    int runs_ = 0;
};

// Without the link-and-exit option the start-up shows the code screen for
// the failed load (7 + 500) and waits for device messages until the session
// ends.
TEST_F(VmLibraryEndToEnd, OnEmptyFlashTheCodeScreenShowsTheFailedLoadAndWaits) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, {}));
    ASSERT_TRUE(waitFor([&] { return errors().find(kCantLoad) != std::string::npos; })) << errors() << failure();
    EXPECT_TRUE(codeScreenShown(display)) << "no code screen on the LCD";
    EXPECT_EQ(failure(), "");
    EXPECT_EQ(endSession(), 0);
    const std::string lines = errors();
    EXPECT_NE(lines.find("VM:INITo="), std::string::npos) << lines;
    EXPECT_NE(lines.find(kNotFound), std::string::npos) << lines;
    EXPECT_EQ(lines.find("JvmHostExit"), std::string::npos) << lines;
}

// A second run over the saved flash finds the root records the first run
// made for the native table (it adds none) and passes their check; the
// event log goes on from the first run's entries.
TEST_F(VmLibraryEndToEnd, ASecondRunFindsTheFirstRunsStartupRecords) {
    PrivateDisplay display("1280x1024x24");
    std::size_t firstKeys = 0, firstStartups = 0;
    for (int run = 0; run < 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(start(display, {"/save-flash"}));
        ASSERT_TRUE(waitFor([&] { return errors().find(kCantLoad) != std::string::npos; }))
            << "run " << run << ": " << errors() << failure();
        EXPECT_EQ(endSession(), 0);
        EXPECT_EQ(errors().find("NHNE"), std::string::npos) << errors();
        if (run == 0) {
            const std::string saved = image();
            firstKeys = occurrences(saved, std::string(kNativeChecksumKey, 8));
            firstStartups = occurrences(saved, "System Startup");
        }
    }
    const std::string saved = image();
    EXPECT_GE(firstKeys, 1u);
    EXPECT_EQ(occurrences(saved, std::string(kNativeChecksumKey, 8)), firstKeys);
    EXPECT_GT(occurrences(saved, "System Startup"), firstStartups);
}

// A time stamp of the debug file: "dd/mm/yyyy hh:mm:ss.mmm" and a tab.
bool stamped(const std::string& line) {
    static const std::string form = "00/00/0000 00:00:00.000\t";
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
    return true;
}

// With no code to load and the link-and-exit option the start-up reports
// the failed link and the program ends with 0, on both handhelds. The
// options reach the library through the application parameters
// (KovGetAppParameters). The debug file holds the stamped start-up lines
// and ends with the report's text; the exit line reaches standard error
// and the event log in the saved flash. A second run over that flash finds
// the first run's native-table records and passes their check.
TEST_F(VmLibraryEndToEnd, LinkAndExitReportsTheMissingApplicationManagerAndEnds) {
    const std::string report = "Unable to complete link.  Please rerun and look at the debug output for details";
    const std::string base = session_;
    for (const char* handheld : {"zephra-colour", "zephra-classic"}) {
        SCOPED_TRACE(handheld);
        handheld_ = handheld;
        session_ = base + "-" + handheld;  // a flash image of each handheld's own
        PrivateDisplay display("1280x1024x24");
        std::size_t firstKeys = 0;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const fs::path debugFile = folder_ / (session_ + "-debug-" + std::to_string(run) + ".txt");
            ASSERT_NO_FATAL_FAILURE(start(display, {"/save-flash"},
                                          "<DefaultInfoApi><application-parameters>"
                                          "<parameter name=\"1\">JvmDebugFile:" +
                                              debugFile.string() +
                                              "</parameter>"
                                              "<parameter name=\"2\">JvmNoCode</parameter>"
                                              "<parameter name=\"3\">JvmLinkAppsAndExit</parameter>"
                                              "</application-parameters></DefaultInfoApi>",
                                          false));
            EXPECT_EQ(wait(), 0) << failure();
            EXPECT_EQ(failure(), "");
            const std::string lines = errors();
            EXPECT_NE(lines.find(kCantLoad), std::string::npos) << lines;
            EXPECT_NE(lines.find(kExitLine), std::string::npos) << lines;
            EXPECT_EQ(lines.find("NHNE"), std::string::npos) << lines;

            // Every whole line is stamped; the reset report, the VM's
            // figures and the failed load come in that order; the report's
            // text (no line of its own) ends the file.
            const std::string debug = readFile(debugFile);
            ASSERT_GE(debug.size(), report.size()) << debug;
            EXPECT_EQ(debug.substr(debug.size() - report.size()), report) << debug;
            std::vector<std::string> stampedLines;
            std::size_t at = 0;
            for (std::size_t end; (end = debug.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = debug.substr(at, end - at);
                EXPECT_TRUE(stamped(line)) << line;
                stampedLines.push_back(line.substr(line.find('\t') + 1));
            }
            auto indexOf = [&stampedLines](const std::string& prefix) {
                for (std::size_t i = 0; i < stampedLines.size(); ++i)
                    if (stampedLines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
                return -1;
            };
            const int resetReport = indexOf("VM: "), figures = indexOf("VM:INITo="), cantLoad = indexOf(kCantLoad);
            EXPECT_GE(resetReport, 0) << debug;
            EXPECT_GT(figures, resetReport) << debug;
            EXPECT_GT(cantLoad, figures) << debug;

            const std::string saved = image();
            EXPECT_NE(saved.find("JvmHostExit: Unable to complete link."), std::string::npos);
            const std::size_t keys = occurrences(saved, std::string(kNativeChecksumKey, 8));
            if (run == 0) firstKeys = keys;
            EXPECT_GE(keys, 1u);
            EXPECT_EQ(keys, firstKeys);
        }
    }
}

// The library's folder (another than the folder the program starts in)
// holds the written, unlinked application manager. The first start installs it,
// loads and links it and runs its entry to the end: the entry prints its
// line through a native the linker bound by name. The start-up then shows
// the run's result and waits, and remote control's Exit(0) ends the program
// with 0. A second start over the saved flash installs nothing new, finds
// the module linked and runs it again.
TEST_F(VmLibraryEndToEnd, AnInstalledApplicationManagerIsLinkedAndItsEntryRunsAtEveryStart) {
    const std::string ran = "net_kov_app_manager: entry ran to the end";
    const fs::path libraryFolder = folder_ / "library";
    fs::create_directories(libraryFolder);
    library_ = (libraryFolder / "libJvmTarnelSimulator.so").string();
    fs::create_symlink(JVM_LIBRARY, library_);
    fs::copy_file(APP_MANAGER_COD, libraryFolder / "net_kov_app_manager.cod");
    PrivateDisplay display("1280x1024x24");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path debugFile = folder_ / ("debug-" + std::to_string(run) + ".txt");
        ASSERT_NO_FATAL_FAILURE(start(display, {"/save-flash"},
                                      "<DefaultInfoApi><application-parameters>"
                                      "<parameter name=\"1\">JvmDebugFile:" +
                                          debugFile.string() +
                                          "</parameter></application-parameters></DefaultInfoApi>"));
        // The library writes each line to standard error first and then to
        // the debug file, and the session's end stops it wherever it is: the
        // test waits for the debug file's line, the later one.
        ASSERT_TRUE(waitFor([&] { return readFile(debugFile).find("\t" + ran + "\n") != std::string::npos; }))
            << errors() << failure();
        EXPECT_EQ(endSession("Exit(0)"), 0);
        EXPECT_EQ(failure(), "");
        const std::string lines = errors();
        EXPECT_EQ(lines.find("Can't load"), std::string::npos) << lines;
        EXPECT_EQ(occurrences(lines, ran), 1u) << lines;

        // The debug file shows the install (first run only), the link (a
        // relink only where the module is not current) and the entry's line.
        const std::string debug = readFile(debugFile);
        const std::size_t install = debug.find("\tCMM: add net_kov_app_manager(");
        const std::size_t link = debug.find("\tVM:LINK net_kov_app_manager\n");
        const std::size_t line = debug.find("\t" + ran + "\n");
        EXPECT_NE(line, std::string::npos) << debug;
        if (run == 0) {
            ASSERT_NE(install, std::string::npos) << debug;
            ASSERT_NE(link, std::string::npos) << debug;
            EXPECT_LT(install, link);
            EXPECT_LT(link, line);
        } else {
            EXPECT_EQ(install, std::string::npos) << debug;
            EXPECT_EQ(link, std::string::npos) << debug;
        }
    }
}

// The random pool persists its seed: with an application manager that
// declares the crypto classes installed, each of two runs over the saved
// flash leaves exactly one live "Random Seed" record (the marker, then 256
// bytes), as the image dump shows, and the second run's differs from the
// first's.
TEST_F(VmLibraryEndToEnd, EachRunLeavesOneRandomSeedRecordAndTheTwoDiffer) {
    const fs::path libraryFolder = folder_ / "library";
    fs::create_directories(libraryFolder);
    library_ = (libraryFolder / "libJvmTarnelSimulator.so").string();
    fs::create_symlink(JVM_LIBRARY, library_);
    fs::copy_file(APP_MANAGER_CRYPTO_COD, libraryFolder / "net_kov_app_manager.cod");
    PrivateDisplay display("1280x1024x24");
    std::vector<std::string> seeds;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(start(display, {"/save-flash"}));
        ASSERT_TRUE(waitFor([&] { return errors().find("net_kov_app_manager: entry ran to the end") != std::string::npos; }))
            << errors() << failure();
        EXPECT_EQ(endSession("Exit(0)"), 0);
        const fs::path image = folder_ / "home/net/kov/tarnel" / (session_ + "-filesystem.img");
        const fs::path dump = folder_ / ("dump-" + std::to_string(run) + ".txt");
        ASSERT_EQ(ChildProcess::start({"/bin/sh", "-c", "\"$0\" dump \"$1\" > \"$2\"", FSIMAGE_PROGRAM, image.string(),
                                       dump.string()})
                      .wait(),
                  0);
        // Live records (valid, not deleted, adopted) of 260 bytes that start
        // with the marker, little-endian.
        std::vector<std::string> found;
        std::istringstream lines(readFile(dump));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t status = line.find(" status=0x");
            const std::size_t data = line.find("data=hex:ED5EFFFF");
            if (line.rfind("rec ", 0) != 0 || line.find(" size=260 ") == std::string::npos || status == std::string::npos ||
                data == std::string::npos)
                continue;
            const auto flags = static_cast<std::uint16_t>(std::stoul(line.substr(status + 10, 4), nullptr, 16));
            const bool live = (flags & 0x0310) == 0x0310 && (flags & 0x0C20) == 0x0C20 && (flags & 0xC080) == 0;
            if (live) found.push_back(line.substr(data + 17, 120));
        }
        ASSERT_EQ(found.size(), 1u) << readFile(dump);
        seeds.push_back(found[0]);
    }
    EXPECT_NE(seeds[0], seeds[1]);
}

} // namespace
} // namespace tarnel::test
