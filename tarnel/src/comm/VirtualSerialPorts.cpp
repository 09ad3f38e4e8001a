/*
 * Presents a virtual COM port by exchanging frames with a port service over a connection. Callers'
 * requests go through transact, which sends a frame and waits for the completion with the same
 * code. Once open has finished its handshake, a port thread reads the connection: it fires events
 * for line changes and received data and passes other completions to waiting callers through
 * completions_. That thread also sends what write has queued, after a wake. close therefore purges
 * first, while the thread can still deliver the answer, and only then stops it.
 */
#include "comm/VirtualSerialPorts.h"

#include "comm/SerialEvents.h"

#include "kernel/ProcessorLock.h"
#include "platform/PlatformError.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::VirtualSerialPorts);

namespace tarnel {

namespace vcom = platform::vcom;

namespace {

const char* const kSource = "src/comm/VirtualSerialPorts";

vcom::Frame request(std::uint32_t code) {
    return vcom::Frame{vcom::FrameKind::request, code, {}};
}

vcom::Frame request(std::uint32_t code, std::uint32_t word) {
    return vcom::wordFrame(vcom::FrameKind::request, code, word);
}

bool completed(const std::optional<vcom::Frame>& answer) {
    return answer && answer->kind == vcom::FrameKind::completion;
}

} // namespace

VirtualSerialPorts::VirtualSerialPorts(OptionSet&) {}

std::unique_ptr<SerialPortImpl> VirtualSerialPorts::create(SerialPortHandle& handle) {
    return std::make_unique<VirtualSerialPort>(handle);
}

VirtualSerialPort::VirtualSerialPort(SerialPortHandle& handle) : handle_(handle), portNumber_(handle.portNumber) {}

VirtualSerialPort::~VirtualSerialPort() {
    if (isOpen()) {
        close();
    }
}

void VirtualSerialPort::open() {
    if (!isPortNumber(portNumber_)) {
        throwOpenFailure(kSource, __LINE__, portNumber_, EINVAL);
    }
    const std::string path = vcom::controlPath(portNumber_);
    int error = 0;
    try {
        connection_ = vcom::Connection::connect(path);
    } catch (const platform::PlatformError& failure) {
        error = failure.errnoValue();
    }
    if (connection_) {
        {
            // With threadRunning_ false, transact reads the answers to the two opening requests
            // itself; leftovers of an earlier session are cleared too.
            std::lock_guard<std::mutex> lock(completionMutex_);
            threadRunning_ = false;
            connectionEnded_ = false;
            completions_.clear();
        }
        // Both steps must succeed, in this order. A refusal supplies its own code as the error; a
        // connection that ends without answering counts as EPIPE.
        for (const vcom::Frame& step : {request(vcom::kSetLines, vcom::kLinesAlways), request(vcom::kOpenTime, 0)}) {
            std::optional<vcom::Frame> answer = transact(step);
            if (!answer) {
                error = EPIPE;
            } else if (answer->kind == vcom::FrameKind::refusal) {
                error = static_cast<int>(answer->code);
            }
            if (error != 0) {
                break;
            }
        }
    }
    if (error != 0) {
        connection_.reset();
        char text[512];
        std::snprintf(text, sizeof text, "Could not open '%s' (error %d)", path.c_str(), error);
        LogPrint(1, kSource, __LINE__, "%s", text);
        throw SerialException(text);
    }
    LogPrint(0, kSource, __LINE__, "Virtual COM%d opened", portNumber_);
    stopRequested_ = false;
    receivePending_ = false;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        // Set before the thread starts, so that from here on transact leaves the reading to it;
        // two readers would take each other's frames.
        threadRunning_ = true;
    }
    thread_ = SystemThread("Serial Thread", [this] { threadMain(); }, 1);
    thread_.resume();
    armReceiveWait();
}

void VirtualSerialPort::close() {
    if (!connection_) {
        return;
    }
    purge();
    // The flag is set before the wake, so the thread, once roused from waitFrame, sees it and
    // ends. The connection is dropped only after the join because the thread uses it.
    stopRequested_ = true;
    connection_->wake();
    joinPortThread(thread_);
    connection_.reset();
    LogPrint(0, kSource, __LINE__, "COM%d closed", portNumber_);
}

bool VirtualSerialPort::isOpen() {
    return connection_ != nullptr;
}

void VirtualSerialPort::checkOpen() {
    if (!connection_) {
        LogPrint(1, kSource, __LINE__, "Serial port used when not open");
        throw SerialException("Port not open");
    }
}

