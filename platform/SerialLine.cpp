/*
 * Runs a serial device through termios and reports what happens on it as events. openSerialLine()
 * opens the device, pairs it with an eventfd and sets a raw line at 9600 baud. Reads return at
 * once with what is there, while a write waits until its bytes have gone out and then leaves a
 * flag for waitForEvents(). That method sleeps in poll() on the eventfd and, if asked, the device,
 * and gathers input, finished writes and changed driver counters into one result; wake() ends the
 * sleep early.
 */
#include "SerialLine.h"

#include "PlatformError.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel::platform {

namespace {

// How often a device with modem lines has its interrupt counters sampled
// while nothing else happens (the counters have no wake-up of their own).
constexpr int kCounterSampleMs = 50;

struct SpeedRow {
    std::uint32_t baud;
    speed_t speed;
};

// Searched in both directions. A rate without a row is refused by configure(), and a device speed
// without one is reported as 0.
constexpr SpeedRow kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::uint32_t baudOf(speed_t speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) {
            return row.baud;
        }
    }
    return 0;
}

// Owns both descriptors. `counters_` and `hungUp_` are plain members that waitForEvents() changes,
// so one thread at a time may run it; `dtr_` and `drainedPending_` are atomic and can be set from
// another thread meanwhile.
class TermiosLine : public SerialLine {
public:
    TermiosLine(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {
        int lines = 0;
        // A device that cannot answer this query, such as a pseudo-terminal, is treated as having
        // no modem lines.
        hasModemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
        if (hasModemLines_) {
            // Takes the starting counts, so that only later changes are reported as events.
            counters_ = readCounters();
        }
    }

    ~TermiosLine() override {
        ::close(fd_);
        ::close(wakeFd_);
    }

    SerialLineSettings settings() override {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            throwLastError("tcgetattr");
        }
        SerialLineSettings result;
        result.baud = baudOf(::cfgetospeed(&tio));
        result.dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
        if ((tio.c_cflag & PARENB) == 0) {
            result.parity = SerialLineSettings::none;
        } else {
            result.parity = (tio.c_cflag & PARODD) != 0 ? SerialLineSettings::odd : SerialLineSettings::even;
        }
        result.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
        return result;
    }

