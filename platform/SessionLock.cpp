/*
 * Ties an exclusive flock to the lifetime of one descriptor. acquire checks the name, opens the
 * file, verifies it through the descriptor and only then tries the lock; the winner writes its
 * process id, the loser reads it. Moves hand the descriptor on, so one object at a time owns the
 * lock.
 */
#include "platform/SessionLock.h"

#include "platform/PlatformError.h"
#include "platform/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnel::platform {
namespace {

// The process id written in the lock file, or 0.
pid_t readHolder(int fd) {
    // Reading one byte less than the zeroed buffer keeps the text terminated for strtol.
    char text[24] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "1234\n" gives 1234; text without leading digits, zero or a negative number gives 0.
    return value > 0 && end != text ? static_cast<pid_t>(value) : 0;
}

void writeHolder(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    // Best effort: the lock is the flock, the text only names its holder.
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

SessionLock SessionLock::acquire(std::string_view name) {
    if (!RuntimeDir::isSafeName(name))
        throw PlatformError("session name \"" + std::string(name) + "\" cannot name a lock", EINVAL);
    SessionLock lock;
    lock.path_ = RuntimeDir::ensureSubdir("session") + "/" + std::string(name) + ".lock";
    // No O_TRUNC: a running holder's id must survive this open.
    const int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throwLastError("open session lock " + lock.path_);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        throw PlatformError("session lock " + lock.path_ + " is not a file of this user", EPERM);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because readHolder and close can overwrite errno.
        const int e = errno;
        if (e == EWOULDBLOCK)
            lock.holder_ = readHolder(fd);
        ::close(fd);
        if (e != EWOULDBLOCK)
            throw PlatformError("lock session " + lock.path_, e);
        return lock;
    }
    writeHolder(fd);
    // Set only after locking, so a refused result keeps -1 and isHeld() is false.
    lock.fd_ = fd;
    return lock;
}

// Leaves -1 in the source, whose destructor would otherwise release the lock.
SessionLock::SessionLock(SessionLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), holder_(other.holder_), path_(std::move(other.path_)) {}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        holder_ = other.holder_;
        path_ = std::move(other.path_);
    }
    return *this;
}

SessionLock::~SessionLock() {
    // Closing the only descriptor releases the flock.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace tarnel::platform
