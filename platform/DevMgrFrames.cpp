/*
 * Builds, sends and reassembles length-prefixed frames on a Unix stream socket. Senders encode a
 * frame into one byte vector and pass it to sendAll(). On the other end, receiveFrames() feeds
 * what recv returns into a FrameReader and takes out whole frames, as a frame may arrive in pieces
 * or several at once.
 */
#include "DevMgrFrames.h"

#include "ByteReader.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform::devmgr {

std::optional<std::uint32_t> Frame::word() const {
    return ByteReader(payload.data(), payload.size()).u32At(0);
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::uint8_t* payload, std::uint32_t length) {
    std::vector<std::uint8_t> frame(kHeadSize + length, 0);
    frame[0] = type;
    for (int i = 0; i < 4; ++i) {
        // The low byte goes first: a length of 300, 0x012C, is stored as 0x2C, 0x01, 0, 0. Bytes 1
        // to 3 of the head keep their 0.
        frame[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (length > 0) {
        std::memcpy(frame.data() + kHeadSize, payload, length);
    }
    return frame;
}

std::vector<std::uint8_t> encodeWordFrame(std::uint8_t type, std::uint32_t value) {
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return encodeFrame(type, bytes, 4);
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    return encodeFrame(type, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values, const std::uint8_t* tail,
                                std::size_t tailLength) {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 * values.size() + tailLength);
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    if (tailLength > 0) {
        payload.insert(payload.end(), tail, tail + tailLength);
    }
    return payload;
}

std::optional<std::uint32_t> wordAt(const std::vector<std::uint8_t>& payload, std::size_t offset) {
    return ByteReader(payload.data(), payload.size()).u32At(offset);
}

std::string socketPath() {
    return RuntimeDir::ensureBase() + "/" + kSocketName;
}

int connectToService() {
    std::string path;
    try {
        path = socketPath();
    } catch (const std::exception&) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the closing NUL, so a path that fills it exactly is refused.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    // The kernel supplies the peer's user id, so a socket that another user listens on is turned
    // down after connecting.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a broken connection into an error result, where SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void receiveFrames(int fd, const std::function<bool(Frame&)>& onFrame) {
    FrameReader reader;
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        reader.feed(buffer, static_cast<std::size_t>(n));
        // Frames already complete are handed out before the next recv, which could otherwise block
        // while they wait. Those ahead of a broken frame are still delivered.
        while (auto frame = reader.next()) {
            if (!onFrame(*frame)) {
                return;
            }
        }
        if (reader.broken()) {
            return;
        }
    }
}

void FrameReader::feed(const std::uint8_t* data, std::size_t length) {
    pending_.insert(pending_.end(), data, data + length);
}

// Takes a frame off the front only when it is complete. With a payload length of 4, 10 pending
// bytes give nullopt and stay, and 12 give the frame.
std::optional<Frame> FrameReader::next() {
    if (broken_ || pending_.size() < kHeadSize) {
        return std::nullopt;
    }
    std::uint32_t length = *ByteReader(pending_.data(), pending_.size()).u32At(4);
    // Checked before the payload has arrived, so an oversized length does not make the buffer grow
    // towards it. broken_ is never reset, as the start of the next frame can no longer be found.
    if (length > kMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    if (pending_.size() < kHeadSize + length) {
        return std::nullopt;
    }
    Frame frame;
    frame.type = pending_[0];
    frame.payload.assign(pending_.begin() + kHeadSize, pending_.begin() + kHeadSize + length);
    pending_.erase(pending_.begin(), pending_.begin() + kHeadSize + length);
    return frame;
}

} // namespace tarnel::platform::devmgr
