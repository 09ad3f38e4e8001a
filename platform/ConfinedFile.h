// ConfinedFile: opens files by relative name strictly inside one folder.
//
// For names that come from outside (a Java program, a peer): the name must
// be relative, must not contain a ".." component, and no component may be
// a symbolic link; the file is opened under the folder's own descriptor
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has
// it, else component by component with O_NOFOLLOW), so it cannot escape.
#pragma once

#include <string>

namespace tarnel::platform {

// Appends `text` to `name` inside `folder` (created when missing, never
// truncated). False when the name is refused or the write failed.
bool appendToConfinedFile(const std::string& folder, const std::string& name, const std::string& text);
// Whether a name passes the name rules (relative, no "..", not empty).
bool isConfinedName(const std::string& name);

} // namespace tarnel::platform
