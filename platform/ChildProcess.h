// ChildProcess: starting a program with an argument vector and waiting for it.
//
// The program is looked up along PATH (posix_spawnp) and receives the vector
// exactly as given: no shell, no quoting, no splitting. The child inherits
// the caller's standard handles and current folder; its environment is the
// caller's, or the one given. A detached child runs in a session of its own
// and is never waited for: it is meant for a caller that ends soon after
// (the child then passes to init), since until then it stays a zombie once
// it ends.
//
// A program that cannot be started throws PlatformError with the errno of the
// failure (ENOENT for a program that is not found).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnel::platform {

class ChildProcess {
public:
    struct Options {
        // "NAME=VALUE" entries; nullopt keeps the caller's environment.
        std::optional<std::vector<std::string>> environment;
        // Start in a new session (setsid) and never wait for it.
        bool detached = false;
    };

    // Starts argv[0] (searched along PATH) with `argv`. Throws PlatformError
    // (EINVAL for an empty vector).
    static ChildProcess start(const std::vector<std::string>& argv, const Options& options);
    static ChildProcess start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }

    // Waits for the child to end. Returns its exit status (0..255), or
    // 128 + the signal number when a signal ended it, as shells report it.
    // Throws PlatformError when the wait fails.
    int wait();

    // Waits at most `limit` for the child to end: true when it has ended
    // (wait() then answers its status at once), false when it still runs.
    // Throws PlatformError when the wait fails.
    bool waitFor(std::chrono::milliseconds limit);

    // The caller's environment as "NAME=VALUE" entries.
    static std::vector<std::string> currentEnvironment();
    // The caller's environment with each "NAME=VALUE" of `replacements` in
    // place of the caller's own NAME (added when the caller has none).
    static std::vector<std::string> currentEnvironmentWith(const std::vector<std::string>& replacements);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    // The exit status, once waitFor has seen the child end.
    std::optional<int> reap(bool block);

    pid_t pid_;
    std::optional<int> status_;
};

} // namespace tarnel::platform
