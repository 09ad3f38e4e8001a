/*
 * Carries the coverage level in the event's text form and detects, at dispatch, that the signal
 * has come back.
 */
#include "RadioEvents.h"

#include "RadioTypes.h"

#include "kernel/SerializableEvent.h"

#include <atomic>

namespace tarnel {

namespace {

std::atomic<std::int32_t>& previousCoverageLevel() {
    static std::atomic<std::int32_t> level{0};
    return level;
}

} // namespace

bool NetworkCoverageEvent::dispatch() {
    // One atomic exchange, so two concurrent dispatches cannot both compare with the same earlier
    // level. Level -256 followed by -40 sets the flag; -256 twice does not.
    const std::int32_t previous = previousCoverageLevel().exchange(level);
    coverageRegained = previous == radio::kNoCoverage && level != radio::kNoCoverage;
    return Event::dispatch();
}

SerializedForm NetworkCoverageEvent::serialize() const {
    return writeEventForm(*this, level);
}

void NetworkCoverageEvent::deserialize(SerializedForm& form) {
    const std::int32_t unchanged = level;
    readArgument(form, level, unchanged);
}

} // namespace tarnel
