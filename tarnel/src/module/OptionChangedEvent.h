// OptionChangedEvent: the event an option fires after every effective change
// of its value.
//
// Firing copies the event and posts its dispatch on the event queue (the
// event thread once it runs; until then a queue that a test or the start-up
// drains), so the setter returns before any handler runs. Dispatch calls the
// connected handlers in ascending priority group, those of one group in
// connection order; a handler connected for an option id hears only the
// changes of that option (and of the instances made from it, which share
// its id). Handlers read the option's value as it is when they run.
//
// A handler that throws is logged and reported as an ignorable failure; the
// other events are still delivered. A fired event keeps an option that is
// held by a shared pointer alive until its dispatch has run, so a handler
// never reads an option that a set released in the meantime.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarnel {

class Option;

class OptionChangedEvent {
public:
    using Handler = std::function<void(const OptionChangedEvent&)>;

    explicit OptionChangedEvent(Option& option);

    Option& getOption() const { return *option_; }
    std::uint32_t getSourceId() const { return sourceId_; }

    // Posts a copy's dispatch on the event queue and returns at once.
    void fire() const;
    // Calls the handlers now, on the calling thread.
    void dispatch() const;

    // Connects a handler for the changes of the option with id `optionId`
    // in the priority group `priority`. The connection stays until the
    // caller disconnects it.
    static boost::signals2::connection connect(std::uint32_t optionId, Handler handler, int priority);

private:
    Option* option_;
    std::shared_ptr<Option> keepAlive_;
    std::uint32_t sourceId_;
};

} // namespace tarnel
