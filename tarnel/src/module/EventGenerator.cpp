/*
 * Hands out event source ids; the function-local static counter is ready even for generators built
 * during static initialisation.
 */
#include "EventGenerator.h"

#include <atomic>

namespace tarnel {

namespace {

std::atomic<std::uint32_t>& generatorCounter() {
    static std::atomic<std::uint32_t> counter{1};
    return counter;
}

} // namespace

EventGenerator::EventGenerator() : id_(generatorCounter().fetch_add(1)) {}

} // namespace tarnel