std::optional<vcom::Frame> VirtualSerialPort::transact(const vcom::Frame& sent) {
    // The processor is given up before the request lock is taken and taken
    // back after it is dropped, so that a kernel thread parked on its way
    // back never holds the lock.
    ProcessorLock::Released released;
    // One request at a time is outstanding, so the code alone is enough to match an answer to its
    // caller.
    std::lock_guard<std::mutex> one(requestLock_);
    const bool delivered = connection_->send(sent);
    bool running;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        running = threadRunning_;
    }
    if (!running) {
        // Before the thread runs, the caller reads the answer itself; a
        // service that refuses the connection may have closed it before the
        // request went out, and its refusal is still there to read.
        for (;;) {
            vcom::Frame answer;
            vcom::Connection::Wait wait = connection_->waitFrame(answer);
            if (wait == vcom::Connection::woken) {
                continue;
            }
            if (wait != vcom::Connection::frame || !vcom::isValidAnswer(answer)) {
                return std::nullopt;
            }
            if (answer.kind == vcom::FrameKind::refusal || answer.code == sent.code) {
                return answer;
            }
        }
    }
    if (!delivered) {
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(completionMutex_);
    // connectionEnded_ frees the caller when the thread ends without an answer. The map is
    // searched even then, so a completion that came in before the end is still returned.
    completionArrived_.wait(lock, [&] { return completions_.count(sent.code) != 0 || connectionEnded_; });
    auto found = completions_.find(sent.code);
    if (found == completions_.end()) {
        return std::nullopt;
    }
    vcom::Frame answer = std::move(found->second);
    completions_.erase(found);
    return answer;
}

// Sends without waiting: the completion is picked up by dispatch, which sets receivePending_. One
// wait is armed by open, and a new one only after receivePending_ has been cleared.
void VirtualSerialPort::armReceiveWait() {
    connection_->send(request(vcom::kWaitReceive));
}

void VirtualSerialPort::threadMain() {
    LogPrint(0, kSource, __LINE__, "COM%d: Serial thread started", portNumber_);
    lineWaitArmed_ = false;
    for (;;) {
        // A line-change completion clears the flag in dispatch, so the next pass, even one that
        // follows a write, asks again.
        if (!lineWaitArmed_) {
            lineWaitArmed_ = true;
            connection_->send(request(vcom::kWaitLineChange));
        }
        vcom::Frame frame;
        vcom::Connection::Wait wait = connection_->waitFrame(frame);
        if (stopRequested_) {
            break;
        }
        if (wait == vcom::Connection::woken) {
            if (!writeQueued()) {
                break;
            }
        } else if (wait != vcom::Connection::frame || !dispatch(frame)) {
            endConnection(wait);
            break;
        }
    }
    if (stopRequested_) {
        LogPrint(0, kSource, __LINE__, "COM%d: Serial thread exitting", portNumber_);
    }
    std::lock_guard<std::mutex> lock(completionMutex_);
    // Releases a caller still waiting in transact, which would otherwise wait for an answer that
    // this thread will no longer read.
    connectionEnded_ = true;
    threadRunning_ = false;
    completionArrived_.notify_all();
}

void VirtualSerialPort::endConnection(vcom::Connection::Wait wait) {
    if (wait == vcom::Connection::closed) {
        LogPrint(1, kSource, __LINE__, "COM%d: The virtual port service closed the connection", portNumber_);
    } else {
        LogPrint(1, kSource, __LINE__, "COM%d: Malformed frame from the virtual port service", portNumber_);
        connection_->shutDown();
    }
}

bool VirtualSerialPort::dispatch(const vcom::Frame& frame) {
    // With the port thread running, a refusal counts as malformed too, and returning false ends
    // the thread.
    if (!vcom::isValidAnswer(frame) || frame.kind != vcom::FrameKind::completion) {
        return false;
    }
    switch (frame.code) {
    case vcom::kWaitLineChange: {
        lineWaitArmed_ = false;
        const std::uint32_t lines = frame.word();
        const bool dtr = (lines & vcom::kLineDtr) != 0;
        // exchange stores the new level and yields the old, so the event fires on a change only,
        // and a handler calling getDtr already sees the new level.
        if (dtr != dtr_.exchange(dtr)) {
            LogPrint(0, kSource, __LINE__, dtr ? "COM%d: DTR asserted" : "COM%d: DTR de-asserted", portNumber_);
            SerialStatusChangedEvent(&handle_).fire();
        }
        if ((lines & vcom::kLineBreak) != 0) {
            LogPrint(1, kSource, __LINE__, "Unexpected break");
            SerialErrorEvent(&handle_, SerialErrorEvent::breakReceived).fire();
        }
        return true;
    }
    case vcom::kWaitReceive:
        // Set before the event, since read returns 0 while it is false.
        receivePending_ = true;
        SerialRxEvent(&handle_).fire();
        return true;
    default: {
        std::lock_guard<std::mutex> lock(completionMutex_);
        completions_[frame.code] = frame;
        completionArrived_.notify_all();
        return true;
    }
    }
}

