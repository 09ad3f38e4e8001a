#include "platform/RuntimeDir.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

// Makes `path` a private folder of the calling user: creates it 0700 when
// absent; opens it without following a symbolic link and checks kind and
// owner; narrows its mode to 0700 when it is wider.
void ensurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throwLastError("create runtime folder " + path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP / ENOTDIR: a symbolic link or another kind of file is there.
        throwLastError("open runtime folder " + path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw PlatformError("stat runtime folder " + path, e);
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        throw PlatformError("runtime folder " + path + " belongs to another user", EPERM);
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        int e = errno;
        ::close(fd);
        throw PlatformError("restrict runtime folder " + path, e);
    }
    ::close(fd);
}

} // namespace

std::string RuntimeDir::basePath() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base(xdg);
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return base + "/tarnel";
    }
    return "/tmp/tarnel-" + std::to_string(::getuid());
}

std::string RuntimeDir::ensureBase() {
    std::string base = basePath();
    ensurePrivateFolder(base);
    return base;
}

std::string RuntimeDir::ensureSubdir(std::string_view name) {
    if (!isSafeName(name))
        throw PlatformError("runtime folder name \"" + std::string(name) + "\" is not allowed", EINVAL);
    std::string path = ensureBase() + "/" + std::string(name);
    ensurePrivateFolder(path);
    return path;
}

bool RuntimeDir::isSafeName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace tarnel::platform
