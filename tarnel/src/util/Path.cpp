/*
 * Implements paths that name either a host file or, after a '#', a member inside an archive. Text
 * given to a constructor or assignment passes through resolve, which completes it from the top of
 * a process-wide stack of current folders, and then through normalize, so the other methods can
 * split the stored text at '/' and '#' alone. File queries and glob go to std::filesystem for host
 * paths and to ZipArchive for virtual ones. The stack is guarded by a mutex that resolve itself
 * takes, so a Path must not be built from text while that lock is held.
 */
#include "Path.h"

#include "ZipArchive.h"

#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>

namespace tarnel {

namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '#';
}

// The current-path stack: never empty; entries end in a separator.
struct CurrentPathStack {
    std::mutex mutex;
    // The default Path is "/" and does not go through resolve; building it from text here would
    // call back into the stack while it is still being constructed.
    std::vector<Path> entries{Path()};
};

CurrentPathStack& stack() {
    // Created on first use, so a Path built during static initialisation elsewhere finds the stack
    // ready.
    static CurrentPathStack instance;
    return instance;
}

// Drops "." components of a local host path.
std::string dropDotComponents(const std::string& local) {
    std::string out;
    std::size_t at = 0;
    // The test is <= so that text ending in '/' yields one last empty component and keeps its
    // slash. "/a/./b" becomes "/a/b" and "/a/." becomes "/a/".
    while (at <= local.size()) {
        std::size_t slash = local.find('/', at);
        std::string component = local.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        bool last = slash == std::string::npos;
        if (component == "." ) {
            // Nothing: the folder before it stays, with its separator.
        } else {
            out += component;
            if (!last) {
                out += '/';
            }
        }
        if (last) {
            break;
        }
        at = slash + 1;
    }
    return out;
}

// Strips the leading '#', turning "#dir/x" into the member name "dir/x"; the archive's root
// becomes an empty name.
std::string memberOf(const std::string& archivePart) {
    return archivePart.empty() ? std::string() : archivePart.substr(1);
}

} // namespace

FileNotFoundException::FileNotFoundException(const Path& path, const std::string& reason)
    : FileException("The path " + path.text() + " " + reason) {}

Path::Path() : text_("/") {}

Path::Path(const std::string& text) : text_(resolve(text)) {}

Path::Path(const char* text) : Path(std::string(text)) {}

Path& Path::operator=(const std::string& text) {
    text_ = resolve(text);
    return *this;
}

Path& Path::operator=(const char* text) {
    return *this = std::string(text);
}

// Works on text alone, without touching the file system or the current path. The order matters:
// backslashes must be slashes before runs are collapsed, and the parent steps rely on single
// separators between components.
std::string Path::normalize(const std::string& input) {
    std::string text = input;
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
            continue;
        }
        collapsed.push_back(c);
    }
    text.clear();
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        char c = collapsed[i];
        // A slash on either side of '#' is redundant and is dropped, so "/a.zip/#/dir" becomes
        // "/a.zip#dir".
        if (c == '/' && i + 1 < collapsed.size() && collapsed[i + 1] == '#') {
            continue;
        }
        if (c == '/' && !text.empty() && text.back() == '#') {
            continue;
        }
        text.push_back(c);
    }
    // Parent steps.
    std::size_t at = 1;
    // In "/a/b/../c" the separator before "b" is found at index 2 and "b/../" is erased, leaving
    // "/a/c". As '#' counts as a separator, a step up from the archive's root leaves the archive:
    // "/a.zip#../b" becomes "/b". The search starts at 1 because the loop looks at the character
    // before the dots.
    while ((at = text.find("..", at)) != std::string::npos) {
        // Dots that follow other characters, as in "a..b", belong to a name and are skipped.
        if (!isSeparator(text[at - 1])) {
            at += 2;
            continue;
        }
        std::size_t separator = std::string::npos;
        for (std::size_t k = at - 1; k-- > 0;) {
            if (isSeparator(text[k])) {
                separator = k;
                break;
            }
        }
        // There is no folder left to remove, as with "/..".
        if (separator == std::string::npos) {
            throw MalformedPathException("Too many ..s in path.");
        }
        std::size_t end = at + 2;
        if (end < text.size() && text[end] == '/') {
            ++end;
        }
        text.erase(separator + 1, end - separator - 1);
        // Resumes right after the kept separator, so that a second ".." directly behind the first
        // is found as well.
        at = std::max<std::size_t>(separator + 1, 1);
    }
    return text;
}

