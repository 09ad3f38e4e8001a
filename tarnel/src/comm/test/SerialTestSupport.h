// Test support of the host ports: a pseudo-terminal pair whose master is
// the far end of the line, a recorder of the serial events (fired events are
// dispatched at once on the firing thread by the recording shell), and the
// recording services installed for a test's lifetime.
#pragma once

#include "TerminalEnd.h"

#include "comm/SerialEvents.h"

#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel::test {

// Waits (bounded generously, never a timing assertion) until `condition`.
inline bool waitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A pseudo-terminal pair: the master is the far end of the line, the slave
// the port's device.
class PtyPair {
public:
    PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        char name[128] = {};
        if (master_.fd() < 0 || ::grantpt(master_.fd()) != 0 || ::unlockpt(master_.fd()) != 0 ||
            ::ptsname_r(master_.fd(), name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
        }
        slavePath_ = name;
    }

    const std::string& slavePath() const { return slavePath_; }
    // The slave's settings, as the master sees them.
    termios settings() const {
        termios tio{};
        ::tcgetattr(master_.fd(), &tio);
        return tio;
    }
    void send(const std::string& bytes) const { master_.send(bytes); }
    std::string receive(std::size_t count) const { return master_.receive(count); }

private:
    TerminalEnd master_;
    std::string slavePath_;
};

// Records the serial events as "Rx", "TxEmpty", "Status" and "Error <kind>".
class SerialEventRecorder {
public:
    SerialEventRecorder() {
        connections_.push_back(EventTemplate<SerialRxEvent, SerialEvent>::connect(
            [this](const SerialRxEvent& e) { add("Rx", e); }, 0));
        connections_.push_back(EventTemplate<SerialTxEmptyEvent, SerialEvent>::connect(
            [this](const SerialTxEmptyEvent& e) { add("TxEmpty", e); }, 0));
        connections_.push_back(EventTemplate<SerialStatusChangedEvent, SerialEvent>::connect(
            [this](const SerialStatusChangedEvent& e) { add("Status", e); }, 0));
        connections_.push_back(EventTemplate<SerialErrorEvent, SerialEvent>::connect(
            [this](const SerialErrorEvent& e) { add("Error " + std::to_string(e.error), e); }, 0));
    }
    ~SerialEventRecorder() {
        for (auto& connection : connections_) {
            connection.disconnect();
        }
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), name));
    }
    bool reaches(const std::string& name, std::size_t count) {
        return waitFor([&] { return this->count(name) >= count; });
    }
    // Every event must name this handle.
    SerialPortHandle* expectedPort = nullptr;

private:
    void add(const std::string& name, const SerialEvent& event) {
        std::lock_guard lock(mutex_);
        if (expectedPort == nullptr || event.port == expectedPort) {
            events_.push_back(name);
        }
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<boost::signals2::connection> connections_;
};

// The recording log and shell for one test.
class RecordingServicesFixture : public ::testing::Test {
protected:
    RecordingServicesFixture() {
        setLogBackend(&log);
        Services::setShell(&shell);
        Services::setFailureReporter(&failures);
    }
    ~RecordingServicesFixture() override {
        Services::setFailureReporter(nullptr);
        Services::setShell(nullptr);
        setLogBackend(nullptr);
    }
    bool logged(const std::string& text) {
        return waitFor([&] { return log.count(text) >= 1; });
    }

    testing::RecordingLog log;
    testing::RecordingShell shell;
    testing::RecordingFailureReporter failures;
};

} // namespace tarnel::test
