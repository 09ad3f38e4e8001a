// EventGenerator: the base of every object that is the source of events
// (options, menu items, timer handles).
//
// Each construction takes the next id of one process-wide counter that
// starts at 1; a copy keeps the id of its source, so every instance made
// from a template option answers to the template's id. Events carry the id
// of their source, and filtered handler connections compare against it.
#pragma once

#include <cstdint>

namespace tarnel {

class EventGenerator {
public:
    EventGenerator();
    EventGenerator(const EventGenerator& other) = default;
    EventGenerator& operator=(const EventGenerator& other) = default;
    virtual ~EventGenerator() = default;

    std::uint32_t getId() const { return id_; }

private:
    std::uint32_t id_;
};

} // namespace tarnel
