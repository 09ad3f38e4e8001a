// PkxGroups: the application groups of a simulator configuration, loaded
// through the catalogue library at start-up.
//
// modcatalog ("libmodcatalog.so" beside the VM library) reads the
// configuration and answers one AppInfo per application package: its module
// group record and the paths of its ".cod" files. Each group record goes
// into the group store and each file through JvmLoadCodFile into the code
// store; the paths are listed, one per line ending in "\r\n", in the file
// named by the configuration path followed by ".manifest" (written anew on
// every run, empty when the catalogue answers no group).
#pragma once

#include <string>

namespace tarnel::jvm {

// The folder that holds the VM library ("." when it cannot be told).
std::string JvmLibraryFolder();

// Loads the groups of the configuration through modcatalog.
void JvmLoadPkxGroups(const char* configPath);
// The same through the catalogue library at `catalogueLibrary`.
void JvmLoadPkxGroupsWith(const char* configPath, const std::string& catalogueLibrary);

} // namespace tarnel::jvm
