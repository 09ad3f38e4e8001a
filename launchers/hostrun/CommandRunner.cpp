#include "launchers/hostrun/CommandRunner.h"

#include "launchers/common/LaunchText.h"
#include "launchers/common/ProgramRun.h"
#include "platform/PlatformError.h"
#include "platform/Registry.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel::launchers {
namespace {

struct ToneForm {
    const char* prefix;  // the first 10 characters of the form
    CommandRunner::Tone tone;
};

constexpr std::array<ToneForm, 5> kToneForms = {{
    {"-tone beep", CommandRunner::Tone::Beep},
    {"-tone aste", CommandRunner::Tone::Asterisk},
    {"-tone excl", CommandRunner::Tone::Exclamation},
    {"-tone hand", CommandRunner::Tone::Hand},
    {"-tone ques", CommandRunner::Tone::Question},
}};

// Whether `arg` is the valued option `letters` ("-e" or "-j"): the letters
// in any case and an opening double quote, all in one word.
bool isValuedOption(const std::string& arg, std::string_view letters) {
    return arg.size() > letters.size() && LaunchText::startsWithNoCase(arg, letters) && arg[letters.size()] == '"';
}

// The value of -e"..." / -j"...": after the opening quote, up to the next
// quote or the end of the word.
std::string optionValue(const std::string& arg) {
    std::string_view value(arg);
    value.remove_prefix(3);
    return std::string(value.substr(0, value.find('"')));
}

// Sounds the terminal bell when there is a terminal; the runner has no
// window and writes nothing to its standard output.
void sound(CommandRunner::Tone) {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t n = ::write(fd, "\a", 1);
    ::close(fd);
}

void putEnvironment(const std::string& entry) {
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0)
        return;
    std::string name = entry.substr(0, eq);
    std::string value = entry.substr(eq + 1);
    if (value.empty())
        ::unsetenv(name.c_str());
    else
        ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> registryJavaHome() {
    try {
        return platform::Registry().readText(CommandRunner::kJavaHomeKey, CommandRunner::kJavaHomeValue);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable registry is a missing value
    }
}

} // namespace

CommandRunner::Request CommandRunner::parse(const std::vector<std::string>& args) {
    Request request;
    const std::string line = LaunchText::join(args);
    for (const ToneForm& form : kToneForms) {
        if (LaunchText::startsWithNoCase(line, form.prefix)) {
            request.tone = form.tone;
            return request;
        }
    }
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (LaunchText::equalsNoCase(arg, "-c"))
            request.debugRun = true;
        else if (LaunchText::equalsNoCase(arg, "-s"))
            request.shellStart = true;
        else if (isValuedOption(arg, "-e"))
            request.environment.push_back(optionValue(arg));
        else if (isValuedOption(arg, "-j"))
            request.javaHome = optionValue(arg);
        else
            break;
    }
    request.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return request;
}

std::optional<std::string> CommandRunner::attribFile(const Request& request) {
    const std::vector<std::string>& words = request.command;
    if (words.size() < 2 || !LaunchText::equalsNoCase(words[0], "ATTRIB") || !LaunchText::equalsNoCase(words[1], "-r"))
        return std::nullopt;
    // The file name is the rest of the line: the words after "-r", the
    // empty ones skipped as blanks are.
    std::vector<std::string> name;
    std::copy_if(words.begin() + 2, words.end(), std::back_inserter(name),
                 [](const std::string& word) { return !word.empty(); });
    return LaunchText::join(name);
}

bool CommandRunner::isCopy(const Request& request) {
    return !request.command.empty() && LaunchText::equalsNoCase(request.command.front(), "COPY");
}

std::vector<std::string> CommandRunner::commandVector(const Request& request) {
    if (isCopy(request)) {
        std::vector<std::string> copy = {"cp", "--"};
        copy.insert(copy.end(), request.command.begin() + 1, request.command.end());
        return copy;
    }
    return request.command;
}

int CommandRunner::hostrunMain(const std::vector<std::string>& args) {
    Request request = parse(args);
    if (request.tone != Tone::None) {
        sound(request.tone);
        return 0;
    }
    for (const std::string& entry : request.environment)
        putEnvironment(entry);

    if (std::optional<std::string> file = attribFile(request)) {
        struct stat st {};
        if (!file->empty() && ::stat(file->c_str(), &st) == 0)
            ::chmod(file->c_str(), (st.st_mode & 07777) | S_IWUSR);
        return 0;
    }

    std::string javaHome = request.javaHome ? *request.javaHome : registryJavaHome().value_or("");
    if (!javaHome.empty()) {
        const char* oldPath = std::getenv("PATH");
        std::string path = javaHome + "/bin";
        // No trailing ':' without an old PATH: an empty entry would mean
        // the current folder.
        if (oldPath != nullptr && oldPath[0] != '\0')
            path += std::string(":") + oldPath;
        ::setenv("PATH", path.c_str(), 1);
    }

    const std::vector<std::string> argv = commandVector(request);
    // Only the shell start leaves the command running on its own; COPY is
    // waited for even with "-s".
    const bool detached = request.shellStart && !isCopy(request);
    ProgramRun::Result result = detached ? ProgramRun::startDetached(argv) : ProgramRun::runAndWait(argv);
    if (result.exitCode == -1 && !result.errorText.empty()) {
        std::cerr << LaunchText::join(request.command) << ": " << result.errorText << "\n";
        std::cerr.flush();
    }
    if (result.exitCode != -1 && request.shellStart)
        return 0;
    return result.exitCode;
}

} // namespace tarnel::launchers
