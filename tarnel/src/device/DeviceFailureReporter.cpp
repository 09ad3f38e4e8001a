/*
 * Gathers assertion failures, exceptions and plain error reports into one handler, which logs the
 * state of the failing thread and then has the UI thread ask the user what to do. The public
 * report methods only build a title, a text and an ignorable flag; handleFailure decides between
 * dialogue, shutdown and return, and showFailureDialogue carries out the answer. Everything
 * outside the reporter is reached through the Host functions, so these must be set before the
 * first failure. An atomic flag marks a failure in progress, while a mutex guards the ignored
 * codes and the last failure.
 */
#include "DeviceFailureReporter.h"

#include "simulator/Application.h"
#include "simulator/Dialogue.h"
#include "simulator/HostSettings.h"
#include "simulator/KernelLink.h"
#include "simulator/UiThread.h"
#include "kernel/UserApplication.h"

#include "api/ExportedApiGuard.h"
#include "kernel/EventThread.h"
#include "kernel/ProcessorScope.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/Enumeration.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/SystemThread.h"


namespace tarnel {

namespace {

const char* const kSource = "src/device/failure";

// The interrupt state recorded when the failure was raised.
std::atomic<bool> savedInterruptsEnabled{false};

DeviceFailureReporter::Host programHost() {
    DeviceFailureReporter::Host host;
    host.isInteractive = [] { return isInteractive(); };
    host.isUiThread = [] { return isUiThread(); };
    host.isShuttingDown = [] { return isShuttingDown(); };
    host.runOnUiThread = [](std::function<void()> function) { callFunctionOnUiThreadSync(std::move(function)); };
    host.showDialogue = [](const std::string& message, const std::string& caption, const std::string& buttons) {
        return showDialogueFromAnyThread(message, caption, buttons, "", iconError, false, true);
    };
    host.appendFailureLine = [](const std::string& line) { appendFailureLine(line); };
    host.requestShutdown = [](int code) { RequestShutdown(code); };
    host.freeze = [] {
        // Scheduling is locked before interrupts go off, and thaw undoes the two in reverse order.
        kernel_link::schedulingLock(true);
        setInterruptsEnabled(false);
    };
    host.thaw = [] {
        // Restores the state recorded by handleFailure instead of simply enabling, so a failure
        // raised with interrupts disabled resumes with them disabled.
        setInterruptsEnabled(savedInterruptsEnabled.load());
        kernel_link::schedulingLock(false);
    };
    return host;
}

} // namespace

DeviceFailureReporter& DeviceFailureReporter::instance() {
    // Built on first use, which the language makes thread-safe, so the C entry points below can
    // call it at any time.
    static DeviceFailureReporter reporter;
    return reporter;
}

void DeviceFailureReporter::install() {
    // The host comes first: once the reporter is registered a failure may arrive, and calling an
    // empty std::function throws.
    instance().setHost(programHost());
    Services::setFailureReporter(&instance());
}

void DeviceFailureReporter::setHost(Host host) {
    host_ = std::move(host);
}

void DeviceFailureReporter::reportFailure(const std::string& text, int code, bool ignorable) {
    // Only assertions are dropped here; any other code goes on to handleFailure and is treated
    // there as a multiple failure.
    if (inProgress_.load() && code == failure_code::kAssertionFailure) {
        return;
    }
    handleFailure(Failure{code, failureCaption(code), text}, ignorable);
}

void DeviceFailureReporter::reportFailureWithTitle(const std::string& text, const std::string& title,
                                                   bool ignorable) {
    handleFailure(Failure{failure_code::kGeneral, title, text}, ignorable);
}

void DeviceFailureReporter::catastrophicAssertionFailure(const std::string& file, int line, const std::string& text) {
    std::string where = file + ":" + std::to_string(line);
    reportFailure(text.empty() ? "Assertion failure at\n" + where : text + "\n(" + where + ")",
                  failure_code::kAssertionFailure, true);
}

void DeviceFailureReporter::reportException(const std::exception& exception, const std::string& context,
                                            bool ignorable) {
    // An exception that carries the reported mark has been shown already, so catching it again
    // further up must not bring a second dialogue.
    if (auto* own = dynamic_cast<const Exception*>(&exception); own != nullptr && own->isReported()) {
        return;
    }
    std::string text = "An exception occurred";
    if (isInsideExportedApi()) {
        text += " while executing the user API " + currentExportedApi();
    } else if (!context.empty()) {
        text += " " + context;
    }
    // Context "in the loader" with the message "bad id" gives "An exception occurred in the
    // loader:" and "bad id" below it; an empty message just closes the sentence with a full stop.
    // The context is used only outside an exported API call, whose name takes precedence.
    std::string what = exception.what();
    text += what.empty() ? "." : ":\n" + what;
    reportFailureWithTitle(text, "Internal Error", ignorable);
}

// Reports the error and then always leaves by throwing, so code after a call to this method does
// not run. The text names the place by the first match: application code, then the exported API
// being executed, then the thread. Only errors outside application code can be ignored.
void DeviceFailureReporter::reportSystemException(const SystemException& exception) {
    std::string text = "An error occurred";
    int id = kernel_link::currentThreadId();
    bool applicationCode = isOutsideExportedApi();
    if (applicationCode) {
        text += " inside " + describeUserApplication("the");
    } else if (isInsideExportedApi()) {
        text += " while executing the user API " + currentExportedApi();
    } else {
        std::string name;
        try {
            // A thread id without a name in the enumeration makes the lookup throw; the bare
            // number then stands in, so that reporting one error does not raise another.
            name = Enumeration::getName("ThreadId", id);
        } catch (const std::exception&) {
            name = std::to_string(id);
        }
        text += " on " + name;
    }
    text += ":\n" + exception.getMessage();
    handleFailure(Failure{failure_code::kGeneral, "Internal Error", text}, !applicationCode);
    // The parameter is const, so the mark goes on a copy, and it is the copy that travels on up
    // the stack.
    SystemException copy(exception);
    copy.setReported();
    throw copy;
}

void DeviceFailureReporter::handleFailure(const Failure& failure, bool ignorable) {
    // The exchange reads the old value and sets the flag in one step, so of two threads failing at
    // the same moment only one sees false and goes on to the dialogue.
    bool alreadyInProgress = inProgress_.exchange(true);
    struct ClearOnExit {
        std::atomic<bool>& flag;
        ~ClearOnExit() { flag.store(false); }
    } clear{inProgress_};
    {
        std::lock_guard guard(lock_);
        last_ = failure;
    }
    LogPrint(2, kSource, __LINE__, "Catastrophic failure %d", failure.code);
    if (!failure.text.empty()) {
        LogPrint(0, kSource, __LINE__, "%s", failure.text.c_str());
    }
    LogPrint(0, kSource, __LINE__, "This is the state we were in when we failed:");
    if (interruptContextFlag()) {
        LogPrint(0, kSource, __LINE__, "We were in an interrupt handler.");
        if (kernel_link::schedulerInUse()) {
            LogPrint(0, kSource, __LINE__, "The last running thread was %(ThreadId).",
                     kernel_link::runningThreadId());
        }
    } else {
        if (kernel_link::schedulerInUse()) {
            LogPrint(0, kSource, __LINE__, "The current thread was %(ThreadId).", kernel_link::currentThreadId());
        }
        // Must be read here, on the failing thread and before the dialogue's freeze turns
        // interrupts off, because thaw puts back this value.
        savedInterruptsEnabled.store(interruptsEnabledFlag());
        LogPrint(0, kSource, __LINE__, savedInterruptsEnabled.load() ? "Interrupts were enabled."
                                                                     : "Interrupts were disabled.");
    }
    // A nested failure never opens a dialogue: it either logs and returns or asks for shutdown.
    if (alreadyInProgress) {
        if (ignorable) {
            LogPrint(1, kSource, __LINE__, "Multiple catastrophic failures. Attempting to continue.");
        } else {
            LogPrint(1, kSource, __LINE__, "Multiple catastrophic failures. Shutting down.");
            host_.requestShutdown(1);
        }
    } else if (!host_.isShuttingDown() || host_.isUiThread()) {
        // Reached from any thread in normal running, but during shutdown only from the UI thread
        // itself, since another thread would be waiting on a UI thread that is busy shutting down.
        LogPrint(0, kSource, __LINE__, "Jumping to UI thread catfail handler");
        // The call waits, so the failing thread stands still until the user has answered.
        host_.runOnUiThread([this, failure, ignorable] { showFailureDialogue(failure, ignorable); });
    } else if (SystemThread::isSystemThread()) {
        LogPrint(0, kSource, __LINE__, "Unwinding thread stack");
    } else {
        // A foreign thread (an audio callback, say) must not hang the
        // shutdown that destroys its owner: it returns to its caller.
        LogPrint(1, kSource, __LINE__, "Failure during shutdown on a foreign thread; returning");
    }
    LogPrint(0, kSource, __LINE__, "Continuing from catfail");
}

void DeviceFailureReporter::showFailureDialogue(const Failure& failure, bool ignorable) {
    // Checked before the freeze, so an ignored failure never halts the device.
    if (isFailureIgnored(failure.code)) {
        LogPrint(0, kSource, __LINE__, "User requested this failure type be ignored. Attempting to continue.");
        return;
    }
    host_.freeze();
    // Thaws on every way out, including an exception thrown from the dialogue or the shutdown
    // request.
    struct ThawOnExit {
        Host& host;
        ~ThawOnExit() { host.thaw(); }
    } thaw{host_};
    std::string message = failure.text.empty() ? "A catastrophic device error has occurred." : failure.text;
    if (!host_.isInteractive()) {
        host_.appendFailureLine(failure.title + "\n" + message);
        host_.requestShutdown(failureCode(failure.code).exitCode);
    }
    std::string buttons = "E&xit";
    if (ignorable) {
        buttons += "|&Ignore";
        // The general code is shared by unrelated failures with titles of their own, so one
        // "Ignore All" would silence them all; it is offered for specific codes only. Code 104
        // would give "E&xit|&Ignore|Ignore &All DE104s".
        if (failure.code != failure_code::kGeneral) {
            buttons += "|Ignore &All DE" + std::to_string(failure.code) + "s";
        }
    }
    // The answer is compared with the button labels, ampersands included, so labels and
    // comparisons must change together. The "Ignore All" label ends in the code, hence the match
    // on its beginning only. An answer that matches none of them continues without a log line.
    std::string answer = host_.showDialogue(message, failure.title, buttons);
    if (answer == "E&xit") {
        LogPrint(0, kSource, __LINE__, "User requested application termination");
        host_.requestShutdown(1);
    } else if (answer.rfind("Ignore &All", 0) == 0) {
        std::lock_guard guard(lock_);
        ignoredCodes_.insert(failure.code);
        LogPrint(0, kSource, __LINE__, "User requested all failures of this type be ignored");
    } else if (answer == "&Ignore") {
        LogPrint(0, kSource, __LINE__, "User requested failure be ignored");
    }
}

// Looks first at the codes ignored in this session, then at the configured ones, with the lock
// released before the option lookup. An exception while reading the options is logged and the code
// counts as not ignored, so a bad entry leads to a dialogue and not to silence; entries after it
// are not examined.
bool DeviceFailureReporter::isFailureIgnored(int code) {
    {
        std::lock_guard guard(lock_);
        if (ignoredCodes_.count(code) != 0) {
            return true;
        }
    }
    try {
        OptionSet* ignore = OptionSet::getGlobalSet().lookupSet("failures-to-ignore");
        if (ignore == nullptr) {
            return false;
        }
        for (const auto& [name, option] : ignore->getOptions()) {
            option->requireSet();
            if (optionCast<int>(*option).getValue() == code) {
                return true;
            }
        }
    } catch (const std::exception& error) {
        LogPrint(1, kSource, __LINE__, "failures-to-ignore: %s", error.what());
    }
    return false;
}

void DeviceFailureReporter::resetIgnored() {
    std::lock_guard guard(lock_);
    ignoredCodes_.clear();
}

} // namespace tarnel

extern "C" void KovCatastrophicFailure(const char* text) {
    tarnel::ProcessorScope processor;
    // A null pointer becomes an empty text here, because building a std::string from null is
    // undefined; the dialogue then shows its default message.
    tarnel::DeviceFailureReporter::instance().reportCatastrophicFailure(text != nullptr ? text : "",
                                                                         tarnel::failure_code::kGeneral);
}

extern "C" void CatastrophicAssertionFailure(const char* file, int line, const char* text) {
    tarnel::ProcessorScope processor;
    tarnel::DeviceFailureReporter::instance().catastrophicAssertionFailure(file != nullptr ? file : "", line,
                                                                           text != nullptr ? text : "");
}

extern "C" int KovIsHeadInSand() {
    tarnel::ProcessorScope processor;
    return tarnel::DeviceFailureReporter::instance().isHeadInSand() ? 1 : 0;
}

extern "C" int KovSetHIS(int flag) {
    tarnel::ProcessorScope processor;
    tarnel::DeviceFailureReporter::instance().setHeadInSand(flag != 0);
    // Returns the setting after the change, not the former one, and any non-zero flag reads back
    // as 1.
    return tarnel::DeviceFailureReporter::instance().isHeadInSand() ? 1 : 0;
}
