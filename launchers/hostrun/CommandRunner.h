// CommandRunner: hostrun, which runs one command with the Java development
// kit's "bin" folder first on the search path and returns its exit code, or
// sounds a system beep.
//
// Command line: hostrun -tone beep|asterisk|exclamation|hand|question
//           or: hostrun [options] program arguments...
// Options, each a word of its own (any order, any letter case): "-c" waits
// for the command as a debugged run does (its exit code is returned), "-s"
// starts the command in a session of its own and returns 0 at once,
// -e"NAME=VALUE" puts a variable into the command's environment,
// -j"folder" names the Java home (else the registry's
// "HKEY_LOCAL_MACHINE/SOFTWARE/JavaSoft/Java Development Kit/1.4" value
// "JavaHome"). The -e and -j forms need their opening double quote in the
// same word (write '-e"NAME=VALUE"' in a shell); the closing one may be left
// out. The first word that is no option starts the command. The program
// gets its arguments exactly as given, word for word, without a shell, also
// with "-s". Two commands are the runner's own: "ATTRIB -r <file>" makes the
// file writable for its owner (exit code 0), and "COPY <from> <to>" copies
// with "cp" (no shell). A command that cannot be started writes the command
// line and the reason to standard error and ends with -1.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnel::launchers {

class CommandRunner {
public:
    enum class Tone { None, Beep, Asterisk, Exclamation, Hand, Question };

    struct Request {
        Tone tone = Tone::None;
        bool debugRun = false;
        bool shellStart = false;
        std::vector<std::string> environment;  // "NAME=VALUE" from -e
        std::optional<std::string> javaHome;   // from -j
        std::vector<std::string> command;      // program and its arguments
    };

    static constexpr const char* kJavaHomeKey = "HKEY_LOCAL_MACHINE/SOFTWARE/JavaSoft/Java Development Kit/1.4";
    static constexpr const char* kJavaHomeValue = "JavaHome";

    // Reads the runner's arguments (program name excluded).
    static Request parse(const std::vector<std::string>& args);

    // The argument vector that runs the request's command: the command
    // itself, or "cp -- ..." for COPY.
    static std::vector<std::string> commandVector(const Request& request);
    // Whether the command is the runner's own "COPY".
    static bool isCopy(const Request& request);

    // Whether the command is the runner's own "ATTRIB -r", and its file.
    static std::optional<std::string> attribFile(const Request& request);

    // The whole program: exit code of hostrun.
    static int hostrunMain(const std::vector<std::string>& args);
};

} // namespace tarnel::launchers
