/*
 * Looks up, lists and reads the members of zip archives through minizip. Each public method works
 * from the archive's path and closes what it opened before returning, so no handle or directory is
 * kept between calls. memberNames supplies the stored names that findFile, isDirectory and list
 * search in memory, with backslashes turned into slashes for the comparison. read asks findFile
 * for the stored spelling, opens the archive a second time, moves to that member and unpacks it
 * under a size limit.
 */
#include "ZipArchive.h"

#include <strings.h>
#include <unzip.h>

#include <algorithm>
#include <memory>

namespace tarnel {

namespace {

// unique_ptr does not call its deleter on a null pointer, so a failed open needs no test here.
struct CloseZip {
    void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};
using ZipHandle = std::unique_ptr<void, CloseZip>;

ZipHandle openArchive(const std::string& archive) {
    return ZipHandle(unzOpen64(archive.c_str()));
}

std::string slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Brings a requested path to the form used in comparisons: "/docs\img/" becomes "docs/img", and a
// path of slashes alone becomes empty.
std::string withoutEdgeSlashes(std::string name) {
    name = slashes(std::move(name));
    while (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes must match first; strncasecmp over a.size() characters alone would take "a" for
    // "abc".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The stored name of the member the archive stands at. The name's length
// comes first, so a name of any length (the format allows 65535 bytes) is
// read whole into a buffer of its own.
std::optional<std::string> currentName(const ZipHandle& zip) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    // One byte more than the name, because minizip ends it with a zero when there is room; the
    // resize below drops that byte.
    std::string name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    name.resize(info.size_filename);
    return name;
}

// Moves to the member stored under exactly `stored`. minizip's own lookup
// refuses names of 256 bytes or more, so the directory is walked here.
bool locate(const ZipHandle& zip, const std::string& stored) {
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        auto name = currentName(zip);
        if (!name) {
            return false;
        }
        if (*name == stored) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::vector<std::string>> ZipArchive::memberNames(const std::string& archive) {
    ZipHandle zip = openArchive(archive);
    if (!zip) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        auto name = currentName(zip);
        if (!name) {
            return std::nullopt;
        }
        names.push_back(std::move(*name));
    }
    return names;
}

// Returns the name as the archive stores it, not as it was asked for, because locate compares
// names exactly.
std::optional<std::string> ZipArchive::findFile(const std::string& archive, const std::string& member) {
    auto names = memberNames(archive);
    if (!names) {
        return std::nullopt;
    }
    std::string wanted = withoutEdgeSlashes(member);
    if (wanted.empty()) {
        return std::nullopt;
    }
    auto isFile = [](const std::string& name) { return !name.empty() && name.back() != '/'; };
    // The exact pass runs over all names first: with README stored before readme, asking for
    // readme gives the second, and asking for Readme falls through to the next pass and gives the
    // first.
    for (const std::string& name : *names) {
        if (isFile(name) && slashes(name) == wanted) {
            return name;
        }
    }
    for (const std::string& name : *names) {
        if (isFile(name) && sameIgnoringCase(slashes(name), wanted)) {
            return name;
        }
    }
    return std::nullopt;
}

bool ZipArchive::isDirectory(const std::string& archive, const std::string& folder) {
    auto names = memberNames(archive);
    if (!names) {
        return false;
    }
    std::string prefix = withoutEdgeSlashes(folder);
    // An empty path stands for the archive's root, which is there whenever the names could be
    // read.
    if (prefix.empty()) {
        return true;
    }
    // The slash keeps "doc" from matching "docs/a.txt". A folder counts as present through an
    // entry of its own or through any member beneath it.
    prefix += '/';
    for (const std::string& name : *names) {
        std::string stored = slashes(name);
        if (stored.size() >= prefix.size() &&
            (stored.compare(0, prefix.size(), prefix) == 0 || sameIgnoringCase(stored.substr(0, prefix.size()), prefix))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> ZipArchive::list(const std::string& archive, const std::string& folder) {
    std::vector<std::string> entries;
    auto names = memberNames(archive);
    if (!names) {
        return entries;
    }
    std::string prefix = withoutEdgeSlashes(folder);
    if (!prefix.empty()) {
        prefix += '/';
    }
    for (const std::string& name : *names) {
        std::string stored = slashes(name);
        // The folder's own entry equals the prefix and is not one of its contents.
        if (stored.compare(0, prefix.size(), prefix) != 0 || stored.size() == prefix.size()) {
            continue;
        }
        std::string rest = stored.substr(prefix.size());
        // Keeps the first path part: under "a", both a/b/c.txt and a/b/d.txt give b, which is
        // added once. For a file directly in the folder, find gives npos and substr takes the
        // whole name.
        std::string entry = rest.substr(0, rest.find('/'));
        if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end()) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::optional<std::string> ZipArchive::read(const std::string& archive, const std::string& member,
                                            std::size_t limit) {
    auto stored = findFile(archive, member);
    if (!stored) {
        return std::nullopt;
    }
    ZipHandle zip = openArchive(archive);
    // unzOpenCurrentFile opens the member at which locate stopped, so the order of these tests
    // matters.
    if (!zip || !locate(zip, *stored) || unzOpenCurrentFile(zip.get()) != UNZ_OK) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        int got = unzReadCurrentFile(zip.get(), buffer, sizeof buffer);
        // Tested before the append, so bytes never grows past limit. A member of exactly limit
        // bytes is accepted; one byte more gives nullopt, not a shortened result.
        if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > limit) {
            unzCloseCurrentFile(zip.get());
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Closing checks the member's CRC once it has been read whole.
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace tarnel
