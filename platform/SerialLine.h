// SerialLine: a host serial device or pseudo-terminal through termios.
//
// openSerialLine opens a device exclusively (O_NOCTTY, then TIOCEXCL) in raw
// mode without flow control. Reads never wait; writes return once the bytes
// have left (tcdrain). waitForEvents blocks until the next line event: input
// became readable (only when asked to watch input), output drained after a
// write, a DSR or CTS change, a break, or a parity, framing or overrun error
// (the last four from the driver's interrupt counters); wake() makes a
// pending or the next wait return at once with no event.
//
// Line names here are the host's: setDtr drives the host's DTR output, dsr()
// reads its DSR input. A pseudo-terminal has no modem lines: there the DTR
// state is kept in memory as last set and DSR reads as not asserted; nothing
// fails. Failed system calls throw PlatformError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnel::platform {

struct SerialLineSettings {
    enum Parity { none, even, odd };

    std::uint32_t baud = 9600;
    int dataBits = 8;  // 7 or 8
    Parity parity = none;
    int stopBits = 1;  // 1 or 2
};

struct SerialLineEvents {
    bool readable = false;
    bool drained = false;
    bool modemChanged = false;
    bool breakReceived = false;
    bool overrun = false;
    bool parityError = false;
    bool framingError = false;

    bool lineError() const { return overrun || parityError || framingError; }
    bool any() const { return readable || drained || modemChanged || breakReceived || lineError(); }
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    virtual SerialLineSettings settings() = 0;
    // Throws PlatformError (EINVAL) for a speed termios cannot express, or
    // data or stop bits it does not offer.
    virtual void configure(const SerialLineSettings& settings) = 0;
    // Up to `count` bytes already received; 0 when none. Never waits.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
    // Writes all bytes and waits until they have been sent.
    virtual std::size_t write(const std::uint8_t* buffer, std::size_t count) = 0;
    // Waits until all output has been sent.
    virtual void drain() = 0;
    virtual void discardInput() = 0;
    virtual void setDtr(bool asserted) = 0;
    virtual bool dtr() = 0;
    virtual bool dsr() = 0;
    virtual bool hasModemLines() const = 0;
    // Blocks until at least one event or a wake(); `watchInput` false
    // leaves pending input unreported.
    virtual SerialLineEvents waitForEvents(bool watchInput) = 0;
    virtual void wake() = 0;
};

std::unique_ptr<SerialLine> openSerialLine(const std::string& path);

// The speed constant of a baud rate; false when termios has none.
bool serialSpeedOf(std::uint32_t baud, unsigned& speed);

} // namespace tarnel::platform
