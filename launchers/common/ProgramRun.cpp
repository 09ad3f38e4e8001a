/*
 * Starts child processes, either waiting for the exit code or leaving them detached, and turns a
 * thrown platform error into a result with code -1 and the system's error text.
 */
#include "launchers/common/ProgramRun.h"

#include "platform/ChildProcess.h"
#include "platform/PlatformError.h"

#include <cstring>

namespace tarnel::launchers {

using platform::ChildProcess;
using platform::PlatformError;

ProgramRun::Result ProgramRun::runAndWait(const std::vector<std::string>& argv,
                                          const std::optional<std::vector<std::string>>& environment) {
    Result result;
    try {
        ChildProcess::Options options;
        options.environment = environment;
        result.exitCode = ChildProcess::start(argv, options).wait();
    } catch (const PlatformError& e) {
        result.exitCode = -1;
        result.errorText = std::strerror(e.errnoValue());
    }
    return result;
}

ProgramRun::Result ProgramRun::startDetached(const std::vector<std::string>& argv) {
    Result result;
    try {
        ChildProcess::Options options;
        options.detached = true;
        ChildProcess::start(argv, options);
        // Nothing waits for the child, so 0 means only that it was started.
        result.exitCode = 0;
    } catch (const PlatformError& e) {
        result.exitCode = -1;
        result.errorText = std::strerror(e.errnoValue());
    }
    return result;
}

std::vector<std::string> ProgramRun::environmentWithout(const std::string& name) {
    std::vector<std::string> env = ChildProcess::currentEnvironment();
    const std::string prefix = name + "=";
    // The equals sign in the prefix keeps longer names: removing PATH leaves PATHEXT=x in place.
    // Matching is case-sensitive, and duplicate entries all go.
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    return env;
}

} // namespace tarnel::launchers
