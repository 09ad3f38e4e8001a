// A failure reporter for tests that keeps each report as one line of text:
// "assert: <text>" for a catastrophic assertion, "<caption>: <text>" for a
// failure, "[ignorable ]<context>: <what>" for an exception and "system
// exception" for a processor fault. Nothing is shown and nothing ends.
//
// A catastrophic assertion returns to its caller, as when the user ignores
// it, unless the reporter is made with throwOnAssertion: then it also
// throws FatalAssertion, so that the asserting code unwinds instead of
// going on.
#pragma once

#include "util/FailureCodes.h"
#include "util/Services.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::testing {

struct FatalAssertion : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RecordingFailureLines : public FailureReporter {
public:
    RecordingFailureLines() = default;
    explicit RecordingFailureLines(bool throwOnAssertion) : throwOnAssertion_(throwOnAssertion) {}

    void catastrophicAssertionFailure(const std::string&, int, const std::string& text) override {
        add("assert: " + text);
        if (throwOnAssertion_) {
            throw FatalAssertion(text);
        }
    }
    void reportFailure(const std::string& text, int code, bool /*ignorable*/) override {
        add(failureCaption(code) + ": " + text);
    }
    void reportFailureWithTitle(const std::string& text, const std::string& title, bool /*ignorable*/) override {
        add(title + ": " + text);
    }
    void reportException(const std::exception& exception, const std::string& context, bool ignorable) override {
        add(std::string(ignorable ? "ignorable " : "") + context + ": " + exception.what());
    }
    void reportSystemException(const SystemException&) override { add("system exception"); }

    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(text);
    }

    bool throwOnAssertion_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

} // namespace tarnel::testing
