// CommandLine: the simulator's command line, mapped onto options by the
// definitions file "/etc/command-line.conf" of the data archive.
//
// The definitions file groups `option` elements in categories. Each maps a
// long name (and optionally a short name) either to one target option, by
// its full name ("global::...", "profile::..." or a module's "Name::..."),
// or to a block of settings (a `set` element written like a settings
// file's root children) that the switch applies as a whole; an empty `use`
// in such a block stands for the value given with the switch. Elements
// whose `target` is "internal", "console" or "debug" are not command-line
// options. The table is built on first use and kept for the process.
//
// An argument starts with "/", "-" or "--"; "no-" before the name gives
// "false"; a value follows "=" or is the next argument unless that starts
// with '-' or '/'. Names are case-sensitive. A parse collects errors (unknown
// names, and later bad values) as text instead of stopping; the values are
// applied by target group when the configuration loader asks for them, and
// the configuration files named on the command line go at once into the
// repeatable option "global::config-files::file".
#pragma once

#include "NodeInfo.h"

#include <map>
#include <string>
#include <vector>

namespace tarnel {

class Option;
class OptionSet;

enum CommandLineTarget : int {
    GlobalTarget = 0,
    ProfileTarget = 1,
    ModuleTarget = 2,
    SetTarget = 3,
};

struct CommandLineOption {
    bool isShortName = false;
    // The target option's full name; empty for a set switch.
    std::string target;
    CommandLineTarget kind = ModuleTarget;
    // A set switch's `set` element; its path is the start directory.
    NodeInfoPtr setNode;
};

using CommandLineTable = std::map<std::string, CommandLineOption>;

struct CommandLineAssignment {
    std::string name;
    std::string target;
    std::string value;
    bool isShortName = false;
};

// The root of the definitions file, read afresh (extra value bool false).
// The failures of Path::openInputStream, or BadXmlDataException
// path + " is not a valid configuration file." (line 0).
NodeInfoPtr loadCommandLineDefinitions();

// An `option` element that is not excluded by its `target`.
bool isCommandLineOptionElement(const wxXmlNode* element);

// The table, built on first use (which also registers the "help" link
// scheme). A failed build is tried again on the next call.
const CommandLineTable& getCommandLineOptions();

class ParsedCommandLine {
public:
    // Parses the program's arguments (without the program's name). Creates
    // "global::config-files" when missing and fills it at once.
    ParsedCommandLine(int argc, const char* const* argv);

    // Applies one target group. Bad values are collected in `errors`; an
    // entry whose target option does not exist throws Exception
    // "Unknown option " + target + " in command-line.conf".
    void apply(CommandLineTarget group);

    // The set whose option instances are the configuration files named on
    // the command line.
    OptionSet& getConfigFiles() const;

    std::map<int, std::vector<CommandLineAssignment>> assignments;
    // One copy of a set node per set-switch argument; its extra value is
    // the argument's value text (std::string).
    std::vector<NodeInfo> setNodes;
    // One line per error, each ending in "\n".
    std::string errors;
};

// The name is in the table and its target option exists.
bool hasCommandLineTarget(const std::string& name);
// The same, and the entry is of the given kind.
bool isCommandLineName(const std::string& name, CommandLineTarget kind);
// The target option of a name (OptionNotFoundException when missing).
Option& getCommandLineTarget(const std::string& name);

} // namespace tarnel
