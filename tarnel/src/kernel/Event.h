// Events: everything that happens to the simulated device and must reach
// more than one module.
//
// An event is an object of a class derived from Event through
// EventTemplate<E, B> (E the class, B its base). Each class has one signal
// whose slots are grouped by an int priority, lower groups first and slots
// of one group in connection order. Emitting an event calls the signal of
// its own class, then that of each base class up to Event; an exception
// from a slot ends the emission at once.
//
// fire() stamps the time, copies the event and hands the copy's dispatch to
// the thread that delivers events (the event thread, or the UI thread while
// events are not directed to it) and returns at once. fireAndWait()
// delivers the event itself and returns when its handlers have run.
// dispatch() runs the handlers: a handler that throws EventVetoException
// stops the delivery (dispatch returns false); any other exception is
// logged and reported as an ignorable failure, and dispatch returns true.
//
// A module hears a class of events by deriving from EventTemplate<E,
// B>::Handler and connecting itself with Handler::connect; the connections
// are kept in the module's EventBase::Handler part, whose destructor ends
// them all, so a destroyed module is never called again. Plain functions
// connect with EventTemplate<E, B>::connect and keep their connection.
// Signals are thread-safe: a connection made or ended during a delivery
// takes effect from the next emission of that signal.
//
// Text-creatable events override serialize and deserialize of their
// Serializable<Event> part and register a factory (ClassFactory.h).
#pragma once

#include "util/Exception.h"
#include "util/SerializedForm.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnel {

class Event;

template <typename T>
class Serializable;

// The text side of an event: its class name and argument list.
template <>
class Serializable<Event> {
public:
    virtual ~Serializable() = default;
    // Event itself gives the name "Event" and no arguments; a class with
    // fields of its own gives its class name and appends its fields.
    virtual SerializedForm serialize() const;
    // Reads the fields in the order serialize writes them; Event reads none.
    virtual void deserialize(SerializedForm& form);

    // The factory of a text-creatable class E (ClassFactory.h).
    template <typename E>
    class Allocator;
};

// A handler throws it to stop the delivery of the current event.
class EventVetoException : public Exception {
public:
    EventVetoException();
};

class EventBase {
public:
    // The virtual base of every handler: the connections made for one
    // handler object, however many event classes it handles.
    class Handler {
    public:
        Handler() = default;
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        // Ends every connection made for this object.
        virtual ~Handler();

        void addConnection(const boost::signals2::connection& connection);

    private:
        std::mutex mutex_;
        std::vector<boost::signals2::connection> connections_;
    };

    virtual ~EventBase() = default;
    // A new copy of the most derived object.
    virtual std::unique_ptr<EventBase> clone() const = 0;
    // Runs the handlers; false when the event was vetoed.
    virtual bool dispatch() = 0;
    // Calls the handlers of every class of the event, catching nothing.
    virtual void emit() const {}

    // The end of every class chain's handler step: the handler handles
    // none of the event's classes.
    static void callHandler(Handler& handler, const EventBase& event);
};

template <typename E, typename B>
class EventTemplate : public B {
public:
    using Signal = boost::signals2::signal<void(const E&), boost::signals2::optional_last_value<void>, int>;
    using Function = std::function<void(const E&)>;

    class Handler : public virtual EventBase::Handler {
    public:
        virtual void handle(const E& event) = 0;

        // Connects `handler` to the signal of E in group `priority`; the
        // connection ends with the handler. `handler` may handle E or one
        // of its base classes (callHandler finds the one it handles).
        static void connect(EventBase::Handler& handler, int priority) {
            EventBase::Handler* target = &handler;
            handler.addConnection(
                signal().connect(priority, [target](const E& event) { EventTemplate::callHandler(*target, event); }));
        }

        // As connect, for the events whose source id equals `sourceId`.
        static void connectFiltered(std::uint32_t sourceId, EventBase::Handler& handler, int priority) {
            EventBase::Handler* target = &handler;
            handler.addConnection(signal().connect(priority, [target, sourceId](const E& event) {
                if (event.sourceId == sourceId) {
                    EventTemplate::callHandler(*target, event);
                }
            }));
        }
    };

    using B::B;

    static Signal& signal() {
        static Signal classSignal;
        return classSignal;
    }

    // Connects a function; the caller keeps the connection.
    static boost::signals2::connection connect(Function function, int priority) {
        return signal().connect(priority, std::move(function));
    }

    // As above, for the events whose source id equals `sourceId`.
    static boost::signals2::connection connect(std::uint32_t sourceId, Function function, int priority) {
        return signal().connect(priority, [sourceId, function = std::move(function)](const E& event) {
            if (event.sourceId == sourceId) {
                function(event);
            }
        });
    }

    // Calls the handler's handle for E when it handles E, otherwise tries
    // the base classes in turn.
    static void callHandler(EventBase::Handler& handler, const E& event) {
        if (auto* own = dynamic_cast<Handler*>(&handler)) {
            own->handle(event);
        } else {
            B::callHandler(handler, event);
        }
    }

    std::unique_ptr<EventBase> clone() const override {
        return std::make_unique<E>(static_cast<const E&>(*this));
    }

    void emit() const override {
        signal()(static_cast<const E&>(*this));
        B::emit();
    }
};

class Event : public EventTemplate<Event, EventBase>, public Serializable<Event> {
public:
    // Takes the next serial number (the first event gets 0).
    Event();
    // A copy keeps the serial number of its source.
    Event(const Event& other) = default;
    Event& operator=(const Event& other) = default;
    ~Event() override = default;

    bool dispatch() override;
    // May be called on any thread; returns before any handler has run.
    virtual void fire();
    // Delivers this very event and returns when its handlers have run.
    virtual void fireAndWait();

    std::int32_t serial;
    // Seconds since 1970; 0 until the event is fired or dispatched.
    std::uint32_t time = 0;
    // The id of the event generator the event comes from; 0 for none.
    std::uint32_t sourceId = 0;
};

} // namespace tarnel
