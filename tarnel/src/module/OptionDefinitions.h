// Option definitions: how the definition files declare options and option
// sets, and how every configuration file is opened.
//
// Every definition and settings file is opened by loadXmlFile, which
// resolves its name against the data archive's root and marks its nodes
// with an ExtraNodeInfo. That marker tells the readers what a node holds:
// definitions (allowDefinitions: an `option` declares an option, and its
// `default` child holds the value) or values (a settings file, a profile,
// a `default` section); whether errors in its values are passed over
// silently (quiet: the settings files found by searching); and what an
// empty `use` element stands for (the value given with a command-line
// switch).
//
// A definition container (the root of "etc/global-options.conf" or
// "etc/profile-options.conf", a module's `options`, an `option-group`)
// holds `option` and `option-group` elements, `default` sections and
// comments. A definition only adds: an option or group defined again keeps
// its type, template state and save flags and gains the new details and
// hooks. Options whose definition carries `save` are listed in
// savedOptions, which the settings writer walks at shutdown.
#pragma once

#include "NodeInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnel {

class Option;
class OptionSet;

// The extra value of the nodes of definition and settings files.
struct ExtraNodeInfo {
    bool allowDefinitions = false;
    bool quiet = false;
    std::string replacement;
};

// Reads the marker of a node; a node without one is a programming error
// (std::bad_any_cast).
bool allowsDefinitions(const NodeInfo& info);
void setAllowDefinitions(NodeInfo& info, bool allow);
bool isQuiet(const NodeInfo& info);
void setQuiet(NodeInfo& info, bool quiet);
// The replacement text of empty `use` elements: the marker's, or the text a
// command-line set node carries.
std::string replacementText(const NodeInfo& info);

// Opens a definition or settings file: the text is resolved against the
// data archive's root. The root's marker has both flags clear.
// FileNotFoundException when it is not a file; BadXmlDataException (line 0)
// with the XML library's text when it is not well-formed, or
// path + " is not a valid configuration file." when it has no root.
NodeInfoPtr loadXmlFile(const std::string& pathText);

// Defines (or completes) the options and child sets of `set` from a
// definition container.
void DefineOptions(OptionSet& set, const NodeInfo& container);

// Reads an element of option details (`description`, `help`,
// `auto-require-module`, `auto-select-module`, `default`, comments) into
// the option.
void DefineOptionDetails(Option& option, const NodeInfo& details);

// "etc/global-options.conf": defines the global options and reads their
// defaults.
void loadGlobalOptionDefinitions();
// "etc/profile-options.conf": defines the profile options and keeps the
// document until loadProfiles has read the defaults.
void loadProfileOptionDefinitions();
// The kept profile definitions (null when none), and its release.
NodeInfoPtr profileOptionDefinitions();
void releaseProfileOptionDefinitions();

// The options whose definition carries `save`, in definition order.
std::vector<std::shared_ptr<Option>>& savedOptions();

} // namespace tarnel
