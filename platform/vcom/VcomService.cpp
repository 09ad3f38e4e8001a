/*
 * Offers serial ports built on pseudo-terminals: a desktop program opens the slave side through a
 * symbolic link, and one peer per port sends framed requests over a Unix socket. After the
 * constructor has set up the ports, run serves them all from a single poll loop. Requests pass
 * from serveClient to handleRequest and are answered by complete, except that the two wait
 * requests may stay pending until refreshDtr or a break command finds something to report. DTR is
 * derived from the hang-up state of the master; inotify merely prompts a new look. A failed send
 * drops the client, so port.client must be tested again after complete.
 */
#include "VcomService.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel::platform::vcom {

namespace {

// After a desktop program's close the slave is released a moment later:
// the DTR state is looked at again this often, this many times.
constexpr int kRecheckMs = 10;
// With nothing else waking the loop, 100 looks 10 ms apart cover about one second.
constexpr int kRechecks = 100;

} // namespace

// Owns the descriptors and file system entries of one port. The destructor skips whatever was not
// set up yet, so a port abandoned halfway through the constructor cleans up after itself.
struct Service::Port {
    int number = 0;
    int master = -1;
    int listenFd = -1;
    int watch = -1;
    std::string link;
    std::string control;
    std::unique_ptr<Connection> client;
    bool dtr = false;
    // The DTR state the client was last told; a line wait completes when dtr differs from it.
    bool reportedDtr = false;
    bool breakRequested = false;
    bool lineWaitPending = false;
    bool receiveWaitPending = false;
    std::uint32_t deviceLines = kLinesAlways;

    ~Port() {
        client.reset();
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink(control.c_str());
        }
        if (!link.empty()) {
            ::unlink(link.c_str());
        }
        if (master >= 0) {
            ::close(master);
        }
    }
};

