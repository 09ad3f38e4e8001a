// SystemSerialPorts: the serial engines' host ports on the PC's own serial
// devices and pseudo-terminals (platform/SerialLine.h).
//
// The device of port n is the path held in the registry value "COM<n>" of
// the key "HKEY_CURRENT_USER/Software/tarnel/SerialPorts"; without that
// value it is /dev/ttyS<n-1>. Port numbers above 255 are refused.
//
// A SystemSerialPort runs one "Serial Thread" while open; it only waits for
// line events and fires the serial events: SerialRxEvent once per episode
// of pending input (until a short read), SerialTxEmptyEvent when a write
// has drained, SerialStatusChangedEvent when the DSR input (the device's
// DTR) changes, SerialErrorEvent on a break or a line error. Reads never
// wait; writes and configure block until the output has gone.
#pragma once

#include "comm/SerialPort.h"
#include "comm/SerialPortFactory.h"

#include "platform/SerialLine.h"
#include "util/SystemThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarnel {

class SystemSerialPorts : public Implementation<SystemSerialPorts, SerialPortFactory> {
public:
    explicit SystemSerialPorts(OptionSet& options);
    std::unique_ptr<SerialPortImpl> create(SerialPortHandle& handle) override;
};

class SystemSerialPort : public SerialPortImpl {
public:
    using LineOpener = std::function<std::unique_ptr<platform::SerialLine>(const std::string& path)>;

    static constexpr const char* kRegistryKey = "HKEY_CURRENT_USER/Software/tarnel/SerialPorts";

    // The host device path of COM `portNumber`.
    static std::string devicePath(int portNumber);

    explicit SystemSerialPort(SerialPortHandle& handle, LineOpener opener = platform::openSerialLine);
    ~SystemSerialPort() override;

    void open() override;
    void close() override;
    bool isOpen() override;
    void configure(int baud, int dataBits, int parity, int stopBits) override;
    bool isReceivePending() override;
    int read(std::uint8_t* buffer, unsigned count) override;
    void purge() override;
    int write(const std::uint8_t* buffer, int count) override;
    int txCount() override;
    void setDsr(bool asserted) override;
    bool getDtr() override;

private:
    void threadMain();
    void readModemLines();
    void detectDtrChange();
    void fireLineError(const platform::SerialLineEvents& events);
    void flushTxBuffer();
    void checkOpen();

    SerialPortHandle& handle_;
    LineOpener opener_;
    int portNumber_;
    std::unique_ptr<platform::SerialLine> line_;
    std::mutex receiveMutex_;
    bool receivePending_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> dtrIn_{false};
    bool dsrOut_ = false;
    SystemThread thread_;
};

} // namespace tarnel
