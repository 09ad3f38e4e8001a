/*
 * Passes whole messages between processes over Unix datagram sockets that appear as files in a
 * server or a client folder. A MailslotReceiver binds the file and removes it when destroyed; a
 * MailslotSender connects to it by the same kind and id, so the receiver must exist first. Both
 * remember the file's device and inode, which tell it from another socket file that later takes
 * the same path. Reading goes through receiveChecked, which waits in poll until a message, the
 * timeout or interrupt() ends the wait.
 */
#include "platform/Mailslot.h"

#include "platform/PlatformError.h"
#include "platform/RuntimeDir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

std::string_view folderOf(MailslotKind kind) {
    return kind == MailslotKind::Server ? "server" : "client";
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero, so with Linux's 108-byte sun_path the longest
    // path is 107 bytes.
    if (path.size() >= sizeof addr.sun_path)
        throw PlatformError("mailslot path " + path + " is too long", ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

int newSocket() {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwLastError("create mailslot socket");
    return fd;
}

// True when a live process holds the socket at `addr`.
bool isHeld(const sockaddr_un& addr) {
    int probe = newSocket();
    // Connecting a datagram socket sends nothing, so the probe leaves no message in the owner's
    // queue.
    bool held = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    return held;
}

MailslotFileId fileIdOf(const struct stat& st) {
    return MailslotFileId {st.st_dev, st.st_ino};
}

} // namespace

std::string Mailslot::path(MailslotKind kind, std::string_view id) {
    if (!RuntimeDir::isSafeName(id))
        throw PlatformError("mailslot name \"" + std::string(id) + "\" is not allowed", EINVAL);
    std::string p = RuntimeDir::ensureSubdir(folderOf(kind)) + "/" + std::string(id);
    if (p.size() >= sizeof(sockaddr_un::sun_path))
        throw PlatformError("mailslot path " + p + " is too long", ENAMETOOLONG);
    return p;
}

// Works on the text alone: with a base of /run/x, /run/x/client/abc gives abc, while the bare
// prefix or a path in another folder gives nullopt.
std::optional<std::string> Mailslot::clientIdOf(std::string_view socketPath) {
    std::string prefix = RuntimeDir::basePath() + "/client/";
    if (socketPath.size() <= prefix.size() || socketPath.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view id = socketPath.substr(prefix.size());
    if (!RuntimeDir::isSafeName(id))
        return std::nullopt;
    return std::string(id);
}

bool Mailslot::isServerSlot(const MailslotFileId& file) {
    const std::string folder = RuntimeDir::basePath() + "/server";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(directory)) {
        struct stat st {};
        // The entry itself is examined, not what a symbolic link points to; one that vanished
        // since readdir, or is no socket, is passed over.
        if (::fstatat(::dirfd(directory), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
            fileIdOf(st) == file) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

MailslotReceiver::MailslotReceiver(MailslotKind kind, std::string_view id)
    : path_(Mailslot::path(kind, id)) {
    sockaddr_un addr = addressOf(path_);
    fd_ = newSocket();
    // Every datagram then carries its sender's credentials (receiveChecked).
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    bool bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    int e = errno;
    if (!bound && e == EADDRINUSE) {
        // Replace only a socket file whose owner is gone; the folder is
        // private, so nobody else can put anything there.
        struct stat st {};
        // The order matters: unlink is reached only for a socket file that no process answers on.
        // An ordinary file or a live owner's socket stays in place and creation fails.
        bound = ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !isHeld(addr) &&
                ::unlink(path_.c_str()) == 0 &&
                ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        e = EADDRINUSE;
    }
    struct stat boundFile {};
    if (bound && ::lstat(path_.c_str(), &boundFile) == 0) {
        fileId_ = fileIdOf(boundFile);
        return;
    }
    // A constructor that throws gets no destructor call, so the file and the descriptor are given
    // up here.
    if (bound) {
        e = errno;
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    throw PlatformError("create mailslot " + path_, e);
}

MailslotReceiver::~MailslotReceiver() {
    ::unlink(path_.c_str());
    ::close(fd_);
}

std::optional<std::size_t> MailslotReceiver::receive(std::span<char> buffer,
                                                     std::optional<std::chrono::milliseconds> timeout) {
    std::optional<Received> received = receiveChecked(buffer, timeout);
    if (!received)
        return std::nullopt;
    return received->size;
}

std::optional<MailslotReceiver::Received> MailslotReceiver::receiveChecked(
    std::span<char> buffer, std::optional<std::chrono::milliseconds> timeout) {
    for (;;) {
        // Catches an interrupt() that came before the wait; the test after poll catches one that
        // came during it.
        if (interrupted_.load())
            return std::nullopt;
        pollfd pfd {fd_, POLLIN, 0};
        int wait = timeout ? static_cast<int>(timeout->count()) : -1;
        int ready = ::poll(&pfd, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throwLastError("wait on mailslot " + path_);
        }
        if (interrupted_.load() || ready == 0)
            return std::nullopt;
        iovec io {buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr header {};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // MSG_TRUNC makes the result the datagram's full length even when the buffer is smaller.
        // MSG_DONTWAIT keeps the call from blocking if the message is gone by now; the loop then
        // polls again.
        ssize_t n = ::recvmsg(fd_, &header, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throwLastError("read mailslot " + path_);
            continue;
        }
        bool ownUser = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials {};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                ownUser = credentials.uid == ::geteuid();
            }
        }
        auto full = static_cast<std::size_t>(n);
        // A 300-byte message in a 100-byte buffer gives full 300, a returned size of 100 and
        // truncated true.
        bool truncated = full > buffer.size() || (header.msg_flags & MSG_TRUNC) != 0;
        return Received {std::min(full, buffer.size()), truncated, ownUser};
    }
}

// Peeks with a one-byte buffer, so the message stays queued while MSG_TRUNC reports its real
// length. An empty message gives 0, an empty queue nullopt.
std::optional<std::size_t> MailslotReceiver::nextMessageSize() {
    char probe;
    ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0)
        return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::nullopt;
    throwLastError("query mailslot " + path_);
}

void MailslotReceiver::interrupt() noexcept {
    // The flag goes up before the shutdown, so the thread that the shutdown wakes from poll finds
    // it set.
    interrupted_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
}

MailslotSender::MailslotSender(MailslotKind kind, std::string_view id) : path_(Mailslot::path(kind, id)) {
    sockaddr_un addr = addressOf(path_);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0)
        throwLastError("open mailslot " + path_);
    // lstat does not follow links, so a symbolic link at the path is refused here like any other
    // non-socket.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw PlatformError("open mailslot " + path_ + ": not a socket of this user", EACCES);
    fileId_ = fileIdOf(st);
    fd_ = newSocket();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd_);
        throw PlatformError("open mailslot " + path_, e);
    }
}

