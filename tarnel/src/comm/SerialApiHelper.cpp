/*
 * Runs a serial port for the application tasks: received bytes go into a queue or, while no task
 * owns the port, through a match against registered four-byte patterns. Port events for received
 * data and an empty transmitter become internal messages to a kernel thread, which does the work
 * in processReceive and processTxEmpty; status changes and errors are posted to the owner straight
 * from their handlers. A task becomes owner by calling open, and until it calls close, reading,
 * sending and configuring are refused to other threads. mutex_ covers the queue and the pattern
 * tables.
 */
#include "comm/SerialApiHelper.h"

#include "comm/SerialPortFactory.h"

#include "kernel/HandheldMessage.h"
#include "kernel/KernelFailure.h"
#include "kernel/MessageApi.h"
#include "util/FailureCodes.h"
#include "util/LogPrint.h"

#include <mutex>

namespace tarnel {

namespace {

const char* const kSource = "src/comm/SerialApiHelper";

constexpr int kHandlerPriority = 50;
constexpr int kThreadStack = 10240;
constexpr std::uint8_t kApplicationTask = 19;

// Internal messages from the handlers to the engine's own kernel thread.
constexpr std::uint32_t kDataReceived = 0;
constexpr std::uint32_t kTransmitterEmpty = 1;

// The two serial kernel threads, taken in order by the engines built. A
// thread outlives its engine (the kernel does not end threads), so an engine
// built again later (a device restart) takes over the parked thread of its
// slot instead of creating a second one with the same id.
struct ThreadSlot {
    // True while an engine uses the slot. Releasing the slot clears only this flag, so the body
    // stays available for the next engine.
    bool taken = false;
    std::shared_ptr<void> body;
    // The scheduler under which the body's thread was created. A body left from a different
    // scheduler is not taken over.
    const Scheduler* scheduler = nullptr;
};

// Guards both slots, since engines may be built and destroyed on different threads.
std::mutex slotMutex;
ThreadSlot slots[2];

// Gives the first free slot, so the first engine gets kSerial1 and the second kSerial1 + 1, or 0
// when both are taken. The two thread ids must be consecutive, because the other slot functions
// turn an id back into an index by subtraction.
ThreadId takeThreadSlot() {
    std::lock_guard<std::mutex> lock(slotMutex);
    for (int slot = 0; slot < 2; ++slot) {
        if (!slots[slot].taken) {
            slots[slot].taken = true;
            return thread_id::kSerial1 + slot;
        }
    }
    return 0;
}

// An id of 0, kept by an engine that found no slot, matches neither thread and changes nothing.
void releaseThreadSlot(ThreadId id) {
    std::lock_guard<std::mutex> lock(slotMutex);
    if (id == thread_id::kSerial1 || id == thread_id::kSerial2) {
        slots[id - thread_id::kSerial1].taken = false;
    }
}

// The parked thread body of a slot, when its thread still exists.
std::shared_ptr<void> parkedBody(ThreadId id) {
    // The id is used as an index unchecked, so callers must hold a slot already.
    std::lock_guard<std::mutex> lock(slotMutex);
    ThreadSlot& slot = slots[id - thread_id::kSerial1];
    Scheduler& scheduler = Scheduler::instance();
    if (slot.body && slot.scheduler == &scheduler && !scheduler.hasThreadEnded(id)) {
        return slot.body;
    }
    return nullptr;
}

void keepBody(ThreadId id, std::shared_ptr<void> body) {
    std::lock_guard<std::mutex> lock(slotMutex);
    slots[id - thread_id::kSerial1].body = std::move(body);
    slots[id - thread_id::kSerial1].scheduler = &Scheduler::instance();
}

// The first byte lands in the lowest bits: 41 42 43 44 hex gives 0x44434241. processReceive builds
// patternWindow_ in the same order, and the two must stay alike for a pattern to be found.
std::uint32_t patternValue(const std::uint8_t* pattern) {
    return static_cast<std::uint32_t>(pattern[0]) | static_cast<std::uint32_t>(pattern[1]) << 8 |
           static_cast<std::uint32_t>(pattern[2]) << 16 | static_cast<std::uint32_t>(pattern[3]) << 24;
}

} // namespace

// The kernel thread's view of its engine, which it outlives. No lock is
// held around the engine's work: the thread may be parked inside it (the
// kernel parks every kernel thread before the modules are destroyed), and
// a lock held there would stall the destruction.
struct SerialApiHelper::Body {
    // Null while no engine is attached. It is atomic because engines set and clear it on their own
    // threads while the kernel thread reads it.
    std::atomic<SerialApiHelper*> engine{nullptr};

