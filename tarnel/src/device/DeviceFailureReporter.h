// DeviceFailureReporter: where every unrecoverable state ends.
//
// A failure has a numeric code, which fixes its caption and exit code
// (util/FailureCodes.h); raisers of the general code may give a title of
// their own instead (reportFailureWithTitle). The reporter logs the
// failure and the state the simulator was in, then, on the UI thread,
// freezes the device and shows the failure dialogue: "E&xit" ends the
// session with exit code 1, "&Ignore" and "Ignore &All DE<code>s" (this
// code never again in the session) go on. Codes listed in the global
// option set `failures-to-ignore` show nothing. Unattended runs show no
// dialogue: the title and text are appended to the failure file and the
// session ends with the code's exit code.
//
// Only one failure is handled at a time: a failure raised meanwhile, on
// any thread, is a "multiple" failure that only logs (and ends the session
// with exit code 1 when it cannot be ignored); an assertion failure raised
// meanwhile is dropped. A failure raised on a foreign thread while the
// simulator shuts down logs and returns.
//
// install() makes it the failure reporter of the foundation's services.
#pragma once

#include "util/FailureCodes.h"
#include "util/Services.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tarnel {

class DeviceFailureReporter : public FailureReporter {
public:
    // What the reporter needs of the shell; the program's shell by
    // default, test doubles in tests.
    struct Host {
        std::function<bool()> isInteractive;
        std::function<bool()> isUiThread;
        std::function<bool()> isShuttingDown;
        // Runs the function on the UI thread and waits.
        std::function<void(std::function<void()>)> runOnUiThread;
        // message, caption, buttons -> answer (the dialogue waits).
        std::function<std::string(const std::string&, const std::string&, const std::string&)> showDialogue;
        std::function<void(const std::string&)> appendFailureLine;
        std::function<void(int)> requestShutdown;
        // Device freeze and thaw around the dialogue.
        std::function<void()> freeze;
        std::function<void()> thaw;
    };

    static DeviceFailureReporter& instance();
    // Installs the reporter with the program's host.
    static void install();

    void setHost(Host host);

    // The general entry: a failure with its code.
    void reportFailure(const std::string& text, int code, bool ignorable) override;
    // The general code with a title of the caller's.
    void reportFailureWithTitle(const std::string& text, const std::string& title, bool ignorable) override;
    void reportCatastrophicFailure(const std::string& text, int code) { reportFailure(text, code, true); }
    void catastrophicAssertionFailure(const std::string& file, int line, const std::string& text) override;
    void reportException(const std::exception& exception, const std::string& context, bool ignorable) override;
    void reportSystemException(const SystemException& exception) override;

    bool isFailureInProgress() const { return inProgress_.load(); }
    bool isHeadInSand() const { return headInSand_.load(); }
    void setHeadInSand(bool flag) { headInSand_.store(flag); }

    // Whether the code is ignored for the session or by `failures-to-ignore`.
    bool isFailureIgnored(int code);
    // Forgets "Ignore All" choices (tests).
    void resetIgnored();

private:
    struct Failure {
        int code;
        std::string title;
        std::string text;
    };

    void handleFailure(const Failure& failure, bool ignorable);
    void showFailureDialogue(const Failure& failure, bool ignorable);

    Host host_;
    std::atomic<bool> inProgress_{false};
    std::atomic<bool> headInSand_{true};
    std::mutex lock_;  // guards the ignored codes and the last failure
    std::set<int> ignoredCodes_;
    Failure last_{failure_code::kGeneral, "Device Error", ""};
};

} // namespace tarnel

extern "C" {
void KovCatastrophicFailure(const char* text);
void CatastrophicAssertionFailure(const char* file, int line, const char* text);
int KovIsHeadInSand();
int KovSetHIS(int flag);
}
