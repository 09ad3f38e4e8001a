// ConfigProbe: the configuration load of the simulator, run without a
// window, for developers and tests.
//
// The probe is linked with the program's own libraries, so it knows every
// module and option the program has (the window's position, the hosted
// application's path, ...). It finds the data archive as the simulator
// does (tarnel.dat beside the program; TARNEL_DATA_ARCHIVE names another
// one), loads the
// configuration from the given command line with the per-user settings
// folder under $HOME, and prints every option's full name and value text
// ("name=value", or "name (unset)"), the global set first, then the profile
// set, then each registered module's set; when "global::show-help" holds a
// value it prints that help page instead, as the simulator's start-up
// shows it. Dialogues become lines on the
// error stream: warnings are answered with "Continue", so the load goes on
// as it would for a user who continues.
//
// Arguments after the marker "@shutdown" are "full::name=value"
// assignments: the probe marks the start-up finished, sets them, lets the
// change events run and saves the settings as the shutdown does.
//
// Exit codes: 0 loaded (and saved), 1 a configuration error (printed as
// "Error loading configuration:"), 2 command-line errors, 3 bad use of the
// probe itself.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarnel {

class OptionSet;

struct ProbeRequest {
    // The simulator's arguments, without the program's name.
    std::vector<std::string> arguments;
    // "full::name=value" assignments after the shutdown marker.
    std::vector<std::string> shutdownAssignments;
};

// Splits the probe's arguments at "@shutdown".
ProbeRequest splitProbeArguments(const std::vector<std::string>& arguments);

// Writes "full::name=value" (or "full::name (unset)") for every option of
// the set and its child sets, in name order; template options and template
// sets stand for their instances and are left out.
void printOptionSet(std::ostream& out, OptionSet& set);

// The whole run; returns the exit code. `archive` is the data archive's
// path; `program` the program's name as started.
int runConfigProbe(const std::string& program, const std::string& archive, const ProbeRequest& request,
                   std::ostream& out, std::ostream& err);

} // namespace tarnel