    // The engine is loaded afresh for each message, so a new engine takes effect without
    // restarting the thread. A message that arrives while none is attached is consumed and
    // dropped.
    void run() {
        for (;;) {
            HandheldMessage message{};
            MessageApi::instance().receive(&message);
            SerialApiHelper* current = engine.load();
            if (current == nullptr) {
                continue;
            }
            if (message.event == kDataReceived) {
                current->processReceive();
            } else if (message.event == kTransmitterEmpty) {
                current->processTxEmpty();
            }
        }
    }
};

SerialApiHelper::SerialApiHelper(int portNumber, int deviceNumber)
    : port_(portNumber), dataAvailable_(mutex_), deviceNumber_(deviceNumber) {
    // The implementation must exist before the handlers are connected, because the status handler
    // and processReceive use it without a null check.
    port_.implementation = SerialPortFactory::instance().create(port_);
    EventTemplate<SerialRxEvent, SerialEvent>::Handler::connect(*this, kHandlerPriority);
    EventTemplate<SerialTxEmptyEvent, SerialEvent>::Handler::connect(*this, kHandlerPriority);
    EventTemplate<SerialStatusChangedEvent, SerialEvent>::Handler::connect(*this, kHandlerPriority);
    EventTemplate<SerialErrorEvent, SerialEvent>::Handler::connect(*this, kHandlerPriority);
    threadId_ = takeThreadSlot();
    if (threadId_ == 0) {
        // A body is made even without a thread, so that the destructor and the catch block below
        // can clear its engine without testing for null.
        body_ = std::make_shared<Body>();
        reportCatastrophicFailure("Not enough serial threads", failure_code::kGeneral);
    } else if (std::shared_ptr<void> parked = parkedBody(threadId_)) {
        body_ = std::static_pointer_cast<Body>(parked);
        body_->engine = this;
    } else {
        body_ = std::make_shared<Body>();
        body_->engine = this;
        // The thread's function holds its own reference, which keeps the body alive after this
        // engine is gone.
        std::shared_ptr<Body> body = body_;
        keepBody(threadId_, body);
        Scheduler::instance().createThread(threadId_, [body] { body->run(); }, "", kThreadStack);
    }
    try {
        // An exception here leaves the constructor, so the destructor will not run. The catch
        // block therefore detaches the engine and frees the slot itself.
        port_.implementation->open();
        port_.implementation->configure(9600, 8, 0, 1);
    } catch (...) {
        body_->engine = nullptr;
        releaseThreadSlot(threadId_);
        throw;
    }
}

SerialApiHelper::~SerialApiHelper() {
    // The engine is detached before the slot is released. The other way round, a new engine could
    // take the slot and attach itself, only to have its pointer overwritten with null here.
    body_->engine = nullptr;
    releaseThreadSlot(threadId_);
    port_.implementation.reset();
}

// A closed port has owner 0, so a caller with a nonzero thread id is refused there as well. open
// must therefore set the owner before it uses the checked methods.
bool SerialApiHelper::ownerCheck() {
    const ThreadId caller = currentKernelThreadId();
    const ThreadId owner = owner_;
    if (caller != owner) {
        LogPrint(1, kSource, __LINE__, "%(ThreadId) called serial API on port owned by %(ThreadId)", caller, owner);
        return false;
    }
    return true;
}

void SerialApiHelper::post(ThreadId task, std::uint32_t event, std::uint32_t word2) {
    HandheldMessage message{static_cast<std::uint32_t>(deviceNumber_), event, word2, 0, 0, 0, 0};
    MessageApi::instance().postPriority(static_cast<std::uint8_t>(task), &message);
}

// Without a kernel thread there is no receiver, so the message is dropped.
void SerialApiHelper::postInternal(std::uint32_t kind) {
    if (threadId_ == 0) {
        return;
    }
    HandheldMessage message{0, kind, 0, 0, 0, 0, 0};
    MessageApi::instance().post(static_cast<std::uint8_t>(threadId_), &message);
}

// No bytes are read here; the message leaves that to the kernel thread.
void SerialApiHelper::handle(const SerialRxEvent& event) {
    if (ownEvent(event)) {
        postInternal(kDataReceived);
    }
}

void SerialApiHelper::handle(const SerialTxEmptyEvent& event) {
    if (ownEvent(event)) {
        postInternal(kTransmitterEmpty);
    }
}

void SerialApiHelper::handle(const SerialStatusChangedEvent& event) {
    if (!ownEvent(event)) {
        return;
    }
    SerialPortImpl& port = *port_.implementation;
    // The owner is copied once so that the test and the post use the same thread, even if the port
    // is closed in between.
    const ThreadId owner = owner_;
    if (owner == 0) {
        // A closed port echoes DTR on DSR.
        port.setDsr(port.getDtr());
    } else if (!messagesStopped_) {
        LogPrint(0, kSource, __LINE__, "Posting COMM_CONTROL_CHANGE to %(ThreadId)", owner);
        post(owner, comm_event::kControlChange, port.getDtr() ? 1 : 0);
    }
}

// A framing error, for example, is posted as COMM_RX_ERROR with code 3. An error of another kind
// is still posted, with code 0.
void SerialApiHelper::handle(const SerialErrorEvent& event) {
    const ThreadId owner = owner_;
    if (!ownEvent(event) || messagesStopped_ || owner == 0) {
        return;
    }
    std::uint32_t code = 0;
    switch (event.error) {
    case SerialErrorEvent::breakReceived:
        code = 5;
        break;
    case SerialErrorEvent::overrun:
        // processReceive posts the same code when its own queue is full, so the owner sees one
        // code for both kinds of overrun.
        code = 4;
        break;
    case SerialErrorEvent::framing:
        code = 3;
        break;
    case SerialErrorEvent::parity:
        code = 2;
        break;
    default:
        break;
    }
    LogPrint(0, kSource, __LINE__, "Posting COMM_RX_ERROR( %(COMM_ERROR) ) to %(ThreadId)", code, owner);
    post(owner, comm_event::kRxError, code);
}

void SerialApiHelper::processReceive() {
    mutex_.lock();
    // Taken before reading, because the notice at the end depends on the queue having been empty
    // when this batch began.
    const bool wasEmpty = rxQueue_.empty();
    try {
        std::uint8_t chunk[kReadChunk];
        bool overrun = false;
        while (!overrun) {
            // Reading goes on until the port has nothing more to give. SystemSerialPort fires no
            // further receive event until a read comes up short or the input is purged, so
            // stopping earlier could leave the port silent.
            const int got = port_.implementation->read(chunk, kReadChunk);
            if (got <= 0) {
                break;
            }
            for (int i = 0; i < got; ++i) {
                const std::uint8_t byte = chunk[i];
                // Read again for each byte, since a task may open or close the port in the middle
                // of a batch.
                const ThreadId owner = owner_;
                if (owner == 0) {
                    // The window holds the last four bytes, the newest on top. It is not reset
                    // after a match, so matches may overlap: five equal bytes match a pattern of
                    // four such bytes twice.
                    patternWindow_ = (patternWindow_ >> 8) | static_cast<std::uint32_t>(byte) << 24;
                    auto found = patterns_.find(patternWindow_);
                    if (found != patterns_.end()) {
                        LogPrint(0, kSource, __LINE__, "Sending COMM_PATTERN_NOTIFY message to %(ThreadId)",
                                 found->second);
                        // The notice goes to the thread that registered the pattern, as the port
                        // has no owner at this point. The window value tells it which pattern was
                        // seen.
                        post(found->second, comm_event::kPatternNotify, patternWindow_);
                    }
                } else if (rxQueue_.size() < kQueueCapacity) {
                    rxQueue_.push_back(byte);
                } else if (!messagesStopped_ && !overrunReported_) {
                    // Reported once, until readBuffer clears the flag. While the flag is set or
                    // messages are stopped, bytes that find the queue full are dropped without a
                    // notice.
                    LogPrint(1, kSource, __LINE__, "Overrun on serial receive buffer");
                    overrunReported_ = true;
                    port_.implementation->purge();
                    post(owner, comm_event::kRxError, 4);
                    overrun = true;
                    break;
                }
            }
        }
    } catch (const SerialException&) {
        LogPrint(1, kSource, __LINE__, "Serial error on receive");
        mutex_.unlock();
        return;
    }
    const ThreadId owner = owner_;
    // An empty queue gets no notice, whatever the threshold.
    if (wasEmpty && !rxQueue_.empty() && static_cast<int>(rxQueue_.size()) >= notifyThreshold_) {
        if (!messagesStopped_ && owner != 0) {
            LogPrint(0, kSource, __LINE__, "Posting COMM_RX_AVAILABLE to %(ThreadId) (%d bytes)", owner,
                     static_cast<int>(rxQueue_.size()));
            post(owner, comm_event::kRxAvailable, 0);
        }
        // A thread in waitForData is woken even when messages are stopped, because it waits on the
        // queue and not on a posted message.
        dataAvailable_.signal();
    }
    mutex_.unlock();
}

void SerialApiHelper::processTxEmpty() {
    const ThreadId owner = owner_;
    if (messagesStopped_ || owner == 0) {
        return;
    }
    // At most one such notice waits in the owner's message queue; while one is unread, further
    // transmitter events add nothing.
    if (findQueuedMessage(static_cast<std::uint8_t>(owner), static_cast<std::uint32_t>(deviceNumber_),
                          comm_event::kTxEmpty) != nullptr) {
        return;
    }
    LogPrint(0, kSource, __LINE__, "Posting COMM_TX_EMPTY to %(ThreadId)", owner);
    post(owner, comm_event::kTxEmpty, 0);
}

int SerialApiHelper::open(int baud, int dataBits, int parity, int stopBits) {
    // The owner comes first because setDsr and configure both check it. DSR stays low while the
    // settings change, so the other side sees the port ready only afterwards.
    owner_ = currentKernelThreadId();
    LogPrint(0, kSource, __LINE__, "%(ThreadId) opening COM%d", static_cast<ThreadId>(owner_), port_.portNumber);
    setDsr(0);
    configure(baud, dataBits, parity, stopBits);
    setDsr(1);
    return 1;
}

void SerialApiHelper::close() {
    if (!ownerCheck()) {
        return;
    }
    // DSR must drop while the caller is still the owner, or setDsr would refuse.
    setDsr(0);
    // From here on received bytes go to the pattern match, so the queue cleared below is not
    // filled again until the next open.
    owner_ = 0;
    messagesStopped_ = false;
    mutex_.lock();
    rxQueue_.clear();
    mutex_.unlock();
    LogPrint(0, kSource, __LINE__, "%(ThreadId) closed serial port", currentKernelThreadId());
    // Goes to the port directly, since configure would now fail its owner check. These are the
    // settings the constructor starts with.
    port_.implementation->configure(9600, 8, 0, 1);
}

void SerialApiHelper::configure(int baud, int dataBits, int parity, int stopBits) {
    if (!ownerCheck()) {
        return;
    }
    // Valid values are 0 for none, 1 for even and 2 for odd; others are stopped before they reach
    // the port.
    if (parity < 0 || parity > 2) {
        LogPrint(1, kSource, __LINE__, "Unknown parity value");
        return;
    }
    try {
        port_.implementation->configure(baud, dataBits, parity, stopBits);
    } catch (const SerialException&) {
        // The host port has logged it.
    }
}

// Does not wait for data: it returns the number of bytes copied, 0 when there are none, or -1 for
// a thread that is not the owner. A null buffer empties the queue instead.
int SerialApiHelper::readBuffer(std::uint8_t* buffer, int length) {
    if (!ownerCheck()) {
        return -1;
    }
    if (buffer == nullptr) {
        mutex_.lock();
        rxQueue_.clear();
        mutex_.unlock();
        return 0;
    }
    // A negative length would become a huge size in the cast below.
    if (length <= 0) {
        return 0;
    }
    mutex_.lock();
    // With 30 bytes queued and a length of 100, 30 are copied; with a length of 10, the other 20
    // stay for the next read.
    const std::size_t count = std::min(static_cast<std::size_t>(length), rxQueue_.size());
    std::copy_n(rxQueue_.begin(), count, buffer);
    rxQueue_.erase(rxQueue_.begin(), rxQueue_.begin() + static_cast<std::ptrdiff_t>(count));
    // Allows the next full queue to be reported again.
    overrunReported_ = false;
    mutex_.unlock();
    return static_cast<int>(count);
}

int SerialApiHelper::readChar() {
    std::uint8_t byte = 0;
    const int result = readBuffer(&byte, 1);
    if (result == 1) {
        return byte;
    }
    // An empty queue gives -2, so it can be told from a received zero byte, which gives 0, and
    // from the -1 of a wrong owner.
    return result == 0 ? -2 : result;
}

// The length is passed on as it is. SystemSerialPort takes -1 to mean a text ending in a zero
// byte.
int SerialApiHelper::sendBuffer(const std::uint8_t* buffer, int length) {
    if (!ownerCheck()) {
        return -1;
    }
    try {
        return port_.implementation->write(buffer, length);
    } catch (const SerialException&) {
        LogPrint(1, kSource, __LINE__, "CommSendBuffer failed");
        return 0;
    }
}

int SerialApiHelper::sendChar(std::uint8_t byte) {
    return sendBuffer(&byte, 1);
}

// Needs no ownership, as patterns are matched while the port is closed. Returns 0 when registered,
// 1 if the caller already has the pattern, 2 if another thread has it, and 3 when registered at
// the cost of the oldest one.
int SerialApiHelper::registerNotifyPattern(const std::uint8_t* pattern) {
    // The tests stop at the first zero, so a text shorter than four characters is refused without
    // reading past its end.
    if (pattern[0] == 0 || pattern[1] == 0 || pattern[2] == 0 || pattern[3] == 0) {
        return -1;
    }
    const std::uint32_t value = patternValue(pattern);
    const ThreadId caller = currentKernelThreadId();
    mutex_.lock();
    int result = 0;
    auto found = patterns_.find(value);
    if (found != patterns_.end()) {
        result = found->second == caller ? 1 : 2;
    } else {
        if (patterns_.size() >= kMaxPatterns) {
            // patternOrder_ lists the keys of patterns_ from oldest to newest. Each change must be
            // made to both, or a later eviction would pick the wrong pattern.
            patterns_.erase(patternOrder_.front());
            patternOrder_.pop_front();
            result = 3;
        }
        patterns_[value] = caller;
        patternOrder_.push_back(value);
        LogPrint(0, kSource, __LINE__, "Registered pattern %08X for %(ThreadId)", value, caller);
    }
    mutex_.unlock();
    return result;
}

// Returns 4 when the pattern is removed, 5 after removing all of the caller's patterns for a null
// pointer, 6 for an unknown pattern and 7 for one held by another thread.
int SerialApiHelper::deregisterNotifyPattern(const std::uint8_t* pattern) {
    const ThreadId caller = currentKernelThreadId();
    mutex_.lock();
    int result = 4;
    if (pattern == nullptr) {
        for (auto it = patterns_.begin(); it != patterns_.end();) {
            if (it->second == caller) {
                // The key is used before the map entry holding it is erased; erase then gives the
                // next entry to visit.
                std::erase(patternOrder_, it->first);
                it = patterns_.erase(it);
            } else {
                ++it;
            }
        }
        result = 5;
    } else {
        const std::uint32_t value = patternValue(pattern);
        auto found = patterns_.find(value);
        if (found == patterns_.end()) {
            result = 6;
        } else if (found->second != caller) {
            result = 7;
        } else {
            patterns_.erase(found);
            std::erase(patternOrder_, value);
            LogPrint(0, kSource, __LINE__, "Deregistered pattern %08X for %(ThreadId)", value, caller);
        }
    }
    mutex_.unlock();
    return result;
}

int SerialApiHelper::txCount() {
    return port_.implementation->txCount();
}

void SerialApiHelper::setDsr(int value) {
    if (!ownerCheck()) {
        return;
    }
    // Only exactly 1 asserts the line; another nonzero value lowers it.
    port_.implementation->setDsr(value == 1);
}

int SerialApiHelper::getDtr() {
    return port_.implementation->getDtr() ? 1 : 0;
}

// The queue does not grow beyond kQueueCapacity, so a larger threshold could not be reached. With
// 0 or less, a single byte is enough.
int SerialApiHelper::setNotifyThreshold(int bytes) {
    if (bytes >= static_cast<int>(kQueueCapacity)) {
        return -3;
    }
    notifyThreshold_ = bytes;
    return 1;
}

// Stops only the notices: received bytes are still queued and can be read. close turns the notices
// on again.
void SerialApiHelper::stopMessages(bool stop) {
    if (!ownerCheck()) {
        return;
    }
    messagesStopped_ = stop;
}

void SerialApiHelper::waitForData() {
    mutex_.lock();
    // The test and the start of the wait happen under mutex_, which processReceive holds while it
    // adds bytes and signals, so a signal cannot fall between the two.
    if (rxQueue_.empty()) {
        dataAvailable_.wait();
    }
    mutex_.unlock();
}

} // namespace tarnel
