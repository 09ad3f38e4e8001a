// A host port driven by the test: bytes "arrive" when the test says so (and
// a SerialRxEvent is fired for the first of an episode, as the real ports
// do), DTR is set by the test, and every call the engine makes is recorded.
// FakeSerialPorts is the factory that makes them; the ports it made stay
// reachable through ports().
#pragma once

#include "comm/SerialEvents.h"
#include "comm/SerialPortFactory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::test {

// The mutex guards the bytes and the recorded calls, because the test and the engine use the port
// from different threads.
class FakeSerialPort : public SerialPortImpl {
public:
    explicit FakeSerialPort(SerialPortHandle& handle) : handle_(handle) {}

    void open() override {
        std::lock_guard lock(mutex_);
        // Thrown before open_ is set, so the port stays closed; for port 4 the text is "Could not
        // open COM4 (error 2)".
        if (failOpen) {
            throw SerialException("Could not open COM" + std::to_string(handle_.portNumber) + " (error 2)");
        }
        open_ = true;
    }
    void close() override { open_ = false; }
    bool isOpen() override { return open_; }
    void configure(int baud, int dataBits, int parity, int stopBits) override {
        std::lock_guard lock(mutex_);
        // One string per call, so configure(9600, 8, 0, 1) is recorded as "9600 8 0 1".
        settings.push_back(std::to_string(baud) + " " + std::to_string(dataBits) + " " + std::to_string(parity) +
                           " " + std::to_string(stopBits));
    }
    bool isReceivePending() override {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    int read(std::uint8_t* buffer, unsigned count) override {
        std::lock_guard lock(mutex_);
        ++reads;
        // The attempt is already counted in reads, but the bytes and the pending state stay as
        // they were.
        if (failRead) {
            throw SerialException("Serial rx error");
        }
        if (!pending_ || count == 0) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(count, incoming_.size());
        std::copy_n(incoming_.begin(), n, buffer);
        incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
        // A short read ends the episode. With 51 bytes and reads of 32, the first returns 32 and
        // leaves pending_ set, the second returns 19 and clears it. A read that empties the buffer
        // exactly leaves it set until a further read returns 0.
        if (n < count) {
            pending_ = false;
        }
        return static_cast<int>(n);
    }
    void purge() override {
        std::lock_guard lock(mutex_);
        ++purges;
        incoming_.clear();
        // Without this the next arrive would take the episode as still running and fire nothing.
        pending_ = false;
    }
    int write(const std::uint8_t* buffer, int count) override {
        std::lock_guard lock(mutex_);
        if (failWrite) {
            throw SerialException("Serial tx error");
        }
        // A count of -1 means text up to its zero, which is not written itself: "AT\r" gives 3.
        if (count == -1) {
            count = static_cast<int>(std::strlen(reinterpret_cast<const char*>(buffer)));
        }
        written.insert(written.end(), buffer, buffer + count);
        return count;
    }
    // A fixed value that a test can recognise when the engine passes it on.
    int txCount() override { return 7; }
    void setDsr(bool asserted) override {
        std::lock_guard lock(mutex_);
        dsr.push_back(asserted);
    }
    bool getDtr() override {
        std::lock_guard lock(mutex_);
        return dtr;
    }

    // Bytes from the far end; the first of an episode fires SerialRxEvent.
    void arrive(const std::vector<std::uint8_t>& bytes) {
        bool fire = false;
        {
            std::lock_guard lock(mutex_);
            incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
            // Must be read before pending_ is set, since only bytes that start an episode are
            // announced.
            fire = !pending_;
            pending_ = true;
        }
        // Fired after the lock is released, as a handler that reads from the port on this thread
        // would otherwise block on the mutex.
        if (fire) {
            SerialRxEvent(&handle_).fire();
        }
    }
    // Fires on each call, even when the value has not changed.
    void setDtr(bool value) {
        {
            std::lock_guard lock(mutex_);
            dtr = value;
        }
        SerialStatusChangedEvent(&handle_).fire();
    }
    std::vector<bool> dsrCalls() {
        std::lock_guard lock(mutex_);
        return dsr;
    }
    std::vector<std::string> settingsCalls() {
        std::lock_guard lock(mutex_);
        return settings;
    }
    std::vector<std::uint8_t> writtenBytes() {
        std::lock_guard lock(mutex_);
        return written;
    }
    int purgeCount() {
        std::lock_guard lock(mutex_);
        return purges;
    }
    SerialPortHandle& handle() { return handle_; }

    bool failOpen = false;
    bool failRead = false;
    bool failWrite = false;
    int reads = 0;

private:
    SerialPortHandle& handle_;
    std::mutex mutex_;
    std::deque<std::uint8_t> incoming_;
    bool pending_ = false;
    bool open_ = false;
    bool dtr = false;
    int purges = 0;
    std::vector<bool> dsr;
    std::vector<std::string> settings;
    std::vector<std::uint8_t> written;
};

class FakeSerialPorts : public Implementation<FakeSerialPorts, SerialPortFactory> {
public:
    explicit FakeSerialPorts(OptionSet&) {}
    std::unique_ptr<SerialPortImpl> create(SerialPortHandle& handle) override {
        auto port = std::make_unique<FakeSerialPort>(handle);
        port->failOpen = failNextOpen;
        // The failure applies to one port; the next one made opens normally.
        failNextOpen = false;
        // A port that fails to open takes an index too. The pointer does not own the port, so
        // port(index) is valid only while the engine keeps it.
        ports_.push_back(port.get());
        return port;
    }
    FakeSerialPort& port(std::size_t index) { return *ports_.at(index); }

    bool failNextOpen = false;

private:
    std::vector<FakeSerialPort*> ports_;
};

} // namespace tarnel::test