// Sends the queue in chunks, one outstanding at a time, until it is empty; a queue of two and a
// half times kChunk goes out as three frames. Returns false when the port thread must end.
bool VirtualSerialPort::writeQueued() {
    for (;;) {
        vcom::Frame chunk = request(vcom::kWrite);
        {
            std::lock_guard<std::mutex> lock(txLock_);
            const std::size_t count = std::min(txQueue_.size(), vcom::kChunk);
            if (count == 0) {
                return true;
            }
            chunk.payload.assign(txQueue_.begin(), txQueue_.begin() + static_cast<std::ptrdiff_t>(count));
            txQueue_.erase(txQueue_.begin(), txQueue_.begin() + static_cast<std::ptrdiff_t>(count));
        }
        if (!connection_->send(chunk)) {
            endConnection(vcom::Connection::closed);
            return false;
        }
        // Frames that arrive meanwhile are handled in order; the write's
        // own completion ends the wait.
        for (;;) {
            vcom::Frame frame;
            vcom::Connection::Wait wait = connection_->waitFrame(frame);
            if (stopRequested_) {
                return false;
            }
            if (wait == vcom::Connection::woken) {
                // A wake for bytes queued meanwhile can be ignored: the outer loop looks at the
                // queue again after this completion.
                continue;
            }
            if (wait != vcom::Connection::frame || !dispatch(frame)) {
                endConnection(wait);
                return false;
            }
            if (frame.code == vcom::kWrite) {
                break;
            }
        }
    }
}

void VirtualSerialPort::configure(int, int, int, int) {
    checkOpen();
    LogPrint(0, kSource, __LINE__, "Ignoring set request on virtual serial port");
}

bool VirtualSerialPort::isReceivePending() {
    return receivePending_;
}

int VirtualSerialPort::read(std::uint8_t* buffer, unsigned count) {
    checkOpen();
    if (count == 0 || !receivePending_) {
        return 0;
    }
    ProcessorLock::Released released;
    std::lock_guard<std::mutex> lock(rxLock_);
    const std::uint32_t asked = std::min<std::uint32_t>(count, vcom::kMaxPayload);
    std::optional<vcom::Frame> answer = transact(request(vcom::kRead, asked));
    // An answer longer than asked is refused because the copy below could run past the caller's
    // buffer.
    if (!completed(answer) || answer->payload.size() > asked) {
        LogPrint(1, kSource, __LINE__, "Serial rx error (%d)", EPIPE);
        throw SerialException("Serial rx error");
    }
    std::copy(answer->payload.begin(), answer->payload.end(), buffer);
    const unsigned got = static_cast<unsigned>(answer->payload.size());
    // A short answer is taken to mean that nothing more is waiting: asking for 64 and getting 10
    // clears the flag and arms a new wait, while getting 64 leaves it set for another read.
    // Clearing must come before arming, or a fast completion could set the flag and have it wiped.
    if (got < count) {
        receivePending_ = false;
        armReceiveWait();
    }
    return static_cast<int>(got);
}

void VirtualSerialPort::purge() {
    if (!connection_) {
        return;
    }
    transact(request(vcom::kPurge, 2));
    // With no receive wait outstanding, arm one, so reception goes on.
    if (receivePending_.exchange(false)) {
        armReceiveWait();
    }
}

int VirtualSerialPort::write(const std::uint8_t* buffer, int count) {
    checkOpen();
    // A count of -1 stands for a zero-terminated string, so "abc" queues 3 bytes without the
    // terminator.
    if (count == -1) {
        count = static_cast<int>(std::strlen(reinterpret_cast<const char*>(buffer)));
    }
    if (count <= 0) {
        return 0;
    }
    {
        InterruptsDisabled disabled;
        std::lock_guard<std::mutex> lock(txLock_);
        txQueue_.insert(txQueue_.end(), buffer, buffer + count);
    }
    // Comes after the bytes are queued; with a wake sent earlier the thread could find the queue
    // empty and leave them unsent until the next one. The returned count is bytes queued, not
    // bytes sent.
    connection_->wake();
    return count;
}

int VirtualSerialPort::txCount() {
    // Bytes already taken into a chunk by writeQueued are no longer counted, even if their
    // completion is still to come.
    std::lock_guard<std::mutex> lock(txLock_);
    return static_cast<int>(txQueue_.size());
}

void VirtualSerialPort::setDsr(bool asserted) {
    checkOpen();
    // kLinesAlways goes into the request either way, so dropping DSR does not drop those lines
    // with it.
    const std::uint32_t lines = vcom::kLinesAlways | (asserted ? vcom::kLinesDsr : 0);
    if (!completed(transact(request(vcom::kSetLines, lines)))) {
        LogPrint(1, kSource, __LINE__, "Error changing DSR");
        throw SerialException("Error changing DSR");
    }
    dsr_ = asserted;
    LogPrint(0, kSource, __LINE__, asserted ? "COM%d: DSR asserted" : "COM%d: DSR de-asserted", portNumber_);
}

bool VirtualSerialPort::getDtr() {
    checkOpen();
    return dtr_;
}

} // namespace tarnel
