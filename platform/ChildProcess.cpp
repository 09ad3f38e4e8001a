/*
 * Starts a program with posix_spawnp and collects its exit status with waitpid. start() builds
 * null-terminated pointer arrays over the caller's strings and returns an object that owns the
 * child's pid. wait() and waitFor() both go through reap(), which stores the status once and gives
 * up the pid, so that later calls and the destructor do not wait again. The two environment
 * helpers build lists that can be passed back in through Options.
 */
#include "platform/ChildProcess.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnel::platform {
namespace {

// The pointers refer to the strings in `texts`, which must stay alive and unchanged while the
// result is used. The closing nullptr is the end mark that posix_spawnp requires.
std::vector<char*> pointersOf(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty() || argv.front().empty())
        throw PlatformError("start a program: no program named", ENOENT);
    std::vector<char*> args = pointersOf(argv);
    std::vector<char*> env;
    if (options.environment)
        env = pointersOf(*options.environment);

    posix_spawnattr_t attr;
    if (int e = posix_spawnattr_init(&attr); e != 0)
        throw PlatformError("start " + argv.front(), e);
    if (options.detached)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int e = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(),
                         options.environment ? env.data() : environ);
    // Destroyed before the result is looked at, so the attributes are released on the failure path
    // too.
    posix_spawnattr_destroy(&attr);
    if (e != 0)
        throw PlatformError("start " + argv.front(), e);
    if (options.detached) {
        // The child lives on its own; nothing waits for it here.
        return ChildProcess(-1);
    }
    return ChildProcess(pid);
}

ChildProcess::~ChildProcess() {
    // A child that was never waited for is reaped so it leaves no zombie.
    if (pid_ > 0) {
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<int> ChildProcess::reap(bool block) {
    // Answered from the stored status, because the kernel may give a collected pid to another
    // process.
    if (status_)
        return status_;
    if (pid_ <= 0)
        throw PlatformError("wait for a child that is not waited for", ECHILD);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0) {
        if (errno != EINTR)
            throwLastError("wait for process " + std::to_string(pid_));
    }
    // Only a WNOHANG call gives 0, so a blocking reap() never returns nullopt and wait() can
    // dereference its result.
    if (ended == 0)
        return std::nullopt;
    pid_ = -1;
    if (WIFEXITED(status))
        status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        status_ = 128 + WTERMSIG(status);
    else
        status_ = -1;
    return status_;
}

int ChildProcess::wait() {
    return *reap(true);
}

bool ChildProcess::waitFor(std::chrono::milliseconds limit) {
    // Polled: a child's end wakes no one here, and the waits this serves
    // are rare and short.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (reap(false))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // The sleep is cut to the time left: a limit of 12 ms sleeps about 5, 5 and 2 ms, then
        // looks once more before giving up. A limit of 0 looks once without sleeping.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(5), end - now));
    }
}

std::vector<std::string> ChildProcess::currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e)
        out.emplace_back(*e);
    return out;
}

std::vector<std::string> ChildProcess::currentEnvironmentWith(const std::vector<std::string>& replacements) {
    // The name keeps its '=': "PATH=/bin" gives "PATH=". Without an '=', npos + 1 is 0 and the
    // name is empty.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> out;
    for (std::string& entry : currentEnvironment()) {
        const bool replaced = std::any_of(replacements.begin(), replacements.end(),
                                          [&](const std::string& r) { return nameOf(r) == nameOf(entry); });
        if (!replaced)
            out.push_back(std::move(entry));
    }
    out.insert(out.end(), replacements.begin(), replacements.end());
    return out;
}

} // namespace tarnel::platform
