// FloorCheck: the include rules between the tree's floors, and the scan that
// finds every include breaking them.
//
// A rule names the files it binds (a folder prefix such as "jvm/") and the
// headers they may not include (another prefix; empty: every header of the
// tree), with the headers under that prefix that stay allowed and the
// binding files that may break it (the one gateway header of a folder).
// Rules marked for units leave test folders alone.
//
// An include is the quoted or bracketed name of a `#include` line. It is
// resolved as the compiler would find it in this tree: beside the including
// file first, then under each include root of the build (the tree's root,
// tarnel/, tarnel/src/, tarnel/inc/); a name that resolves to no file of the
// tree (a system header, a generated one) is no header of any floor.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::floors {

struct FloorRule {
    std::string_view files;                    // prefix of the binding files
    std::string_view headers;                  // prefix of the forbidden headers; "" all
    std::vector<std::string_view> allowed;     // prefixes under `headers` that stay allowed
    std::vector<std::string_view> gateways;    // binding files that may break the rule
    bool unitsOnly;                            // test folders are not bound
    std::string_view reason;
};

// The rules of this tree.
const std::vector<FloorRule>& floorRules();

struct Breach {
    std::string file;   // relative to the tree's root, '/' separated
    int line;
    std::string header; // the resolved header, relative to the root
    std::string_view reason;
};

// Every include under `root` that breaks one of `rules`, in file and line
// order. Throws std::filesystem::filesystem_error when `root` cannot be read.
std::vector<Breach> findBreaches(const std::filesystem::path& root, const std::vector<FloorRule>& rules);

// "file:line: includes header (reason)".
std::string describe(const Breach& breach);

} // namespace tarnel::floors
