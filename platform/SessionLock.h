// SessionLock: one running simulator per session name.
//
// A simulator holds the lock of its session name for its whole run, so a
// second one started with the same name can refuse to start before it opens
// any file of that session (its log, its settings, its flash images). The
// lock is an exclusive flock(2) on "<name>.lock" in the "session" folder of
// the private runtime folder (RuntimeDir). The kernel drops the lock when
// the holder ends, however it ends, so a crashed run never leaves a session
// locked; the file itself stays and is reused. While held, the file holds
// the holder's process id, which the refusal of a second run names.
//
// The lock file is opened without following a symbolic link and must be a
// regular file of the calling user. Failures to make or open it throw
// PlatformError; a name that cannot be a runtime name (RuntimeDir::
// isSafeName) throws PlatformError with EINVAL.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnel::platform {

class SessionLock {
public:
    // Tries to take the lock of `name` without waiting. The result holds it,
    // or (isHeld() false) names the process that does.
    static SessionLock acquire(std::string_view name);

    SessionLock() noexcept = default;
    SessionLock(SessionLock&& other) noexcept;
    SessionLock& operator=(SessionLock&& other) noexcept;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    // Releases the lock when held.
    ~SessionLock();

    bool isHeld() const noexcept { return fd_ >= 0; }
    // The process holding the lock when this one could not take it (0 when
    // it could not be read).
    pid_t holder() const noexcept { return holder_; }
    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    pid_t holder_ = 0;
    std::string path_;
};

} // namespace tarnel::platform
