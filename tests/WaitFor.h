// Waiting in the end-to-end tests for what a running program does: the
// limit is generous, so that a slow run is not failed by it.
#pragma once

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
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

// Waits at most `limit` for `child` to end and answers its exit status. A
// child still running then has hung: the test fails naming `what`, and the
// child is killed (SIGKILL) and reaped, so that the test goes on.
inline int endWithin(platform::ChildProcess& child, const std::string& what,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!child.waitFor(limit)) {
        ADD_FAILURE() << what << " (process " << child.pid() << ") did not end within " << limit.count()
                      << " s and was killed";
        ::kill(child.pid(), SIGKILL);
    }
    return child.wait();
}

} // namespace tarnel::test
