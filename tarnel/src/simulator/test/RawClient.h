// A remote-control client made of plain local datagram sockets, written
// apart from the server's code: it binds its own reply socket in
// "<base>/client/<name>" and sends command texts to "<base>/server/<id>".
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::test {

class RawClient {
public:
    // `base` is the private runtime folder ("$XDG_RUNTIME_DIR/tarnel").
    RawClient(const std::string& base, const std::string& name) : path_(base + "/client/" + name) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir((base + "/client").c_str(), 0700);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address(path_);
        ::unlink(path_.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind " + path_ + ": " + std::strerror(errno));
    }
    ~RawClient() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    const std::string& path() const { return path_; }

    // Sends the bytes as they are (add the NUL yourself).
    bool sendBytes(const std::string& server, const std::string& bytes) const {
        sockaddr_un addr = address(server);
        return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                        sizeof addr) == static_cast<ssize_t>(bytes.size());
    }
    bool send(const std::string& server, const std::string& command) const {
        return sendBytes(server, std::string(command.c_str(), command.size() + 1));
    }
    // "Listen(<own path>)".
    bool listen(const std::string& server) const { return send(server, "Listen(\"" + path_ + "\")"); }

    // The next notice as written, with its NUL; nullopt after `wait`.
    std::optional<std::string> receiveBytes(std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
        pollfd pfd {fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        char buffer[2048];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    // The next notice's text (up to its NUL).
    std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
        auto bytes = receiveBytes(wait);
        if (!bytes)
            return std::nullopt;
        return std::string(bytes->c_str());
    }

private:
    static sockaddr_un address(const std::string& path) {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        return addr;
    }
    std::string path_;
    int fd_ = -1;
};

} // namespace tarnel::test
