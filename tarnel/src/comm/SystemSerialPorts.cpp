/*
 * Drives a host serial line with a thread of its own. The thread waits for line events and fires
 * them as port events, while reading, writing and configuring happen on the callers' threads. For
 * received data the two sides take turns through receivePending_, guarded by receiveMutex_: the
 * thread sets it and stops watching the input, and a reader that has emptied the line clears it
 * and wakes the thread. open must come before the other operations, and close ends the thread
 * before it lets the line go.
 */
#include "comm/SystemSerialPorts.h"

#include "comm/SerialEvents.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorLock.h"
#include "platform/PlatformError.h"
#include "platform/Registry.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::SystemSerialPorts);

namespace tarnel {

namespace {

const char* const kSource = "src/comm/SystemSerialPorts";

} // namespace

SystemSerialPorts::SystemSerialPorts(OptionSet&) {}

std::unique_ptr<SerialPortImpl> SystemSerialPorts::create(SerialPortHandle& handle) {
    return std::make_unique<SystemSerialPort>(handle);
}

// A registry entry named after the port wins. Without one, COM3 becomes /dev/ttyS2, as the host's
// names count from 0.
std::string SystemSerialPort::devicePath(int portNumber) {
    const std::string name = "COM" + std::to_string(portNumber);
    if (std::optional<std::string> path = platform::Registry().readText(kRegistryKey, name)) {
        return *path;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

SystemSerialPort::SystemSerialPort(SerialPortHandle& handle, LineOpener opener)
    : handle_(handle), opener_(std::move(opener)), portNumber_(handle.portNumber) {}

// The thread works on this object, so it must have ended before the members are destroyed.
SystemSerialPort::~SystemSerialPort() {
    if (isOpen()) {
        close();
    }
}

void SystemSerialPort::open() {
    if (!isPortNumber(portNumber_)) {
        throwOpenFailure(kSource, __LINE__, portNumber_, EINVAL);
    }
    try {
        line_ = opener_(devicePath(portNumber_));
    } catch (const platform::PlatformError& failure) {
        throwOpenFailure(kSource, __LINE__, portNumber_, failure.errnoValue());
    }
    // Sets the starting level before the thread runs, so that the thread reports only later
    // changes.
    readModemLines();
    LogPrint(0, kSource, __LINE__, "COM%d opened", portNumber_);
    // May still be set from an earlier close, in which case the new thread would end at once.
    stopRequested_ = false;
    thread_ = SystemThread("Serial Thread", [this] { threadMain(); }, 1);
    thread_.resume();
}

void SystemSerialPort::close() {
    if (!line_) {
        return;
    }
    purge();
    // Set before the wake, so that the woken thread finds it. The line is released only after the
    // join, because the thread uses it until then.
    stopRequested_ = true;
    line_->wake();
    joinPortThread(thread_);
    line_.reset();
    LogPrint(0, kSource, __LINE__, "COM%d closed", portNumber_);
}

bool SystemSerialPort::isOpen() {
    return line_ != nullptr;
}

void SystemSerialPort::threadMain() {
    {
        std::lock_guard<std::mutex> lock(receiveMutex_);
        receivePending_ = false;
    }
    LogPrint(0, kSource, __LINE__, "COM%d: Serial thread started", portNumber_);
    for (;;) {
        bool watchInput;
        {
            std::lock_guard<std::mutex> lock(receiveMutex_);
            // While received bytes wait for a reader the input is not watched; otherwise the wait
            // would return at once, again and again, for the same bytes.
            watchInput = !receivePending_;
        }
        platform::SerialLineEvents events;
        try {
            events = line_->waitForEvents(watchInput);
        } catch (const platform::PlatformError& failure) {
            LogPrint(1, kSource, __LINE__, "COM%d: Error waiting for line events (%d)", portNumber_,
                     failure.errnoValue());
            return;
        }
        // Tested before the events are looked at, so a wake from close fires nothing more.
        if (stopRequested_) {
            LogPrint(0, kSource, __LINE__, "Serial thread exitting");
            return;
        }
        if (events.modemChanged) {
            detectDtrChange();
        }
        if (events.drained) {
            SerialTxEmptyEvent(&handle_).fire();
        }
        if (events.readable) {
            std::lock_guard<std::mutex> lock(receiveMutex_);
            if (!receivePending_) {
                receivePending_ = true;
                // Fired with receiveMutex_ held, so a handler running directly inside this call
                // must not call read or purge, which lock the same mutex.
                SerialRxEvent(&handle_).fire();
            }
        }
        if (events.breakReceived) {
            LogPrint(1, kSource, __LINE__, "Unexpected break");
            SerialErrorEvent(&handle_, SerialErrorEvent::breakReceived).fire();
        }
        if (events.lineError()) {
            fireLineError(events);
        }
    }
}

void SystemSerialPort::fireLineError(const platform::SerialLineEvents& events) {
    // Gives each error its own bit, so only a single error matches a case below. Overrun and
    // parity together make 3, which is logged as unknown and fired with the initial kind, framing.
    const int flags = (events.overrun ? 1 : 0) | (events.parityError ? 2 : 0) | (events.framingError ? 4 : 0);
    int kind = SerialErrorEvent::framing;
    switch (flags) {
    case 1:
        LogPrint(1, kSource, __LINE__, "Overrun error");
        kind = SerialErrorEvent::overrun;
        break;
    case 2:
        LogPrint(1, kSource, __LINE__, "Parity error");
        kind = SerialErrorEvent::parity;
        break;
    case 4:
        LogPrint(1, kSource, __LINE__, "Framing error");
        break;
    default:
        LogPrint(1, kSource, __LINE__, "Unknown error");
        break;
    }
    SerialErrorEvent(&handle_, kind).fire();
}

void SystemSerialPort::readModemLines() {
    try {
        // The port plays the far end of the cable, so the host's DSR input is reported as DTR, and
        // setDsr drives the host's DTR output. If the read fails, the previous level stays and no
        // change is seen.
        dtrIn_ = line_->dsr();
    } catch (const platform::PlatformError&) {
        LogPrint(1, kSource, __LINE__, "Error reading DTR/RTS");
    }
}

void SystemSerialPort::detectDtrChange() {
    const bool before = dtrIn_;
    readModemLines();
    // The event may concern another modem line, so the levels are compared before anything is
    // fired.
    if (dtrIn_ != before) {
        LogPrint(0, kSource, __LINE__, dtrIn_ ? "COM%d: DTR asserted" : "COM%d: DTR de-asserted", portNumber_);
        SerialStatusChangedEvent(&handle_).fire();
    }
}

void SystemSerialPort::checkOpen() {
    if (!line_) {
        LogPrint(1, kSource, __LINE__, "Serial port used when not open");
        throw SerialException("Port not open");
    }
}

void SystemSerialPort::flushTxBuffer() {
    LogPrint(0, kSource, __LINE__, "COM%d: Waiting for send to complete", portNumber_);
    // Only the event thread proper must not wait here; before it runs, the
    // UI thread delivers events and builds the modules (this port's first
    // settings among them).
    if (isEventThread() && eventsDirectedToEventThread()) {
        LogPrint(2, kSource, __LINE__, "flushTxBuffer called on event thread");
    }
    {
        // Other kernel threads can run during this pause, as the processor lock is given up for
        // it.
        ProcessorLock::Released released;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    InterruptsDisabled disabled;
    try {
        // A failure is only logged, so configure still goes on to change the settings.
        line_->drain();
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "COM%d: Error waiting for send (%d)", portNumber_, failure.errnoValue());
    }
}

void SystemSerialPort::configure(int baud, int dataBits, int parity, int stopBits) {
    checkOpen();
    // Bytes already written should leave at the old speed, so they are drained before the settings
    // change.
    flushTxBuffer();
    platform::SerialLineSettings settings;
    try {
        // Starting from the line's present settings keeps whatever is not set below, including the
        // parity or stop bits when the value given is not one of the known ones.
        settings = line_->settings();
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "COM%d: Could not read settings (error %d)", portNumber_,
                 failure.errnoValue());
        throw SerialException("Could not read COM settings.");
    }
    settings.baud = static_cast<std::uint32_t>(baud);
    settings.dataBits = dataBits;
    const char* parityLetter = "";
    switch (parity) {
    case 0:
        settings.parity = platform::SerialLineSettings::none;
        parityLetter = "N";
        break;
    case 1:
        settings.parity = platform::SerialLineSettings::even;
        parityLetter = "E";
        break;
    case 2:
        settings.parity = platform::SerialLineSettings::odd;
        parityLetter = "O";
        break;
    default:
        break;
    }
    if (stopBits == 1 || stopBits == 2) {
        settings.stopBits = stopBits;
    }
    try {
        line_->configure(settings);
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "COM%d: Could not set settings (error %d)", portNumber_,
                 failure.errnoValue());
        throw SerialException("Could not set COM settings.");
    }
    LogPrint(0, kSource, __LINE__, "COM%d: Changed settings to %d %d%s%d", portNumber_, baud, dataBits,
             parityLetter, stopBits);
}

bool SystemSerialPort::isReceivePending() {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    return receivePending_;
}

// Touches the line only after the thread has reported input; until then it returns 0, so it does
// not wait for bytes.
int SystemSerialPort::read(std::uint8_t* buffer, unsigned count) {
    checkOpen();
    std::lock_guard<std::mutex> lock(receiveMutex_);
    if (count == 0 || !receivePending_) {
        return 0;
    }
    std::size_t got = 0;
    try {
        got = line_->read(buffer, count);
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "Serial rx error (%d)", failure.errnoValue());
        throw SerialException("Serial rx error");
    }
    // Fewer bytes than asked for means the line is empty: 40 of 256, for example, hands the watch
    // back to the thread. After a full read the flag stays set, so the caller must read again.
    if (got < count) {
        receivePending_ = false;
        // The thread watches the input again from now on.
        line_->wake();
    }
    return static_cast<int>(got);
}

