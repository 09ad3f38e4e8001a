// DynamicLibrary: a shared library opened at run time, with its symbols.
//
// The one place that opens a shared library, finds a symbol in it and closes
// it (dlopen/dlsym/dlclose). Symbols are bound when the library is opened
// (RTLD_NOW), so a library with an unresolved reference is refused at open
// with the loader's text instead of failing later in the middle of a call.
//
// An object owns its handle and closes it when destroyed, unless the owner
// chose `keepLoaded` (a library whose threads may still run its code must
// never be unmapped under them). A failed open or close leaves the loader's
// error text in `error()`. Objects are move-only.
#pragma once

#include <string>

namespace tarnel::platform {

class DynamicLibrary {
public:
    enum class Symbols {
        Local,  // the library's symbols resolve only references made through this handle
        Global, // they also resolve references of libraries opened later
    };

    // Opens `path` (a path with '/', or a name searched the loader's way).
    // The result is open, or closed with `error()` saying why.
    static DynamicLibrary open(const std::string& path, Symbols symbols = Symbols::Local);

    DynamicLibrary() noexcept = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    bool isOpen() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return isOpen(); }

    // The address of `name`, or nullptr when the library does not define it
    // (or is not open); `error()` then says why.
    void* symbol(const char* name) const;

    // `symbol` as a function pointer of type Fn.
    template <class Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    // Closes the library; false (with `error()`) when the loader refused.
    // Closing a closed object is a no-op that succeeds.
    bool close();

    // Forgets the handle without closing it: the library stays mapped for
    // the rest of the process.
    void keepLoaded() noexcept { handle_ = nullptr; }

    // The loader's text for the last failed operation on this object.
    const std::string& error() const noexcept { return error_; }
    const std::string& path() const noexcept { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
    mutable std::string error_;
};

} // namespace tarnel::platform
