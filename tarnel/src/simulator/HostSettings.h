// HostSettings: the host-facing facts of a run.
//
// Where the data archive lies (the resource root is the program's folder
// followed by "tarnel.dat#"), the folder the program was started in, the
// per-user settings folder ($HOME/net/kov/tarnel/), whether a person
// attends the run (interactive) or not, the failure file that unattended
// runs leave in the start folder, and the session name.
//
// A run is unattended when a command-line argument is "automate" or
// "shutdown-after-startup" behind "/", "-" or "--"; once the configuration
// exists the options of those names count too. A run never becomes
// interactive again. Failure lines go to "tarnel-failure.txt" in the start
// folder, which each start-up erases first unless a line was written
// already; a line that cannot be written is logged at level 1 instead.
#pragma once

#include "util/Path.h"

#include <string>
#include <vector>

namespace tarnel {

// The program file: /proc/self/exe, else `programPath` as given (resolved
// against the working folder and then PATH when relative).
std::string findProgramFile(const char* programPath);

// The resource root for the data archive beside the program, e.g.
// "/opt/tarnel/bin/tarnel.dat#". A missing archive is reported as "Could
// not find tarnel.dat." under "Startup Error"; should the report return,
// throws Exception with that text.
std::string findDataFile(const char* programPath);

// The working folder at start-up, ending in "/"; set once by the start-up
// (which also makes it the current path of Path).
Path startDirectory();
void setStartDirectory(const std::string& folder);

Path userSettingsDirectory();

// The command-line scan of isInteractive; the start-up hands the arguments
// over before anything asks.
void setCommandLine(const std::vector<std::string>& arguments);
bool isInteractive();
// True when an argument alone makes the run unattended.
bool argumentMakesUnattended(const std::string& argument);

// Appends the text and "\n" to the failure file, opening it on first use.
void appendFailureLine(const std::string& text);
bool isFailureFileOpen();
// The failure file's full path text (for the processor-fault path).
std::string failureFilePath();

// Reports a start-up error (title "Startup Error", not ignorable). A start-up
// ended so ends the process with 255, whatever the report asked for.
void reportStartupError(const std::string& text);
bool startupErrorReported();

// The session name ("session-name" of the profile), read once.
const std::string& getSessionName();

} // namespace tarnel

extern "C" {
// The session name, valid for the life of the process.
const char* KovGetSessionName();
}
