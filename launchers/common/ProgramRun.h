// ProgramRun: starts one program for a launcher and reports the outcome as
// the launchers' exit-code vocabulary: the program's exit status, or -1 when
// it could not be started (the reason is kept for the caller's message).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnel::launchers {

class ProgramRun {
public:
    struct Result {
        int exitCode = -1;        // -1: not started, or the wait failed
        std::string errorText;    // why it was not started
    };

    // Starts argv[0] (searched along PATH) with `argv` verbatim and waits.
    // `environment` ("NAME=VALUE" entries) replaces the caller's when given.
    static Result runAndWait(const std::vector<std::string>& argv,
                             const std::optional<std::vector<std::string>>& environment = std::nullopt);

    // Starts it in a session of its own and does not wait: 0 when started.
    static Result startDetached(const std::vector<std::string>& argv);

    // The caller's environment without the variable `name`.
    static std::vector<std::string> environmentWithout(const std::string& name);
};

} // namespace tarnel::launchers
