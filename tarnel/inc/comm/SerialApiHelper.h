// SerialApiHelper: the device side of one simulated serial port.
//
// It owns one host port (made by the selected SerialPortFactory), a receive
// queue of 2048 bytes, up to 12 four-byte notify patterns and a kernel
// thread of its own (5 for the first engine built, 6 for the second). It
// turns the serial events of its host port into the device's notices
// (device number 5 or 122, posted with priority to the thread that has the
// port open) and carries out the device's serial calls.
//
// Notices: 0x501 COMM_CONTROL_CHANGE (word 2: DTR), 0x502 COMM_RX_ERROR
// (word 2: 2 parity, 3 framing, 4 overrun, 5 break, 0 other), 0x503
// COMM_RX_AVAILABLE (an edge: only a batch that found the queue empty posts
// it, and only when data is queued), 0x504 COMM_TX_EMPTY (not when one is
// still queued for the owner), 0x506 COMM_PATTERN_NOTIFY (word 2: the
// pattern, to the thread that registered it; patterns are matched only
// while the port is closed).
//
// The handlers run on the event thread and act only on the events of this
// engine's own host port; the handlers of received data and drained output
// only wake the engine's kernel thread, which reads the host port. Calls
// from a thread that does not own the port are refused with a warning.
#pragma once

#include "comm/SerialEvents.h"
#include "comm/SerialPort.h"

#include "kernel/Condition.h"
#include "kernel/Mutex.h"
#include "kernel/Scheduler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace tarnel {

namespace comm_event {
inline constexpr std::uint32_t kControlChange = 0x501;
inline constexpr std::uint32_t kRxError = 0x502;
inline constexpr std::uint32_t kRxAvailable = 0x503;
inline constexpr std::uint32_t kTxEmpty = 0x504;
inline constexpr std::uint32_t kPatternNotify = 0x506;
} // namespace comm_event

class SerialApiHelper : public EventTemplate<SerialRxEvent, SerialEvent>::Handler,
                        public EventTemplate<SerialTxEmptyEvent, SerialEvent>::Handler,
                        public EventTemplate<SerialStatusChangedEvent, SerialEvent>::Handler,
                        public EventTemplate<SerialErrorEvent, SerialEvent>::Handler {
public:
    static constexpr std::size_t kQueueCapacity = 2048;
    static constexpr std::size_t kMaxPatterns = 12;
    static constexpr unsigned kReadChunk = 32;

    // Throws SerialException when the host port cannot be opened or set.
    SerialApiHelper(int portNumber, int deviceNumber);
    ~SerialApiHelper() override;
    SerialApiHelper(const SerialApiHelper&) = delete;
    SerialApiHelper& operator=(const SerialApiHelper&) = delete;

    int open(int baud, int dataBits, int parity, int stopBits);
    void close();
    void configure(int baud, int dataBits, int parity, int stopBits);
    int readChar();
    int readBuffer(std::uint8_t* buffer, int length);
    int sendChar(std::uint8_t byte);
    int sendBuffer(const std::uint8_t* buffer, int length);
    int registerNotifyPattern(const std::uint8_t* pattern);
    int deregisterNotifyPattern(const std::uint8_t* pattern);
    int txCount();
    void setDsr(int value);
    int getDtr();
    int setNotifyThreshold(int bytes);
    void stopMessages(bool stop);
    void waitForData();

    void handle(const SerialRxEvent& event) override;
    void handle(const SerialTxEmptyEvent& event) override;
    void handle(const SerialStatusChangedEvent& event) override;
    void handle(const SerialErrorEvent& event) override;

    ThreadId threadId() const { return threadId_; }
    ThreadId owner() const { return owner_; }
    SerialPortHandle& port() { return port_; }

private:
    struct Body;

    bool ownerCheck();
    void post(ThreadId task, std::uint32_t event, std::uint32_t word2);
    void postInternal(std::uint32_t kind);
    void processReceive();
    void processTxEmpty();
    // True when the event comes from this engine's own host port.
    bool ownEvent(const SerialEvent& event) const { return event.port == &port_; }

    SerialPortHandle port_;
    std::map<std::uint32_t, ThreadId> patterns_;
    std::deque<std::uint32_t> patternOrder_;
    std::atomic<ThreadId> owner_{0};
    std::deque<std::uint8_t> rxQueue_;
    std::atomic<bool> messagesStopped_{false};
    Mutex mutex_;
    Condition dataAvailable_;
    int notifyThreshold_ = 1;
    int deviceNumber_;
    ThreadId threadId_ = 0;
    bool overrunReported_ = false;
    std::uint32_t patternWindow_ = 0;
    // What the kernel thread reaches the engine through; cleared when the
    // engine is destroyed, since the thread outlives it.
    std::shared_ptr<Body> body_;
};

} // namespace tarnel
