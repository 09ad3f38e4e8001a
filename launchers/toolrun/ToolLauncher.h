// ToolLauncher: toolrun, which starts the maker's Java command-line tools
// under a Java VM.
//
// The first argument may name one of the inspection tools (table below,
// with one optional leading '-', any letter case); otherwise the compiler
// runs and gets every argument. "-jswat" in front runs the tool under the
// JSwat debugger instead. The VM's command is
//   <VM words> -classpath <folder of toolrun>/quib.jar:<JDK>/lib/tools.jar
//   <main class> [compiler options] <tool arguments>
// where the folder of toolrun is the one of the running executable (links
// resolved), however it was started: by a path, or by name along PATH.
// where the VM words come from QUIB_VM (default "java -Xmx256m"). Tool
// arguments reach the VM exactly as given. When the VM is not "java" and at
// least 10 tool arguments follow, or under the debugger, they travel in a
// temporary response file "@<file>" instead (one per line, an argument with
// a blank enclosed in double quotes), which is removed after the run.
// CLASSPATH is removed from the VM's environment. Exit code: the VM's, or 1
// when it could not be started or a required variable is missing.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::launchers {

struct ToolRow {
    std::string_view word;       // lower-case letters
    std::string_view mainClass;
};

class ToolLauncher {
public:
    // The inspection tools, in their fixed order, and the compiler's class.
    static const std::vector<ToolRow>& tools();
    static constexpr std::string_view kCompilerClass = "net.kov.quib.Compiler";
    static constexpr std::string_view kDefaultVm = "java -Xmx256m";

    // What the command is built from; tests give their own.
    struct Host {
        std::function<std::optional<std::string>(std::string_view)> getVariable;
        std::function<std::string(std::string_view)> findOnPath;
        // Resolves a found program's symbolic links (the JDK's folder is
        // the one of the real javac).
        std::function<std::string(const std::string&)> realPath;
        // The running executable's full path; empty when unknown (the
        // launcher's first argument is used then).
        std::function<std::string()> executablePath;
        std::ostream* messages;
    };
    static Host processHost();

    struct Command {
        std::vector<std::string> argv;
        std::size_t firstToolArgument = 0;
        bool debugging = false;
    };

    // `args` is the launcher's own argument vector, program name first.
    // nullopt when a required variable is missing (its message is written).
    static std::optional<Command> buildToolCommand(const std::vector<std::string>& args, const Host& host);

    // Starts the VM, waits, returns its exit code or -1 when it could not
    // be started. `environment` is the VM's environment.
    static int spawnTool(const Command& command, const std::vector<std::string>& environment);

    // The whole program: exit code of toolrun.
    static int toolrunMain(const std::vector<std::string>& args);

    // Whether the tool arguments go through a response file.
    static bool usesResponseFile(const Command& command);
};

} // namespace tarnel::launchers
