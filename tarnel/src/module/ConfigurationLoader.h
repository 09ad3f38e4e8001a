// ConfigurationLoader: the one start-up step that turns every source of
// configuration into option values.
//
// Sources, in precedence order (first wins in the global and module
// passes): the command line's set switches, the settings files named on the
// command line (each followed by its includes), the session's own files
// ("<session>-*.conf" in the per-user settings folder, when the session is
// not the default "tarnel"), the user's "tarnel-*.conf" files, those in the
// data archive's folder, and the profile files that the profile options
// select. The definition files of the data archive are read at fixed points
// between the passes. The profile pass runs first to last; the command
// line's profile values are applied before it (so `profile` groups of the
// files keep them, while "profile::" names replace them), its global values
// after the global pass and its module values after the module pass.
//
// Errors on the command line are collected and shown together under
// "Command Line Error"; the start-up then ends. A value a file gives that
// its option rejects is a warning (silent for the searched files). Other
// failures leave as exceptions.
#pragma once

#include "NodeInfo.h"

#include <functional>
#include <string>

namespace tarnel {

// Loads the whole configuration from the program's arguments (without the
// program's name). False: the command line had errors, which have been
// shown. Runs once per process, on the UI thread.
//
// `claimSession`, when given, is called with the session's name before any
// settings file of that session is read: with the command line's name (or
// the default one) before the first settings file, and again with the name
// the profile settings chose when that differs. What it throws ends the load.
bool loadConfiguration(int argc, const char* const* argv,
                       const std::function<void(const std::string&)>& claimSession = {});

bool isConfigurationLoaded();

// The global and the module pass over one settings document.
void applyGlobalSettings(const NodeInfo& root);
void applyModuleSettings(const NodeInfo& root);

} // namespace tarnel
