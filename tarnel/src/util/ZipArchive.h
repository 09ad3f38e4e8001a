// ZipArchive: read-only access to the members of a zip archive.
//
// The data archive and other archives are read through minizip. A member is
// named by its path inside the archive; '\' in a name is read as '/', and a
// name is looked up exactly first and then ignoring ASCII case. Folders need
// no entries of their own: a folder exists when a member lies below it.
// Nothing is cached: every call reads the archive's directory anew.
// Member names of any length are read whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

class ZipArchive {
public:
    // The archive's member names as stored, in the archive's order; nullopt
    // when the file is not a readable zip archive.
    static std::optional<std::vector<std::string>> memberNames(const std::string& archive);

    // The stored name of the file member `member`, or nullopt.
    static std::optional<std::string> findFile(const std::string& archive, const std::string& member);

    // True when `folder` ("" for the root) is a folder of the archive.
    static bool isDirectory(const std::string& archive, const std::string& folder);

    // The names of the files and folders directly inside `folder` ("" for the
    // root), each once, in the archive's order. Case-sensitive.
    static std::vector<std::string> list(const std::string& archive, const std::string& folder);

    // The bytes of a file member, or nullopt when the archive cannot be read,
    // lacks the member, the member is damaged or larger than `limit`.
    static std::optional<std::string> read(const std::string& archive, const std::string& member,
                                           std::size_t limit = kDefaultLimit);

    static constexpr std::size_t kDefaultLimit = std::size_t(512) << 20;
};

} // namespace tarnel
