// RuntimeDir: the private per-user base folder of the local sockets that stand
// in for mailslots, and the rules for names used inside it.
//
// The base is "$XDG_RUNTIME_DIR/tarnel" when that variable holds an absolute
// path, else "/tmp/tarnel-<uid>". It is created with mode 0700 when absent;
// an existing one must be a real folder (a symbolic link is never followed),
// owned by the calling user, and is narrowed to 0700 when it is wider. The
// same rules hold for the sub-folders ("server", "client") beneath it. So only
// the user's own processes can reach the sockets inside, which is the access
// check of every mailslot.
//
// The base is computed afresh on every call (the environment may change, as
// it does in tests). Failures throw PlatformError.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::platform {

class RuntimeDir {
public:
    // The base path, without creating or checking anything.
    static std::string basePath();

    // Creates (or checks) the base and returns its path.
    static std::string ensureBase();

    // Creates (or checks) the base and its sub-folder `name`, returns the
    // sub-folder's path. `name` must pass isSafeName().
    static std::string ensureSubdir(std::string_view name);

    // A name that may become one path component: not empty, not "." or "..",
    // without '/' or NUL, at most kMaxNameLength bytes.
    static bool isSafeName(std::string_view name);

    static constexpr std::size_t kMaxNameLength = 64;
};

} // namespace tarnel::platform
