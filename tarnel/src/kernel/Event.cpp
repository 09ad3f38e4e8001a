/*
 * Gives events their serial numbers and delivers them. fire and fireAndWait both stamp the time
 * and end in dispatch on the thread that delivers events, fire with a copy and fireAndWait with
 * the object itself. dispatch runs the handlers through emit and turns what they throw into a
 * result or a report.
 */
#include "Event.h"

#include "EventThread.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include <atomic>
#include <ctime>

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/Event";

std::atomic<std::int32_t> nextSerial{0};

std::uint32_t now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

} // namespace

SerializedForm Serializable<Event>::serialize() const {
    SerializedForm form;
    form.className = "Event";
    return form;
}

void Serializable<Event>::deserialize(SerializedForm&) {}

EventVetoException::EventVetoException() : Exception("Event vetoed") {}

EventBase::Handler::~Handler() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& connection : connections_) {
        connection.disconnect();
    }
    connections_.clear();
}

void EventBase::Handler::addConnection(const boost::signals2::connection& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(connection);
}

void EventBase::callHandler(Handler&, const EventBase&) {
    throw Exception("Handler registered for an event which it does not handle.");
}

Event::Event() : serial(nextSerial.fetch_add(1)) {}

bool Event::dispatch() {
    // A fired event already carries the time of its firing; one dispatched directly is stamped
    // here.
    if (time == 0) {
        time = now();
    }
    try {
        emit();
    } catch (const EventVetoException&) {
        LogPrint(0, kSource, __LINE__, "Event vetoed");
        return false;
    } catch (const std::exception& exception) {
        LogPrint(1, kSource, __LINE__, "Unhandled exception in event handler");
        services().failures().reportException(exception, "in an event handler", true);
    }
    return true;
}

void Event::fire() {
    time = now();
    // The closure shares ownership of the copy, so the copy lives until its dispatch and the
    // caller may destroy the original once fire returns.
    std::shared_ptr<EventBase> copy(clone());
    postToEventThread([copy] { copy->dispatch(); });
}

void Event::fireAndWait() {
    if (!callerInterruptsEnabled() && !interruptContextFlag()) {
        LogPrint(2, kSource, __LINE__, "Cannot fireAndWait with interrupts disabled");
    }
    time = now();
    // The result of dispatch is dropped, so the caller does not learn of a veto.
    callOnEventThreadSync([this] { dispatch(); });
}

} // namespace tarnel
