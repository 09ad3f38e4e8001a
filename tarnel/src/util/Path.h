// Path: a file name that may lie inside a zip archive.
//
// A Path holds one normalised text. A local path is a host path with '/' as
// its separator ('\' in any text is read as '/'). A virtual path names a
// member of a zip archive: the archive file's path, '#', and the member's
// path inside it; the archive's root folder is the archive path and '#'
// alone. Texts become Paths by resolution against the current path, the top
// of a process-wide stack that the configuration readers push and pop: a
// relative text lands in the current folder (inside the current archive
// folder when that is virtual), a text starting with '#' names a member of
// the current archive, and a text starting with '/' is a host path. Once
// made, a Path does not follow later changes of the current path.
//
// Archives are read-only: every operation that would change a file refuses a
// virtual path. Reading opens archive members and files alike as byte
// streams that belong to the caller. Files are never changed in place: a
// copy writes a temporary file beside the target and renames it over it.
// Every failure is an exception of the FileException family.
#pragma once

#include "Exception.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace tarnel {

class FileException : public Exception {
public:
    using Exception::Exception;
};

// "Too many ..s in path." or "Cannot use an absolute local path when the
// current path is not virtual."
class MalformedPathException : public FileException {
public:
    using FileException::FileException;
};

class Path;

// "The path P does not exist", "... is a directory, when a file was
// expected." or "... is a file, when a directory was expected."
class FileNotFoundException : public FileException {
public:
    FileNotFoundException(const Path& path, const std::string& reason);
};

class FileIoException : public FileException {
public:
    using FileException::FileException;
};

class FileOperationNotSupportedException : public FileException {
public:
    using FileException::FileException;
};

class PathIterator;

class Path {
public:
    // The root folder "/".
    Path();
    // Resolves the text against the current path.
    Path(const std::string& text);
    Path(const char* text);
    Path(const Path& other) = default;
    Path& operator=(const Path& other) = default;
    // Resolves; on failure the Path keeps its previous text.
    Path& operator=(const std::string& text);
    Path& operator=(const char* text);

    const std::string& text() const noexcept { return text_; }
    operator const std::string&() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }

    // The current-path stack.
    static void setCurrentPath(const std::string& folder);
    static void pushCurrentPath(const std::string& folder);
    static void popCurrentPath();
    static Path currentPath();

    // Text operations; none touches the file system.
    static std::string normalize(const std::string& text);
    static std::string toUrl(const std::string& text);
    std::string getLocalPart() const;
    std::string getArchivePart() const;
    bool isVirtual() const;
    std::string getDirectory() const;
    std::string getFileName() const;
    std::string getBaseName() const;
    std::string getExtension() const;
    std::string getRelativePath(const Path& base) const;

    // Appends the text (no separator inserted, not resolved) and normalises.
    Path& operator+=(const std::string& text);
    Path operator+(const std::string& text) const;
    // Equal texts, or equal but for one closing separator.
    bool operator==(const Path& other) const;

    // File-system queries.
    bool isFile() const;
    bool isDirectory() const;
    void requireFile() const;
    void requireDirectory() const;
    // The entries of this path's folder whose names match its file name as
    // a pattern ('*' any run, '?' any one character).
    PathIterator glob() const;

    // File streams and operations.
    static std::unique_ptr<std::istream> openInputStream(const Path& path);
    static std::unique_ptr<std::ostream> openOutputStream(const Path& path, bool append);
    static void touch(const Path& path, bool truncate);
    static void erase(const Path& path);
    static bool makeDirectories(const Path& path);
    static void copy(const Path& target, const Path& source, bool append);
    // Writes `content` to a new file beside `target`, flushes it to disk and
    // renames it over the target, so that the target is either the old file
    // or the complete new one. A replaced file keeps its permissions; a new
    // one gets 0666 less the umask. Temporary files that a killed earlier
    // replacement of the same target left behind are removed first. Throws
    // FileIoException on any failure (the target untouched),
    // FileOperationNotSupportedException for an archive member.
    static void replaceFile(const Path& target, std::istream& content);

private:
    static std::string resolve(const std::string& text);
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const Path& path);
// Reads one line and resolves it into `path`.
std::istream& operator>>(std::istream& in, Path& path);

// True when `name` matches `pattern` ('*' any run, '?' any one character;
// every other character stands for itself).
bool matchesWildcard(const std::string& name, const std::string& pattern);

// A position in the shared result list of Path::glob. A default iterator is
// the end marker.
class PathIterator {
public:
    PathIterator() = default;
    explicit PathIterator(std::shared_ptr<const std::vector<Path>> list);

    const Path& operator*() const { return (*list_)[index_]; }
    const Path* operator->() const { return &(*list_)[index_]; }
    PathIterator& operator++() {
        ++index_;
        return *this;
    }
    bool operator==(const PathIterator& other) const;

private:
    bool atEnd() const { return !list_ || index_ >= list_->size(); }
    std::shared_ptr<const std::vector<Path>> list_;
    std::size_t index_ = 0;
};

} // namespace tarnel
