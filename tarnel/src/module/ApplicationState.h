// ApplicationState: what the module framework reads of the application
// shell's state, and the registry of link schemes its pages register with.
//
// The shell sets the resource root (the data archive's path followed by
// "#") before the configuration loads, and marks the application started
// at the end of its start-up; options changed after that are the ones the
// settings writer saves. A link scheme ("module-info", "help") maps the
// text after "scheme:" to an HTML page; the shell's page window opens links
// through openLink.
#pragma once

#include "util/Path.h"

#include <functional>
#include <string>

namespace tarnel {

// Whether the application's start-up has finished; false at program start.
bool applicationStarted();
void setApplicationStarted(bool started);

// The data archive's root, e.g. "/opt/tarnel/tarnel.dat#".
Path resourceRoot();
void setResourceRoot(const Path& root);

using LinkHandler = std::function<std::string(const std::string&)>;

// Registers (or replaces) the handler of a scheme; ":" is appended to a
// name that does not end in one.
void registerUrlScheme(const std::string& scheme, LinkHandler handler);
bool hasUrlScheme(const std::string& scheme);
// The page of a link: the handler of the scheme that starts it, called with
// the rest of the link. A link of no registered scheme throws Exception
// "Don't know how to display " + link + ".".
std::string openLink(const std::string& link);

} // namespace tarnel
