// LoopbackLink: a TCP connection to a port of this machine's loopback
// address (numeric 127.0.0.1, never a name lookup).
//
// Sends never raise SIGPIPE (a peer that went away is an error result);
// Nagle coalescing can be switched off. `shutdown` wakes a thread blocked in
// `receive` (it then sees the end of the stream), so a reader thread can be
// stopped and joined before the socket is closed. Move-only; closes on
// destruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::platform {

class LoopbackLink {
public:
    // Connects to 127.0.0.1:port; the result is closed when that failed.
    static LoopbackLink connect(std::uint16_t port);

    LoopbackLink() noexcept = default;
    explicit LoopbackLink(int fd) noexcept : fd_(fd) {}
    LoopbackLink(LoopbackLink&& other) noexcept;
    LoopbackLink& operator=(LoopbackLink&& other) noexcept;
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;
    ~LoopbackLink();

    bool isOpen() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    bool setNoDelay();
    // Bytes sent (possibly fewer than asked), or -1.
    long send(const void* data, std::size_t length);
    // Bytes received (0 at the end of the stream), or -1.
    long receive(void* buffer, std::size_t capacity);
    // Ends both directions; a blocked receive returns 0.
    void shutdown();
    void close();

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 with an ephemeral port, for tests and
// local peers.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    bool isOpen() const noexcept { return fd_ >= 0; }
    std::uint16_t port() const noexcept { return port_; }
    // Waits for the next connection.
    LoopbackLink accept();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Two connected local stream sockets (in-process peers behind the same
// send and receive calls); false when none can be made.
bool makeLinkPair(LoopbackLink& a, LoopbackLink& b);

// Frames of a 16-bit big-endian length and that many payload bytes, over a
// link's stream. Receiving stores the payload's length (0 for an empty
// frame); false when the stream ended or failed, or the frame is longer than
// the capacity (the link is then out of step and should be closed).
bool receiveFrame(LoopbackLink& link, void* buffer, std::uint32_t capacity, std::uint32_t* length);
bool sendFrame(LoopbackLink& link, const void* data, std::uint32_t length);

} // namespace tarnel::platform
