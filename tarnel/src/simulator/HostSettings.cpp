/*
 * Answers questions about the run's surroundings from file-scope state. The program file leads to
 * the data archive, the start folder to the failure file, and the arguments plus two options
 * decide whether the run is attended. setStartDirectory and setCommandLine have to run before the
 * calls that read what they store. The failure file has its own mutex and opens on the first line
 * written; the session name is cached once a read succeeds.
 */
#include "HostSettings.h"

#include "kernel/ProcessorScope.h"
#include "module/ConfigurationLoader.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/SessionName.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <atomic>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/Application";
const char* const kFailureFileName = "tarnel-failure.txt";

std::string startFolder;  // empty until the start-up sets it
std::vector<std::string> commandLine;
bool commandLineScanned = false;
std::atomic<bool> interactive{true};

// Guards the stream and its two flags. At most one flag becomes true and neither is cleared, so
// opening is tried once.
std::mutex failureFileLock;
std::ofstream failureStream;
bool failureStreamOpened = false;
bool failureStreamFailed = false;

std::string cachedSessionName;
bool sessionNameRead = false;

// stat follows symbolic links, so a link to a regular file counts; a folder or a missing path does
// not.
bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string workingFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

bool optionIsTrue(OptionSet& set, const std::string& name) {
    if (!set.containsOption(name, false)) {
        return false;
    }
    Option& option = set.findOption(name);
    return option.isSet() && option.getValueText() == "true";
}

} // namespace

std::string findProgramFile(const char* programPath) {
    char buffer[4096];
    // readlink writes no terminating NUL, so the returned length has to bound the string.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) {
        return std::string(buffer, static_cast<std::size_t>(length));
    }
    std::string given = programPath != nullptr ? programPath : "";
    if (!given.empty() && given[0] == '/') {
        return given;
    }
    std::string relative = workingFolder() + "/" + given;
    // As in a shell, a name containing a slash is not looked up in PATH: "bin/tool" started from
    // "/work" gives "/work/bin/tool".
    if (given.find('/') != std::string::npos || isFile(relative)) {
        return relative;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // An empty PATH entry means the working folder, which was tried above.
            if (!folder.empty() && isFile(folder + "/" + given)) {
                return folder + "/" + given;
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return relative;
}

std::string findDataFile(const char* programPath) {
    std::string program = findProgramFile(programPath);
    std::string folder = program.substr(0, program.rfind('/') + 1);
    std::string archive = folder + "tarnel.dat";
    if (!isFile(archive)) {
        reportStartupError("Could not find tarnel.dat.");
        throw Exception("Could not find tarnel.dat.");
    }
    return archive + "#";
}

Path startDirectory() {
    if (startFolder.empty()) {
        return Path("/");
    }
    return Path(startFolder);
}

void setStartDirectory(const std::string& folder) {
    // The empty test must come first, since back() needs a character. An empty folder becomes "/",
    // "/work" becomes "/work/", and "/work/" stays as it is.
    startFolder = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    Path::setCurrentPath(startFolder);
}

Path userSettingsDirectory() {
    std::string home;
    // An unset or empty HOME falls back to the password database, then to the program's own
    // folder.
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
        home = variable;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    } else {
        std::string program = findProgramFile(nullptr);
        home = program.substr(0, program.rfind('/'));
    }
    Path folder(home + "/net/kov/tarnel/");
    Path::makeDirectories(folder);
    return folder;
}

bool argumentMakesUnattended(const std::string& argument) {
    std::string rest;
    // The two-dash form is tested first, because stripping one dash from "--automate" would leave
    // "-automate", which matches nothing. The rest must match whole, so "--automate=true" does not
    // count.
    if (argument.rfind("--", 0) == 0) {
        rest = argument.substr(2);
    } else if (!argument.empty() && (argument[0] == '-' || argument[0] == '/')) {
        rest = argument.substr(1);
    } else {
        return false;
    }
    return rest == "automate" || rest == "shutdown-after-startup";
}

void setCommandLine(const std::vector<std::string>& arguments) {
    commandLine = arguments;
    // The next isInteractive call scans the new arguments, but a run already found unattended
    // stays so.
    commandLineScanned = false;
}

bool isInteractive() {
    if (!commandLineScanned) {
        commandLineScanned = true;
        for (const std::string& argument : commandLine) {
            if (argumentMakesUnattended(argument)) {
                interactive = false;
            }
        }
    }
    // Until the configuration is loaded only the arguments count. This part is repeated on later
    // calls while the run is still interactive, so options that become true afterwards are
    // noticed.
    if (interactive && isConfigurationLoaded()) {
        try {
            OptionSet& global = OptionSet::getGlobalSet();
            if (optionIsTrue(global, "automate") || optionIsTrue(global, "shutdown-after-startup")) {
                interactive = false;
            }
        } catch (const std::exception&) {
            // Options of other types or unset: the command line decides.
        }
    }
    return interactive;
}

namespace {
std::atomic<bool> startupErrorSeen{false};
} // namespace

void reportStartupError(const std::string& text) {
    // Set before reporting, because the report may not return.
    startupErrorSeen.store(true);
    services().failures().reportFailureWithTitle(text, "Startup Error", false);
}

bool startupErrorReported() {
    return startupErrorSeen.load();
}

std::string failureFilePath() {
    // Plain joining works because setStartDirectory makes the stored folder end in "/".
    return startDirectory().text() + kFailureFileName;
}

bool isFailureFileOpen() {
    std::lock_guard lock(failureFileLock);
    return failureStreamOpened;
}

void appendFailureLine(const std::string& text) {
    std::unique_lock lock(failureFileLock);
    if (!failureStreamOpened && !failureStreamFailed) {
        failureStream.open(failureFilePath(), std::ios::out | std::ios::trunc | std::ios::binary);
        if (failureStream) {
            failureStreamOpened = true;
        } else {
            failureStreamFailed = true;
        }
    }
    if (failureStreamOpened) {
        failureStream << text << "\n";
        failureStream.flush();
        // After a failed write the stream keeps its error state, so later lines skip the file and
        // reach the log too, although isFailureFileOpen still returns true.
        if (failureStream) {
            return;
        }
    }
    // The mutex is not recursive: logging with it held would deadlock if the log led back here.
    lock.unlock();
    // The line is not lost silently: it stays in the log.
    LogPrint(1, kSource, __LINE__, "Could not write to the failure file: %s", text.c_str());
}

const std::string& getSessionName() {
    if (!sessionNameRead) {
        try {
            // The flag is set only after sessionName returns, so a throw leaves the cache empty
            // and unread. After a success the string is not assigned again, which keeps pointers
            // taken from then on valid.
            cachedSessionName = sessionName();
            sessionNameRead = true;
        } catch (const std::exception&) {
            // Unset: a later call tries again.
        }
    }
    if (!isConfigurationLoaded()) {
        LogPrint(2, kSource, __LINE__, "Application::GetSessionName called too early");
    }
    return cachedSessionName;
}

} // namespace tarnel

extern "C" const char* KovGetSessionName() {
    tarnel::ProcessorScope processor;
    return tarnel::getSessionName().c_str();
}