Service::Service(const std::vector<int>& ports, bool trace, std::FILE* output) : trace_(trace), output_(output) {
    folder(true);
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || stopFd_ < 0) {
        throwLastError("inotify/eventfd");
    }
    for (int number : ports) {
        auto port = std::make_unique<Port>();
        port->number = number;
        // Non-blocking, because kRead must return at once when no bytes are there and kWrite does
        // its own timed waiting.
        port->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port->master < 0 || ::grantpt(port->master) != 0 || ::unlockpt(port->master) != 0) {
            throwLastError("pseudo-terminal");
        }
        char slave[128];
        if (::ptsname_r(port->master, slave, sizeof slave) != 0) {
            throwLastError("ptsname");
        }
        // A master whose slave was never opened does not show the hang-up
        // that marks "no desktop program": open and close the slave once.
        const int slaveFd = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd < 0) {
            throwLastError("open " + std::string(slave));
        }
        ::close(slaveFd);
        // Raw mode stops the terminal from translating bytes, and from echoing what is written to
        // the master back as if the desktop program had sent it.
        termios tio{};
        if (::tcgetattr(port->master, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(port->master, TCSANOW, &tio);
        }
        port->link = desktopPath(number);
        ::unlink(port->link.c_str());
        if (::symlink(slave, port->link.c_str()) != 0) {
            throwLastError("link " + port->link);
        }
        // Added after the slave was opened and closed above, so those two events do not count as a
        // desktop program.
        port->watch = ::inotify_add_watch(inotifyFd_, slave, IN_OPEN | IN_CLOSE);
        port->control = controlPath(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The ending zero must fit too, hence >= and the extra byte in the copy.
        if (port->control.size() >= sizeof address.sun_path) {
            throw PlatformError("control socket path", ENAMETOOLONG);
        }
        std::memcpy(address.sun_path, port->control.c_str(), port->control.size() + 1);
        ::unlink(port->control.c_str());
        // The old socket file was removed first, since bind fails on an existing path. The mode is
        // narrowed before listen, so no peer can connect while it is still wider.
        port->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (port->listenFd < 0 ||
            ::bind(port->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(port->control.c_str(), 0600) != 0 || ::listen(port->listenFd, 4) != 0) {
            throwLastError("control socket " + port->control);
        }
        refreshDtr(*port);
        ports_.push_back(std::move(port));
    }
}

Service::~Service() {
    ports_.clear();
    if (inotifyFd_ >= 0) {
        ::close(inotifyFd_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

void Service::stop() {
    std::uint64_t one = 1;
    // run never reads the counter back, so the request to stop stays set and a later run would
    // also return at once. A single write is all that happens here, which permits a call from
    // another thread or a signal handler.
    [[maybe_unused]] ssize_t put = ::write(stopFd_, &one, sizeof one);
}

Service::Port* Service::findPort(int number) {
    for (auto& port : ports_) {
        if (port->number == number) {
            return port.get();
        }
    }
    return nullptr;
}

void Service::refreshDtr(Port& port) {
    // poll reports POLLHUP even when no events are asked for, and the zero timeout makes this a
    // mere look.
    pollfd look{port.master, 0, 0};
    ::poll(&look, 1, 0);
    port.dtr = (look.revents & POLLHUP) == 0;
    completeLineWait(port);
    completeReceiveWait(port);
}

void Service::completeLineWait(Port& port) {
    // Only the difference from the last report counts: if DTR rises and falls again while no wait
    // is pending, the next wait finds nothing new. A break completes the wait even with DTR
    // unchanged.
    if (!port.client || !port.lineWaitPending || (port.dtr == port.reportedDtr && !port.breakRequested)) {
        return;
    }
    std::uint32_t lines = port.dtr ? kLineDtr : 0;
    if (port.breakRequested) {
        lines |= kLineBreak;
        port.breakRequested = false;
    }
    // The state is settled before complete, which may drop the client. With DTR up and a break
    // requested, the client gets both bits once, and its next wait stays pending until something
    // new happens.
    port.reportedDtr = port.dtr;
    port.lineWaitPending = false;
    complete(port, kWaitLineChange, wordFrame(FrameKind::completion, kWaitLineChange, lines).payload);
}

void Service::completeReceiveWait(Port& port) {
    if (!port.client || !port.receiveWaitPending || !port.dtr) {
        return;
    }
    // This just tests for data; the bytes stay in the terminal until a kRead fetches them.
    pollfd look{port.master, POLLIN, 0};
    if (::poll(&look, 1, 0) > 0 && (look.revents & POLLIN) != 0) {
        port.receiveWaitPending = false;
        complete(port, kWaitReceive, {});
    }
}

void Service::complete(Port& port, std::uint32_t code, std::vector<std::uint8_t> payload) {
    if (port.client && !port.client->send(Frame{FrameKind::completion, code, std::move(payload)})) {
        dropClient(port);
    }
}

// Clears the pending waits so that the next client is not sent completions it never asked for.
void Service::dropClient(Port& port) {
    port.client.reset();
    port.lineWaitPending = false;
    port.receiveWaitPending = false;
    port.deviceLines = kLinesAlways;
}

void Service::accept(Port& port) {
    int fd = ::accept4(port.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    auto connection = std::make_unique<Connection>(fd);
    if (!peerIsSameUser(fd)) {
        std::fprintf(output_, "COM%d: refused a peer of another user\n", port.number);
        return;
    }
    if (port.client) {
        std::fprintf(output_, "COM%d: in use\n", port.number);
        std::fflush(output_);
        // The second peer is told EBUSY before its connection goes, and the present client is left
        // undisturbed.
        connection->send(Frame{FrameKind::refusal, static_cast<std::uint32_t>(EBUSY), {}});
        return;
    }
    port.client = std::move(connection);
    // Starting from false means that a client connecting while a desktop program is already there
    // has its first line wait completed at once. A break requested before it connected is
    // forgotten.
    port.reportedDtr = false;
    port.breakRequested = false;
}

void Service::serveClient(Port& port) {
    if (!port.client->receiveAvailable()) {
        dropClient(port);
        return;
    }
    // One receive may bring several frames, so they are handled until none is ready; woken leads
    // back to the poll loop with the connection kept.
    for (;;) {
        Frame frame;
        Connection::Wait wait = port.client->pendingFrame(frame);
        if (wait == Connection::woken) {
            return;
        }
        if (wait != Connection::frame || !isValidRequest(frame)) {
            std::fprintf(output_, "COM%d: malformed frame, connection closed\n", port.number);
            dropClient(port);
            return;
        }
        handleRequest(port, frame);
        // Answering may have failed and dropped the client, and the next pendingFrame call would
        // then use a null pointer.
        if (!port.client) {
            return;
        }
    }
}

void Service::handleRequest(Port& port, const Frame& frame) {
    if (trace_) {
        // Written before the request is answered, so that a peer that has
        // its answer finds the line.
        std::fprintf(output_, "COM%d request 0x%X %zu 0x%X\n", port.number, frame.code, frame.payload.size(),
                     frame.word());
        std::fflush(output_);
    }
    switch (frame.code) {
    case kSetLines:
        port.deviceLines = frame.word();
        complete(port, frame.code, {});
        break;
    case kOpenTime:
        complete(port, frame.code, {});
        break;
    case kPurge:
        ::tcflush(port.master, TCIFLUSH);
        complete(port, frame.code, {});
        break;
    case kWaitLineChange:
        // Marked pending first, then tried at once: a change that is already there is answered
        // now, otherwise the request stays open while others are served.
        port.lineWaitPending = true;
        completeLineWait(port);
        break;
    case kWaitReceive:
        port.receiveWaitPending = true;
        completeReceiveWait(port);
        break;
    case kRead: {
        // The requested length is capped at kMaxPayload. No data, a hang-up or an error all give
        // an empty completion, not a failure.
        std::vector<std::uint8_t> bytes(std::min<std::size_t>(frame.word(), kMaxPayload));
        ssize_t got = bytes.empty() ? 0 : ::read(port.master, bytes.data(), bytes.size());
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        complete(port, frame.code, std::move(bytes));
        break;
    }
    case kWrite: {
        // Without a desktop program on the port the line has no listener:
        // the bytes go nowhere, as on a wire, and never fill the terminal.
        pollfd look{port.master, 0, 0};
        ::poll(&look, 1, 0);
        const bool listener = (look.revents & POLLHUP) == 0;
        // Without a listener the whole payload counts as written, so the loop is skipped and the
        // peer sees success.
        std::size_t done = listener ? 0 : frame.payload.size();
        while (done < frame.payload.size()) {
            ssize_t put = ::write(port.master, frame.payload.data() + done, frame.payload.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            pollfd room{port.master, POLLOUT, 0};
            // A full terminal gets up to one second to make room, during which no other port is
            // served. If 200 of 300 bytes went out before that time ran out, the completion says
            // 200.
            if (put < 0 && errno == EAGAIN && ::poll(&room, 1, 1000) > 0 && (room.revents & POLLOUT) != 0) {
                continue;
            }
            break;  // nobody reads the desktop side: the rest is lost, as on a wire
        }
        complete(port, frame.code, wordFrame(FrameKind::completion, kWrite, static_cast<std::uint32_t>(done)).payload);
        break;
    }
    default:
        break;
    }
}

bool Service::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    int number = 0;
    words >> verb;
    if (verb == "quit") {
        return false;
    }
    if (verb == "echo") {
        std::string rest;
        std::getline(words, rest);
        // getline leaves the blank after the verb in place, so "echo hi" yields " hi" and the
        // first character is skipped.
        std::fprintf(output_, "%s\n", rest.empty() ? "" : rest.c_str() + 1);
        std::fflush(output_);
        return true;
    }
    if (verb == "break" && (words >> number)) {
        if (Port* port = findPort(number)) {
            // Stays set until a line wait can carry it. An unknown port or a missing number is
            // ignored.
            port->breakRequested = true;
            completeLineWait(*port);
        }
    }
    return true;
}

void Service::run(int commandFd) {
    std::fprintf(output_, "ready\n");
    std::fflush(output_);
    std::string pendingCommand;
    for (;;) {
        // Rebuilt on each pass because clients and waits come and go. Three fixed entries are
        // followed by three per port, so port index 1 has entries 6 to 8; poll ignores an entry
        // whose descriptor is -1.
        std::vector<pollfd> fds;
        fds.push_back({stopFd_, POLLIN, 0});
        fds.push_back({inotifyFd_, POLLIN, 0});
        fds.push_back({commandFd, static_cast<short>(commandFd >= 0 ? POLLIN : 0), 0});
        for (auto& port : ports_) {
            fds.push_back({port->listenFd, POLLIN, 0});
            fds.push_back({port->client ? port->client->fd() : -1, POLLIN, 0});
            // The master is watched only while a receive wait could be completed. Otherwise unread
            // data or a lasting hang-up would make poll return at once, over and over.
            const bool watchData = port->client && port->receiveWaitPending && port->dtr;
            fds.push_back({watchData ? port->master : -1, POLLIN, 0});
        }
        const int timeout = dtrRechecks_ > 0 ? kRecheckMs : -1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char events[4096];
            // The events are read just to empty the queue; what they say is not needed, as
            // refreshDtr asks the terminal itself.
            while (::read(inotifyFd_, events, sizeof events) > 0) {
            }
            dtrRechecks_ = kRechecks;
        }
        if (dtrRechecks_ > 0) {
            --dtrRechecks_;
            for (auto& port : ports_) {
                refreshDtr(*port);
            }
        }
        // POLLHUP is included so that the end of a pipe is read and noticed, after which the input
        // is no longer polled.
        if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            char bytes[256];
            ssize_t got = ::read(commandFd, bytes, sizeof bytes);
            if (got <= 0) {
                // Without a command input the service runs until stopped.
                commandFd = -1;
                continue;
            }
            pendingCommand.append(bytes, static_cast<std::size_t>(got));
            // Handles each complete line; an unfinished one waits in pendingCommand for the next
            // read.
            for (std::size_t end; (end = pendingCommand.find('\n')) != std::string::npos;) {
                const std::string line = pendingCommand.substr(0, end);
                pendingCommand.erase(0, end + 1);
                if (!command(line)) {
                    return;
                }
            }
        }
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            Port& port = *ports_[i];
            const pollfd* own = &fds[3 + 3 * i];
            if ((own[0].revents & POLLIN) != 0) {
                accept(port);
            }
            // A client accepted just above was not polled and has -1 here, so it waits for the
            // next pass. The test of port.client covers one dropped earlier in this pass.
            if (own[1].fd >= 0 && port.client && (own[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                serveClient(port);
            }
            if (own[2].fd >= 0 && (own[2].revents & (POLLIN | POLLHUP)) != 0) {
                // The event may be data or a hang-up, so both kinds of wait are looked at again.
                refreshDtr(port);
            }
        }
        std::fflush(output_);
    }
}

} // namespace tarnel::platform::vcom
