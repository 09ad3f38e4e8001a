// Melody outputs driven by hand, for tests: while a ManualMelodyOutputs
// lives, every performance opens one of its outputs (or none, when
// `failFrom` says so), and `pumpOnce` fills one buffer of every output that
// runs, on the calling thread, keeping what each one played.
#pragma once

#include "platform/melody/MelodyPerformance.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tarnel::melody_test {

class ManualMelodyOutputs {
public:
    struct Output {
        platform::MelodyOutput::Fill fill;
        bool running = false;
        std::vector<float> played;
    };

    ManualMelodyOutputs()
        : scope_([this](platform::MelodyOutput::Fill fill) -> std::unique_ptr<platform::MelodyOutput> {
              std::lock_guard lock(mutex_);
              if (outputs_.size() >= failFrom)
                  return nullptr;
              outputs_.push_back(std::make_shared<Output>());
              outputs_.back()->fill = std::move(fill);
              return std::make_unique<Handle>(*this, outputs_.back());
          }) {}

    // Opening fails from this output on (0: every one fails).
    std::size_t failFrom = ~std::size_t(0);

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return outputs_.size();
    }
    bool running(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return outputs_.at(i)->running;
    }
    const std::vector<float>& played(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return outputs_.at(i)->played;
    }
    void clearPlayed(std::size_t i) {
        std::lock_guard lock(mutex_);
        outputs_.at(i)->played.clear();
    }

    // Fills one buffer of every running output; returns how many ran.
    std::size_t pumpOnce() {
        std::lock_guard lock(pumping_);
        std::vector<std::shared_ptr<Output>> running;
        {
            std::lock_guard lock2(mutex_);
            for (auto& output : outputs_)
                if (output->running)
                    running.push_back(output);
        }
        for (auto& output : running) {
            float buffer[platform::kMelodyBufferFrames];
            const bool last = output->fill(buffer);
            std::lock_guard lock2(mutex_);
            output->played.insert(output->played.end(), buffer, buffer + platform::kMelodyBufferFrames);
            if (last)
                output->running = false;
        }
        return running.size();
    }

    // Pumps until no output runs or `maxBuffers` rounds have run.
    std::size_t pumpUntilIdle(std::size_t maxBuffers) {
        std::size_t rounds = 0;
        while (rounds < maxBuffers && pumpOnce() > 0)
            ++rounds;
        return rounds;
    }

private:
    class Handle : public platform::MelodyOutput {
    public:
        Handle(ManualMelodyOutputs& owner, std::shared_ptr<Output> output) : owner_(owner), output_(std::move(output)) {}
        bool start() override {
            std::lock_guard lock(owner_.mutex_);
            output_->running = true;
            return true;
        }
        bool stop() override {
            std::lock_guard pumping(owner_.pumping_); // a fill in progress ends first
            std::lock_guard lock(owner_.mutex_);
            output_->running = false;
            return true;
        }

    private:
        ManualMelodyOutputs& owner_;
        std::shared_ptr<Output> output_;
    };

    mutable std::mutex mutex_;
    std::mutex pumping_;
    std::vector<std::shared_ptr<Output>> outputs_;
    platform::ScopedMelodyOutputOpener scope_;
};

} // namespace tarnel::melody_test
