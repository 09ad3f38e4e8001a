/*
 * Carries byte streams between local peers and puts length-prefixed frames on top. A link can come
 * from connect(), from a listener's accept() or from makeLinkPair(), and owns its descriptor, with
 * -1 meaning closed. sendFrame and receiveFrame go through the two Exactly helpers, which repeat
 * send and receive until the whole count has passed, because a stream may split data at any point.
 */
#include "platform/LoopbackLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarnel::platform {

namespace {
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
} // namespace

LoopbackLink LoopbackLink::connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const sockaddr_in a = loopback(port);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        ::close(fd);
        return {};
    }
    return LoopbackLink(fd);
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
LoopbackLink::LoopbackLink(LoopbackLink&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackLink& LoopbackLink::operator=(LoopbackLink&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackLink::~LoopbackLink() { close(); }

bool LoopbackLink::setNoDelay() {
    const int on = 1;
    return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

long LoopbackLink::send(const void* data, std::size_t length) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = ::send(fd_, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

long LoopbackLink::receive(void* buffer, std::size_t capacity) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

void LoopbackLink::shutdown() {
    // The descriptor stays open here, so its number cannot be reused while another thread is still
    // inside receive().
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void LoopbackLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Port 0 lets the kernel choose a free port; getsockname then writes the choice back into `a`,
    // from where port_ is taken.
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 || ::listen(fd_, 4) < 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) < 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

LoopbackLink LoopbackListener::accept() {
    if (fd_ < 0) return {};
    int fd;
    do {
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? LoopbackLink{} : LoopbackLink(fd);
}

// On failure both links keep what they had; on success the assignments close whatever they held
// before.
bool makeLinkPair(LoopbackLink& a, LoopbackLink& b) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a = LoopbackLink(fds[0]);
    b = LoopbackLink(fds[1]);
    return true;
}

namespace {
bool receiveExactly(LoopbackLink& link, std::uint8_t* buffer, std::uint32_t length) {
    for (std::uint32_t done = 0; done < length;) {
        const long n = link.receive(buffer + done, length - done);
        // An end of stream partway through counts as failure too, since the bytes still owed will
        // not come.
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}
bool sendExactly(LoopbackLink& link, const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t done = 0; done < length;) {
        const long n = link.send(data + done, length - done);
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}
} // namespace

bool receiveFrame(LoopbackLink& link, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
    std::uint8_t head[2];
    if (!receiveExactly(link, head, 2)) return false;
    *length = std::uint32_t{head[0]} << 8 | head[1];
    // The capacity is tested before any payload is read, so an oversized frame writes nothing to
    // the buffer, though *length already holds its announced size.
    return *length <= capacity && receiveExactly(link, static_cast<std::uint8_t*>(buffer), *length);
}

bool sendFrame(LoopbackLink& link, const void* data, std::uint32_t length) {
    if (length > 0xFFFF) return false;
    // High byte first: a length of 300 goes out as 1 and 44, and the receiver rebuilds it as 1 *
    // 256 + 44.
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    return sendExactly(link, head, 2) && sendExactly(link, static_cast<const std::uint8_t*>(data), length);
}

} // namespace tarnel::platform