std::string Path::resolve(const std::string& input) {
    // A copy taken under the lock; the rest of the function works on it even if another thread
    // changes the stack.
    Path current = currentPath();
    if (input.empty()) {
        return current.text_;
    }
    std::string text = input;
    if (text.compare(0, 5, "file:") == 0) {
        text.erase(0, 5);
        if (text.empty()) {
            return current.text_;
        }
    }
    // Reverses toUrl: "file:/a.zip#zip:b" is read as "/a.zip#b".
    if (std::size_t zip = text.find("#zip:"); zip != std::string::npos) {
        text.replace(zip, 5, "#");
    }
    // A leading '#' means the root of the current archive: with "/a.zip#d/" as the current path,
    // "#x" gives "/a.zip#x".
    if (text.front() == '#') {
        if (!current.isVirtual()) {
            throw MalformedPathException("Cannot use an absolute local path when the current path is not virtual.");
        }
        return normalize(current.getLocalPart() + text);
    }
    std::size_t hash = text.find('#');
    std::string local = text.substr(0, hash);
    std::string archive = hash == std::string::npos ? std::string() : text.substr(hash);
    // normalize would convert these too, but only after the '/' tests below and dropDotComponents
    // have needed them.
    for (char& c : local) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!local.empty() && local.back() == '.') {
        local += '/';
    }
    if (!local.empty() && local.front() == '/') {
        return normalize(dropDotComponents(local) + archive);
    }
    // Inside an archive the whole text is appended to the current entry. The extra slash does no
    // harm, since normalize merges it with the separator already there.
    if (current.isVirtual()) {
        return normalize(current.text_ + "/" + text);
    }
    return normalize(dropDotComponents(current.getDirectory() + local) + archive);
}

void Path::setCurrentPath(const std::string& folder) {
    // The entry is resolved before locking because resolve locks the same non-recursive mutex
    // through currentPath. The added slash makes the entry end in a separator, and a relative
    // folder is taken from the current path still in force.
    Path entry(folder + "/");
    std::lock_guard lock(stack().mutex);
    // Replaces only the top entry; folders saved below it by pushCurrentPath are kept.
    stack().entries.back() = entry;
}

void Path::pushCurrentPath(const std::string& folder) {
    Path entry(folder + "/");
    std::lock_guard lock(stack().mutex);
    stack().entries.push_back(entry);
}

void Path::popCurrentPath() {
    std::lock_guard lock(stack().mutex);
    // The last entry is never removed, so back() always has something to return; a surplus pop
    // does nothing.
    if (stack().entries.size() > 1) {
        stack().entries.pop_back();
    }
}

Path Path::currentPath() {
    std::lock_guard lock(stack().mutex);
    return stack().entries.back();
}

std::string Path::toUrl(const std::string& text) {
    std::string url = "file:" + text;
    if (std::size_t hash = url.find('#'); hash != std::string::npos) {
        url.replace(hash, 1, "#zip:");
    }
    return url;
}

std::string Path::getLocalPart() const {
    return text_.substr(0, text_.find('#'));
}

// The result keeps its '#', which tells an archive's root ("#") from a host path (empty).
std::string Path::getArchivePart() const {
    std::size_t hash = text_.find('#');
    return hash == std::string::npos ? std::string() : text_.substr(hash);
}

bool Path::isVirtual() const {
    return text_.find('#') != std::string::npos;
}

// The separator stays on the result, so a name can be appended directly: "/a.zip#x" gives
// "/a.zip#".
std::string Path::getDirectory() const {
    std::size_t last = text_.find_last_of("/#");
    return last == std::string::npos ? std::string() : text_.substr(0, last + 1);
}

std::string Path::getFileName() const {
    std::size_t last = text_.find_last_of("/#");
    if (last == std::string::npos) {
        return text_;
    }
    // Text ending in a separator names the folder itself.
    if (last + 1 == text_.size()) {
        return ".";
    }
    return text_.substr(last + 1);
}

