// Waiting in the end-to-end tests for what a running program does: the
// limit is generous, so that a slow run is not failed by it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tarnel::test {

// Looks at `condition` until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tarnel::test
