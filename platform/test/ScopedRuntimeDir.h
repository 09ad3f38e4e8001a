// ScopedRuntimeDir: for tests of the mailslot users, a fresh temporary folder
// set as XDG_RUNTIME_DIR, so the test owns the private base "<root>/tarnel";
// the variable is cleared and the folder removed again at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnel::platform::test {

class ScopedRuntimeDir {
public:
    ScopedRuntimeDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnel-rt-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        use(root_);
    }
    ~ScopedRuntimeDir() {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    const std::string& root() const { return root_; }
    std::string base() const { return root_ + "/tarnel"; }
    // Points XDG_RUNTIME_DIR somewhere else (removed with the root only
    // when it lies inside it).
    static void use(const std::string& dir) { ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); }

private:
    std::string root_;
};

} // namespace tarnel::platform::test
