/*
 * Turns the paths, versions and number lists found in descriptors into forms the host can use.
 * getFullPath first cleans up a path purely as text, then walks it from the root and asks a
 * FolderIndex for the real spelling of a level that does not exist as written. The index keeps one
 * table of names per folder and refills it when the folder's modification time differs from the
 * stored one. The version and list routines work on text alone and put limits on odd input instead
 * of reporting it.
 */
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"

#include "modcatalog/Libraries/LoaderLib/RegularFile.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace modcatalog {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string toHostPath(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

bool readFileText(const char* path, std::string& out) {
    if (!path || !*path)
        return false;
    RegularFile file;
    if (!file.open(toHostPath(path)))
        return false;
    // Collected apart from out, so a read error halfway leaves out untouched. On success the text
    // is appended to what out already holds.
    std::string text;
    text.reserve(std::size_t(file.size()));
    char buffer[4096];
    std::uint64_t offset = 0;
    while (offset < file.size()) {
        std::size_t n = file.size() - offset < sizeof buffer ? std::size_t(file.size() - offset) : sizeof buffer;
        if (!file.readAt(offset, buffer, n))
            return false;
        text.append(buffer, n);
        offset += n;
    }
    out += text;
    return true;
}

namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    toLowerCase(out);
    return out;
}

// Reads the entries of `dir` into `byFoldedName`; false when the folder
// cannot be opened.
bool readFolder(const std::string& dir, std::unordered_map<std::string, std::string>& byFoldedName) {
    // getFullPath passes an empty folder for the first level of a path, which stands for the root.
    DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        auto [it, added] = byFoldedName.try_emplace(folded(e->d_name), e->d_name);
        // Keeps the smallest name in byte order among those that differ only in case, so the
        // answer does not depend on the order readdir returns them: of "readme" and "README" the
        // second stays.
        if (!added && std::strcmp(e->d_name, it->second.c_str()) < 0)
            it->second = e->d_name;
    }
    ::closedir(d);
    return true;
}

} // namespace

bool FolderIndex::find(const std::string& dir, const std::string& name, std::string& found) {
    struct stat st {};
    if (::stat(dir.empty() ? "/" : dir.c_str(), &st) != 0)
        return false;
    // A new entry starts with both times at -1, which leads to its first read below.
    Folder& folder = folders_[dir];
    if (folder.seconds != st.st_mtim.tv_sec || folder.nanoseconds != st.st_mtim.tv_nsec) {
        folder.byFoldedName.clear();
        if (!readFolder(dir, folder.byFoldedName)) {
            // Drops the entry, so that a later call starts afresh and does not search an empty
            // table.
            folders_.erase(dir);
            return false;
        }
        // This is the time taken before the read, so a change that gives the folder a newer time
        // during the read causes another read on the next call.
        folder.seconds = st.st_mtim.tv_sec;
        folder.nanoseconds = st.st_mtim.tv_nsec;
    }
    auto it = folder.byFoldedName.find(folded(name));
    if (it == folder.byFoldedName.end())
        return false;
    found = it->second;
    return true;
}

bool getFullPath(const std::string& path, std::string& out, FolderIndex* folders) {
    std::string p = toHostPath(path);
    if (p.empty()) {
        out = path;
        return false;
    }
    if (p[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) {
            out = path;
            return false;
        }
        p = std::string(cwd) + "/" + p;
    }
    // Normalise "." and ".." and doubled separators.
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Running to p.size() inclusive handles the last part, which has no separator after it.
    // "/a//b/../c" leaves the parts "a" and "c".
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            // A ".." above the root is dropped. This works on the text only, so a symbolic link
            // before ".." is not followed.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    bool trailing = p.size() > 1 && p.back() == '/';
    // Match each level that does not exist as written against its folder.
    std::string built;
    bool resolving = true;
    for (const auto& part : parts) {
        std::string next = built + "/" + part;
        if (resolving) {
            struct stat st {};
            // lstat does not follow links, so a link whose target is gone still counts as present
            // and keeps its spelling.
            if (::lstat(next.c_str(), &st) != 0) {
                std::string found;
                FolderIndex once;
                if ((folders ? *folders : once).find(built, part, found))
                    next = built + "/" + found;
                else
                    resolving = false;
            }
        }
        built = next;
    }
    if (built.empty())
        built = "/";
    if (trailing && built != "/")
        built += '/';
    if (built.size() >= 4096) {
        out = path;
        return false;
    }
    out = built;
    return true;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    bool dirEnds = isSeparator(dir.back());
    bool nameStarts = !name.empty() && isSeparator(name.front());
    // Drops one separator when both sides have one: "a/" and "/b" give "a/b".
    if (dirEnds && nameStarts)
        return dir + name.substr(1);
    if (!dirEnds && !nameStarts)
        return dir + "/" + name;
    return dir + name;
}

void splitPath(const std::string& path, std::string* dirOut, std::string* nameOut) {
    std::size_t sep = path.find_last_of("/\\");
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    // Stops at one character so that the root survives: "/x" gives "/" and "x", while "a//b" gives
    // "a" and "b".
    while (dir.size() > 1 && isSeparator(dir.back()))
        dir.pop_back();
    if (dirOut)
        *dirOut = dir;
    if (nameOut)
        *nameOut = name;
}

std::uint64_t parsePackedVersion(const char* text) {
    if (!text)
        return 0;
    if (text[0] == '0' && text[1] == 'x') {
        std::uint64_t low = std::strtoul(text + 2, nullptr, 16) & 0xFFFFFFFFull;
        return 0xFFFFFFFF00000000ull | low;
    }
    std::uint64_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        // Each part keeps its low 16 bits, so 65537 becomes 1. Missing parts stay 0 and a fifth is
        // ignored: "4.2" gives 0x0004000200000000.
        std::uint64_t v = std::uint64_t(std::atoi(p)) & 0xFFFF;
        value |= v << (48 - 16 * part);
        const char* dot = std::strchr(p, '.');
        if (!dot)
            break;
        p = dot + 1;
    }
    return value;
}

bool formatPackedVersion(std::uint64_t value, char* buffer, std::size_t size) {
    char text[64];
    // Each part is printed as a signed 16-bit number, so the value parsed from "0x12" comes out as
    // "-1.-1.0.18".
    int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(std::int16_t(value >> 48)),
                          int(std::int16_t(value >> 32)), int(std::int16_t(value >> 16)), int(std::int16_t(value)));
    // size must have room for the terminating zero; otherwise the buffer is left as it was.
    if (!buffer || n < 0 || std::size_t(n) + 1 > size)
        return false;
    std::memcpy(buffer, text, std::size_t(n) + 1);
    return true;
}

int splitNumberList(const char* separators, const char* text, int base, std::vector<std::uint32_t>& out) {
    out.clear();
    if (!text || !*text)
        return 0;
    std::string_view t(text);
    std::string_view seps(separators ? separators : "");
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t j = t.find_first_of(seps, i);
        std::string part(t.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        // A separator at the start yields an empty part, which converts to 0, while runs and a
        // trailing one add nothing: with ",", the text ",5" gives 0 and 5, and "1,,2," gives 1 and
        // 2.
        out.push_back(std::uint32_t(std::strtoul(part.c_str(), nullptr, base)));
        if (j == std::string_view::npos)
            break;
        i = t.find_first_not_of(seps, j);
        if (i == std::string_view::npos)
            break;
    }
    return int(out.size());
}

} // namespace modcatalog
