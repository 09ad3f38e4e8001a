/*
 * Resolves a name to a regular file, trying the name itself before each folder of a
 * colon-separated list. The one-argument find only supplies the process's PATH to the other.
 * Nothing is cached, so a call always reflects the file system as it is then.
 */
#include "launchers/common/SearchPath.h"

#include <cstdlib>
#include <filesystem>

namespace tarnel::launchers {
namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& p) {
    // With an error_code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

std::string SearchPath::find(std::string_view name, const char* pathVariable) {
    if (name.empty())
        return {};
    if (isFile(fs::path(name))) {
        std::error_code ec;
        fs::path full = fs::absolute(fs::path(name), ec);
        return ec ? std::string(name) : full.lexically_normal().string();
    }
    // A name with a slash is already a path, so the list does not apply to it.
    if (pathVariable == nullptr || name.find('/') != std::string_view::npos)
        return {};
    std::string_view rest(pathVariable);
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // For "a::b" the text left after "a" is ":b", whose first entry is empty, so "b" is not
        // tried.
        if (folder.empty())
            break;
        std::string candidate(folder);
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        if (isFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

std::string SearchPath::find(std::string_view name) {
    return find(name, std::getenv("PATH"));
}

std::string SearchPath::folderWithSeparator(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

} // namespace tarnel::launchers
