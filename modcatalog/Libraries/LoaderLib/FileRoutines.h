// Path and file routines of the package database, used by every reader.
//
// Descriptors were written for a case-insensitive file system with "\"
// separators: paths are turned into host paths ("\" read as "/"), made
// absolute and normalised without requiring them to exist, and each existing
// folder level is matched without regard to letter case when the exact name
// is absent.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace modcatalog {

// The entries of folders, each read once and indexed by its case-folded
// name, so that matching many names against one folder costs one read of it
// (a catalogue names thousands of module files in a few folders). A folder
// is read again only when its modification time has changed since. The
// package database keeps one for a run.
class FolderIndex {
public:
    // The entry of `dir` whose name equals `name` without regard to ASCII
    // case (the first in byte order when several do); false when none does
    // or the folder cannot be read.
    bool find(const std::string& dir, const std::string& name, std::string& found);

private:
    struct Folder {
        long long seconds = -1, nanoseconds = -1;
        std::unordered_map<std::string, std::string> byFoldedName;
    };
    std::unordered_map<std::string, Folder> folders_;
};

// Reads a whole regular file; false (out unchanged) when it cannot be opened,
// false after a read error.
bool readFileText(const char* path, std::string& out);
// out = the absolute, normalised host form of path (case resolved against
// existing folders, through `folders` when given); false (out = path) when
// that fails.
bool getFullPath(const std::string& path, std::string& out, FolderIndex* folders = nullptr);
// Exactly one separator between dir and name; an empty dir gives name.
std::string joinPath(const std::string& dir, const std::string& name);
// dirOut = folder without trailing separator, nameOut = base name + extension.
void splitPath(const std::string& path, std::string* dirOut, std::string* nameOut);
// "\" becomes "/".
std::string toHostPath(std::string path);
bool isSeparator(char c);

// 4.2.1 -> 0x0004000200010000; "0x12" -> 0xFFFFFFFF00000012; null -> 0.
std::uint64_t parsePackedVersion(const char* text);
bool formatPackedVersion(std::uint64_t value, char* buffer, std::size_t size);
// Parts separated by runs of separator characters, each converted unsigned
// in `base`; returns the count.
int splitNumberList(const char* separators, const char* text, int base, std::vector<std::uint32_t>& out);

} // namespace modcatalog
