// The host side of a simulated serial port: the port interface that the
// serial engine drives (SerialPortImpl), the record through which an engine
// and its port know each other (SerialPortHandle) and the one exception the
// port operations throw (SerialException).
//
// Line names follow the device's view of a null-modem link: what the device
// calls DTR is the host port's DSR input, and what it calls DSR is the host
// port's DTR output.
#pragma once

#include "module/EventGenerator.h"
#include "util/Exception.h"
#include "util/SystemThread.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarnel {

class SerialException : public Exception {
public:
    using Exception::Exception;
};

class SerialPortImpl {
public:
    virtual ~SerialPortImpl() = default;

    // Opens the host port and starts its thread.
    virtual void open() = 0;
    // Stops the thread (and waits for it) and closes the host port.
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    // Parity 0 none, 1 even, 2 odd; stop bits 1 or 2.
    virtual void configure(int baud, int dataBits, int parity, int stopBits) = 0;
    // A SerialRxEvent has been fired and no short read has happened since.
    virtual bool isReceivePending() = 0;
    // Takes received bytes without waiting.
    virtual int read(std::uint8_t* buffer, unsigned count) = 0;
    // Discards received input not yet read.
    virtual void purge() = 0;
    // Count -1: the buffer is a NUL-terminated text.
    virtual int write(const std::uint8_t* buffer, int count) = 0;
    // Bytes accepted but not yet sent.
    virtual int txCount() = 0;
    // Drives the line the device calls DSR.
    virtual void setDsr(bool asserted) = 0;
    // The line the device calls DTR.
    virtual bool getDtr() = 0;
};

// One per serial engine: the port made for it and the host port number.
// The port keeps a pointer to its handle and puts it into every serial
// event it fires.
class SerialPortHandle : public EventGenerator {
public:
    explicit SerialPortHandle(int portNumber) : portNumber(portNumber) {}
    SerialPortHandle(const SerialPortHandle&) = delete;
    SerialPortHandle& operator=(const SerialPortHandle&) = delete;

    std::unique_ptr<SerialPortImpl> implementation;
    int portNumber;
};

// What the host ports share. Port numbers travel in 8 bits on the device
// side: a number outside 0..255 names no port (and is refused rather than
// cut to another port's number).
bool isPortNumber(int number);
// Logs "Could not open COM<port> (error <error>)" as a warning from
// `source` and throws it as SerialException.
[[noreturn]] void throwOpenFailure(const char* source, int line, int port, int error);
// Waits until a port's thread has ended; the caller's processor is given up
// meanwhile (a port thread never takes it).
void joinPortThread(SystemThread& thread);

} // namespace tarnel