    void configure(const SerialLineSettings& settings) override {
        unsigned speed = 0;
        // Checked before the device is touched, so a refused setting leaves the line as it was.
        if (!serialSpeedOf(settings.baud, speed) || (settings.dataBits != 7 && settings.dataBits != 8) ||
            (settings.stopBits != 1 && settings.stopBits != 2)) {
            throw PlatformError("serial line settings", EINVAL);
        }
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            throwLastError("tcgetattr");
        }
        ::cfmakeraw(&tio);
        tio.c_cflag |= CREAD | CLOCAL;
        // The size field is a mask of several bits and must be cleared first: cfmakeraw() has set
        // CS8, and adding CS7 to it would leave CS8.
        tio.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
        tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
        if (settings.parity != SerialLineSettings::none) {
            tio.c_cflag |= PARENB;
            if (settings.parity == SerialLineSettings::odd) {
                tio.c_cflag |= PARODD;
            }
            tio.c_iflag |= INPCK;
        } else {
            tio.c_iflag &= ~INPCK;
        }
        if (settings.stopBits == 2) {
            tio.c_cflag |= CSTOPB;
        }
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // Zero for both makes read() return at once with whatever is buffered, so a result of 0
        // can simply mean that nothing is waiting.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, static_cast<speed_t>(speed));
        ::cfsetospeed(&tio, static_cast<speed_t>(speed));
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            throwLastError("tcsetattr");
        }
    }

    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, count);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return 0;
            }
            if (errno != EINTR) {
                throwLastError("read serial line");
            }
        }
    }

    std::size_t write(const std::uint8_t* buffer, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            ssize_t put = ::write(fd_, buffer + done, count - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The descriptor is non-blocking, so a full output queue gives EAGAIN; poll()
                    // sleeps until there is room, without a time limit.
                    pollfd out{fd_, POLLOUT, 0};
                    ::poll(&out, 1, -1);
                    continue;
                }
                throwLastError("write serial line");
            }
            // The driver may take part of the data: if 60 of 100 bytes went in, the next pass
            // offers the 40 from offset 60.
            done += static_cast<std::size_t>(put);
        }
        drain();
        if (count != 0) {
            // The flag is set before wake(), so the woken waitForEvents() finds it. An empty write
            // reports nothing.
            drainedPending_ = true;
            wake();
        }
        return done;
    }

    void drain() override {
        while (::tcdrain(fd_) != 0) {
            if (errno != EINTR) {
                throwLastError("tcdrain");
            }
        }
    }

    void discardInput() override {
        if (::tcflush(fd_, TCIFLUSH) != 0) {
            throwLastError("tcflush");
        }
    }

    void setDtr(bool asserted) override {
        if (hasModemLines_) {
            int bit = TIOCM_DTR;
            if (::ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
                throwLastError("set DTR");
            }
        }
        dtr_ = asserted;
    }

    bool dtr() override { return dtr_; }

    bool dsr() override {
        if (!hasModemLines_) {
            return false;
        }
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
            throwLastError("read modem lines");
        }
        return (lines & TIOCM_DSR) != 0;
    }

    bool hasModemLines() const override { return hasModemLines_; }

    // Returns on an event or a wake(). After a bare wake() the result may have no event set, which
    // callers must expect.
    SerialLineEvents waitForEvents(bool watchInput) override {
        for (;;) {
            SerialLineEvents events;
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, POLLIN, 0}};
            if (watchInput && !hungUp_) {
                fds[1].fd = fd_;
            }
            int ready = ::poll(fds, 2, hasModemLines_ ? kCounterSampleMs : -1);
            if (ready < 0 && errno != EINTR) {
                throwLastError("poll serial line");
            }
            bool woken = false;
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading resets the eventfd to zero, so several wake() calls merge into one; left
                // unread, it would make each later poll() return at once.
                [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
                woken = true;
            }
            if (ready > 0 && fds[1].fd >= 0) {
                // Input is tested before hang-up, so bytes still buffered when the far end closes
                // are reported first.
                if ((fds[1].revents & POLLIN) != 0) {
                    events.readable = true;
                } else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                    // The far end of a pseudo-terminal has gone: nothing more
                    // can arrive, so stop watching instead of spinning.
                    hungUp_ = true;
                }
            }
            // Taken and cleared in one step, so a write finishing at this moment is reported now
            // or on a later pass, not lost.
            if (drainedPending_.exchange(false)) {
                events.drained = true;
            }
            if (hasModemLines_) {
                sampleCounters(events);
            }
            if (events.any() || woken) {
                return events;
            }
        }
    }

    void wake() override {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t put = ::write(wakeFd_, &one, sizeof one);
    }

private:
    serial_icounter_struct readCounters() {
        serial_icounter_struct counters{};
        if (::ioctl(fd_, TIOCGICOUNT, &counters) != 0) {
            // A driver without these counters gives zeros each time, so the comparison finds no
            // change.
            std::memset(&counters, 0, sizeof counters);
        }
        return counters;
    }

    // Compares with the previous sample for inequality; a break count going from 3 to 5 between
    // two samples gives one event.
    void sampleCounters(SerialLineEvents& events) {
        serial_icounter_struct now = readCounters();
        events.modemChanged = now.dsr != counters_.dsr || now.cts != counters_.cts;
        events.breakReceived = now.brk != counters_.brk;
        events.overrun = now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun;
        events.parityError = now.parity != counters_.parity;
        events.framingError = now.frame != counters_.frame;
        counters_ = now;
    }

    int fd_;
    int wakeFd_;
    bool hasModemLines_ = false;
    std::atomic<bool> dtr_{false};
    bool hungUp_ = false;
    std::atomic<bool> drainedPending_{false};
    serial_icounter_struct counters_{};
};

} // namespace

bool serialSpeedOf(std::uint32_t baud, unsigned& speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

std::unique_ptr<SerialLine> openSerialLine(const std::string& path) {
    // Non-blocking mode keeps the open from waiting for carrier, and O_NOCTTY keeps the device
    // from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throwLastError("open " + path);
    }
    // Further opens of the device by ordinary users fail while this one is open.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int error = errno;
        ::close(fd);
        throw PlatformError("TIOCEXCL " + path, error);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        int error = errno;
        ::close(fd);
        throw PlatformError("tcgetattr " + path, error);
    }
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        int error = errno;
        ::close(fd);
        throw PlatformError("eventfd", error);
    }
    // The object owns both descriptors from here, so they are closed if configure() throws.
    auto line = std::make_unique<TermiosLine>(fd, wakeFd);
    SerialLineSettings raw;
    raw.baud = 9600;
    line->configure(raw);
    return line;
}

} // namespace tarnel::platform
