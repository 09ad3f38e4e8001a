/*
 * Ties a log's life to LogPrint and to its "show" option: construction reads both options and
 * subscribes to changes of "show", startLogging lets messages and option changes through, and
 * stopLogging shuts both off again.
 */
#include "Log.h"

#include "Option.h"
#include "OptionChangedEvent.h"
#include "OptionSet.h"
#include "OptionTypes.h"

namespace tarnel {
namespace {

constexpr int kShowHandlerPriority = 50;

bool requiredBool(OptionSet& options, const std::string& name) {
    return optionCast<bool>(options.findOption(name)).getValue();
}

} // namespace

TARNEL_REGISTER_INTERFACE(Log);

Log::Log(OptionSet& options)
    : GlobalInterface<Log>(options), failOnAssert_(requiredBool(options, "fail-on-assert")),
      show_(requiredBool(options, "show")) {
    showHandler_ = OptionChangedEvent::connect(
        options.findOption("show").getId(), [this](const OptionChangedEvent& event) { handle(event); },
        kShowHandlerPriority);
}

void Log::handle(const OptionChangedEvent& event) {
    if (ready_)
        connect(event.getOption().getValueText() == "true");
}

void Log::startLogging() {
    ready_ = true;
    setLogBackend(&backend_);
}

void Log::stopLogging() {
    ready_ = false;
    // Another backend may have been installed meanwhile; only this log's own is withdrawn.
    if (logBackend() == &backend_)
        setLogBackend(nullptr);
}

} // namespace tarnel
