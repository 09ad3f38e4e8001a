// OptionType<Path>: the option whose value is a Path.
//
// Such options name files and folders of the configuration (the library
// the application module loads, skin pictures, the debug-print viewer's
// definition files). A new one holds the default Path and has no value. Its
// text is read as one line and resolved against the current path at the
// moment it is set, so a relative name lands in the folder being read; the
// value text is the resolved path, which parses back to the same text. An
// assignment counts as a change unless the stored path equals the new one
// (identical, or differing only by one closing separator). A path option
// has no integer view.
#pragma once

#include "Option.h"

#include "util/Path.h"

namespace tarnel {

template <> void OptionType<Path>::parse(const std::string& text);

} // namespace tarnel
