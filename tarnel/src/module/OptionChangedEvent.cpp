/*
 * Delivers option changes through one process-wide signal: fire posts a copy of the event to the
 * queue, and dispatch later runs the slots made by connect, each of which filters by option id.
 */
#include "OptionChangedEvent.h"

#include "Option.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <boost/signals2/signal.hpp>

namespace tarnel {

namespace {

const char* const kSource = "src/module/OptionChangedEvent";

using Signal = boost::signals2::signal<void(const OptionChangedEvent&), boost::signals2::optional_last_value<void>,
                                       int, std::less<int>>;

Signal& changeSignal() {
    static Signal signal;
    return signal;
}

} // namespace

OptionChangedEvent::OptionChangedEvent(Option& option) : option_(&option), sourceId_(option.getId()) {}

void OptionChangedEvent::fire() const {
    OptionChangedEvent copy(*this);
    // Null when no shared pointer owns the option; the option must then outlive the queued
    // dispatch by other means.
    copy.keepAlive_ = option_->weak_from_this().lock();
    services().events().post([copy] { copy.dispatch(); });
}

void OptionChangedEvent::dispatch() const {
    try {
        // A throwing handler ends this emission, so the handlers after it miss this event.
        changeSignal()(*this);
    } catch (const std::exception& exception) {
        LogPrint(1, kSource, __LINE__, "Unhandled exception in event handler");
        services().failures().reportException(exception, "in an event handler", true);
    }
}

boost::signals2::connection OptionChangedEvent::connect(std::uint32_t optionId, Handler handler, int priority) {
    return changeSignal().connect(priority, [optionId, handler = std::move(handler)](const OptionChangedEvent& event) {
        if (event.getSourceId() == optionId) {
            handler(event);
        }
    });
}

} // namespace tarnel
