// SettingsWriter: keeps, at the end of a session, the options the user
// changed while it ran.
//
// The options whose definition carries `save` (savedOptions) and that were
// set after the start-up go into the per-user settings folder: the
// user-scope ones into "tarnel-saved.conf", the session-scope ones into
// "<session>-saved.conf", or also into "tarnel-saved.conf" in the default
// session "tarnel". Each option is one element under the root, named by
// its full name, holding its value text; an existing element of that name
// directly under the root is updated, everything else in the file is kept.
//
// Nothing is lost: a file is written to a temporary file beside it and
// renamed into place, so a crash leaves the previous file whole; an
// existing file that cannot be read as XML is first kept as
// "<name>.bak" (which the "*.conf" search does not pick up); a failed write
// is logged as a warning, also written to standard error (at shutdown no
// window is left to show it), and leaves the old file as it was.
#pragma once

#include "util/Path.h"

namespace tarnel {

// Writes the user's and, in a named session, the session's settings file.
void saveSessionSettings();

// Writes the saved options of the given scopes into one settings file.
void writeSettingsFile(const Path& path, bool user, bool session);

} // namespace tarnel