void SystemSerialPort::purge() {
    if (!line_) {
        return;
    }
    std::lock_guard<std::mutex> lock(receiveMutex_);
    try {
        line_->discardInput();
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "COM%d: Error discarding input (%d)", portNumber_, failure.errnoValue());
    }
    // Cleared even if discarding failed, or the thread would not watch the input again.
    receivePending_ = false;
    line_->wake();
}

int SystemSerialPort::write(const std::uint8_t* buffer, int count) {
    checkOpen();
    // The length is counted up to the terminating zero byte, which is not sent.
    if (count == -1) {
        count = static_cast<int>(std::strlen(reinterpret_cast<const char*>(buffer)));
    }
    if (count <= 0) {
        return 0;
    }
    try {
        // Other kernel threads can run while the write blocks.
        ProcessorLock::Released released;
        return static_cast<int>(line_->write(buffer, static_cast<std::size_t>(count)));
    } catch (const platform::PlatformError& failure) {
        LogPrint(1, kSource, __LINE__, "Serial tx error (%d)", failure.errnoValue());
        throw SerialException("Serial tx error");
    }
}

// This class keeps no transmit queue of its own to count.
int SystemSerialPort::txCount() {
    return 0;
}

void SystemSerialPort::setDsr(bool asserted) {
    checkOpen();
    try {
        line_->setDtr(asserted);
    } catch (const platform::PlatformError&) {
        LogPrint(1, kSource, __LINE__, "Error changing DSR");
        throw SerialException("Error changing DSR");
    }
    // Reached only when the line accepted the change, so a failure keeps the old value.
    dsrOut_ = asserted;
    LogPrint(0, kSource, __LINE__, asserted ? "COM%d: DSR asserted" : "COM%d: DSR de-asserted", portNumber_);
}

bool SystemSerialPort::getDtr() {
    checkOpen();
    // The level last seen by readModemLines, not a fresh reading of the line.
    return dtrIn_;
}

} // namespace tarnel
