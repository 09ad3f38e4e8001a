// VirtualSerialPorts: the serial engines' host ports on the virtual COM-port
// service (tarnel-vcom, platform/VirtualCom.h). Port n opens the service's
// control socket of COM<n>; a desktop program opens the service's COM<n>
// as its serial port and is the far end of the line.
//
// A VirtualSerialPort runs one "Serial Thread" while open, the only reader
// of the control socket: it keeps one line-change wait outstanding (DTR
// changes fire SerialStatusChangedEvent, a break "Unexpected break" and
// SerialErrorEvent 0), writes the queued output 1024 bytes at a time until
// the queue is empty, fires SerialRxEvent when the receive wait completes,
// and hands the completions of the callers' requests back to them. The
// engine then reads until a short read, which arms the next receive wait.
// The port never fires SerialTxEmptyEvent. A malformed frame from the
// service is logged and ends the connection; later calls fail.
#pragma once

#include "comm/SerialPort.h"
#include "comm/SerialPortFactory.h"

#include "platform/VirtualCom.h"
#include "util/SystemThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnel {

class VirtualSerialPorts : public Implementation<VirtualSerialPorts, SerialPortFactory> {
public:
    explicit VirtualSerialPorts(OptionSet& options);
    std::unique_ptr<SerialPortImpl> create(SerialPortHandle& handle) override;
};

class VirtualSerialPort : public SerialPortImpl {
public:
    explicit VirtualSerialPort(SerialPortHandle& handle);
    ~VirtualSerialPort() override;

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
    using Frame = platform::vcom::Frame;

    void threadMain();
    // Handles one frame read by the thread; false ends the thread.
    bool dispatch(const Frame& frame);
    // Writes the whole queue, 1024 bytes at a time; false ends the thread.
    bool writeQueued();
    void endConnection(platform::vcom::Connection::Wait wait);
    // Sends a request and waits for its completion; nullopt when the
    // connection has ended.
    std::optional<Frame> transact(const Frame& request);
    void armReceiveWait();
    void checkOpen();

    SerialPortHandle& handle_;
    int portNumber_;
    std::unique_ptr<platform::vcom::Connection> connection_;
    std::deque<std::uint8_t> txQueue_;
    std::mutex txLock_;
    std::mutex rxLock_;
    std::atomic<bool> receivePending_{false};
    std::atomic<bool> dtr_{false};
    bool dsr_ = false;
    std::atomic<bool> stopRequested_{false};
    bool lineWaitArmed_ = false;  // the thread's own
    SystemThread thread_;

    // Requests of callers: one at a time; the thread hands the completion
    // over (or marks the connection ended).
    std::mutex requestLock_;
    std::mutex completionMutex_;
    std::condition_variable completionArrived_;
    std::map<std::uint32_t, Frame> completions_;
    bool threadRunning_ = false;
    bool connectionEnded_ = false;
};

} // namespace tarnel
