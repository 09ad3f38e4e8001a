/*
 * Encodes frames, cuts them back out of a byte stream and carries them over a Unix stream socket.
 * Sending writes a whole encoded frame under a lock; receiving feeds raw bytes to a FrameReader,
 * which releases one frame at a time once its header and payload have arrived. Waiting watches the
 * socket together with an eventfd, so another thread can interrupt it. The reader judges only kind
 * and length; the rules for each code sit in isValidRequest and isValidAnswer, which Connection
 * does not call.
 */
#include "VirtualCom.h"

#include "ByteReader.h"
#include "PlatformError.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform::vcom {

namespace {

void putWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    // Low byte first: 0x1B2004 is sent as 04 20 1B 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

bool knownCode(std::uint32_t code) {
    switch (code) {
    case kSetLines:
    case kWaitLineChange:
    case kOpenTime:
    case kPurge:
    case kWaitReceive:
    case kRead:
    case kWrite:
        return true;
    default:
        return false;
    }
}

} // namespace

// A result of 0 may mean a short payload or a real 0, so check the size first where that matters.
std::uint32_t Frame::word() const {
    return ByteReader(payload.data(), payload.size()).u32At(0).value_or(0);
}

Frame wordFrame(FrameKind kind, std::uint32_t code, std::uint32_t word) {
    Frame frame{kind, code, {}};
    putWord(frame.payload, word);
    return frame;
}

std::vector<std::uint8_t> encode(const Frame& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + frame.payload.size());
    putWord(out, static_cast<std::uint32_t>(frame.kind));
    putWord(out, frame.code);
    putWord(out, static_cast<std::uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

bool isValidRequest(const Frame& frame) {
    if (frame.kind != FrameKind::request) {
        return false;
    }
    // Sizes are exact where a word is expected, so word() can't fall back to 0 on a request that
    // passed.
    const std::size_t size = frame.payload.size();
    switch (frame.code) {
    case kSetLines:
    case kOpenTime:
    case kPurge:
    case kRead:
        return size == 4;
    case kWaitLineChange:
    case kWaitReceive:
        return size == 0;
    case kWrite:
        return size >= 1 && size <= kChunk;
    default:
        return false;
    }
}

bool isValidAnswer(const Frame& frame) {
    const std::size_t size = frame.payload.size();
    // A refusal is accepted with any code, because its code is an errno value and not a request
    // code.
    if (frame.kind == FrameKind::refusal) {
        return size == 0;
    }
    if (frame.kind != FrameKind::completion || !knownCode(frame.code)) {
        return false;
    }
    switch (frame.code) {
    case kWaitLineChange:
    case kWrite:
        return size == 4;
    case kRead:
        return size <= kMaxPayload;
    // Unknown codes were turned away above, so this covers set lines, open-time, purge and wait
    // receive, whose completions carry nothing.
    default:
        return size == 0;
    }
}

void FrameReader::feed(const std::uint8_t* bytes, std::size_t count) {
    // Once the stream is broken, new bytes are dropped so that the buffer can't grow.
    if (!broken_) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    }
}

FrameReader::Status FrameReader::next(Frame& out) {
    if (broken_) {
        return malformed;
    }
    ByteReader header(buffer_.data(), buffer_.size());
    const std::optional<std::uint32_t> kind = header.u32At(0);
    const std::optional<std::uint32_t> code = header.u32At(4);
    const std::optional<std::uint32_t> length = header.u32At(8);
    // The kind is judged after 4 bytes and the length after 12, before any payload is awaited. A
    // bad header hides where the next frame starts, so `broken_` is never cleared.
    if (kind && (*kind < 1 || *kind > 3)) {
        broken_ = true;
    } else if (length && *length > kMaxPayload) {
        broken_ = true;
    }
    if (broken_) {
        buffer_.clear();
        return malformed;
    }
    // A present length proves that at least 12 bytes are buffered, so the subtraction can't wrap.
    // With a length of 8, 19 buffered bytes are incomplete and 20 are enough.
    if (!length || buffer_.size() - kHeaderSize < *length) {
        return incomplete;
    }
    out.kind = static_cast<FrameKind>(*kind);
    out.code = *code;
    out.payload.assign(buffer_.begin() + kHeaderSize, buffer_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + *length));
    // Bytes behind the frame stay as the start of the next one, so one feed may yield several
    // frames.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + *length));
    return complete;
}

