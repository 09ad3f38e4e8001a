// SearchPath: finding a file the way the launchers look for their tools and
// archives: first relative to the current folder, then in each folder of
// PATH in order (stopping at the first empty entry, as an empty entry ends
// the list for these tools).
#pragma once

#include <string>
#include <string_view>

namespace tarnel::launchers {

class SearchPath {
public:
    // The file's full path, or the empty text when it is nowhere.
    // `pathVariable` is the value of PATH (nullptr when unset).
    static std::string find(std::string_view name, const char* pathVariable);
    // Same, with the process's own PATH.
    static std::string find(std::string_view name);

    // The folder part of `path` up to and including its last '/', or the
    // empty text when it has none.
    static std::string folderWithSeparator(std::string_view path);
};

} // namespace tarnel::launchers