std::string Path::getBaseName() const {
    std::string name = getFileName();
    // Splits at the last dot: "x.tar.gz" has the base name "x.tar" and the extension "gz", while
    // ".profile" has an empty base name.
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Path::getExtension() const {
    std::string name = getFileName();
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// From base "/a/bd/y" to "/a/bc/x" the texts agree up to "/a/b". The cut moves back to the
// separator at index 2 so that no name is split, the one separator left in the base adds "../",
// and the result is "../bc/x". What follows the base's last separator is not counted as a folder.
std::string Path::getRelativePath(const Path& base) const {
    const std::string& a = text_;
    const std::string& b = base.text_;
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) {
        ++common;
    }
    std::size_t split = std::string::npos;
    for (std::size_t k = common; k-- > 0;) {
        if (isSeparator(a[k])) {
            split = k;
            break;
        }
    }
    if (split == std::string::npos) {
        // Nothing in common: the path as it stands.
        return a;
    }
    std::string relative;
    for (std::size_t k = common; k < b.size(); ++k) {
        if (isSeparator(b[k])) {
            relative += "../";
        }
    }
    return relative + a.substr(split + 1);
}

// Plain concatenation with no separator added: "/a/b" plus ".txt" is "/a/b.txt". The current path
// plays no part, but ".." steps are still resolved and can throw.
Path& Path::operator+=(const std::string& text) {
    if (!text.empty()) {
        text_ = normalize(text_ + text);
    }
    return *this;
}

Path Path::operator+(const std::string& text) const {
    Path sum(*this);
    sum += text;
    return sum;
}

bool Path::operator==(const Path& other) const {
    const std::string& a = text_;
    const std::string& b = other.text_;
    if (a == b) {
        return true;
    }
    // One trailing '/' on either side is ignored, so "/a/" equals "/a"; a trailing '#' still
    // counts.
    if (!a.empty() && a.back() == '/' && a.compare(0, a.size() - 1, b) == 0 && b.size() == a.size() - 1) {
        return true;
    }
    return !b.empty() && b.back() == '/' && b.compare(0, b.size() - 1, a) == 0 && a.size() == b.size() - 1;
}

bool Path::isFile() const {
    if (!text_.empty() && text_.back() == '/') {
        return false;
    }
    // With an error code, std::filesystem reports failures through it instead of throwing, so an
    // unreadable path simply counts as no file.
    std::error_code error;
    if (isVirtual()) {
        std::string archive = getLocalPart();
        // The archive itself has to be a regular file before ZipArchive is asked about the member.
        return fs::is_regular_file(archive, error) &&
               ZipArchive::findFile(archive, memberOf(getArchivePart())).has_value();
    }
    return fs::is_regular_file(text_, error);
}

bool Path::isDirectory() const {
    std::error_code error;
    if (isVirtual()) {
        std::string archive = getLocalPart();
        return fs::is_regular_file(archive, error) && ZipArchive::isDirectory(archive, memberOf(getArchivePart()));
    }
    return fs::is_directory(text_, error);
}

void Path::requireFile() const {
    if (isFile()) {
        return;
    }
    // The second lookup runs only on failure, to pick the wording of the message.
    throw FileNotFoundException(*this, isDirectory() ? "is a directory, when a file was expected." : "does not exist");
}

void Path::requireDirectory() const {
    if (isDirectory()) {
        return;
    }
    throw FileNotFoundException(*this, isFile() ? "is a file, when a directory was expected." : "does not exist");
}

// Matches greedily and goes back only to the latest '*'. For "aab" against "*ab" the star first
// takes nothing, 'b' then fails against the second 'a', and the retry lets the star take one
// character, which succeeds. The whole name must match, and case counts.
bool matchesWildcard(const std::string& name, const std::string& pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = std::string::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            // Each retry gives the star one more character, so the loop must end.
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing, so "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Only the last component is a pattern; wildcards in the folder part are taken literally. All
// matches are collected before the iterator is returned, so later changes to the folder do not
// affect it.
PathIterator Path::glob() const {
    std::string folder = getDirectory();
    std::string pattern = getFileName();
    auto list = std::make_shared<std::vector<Path>>();
    if (Path(folder).isVirtual()) {
        Path root(folder);
        for (const std::string& name : ZipArchive::list(root.getLocalPart(), memberOf(root.getArchivePart()))) {
            if (matchesWildcard(name, pattern)) {
                list->emplace_back(folder + name);
            }
        }
    } else {
        std::error_code error;
        // A folder that cannot be opened gives no matches, and an error midway ends the listing
        // with those found so far. The order is whatever the file system delivers.
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            std::string name = entry->path().filename().string();
            if (matchesWildcard(name, pattern)) {
                list->emplace_back(folder + name);
            }
        }
    }
    return list->empty() ? PathIterator() : PathIterator(std::move(list));
}

std::ostream& operator<<(std::ostream& out, const Path& path) {
    return out << path.text();
}

// Takes a whole line, spaces included, and resolves it like any assigned text; an empty line gives
// the current path.
std::istream& operator>>(std::istream& in, Path& path) {
    std::string line;
    std::getline(in, line);
    path = line;
    return in;
}

PathIterator::PathIterator(std::shared_ptr<const std::vector<Path>> list) : list_(std::move(list)) {}

bool PathIterator::operator==(const PathIterator& other) const {
    if (list_ && other.list_) {
        // Positions are compared only within the same shared list; iterators over different lists
        // are equal only when both are at their end.
        return list_ == other.list_ ? index_ == other.index_ : atEnd() && other.atEnd();
    }
    return atEnd() && other.atEnd();
}

} // namespace tarnel
