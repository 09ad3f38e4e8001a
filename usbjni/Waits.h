// Waits: how long the natives wait for the device manager and the Java side.
// Tests shorten them; the library uses the values it was built with.
#pragma once

#include <atomic>
#include <chrono>

namespace tarnel::usbjni {

struct Waits {
    // A receive, for a packet or the channel's end.
    std::atomic<std::chrono::milliseconds::rep> packet{10000};
    // The authentication thread, for each password challenge.
    std::atomic<std::chrono::milliseconds::rep> challenge{20000};
    // A password challenge, for its answer.
    std::atomic<std::chrono::milliseconds::rep> answer{20000};
    // The authentication thread answers at most this many challenges.
    static constexpr int kRounds = 10;
};

inline Waits& waits() {
    static Waits values;
    return values;
}

inline std::chrono::milliseconds waitOf(const std::atomic<std::chrono::milliseconds::rep>& value) {
    return std::chrono::milliseconds(value.load());
}

} // namespace tarnel::usbjni
