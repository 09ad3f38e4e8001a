// The events of the radio's state: power, coverage and the SIM.
//
// RadioOnOffEvent: the radio was switched on (true) or off. Fired by the
// radio module; the network module and the data transports follow it.
//
// NetworkCoverageEvent: the signal level changed, in dBm; -256 is no
// coverage. Fired by the radio module when it switches on and by the
// coverage dialogue. coverageRegained is not the sender's: it is set as the
// event is dispatched, before its first handler runs, to whether the level
// of the previously dispatched coverage event was -256 and this one is not.
// That previous level is one process-wide value that starts at 0, so the
// first event dispatched never has it set. Its text form carries the level.
//
// SimInsertedEvent: the SIM was inserted (true) or removed. Fired by the
// SIM module at start-up and on every change.
//
// None of them can be created by class name from remote control.
#pragma once

#include "kernel/Event.h"

#include <cstdint>

namespace tarnel {

class RadioOnOffEvent : public EventTemplate<RadioOnOffEvent, Event> {
public:
    explicit RadioOnOffEvent(bool on = false) : on(on) {}

    bool on;
};

class NetworkCoverageEvent : public EventTemplate<NetworkCoverageEvent, Event> {
public:
    explicit NetworkCoverageEvent(std::int32_t level = 0) : level(level) {}

    // Sets coverageRegained from the previous dispatched level, then runs
    // the handlers.
    bool dispatch() override;

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::int32_t level;
    bool coverageRegained = false;
};

class SimInsertedEvent : public EventTemplate<SimInsertedEvent, Event> {
public:
    explicit SimInsertedEvent(bool inserted = false) : inserted(inserted) {}

    bool inserted;
};

} // namespace tarnel
