// The far end of a serial line in a test: a terminal file descriptor (a
// pseudo-terminal's master, or a desktop program's open port) in raw mode,
// owned and closed with the object.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel::test {

class TerminalEnd {
public:
    explicit TerminalEnd(int fd) : fd_(fd) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~TerminalEnd() { close(); }
    TerminalEnd(const TerminalEnd&) = delete;
    TerminalEnd& operator=(const TerminalEnd&) = delete;

    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void send(const std::string& bytes) const {
        [[maybe_unused]] ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    }
    // Reads until `count` bytes have come (or a generous limit passes).
    std::string receive(std::size_t count) const {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd in{fd_, POLLIN, 0};
            if (::poll(&in, 1, 100) > 0 && (in.revents & POLLIN) != 0) {
                char bytes[4096];
                const ssize_t n = ::read(fd_, bytes, std::min(sizeof bytes, count - got.size()));
                if (n > 0) {
                    got.append(bytes, static_cast<std::size_t>(n));
                }
            }
        }
        return got;
    }

private:
    int fd_;
};

} // namespace tarnel::test
