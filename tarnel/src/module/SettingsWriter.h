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
// Nothing is lost: a file is written to a temporary file beside it, flushed
// to disk and renamed into place, so a crash leaves the previous file
// whole; an existing file that cannot be read as XML is first kept as
// "<name>.bak" (which the "*.conf" search does not pick up); a failed write
// is logged as a warning, also written to standard error with its reason
// (at shutdown no window is left to show it), and leaves the old file as it
// was. Only what changed is written: with no saved option set after the
// start-up, or a file that already holds the new contents, the file is not
// touched.
//
// The updates are made on the UI thread (they read the options); their
// writes, which wait for the disk, may run on any thread.
#pragma once

#include "util/Path.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnel {

// The new contents of one settings file.
struct SettingsFileUpdate {
    Path path;
    std::string bytes;
    std::string failure;  // why the contents could not be made (nothing to write)
};

// The update of one settings file for the saved options of the given
// scopes; none when the file would not change.
std::optional<SettingsFileUpdate> settingsFileUpdate(const Path& path, bool user, bool session);
// The updates of the user's and, in a named session, the session's file.
std::vector<SettingsFileUpdate> sessionSettingsUpdates();
// Writes one update durably; false with the reason when it failed (the old
// file kept). Reports nothing: see reportSettingsFailure.
bool writeSettingsUpdate(const SettingsFileUpdate& update, std::string* failure);
// Logs a failed update and writes it to standard error.
void reportSettingsFailure(const SettingsFileUpdate& update, const std::string& reason);

// Makes and writes the updates, reporting each failure; false when any failed.
bool saveSessionSettings();
// The same for one file.
bool writeSettingsFile(const Path& path, bool user, bool session);

} // namespace tarnel
