// Log: the module interface behind LogPrint.
//
// Every message given to LogPrint reaches the one Log implementation once
// it is built (before that, and after it is destroyed, LogPrint formats
// only fatal messages and reports them). The interface reads its two
// options once, when built: "fail-on-assert" (a level-2 message is also
// reported as an assertion failure) and "show" (link to the external
// debug-print viewer at start-up); later changes of "show" reach connect()
// through the option's change event, on the event thread.
//
// An implementation calls startLogging() at the end of its constructor,
// when it can take messages, and stopLogging() first in its destructor.
#pragma once

#include "Module.h"

#include "util/LogPrint.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdarg>
#include <string>

namespace tarnel {

class OptionChangedEvent;

class Log : public GlobalInterface<Log> {
public:
    // `options` is the option set of the Log interface. Throws
    // OptionNotFoundException, BadOptionCastException or
    // OptionNotSetException when "fail-on-assert" or "show" is missing, not
    // boolean or without a value.
    explicit Log(OptionSet& options);

    // Link to (true) or unlink from (false) the external viewer.
    virtual void connect(bool on) = 0;
    // Ask the viewer to drain what it has been sent.
    virtual void flush() {}
    virtual int getParvixLog(int a, int b, int c, int d) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void showMemory(const char* file, int line, const char* text, const void* address,
                            unsigned length) = 0;
    virtual void print(int level, const std::string& file, int line, const std::string& format,
                       va_list args) = 0;

    bool failOnAssert() const { return failOnAssert_; }
    bool getShow() const { return show_; }

    // The change of option "show": connect(true) exactly when its value
    // text is "true".
    void handle(const OptionChangedEvent& event);

protected:
    void startLogging();
    void stopLogging();

private:
    // What LogPrint calls while this log takes messages.
    class Backend : public LogBackend {
    public:
        explicit Backend(Log& log) : log_(log) {}
        // A log being destroyed takes no more messages.
        ~Backend() override {
            if (logBackend() == this)
                setLogBackend(nullptr);
        }
        void print(int level, const std::string& file, int line, const std::string& format,
                   va_list args) override {
            log_.print(level, file, line, format, args);
        }
        void showMemory(const char* file, int line, const char* text, const void* address,
                        unsigned length) override {
            log_.showMemory(file, line, text, address, length);
        }
        bool failOnAssert() const override { return log_.failOnAssert(); }

    private:
        Log& log_;
    };

    Backend backend_{*this};
    const bool failOnAssert_;
    const bool show_;
    // Set while the implementation is whole: a change of "show" delivered
    // while it is being built or destroyed is not acted on.
    std::atomic<bool> ready_{false};
    boost::signals2::scoped_connection showHandler_;
};

} // namespace tarnel