std::string folder(bool create) {
    if (create) {
        return RuntimeDir::ensureSubdir("vcom");
    }
    // Only names the folder; it is neither created nor checked on this path.
    return RuntimeDir::basePath() + "/vcom";
}

std::string controlPath(int port) {
    return folder(false) + "/COM" + std::to_string(port) + ".control";
}

std::string desktopPath(int port) {
    return folder(false) + "/COM" + std::to_string(port);
}

// The kernel recorded these credentials when the connection was set up, so the peer can't choose
// them. A failed query counts as another user.
bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

std::unique_ptr<Connection> Connection::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null: one exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        throw PlatformError("control socket path", ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throwLastError("socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, so it is saved first.
        int error = errno;
        ::close(fd);
        throw PlatformError("connect " + path, error);
    }
    if (!peerIsSameUser(fd)) {
        ::close(fd);
        throw PlatformError("control socket of another user", EACCES);
    }
    return std::make_unique<Connection>(fd);
}

// Owns `fd` from the start, even on failure: the destructor doesn't run when a constructor throws,
// so the socket is closed here.
Connection::Connection(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) {
        int error = errno;
        ::close(fd_);
        throw PlatformError("eventfd", error);
    }
}

Connection::~Connection() {
    ::close(fd_);
    ::close(wakeFd_);
}

bool Connection::send(const Frame& frame) {
    const std::vector<std::uint8_t> bytes = encode(frame);
    // Held for the whole loop, because send may take only part of the bytes and a second thread's
    // frame would otherwise land in the middle. MSG_NOSIGNAL turns a vanished peer into an error
    // instead of SIGPIPE.
    std::lock_guard<std::mutex> lock(sendMutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

Connection::Wait Connection::pendingFrame(Frame& out) {
    switch (reader_.next(out)) {
    case FrameReader::complete:
        return frame;
    case FrameReader::malformed:
        shutDown();
        return broken;
    default:
        return woken;
    }
}

Connection::Wait Connection::waitFrame(Frame& out) {
    for (;;) {
        // Buffered frames go first. One recv may bring several, and polling while one lies ready
        // could wait for bytes that never come.
        Wait pending = pendingFrame(out);
        if (pending != woken) {
            return pending;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return closed;
        }
        // The read resets the counter, so several wakes before it end just one wait. Socket data
        // that arrived at the same time is left for the next call.
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
            return woken;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::uint8_t bytes[4096];
            ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // 0 means that the peer closed; a partly received frame is then lost.
            if (got <= 0) {
                return closed;
            }
            reader_.feed(bytes, static_cast<std::size_t>(got));
        }
    }
}

// Takes at most 4096 bytes; the caller then drains the frames with pendingFrame until it answers
// `woken`. An empty socket is not a lost peer, so it returns true.
bool Connection::receiveAvailable() {
    for (;;) {
        std::uint8_t bytes[4096];
        ssize_t got = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (got <= 0) {
            return false;
        }
        reader_.feed(bytes, static_cast<std::size_t>(got));
        return true;
    }
}

// The eventfd keeps its count, so a wake sent before waitFrame starts still ends that wait.
void Connection::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(wakeFd_, &one, sizeof one);
}

// Shuts the socket down without closing it, so a thread blocked in waitFrame returns and the
// descriptor number stays reserved until the destructor.
void Connection::shutDown() {
    ::shutdown(fd_, SHUT_RDWR);
}

} // namespace tarnel::platform::vcom
