// ParvixTestViewer: a stand-in for the external debug-print viewer.
//
// It creates the shared memory "parvix-<session>" (size and permissions as
// a test asks), and a thread of its own answers the handshake and flush
// requests and drains the ring into a byte buffer, from the write index at
// the moment of the handshake on. received() drains once more on the
// calling thread, so what a finished write put into the ring is there.
#pragma once

#include "ParvixRecord.h"

#include "platform/SharedMemory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {

class ParvixTestViewer {
public:
    struct Options {
        std::size_t size = parvix::kSharedSize;
        mode_t mode = 0600;
        bool answer = true; // answers the handshake and flush requests
    };

    explicit ParvixTestViewer(const std::string& session) : ParvixTestViewer(session, Options{}) {}
    ParvixTestViewer(const std::string& session, Options options)
        : memory_(platform::SharedMemory::create("parvix-" + session, options.size, options.mode)),
          answer_(options.answer), thread_([this] { run(); }) {}

    ~ParvixTestViewer() {
        stop_ = true;
        thread_.join();
    }

    std::vector<std::uint8_t> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        return bytes_;
    }
    int handshakes() const { return handshakes_; }
    int flushes() const { return flushes_; }
    std::atomic_ref<std::uint32_t> word(std::size_t offset) {
        return std::atomic_ref<std::uint32_t>(
            *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(memory_.data()) + offset));
    }

private:
    void run() {
        while (!stop_) {
            if (answer_ && memory_.size() >= parvix::kSharedSize) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (word(parvix::kHandshakeOffset).load() == 1) {
                    readPosition_ = word(parvix::kWriteIndexOffset).load() & (parvix::kRingSize - 1);
                    word(parvix::kHandshakeOffset).store(0);
                    ++handshakes_;
                }
                drainLocked();
                if (word(parvix::kFlushOffset).load() == 1) {
                    word(parvix::kFlushOffset).store(0);
                    ++flushes_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void drainLocked() {
        if (memory_.size() < parvix::kSharedSize)
            return;
        const auto* ring = static_cast<const std::uint8_t*>(memory_.data()) + parvix::kRingOffset;
        const std::uint32_t end =
            word(parvix::kWriteIndexOffset).load(std::memory_order_acquire) & (parvix::kRingSize - 1);
        while (readPosition_ != end) {
            bytes_.push_back(ring[readPosition_]);
            readPosition_ = (readPosition_ + 1) & (parvix::kRingSize - 1);
        }
    }

    platform::SharedMemory memory_;
    const bool answer_;
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::uint32_t readPosition_ = 0;
    std::atomic<int> handshakes_{0};
    std::atomic<int> flushes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once everything else is built
};

} // namespace tarnel::test
