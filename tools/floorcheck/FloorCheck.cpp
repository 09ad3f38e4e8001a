/*
 * Scans the source tree for #include lines that cross its layers the wrong way. The scan collects
 * the source files below the folders named by the rules, resolves each included name to a file of
 * the tree and tests that pair of paths against every rule. All paths are compared as normalised,
 * '/' separated text relative to the root, because the rules are plain prefixes. Names that
 * resolve to nothing in the tree drop out before the rules are consulted.
 */
#include "FloorCheck.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace tarnel::floors {

namespace fs = std::filesystem;

namespace {

// The include roots of the build, in the order a header is searched for.
constexpr std::string_view kIncludeRoots[] = {"", "tarnel/", "tarnel/src/", "tarnel/inc/"};

constexpr std::string_view kSourceExtensions[] = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"};

// substr cuts at the end of a shorter text, so no length check is needed. An empty prefix matches
// every text, which is how a rule with empty headers covers the whole tree.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isSource(const fs::path& path) {
    const std::string extension = path.extension().string();
    return std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), extension) !=
           std::end(kSourceExtensions);
}

// The leading slash is part of the match, so the folder has to lie below another one:
// "jvm/core/test/A.cpp" counts, "test/A.cpp" does not.
bool inTestFolder(std::string_view file) {
    return file.find("/test/") != std::string_view::npos;
}

// The tree-relative, '/' separated form of `path` when it names a regular
// file inside the tree; empty otherwise.
std::string treeFile(const fs::path& root, const fs::path& path) {
    // With the error code overload a path that does not exist is simply no match and does not
    // throw; most candidates tried by resolve() are of that kind.
    std::error_code error;
    if (!fs::is_regular_file(root / path, error))
        return {};
    // Folds ".." away, so that "jvm/core/../linker/A.h" is judged as "jvm/linker/A.h" and not as a
    // header of jvm/core/.
    const fs::path normal = path.lexically_normal();
    const std::string text = normal.generic_string();
    if (text.empty() || startsWith(text, ".."))
        return {};
    return text;
}

// The first hit wins, so the order of the candidates decides which floor a header belongs to when
// several folders hold the same name. Returns an empty string if none matches.
std::string resolve(const fs::path& root, const std::string& file, const std::string& name, bool quoted) {
    if (quoted) {
        const std::string beside = treeFile(root, fs::path(file).parent_path() / name);
        if (!beside.empty())
            return beside;
    }
    for (std::string_view includeRoot : kIncludeRoots) {
        const std::string found = treeFile(root, fs::path(std::string(includeRoot)) / name);
        if (!found.empty())
            return found;
    }
    return {};
}

// A breach needs all of it: the file is bound by the rule, is neither an exempt test nor a
// gateway, and the header is under the forbidden prefix but under no allowed one. Gateways are
// compared as whole paths, the others as prefixes.
bool breaks(const FloorRule& rule, const std::string& file, const std::string& header) {
    if (!startsWith(file, rule.files))
        return false;
    if (rule.unitsOnly && inTestFolder(file))
        return false;
    if (std::find(rule.gateways.begin(), rule.gateways.end(), file) != rule.gateways.end())
        return false;
    if (!startsWith(header, rule.headers))
        return false;
    return std::none_of(rule.allowed.begin(), rule.allowed.end(),
                        [&](std::string_view allowed) { return startsWith(header, allowed); });
}

} // namespace

const std::vector<FloorRule>& floorRules() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<FloorRule> rules = {
        {"jvm/", "tarnel/", {"tarnel/api/records/", "tarnel/inc/"}, {}, false,
         "the VM library sees only platform/, the device OS's C headers and the records beside the exports"},
        {"tarnel/api/", "tarnel/src/",
         {"tarnel/src/util/", "tarnel/src/module/", "tarnel/src/kernel/", "tarnel/src/clock/"}, {}, false,
         "the exports stand on the foundation, the modules, the kernel and the clocks, beneath every device"},
        {"tarnel/api/", "tarnel/common/", {}, {}, false, "the device OS code stands above the exports"},
        {"tarnel/api/", "tarnel/drivers/", {}, {}, false, "the drivers stand above the exports"},
        {"tarnel/api/", "tarnel/adapters/", {}, {}, false, "the adapters stand above the exports"},
        {"tarnel/api/records/", "", {"tarnel/api/records/"}, {}, false,
         "the shared C records include only each other"},
        {"tarnel/src/util/", "", {"tarnel/src/util/", "platform/"}, {}, true,
         "the foundation names nothing above it"},
        {"jvm/core/", "jvm/", {"jvm/core/", "jvm/crypto/"}, {}, true,
         "the VM core stands beneath the linker, the natives and the host layer"},
        {"jvm/linker/", "jvm/", {"jvm/linker/", "jvm/core/"}, {}, true,
         "the linker stands beneath the natives and the host layer"},
        {"jvm/natives/", "jvm/host/", {}, {"jvm/natives/HostCalls.h"}, true,
         "the natives see the host layer through HostCalls.h alone"},
    };
    return rules;
}

std::vector<Breach> findBreaches(const fs::path& root, const std::vector<FloorRule>& rules) {
    // Group 1 is the opening quote or bracket, which decides whether the including file's own
    // folder is searched; group 2 is the name.
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            // Only the bound folders are walked; build folders and the like never are.
            const std::string folder = relative + "/";
            // Tested in both directions: for a rule on "jvm/core/" the walk must enter "jvm/" to
            // get there, and must also go on into "jvm/core/test/" below it.
            const bool bound = std::any_of(rules.begin(), rules.end(), [&](const FloorRule& rule) {
                return startsWith(folder, rule.files) || startsWith(rule.files, folder);
            });
            if (!bound)
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && isSource(it->path()))
            files.push_back(relative);
    }
    // The directory iterator gives no fixed order, so sorting is what makes the report the same on
    // each run.
    std::sort(files.begin(), files.end());

    std::vector<Breach> breaches;
    for (const std::string& file : files) {
        std::ifstream in(root / file);
        std::string text;
        int line = 0;
        while (std::getline(in, text)) {
            ++line;
            std::smatch match;
            if (!std::regex_search(text, match, include))
                continue;
            const std::string header = resolve(root, file, match[2].str(), match[1].str() == "\"");
            if (header.empty())
                continue;
            // One include can break several rules and is then reported once for each. The reason
            // is a view copied from the rule, so the text behind it has to outlive the breaches.
            for (const FloorRule& rule : rules)
                if (breaks(rule, file, header))
                    breaches.push_back({file, line, header, rule.reason});
        }
    }
    return breaches;
}

std::string describe(const Breach& breach) {
    return breach.file + ":" + std::to_string(breach.line) + ": includes " + breach.header + " (" +
           std::string(breach.reason) + ")";
}

} // namespace tarnel::floors
