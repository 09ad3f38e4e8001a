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

// Opens `name` inside `folder` for writing (created, emptied) or for
// reading (it must exist), holding an exclusive advisory lock: a file that
// another opener holds is refused, and a refused file is left untouched.
// The descriptor, or -1.
int openConfinedFile(const std::string& folder, const std::string& name, bool write);
// Reads up to `size` bytes; the count read, 0 at the end, -1 on failure.
long readConfinedFile(int fd, void* bytes, unsigned long size);
// Writes all `size` bytes; false when the write failed.
bool writeConfinedFile(int fd, const void* bytes, unsigned long size);
void closeConfinedFile(int fd);

} // namespace tarnel::platform