bool MailslotSender::isReachable() const {
    struct stat st {};
    // The path may by now belong to a newer receiver while fd_ is still connected to the old one,
    // so a changed file identity answers false.
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !(fileIdOf(st) == fileId_))
        return false;
    try {
        return isHeld(addressOf(path_));
    } catch (const PlatformError&) {
        return true;  // no socket to ask with: nothing shows it is gone
    }
}

MailslotSender::~MailslotSender() {
    ::close(fd_);
}

// Waits while the receiver's queue is full. A datagram goes whole or not at all, so there is no
// remainder to send.
void MailslotSender::send(std::span<const char> message) {
    if (message.size() > Mailslot::kMaxMessage)
        throw PlatformError("mailslot message of " + std::to_string(message.size()) + " bytes", EMSGSIZE);
    for (;;) {
        ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
        if (n >= 0)
            return;
        if (errno != EINTR)
            throwLastError("write mailslot");
    }
}

// Returns false only for a full queue; an interrupted call is repeated and other failures throw,
// as in send().
bool MailslotSender::trySend(std::span<const char> message) {
    if (message.size() > Mailslot::kMaxMessage)
        throw PlatformError("mailslot message of " + std::to_string(message.size()) + " bytes", EMSGSIZE);
    for (;;) {
        ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throwLastError("write mailslot");
    }
}

} // namespace tarnel::platform
