/*
 * Turns each dlfcn call into a result plus a text kept in the object. Before open, symbol or close
 * calls the loader, it discards any earlier dlerror text, so that loaderError reads only what that
 * call left. Moves carry the handle from one object to the next, and a null handle marks an object
 * with nothing to close.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <utility>

namespace tarnel::platform {

namespace {

std::string loaderError(const char* fallback) {
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string(fallback);
}

} // namespace

DynamicLibrary DynamicLibrary::open(const std::string& path, Symbols symbols) {
    DynamicLibrary library;
    library.path_ = path;
    if (path.empty()) {
        library.error_ = "no library named";
        return library;
    }
    int flags = RTLD_NOW | (symbols == Symbols::Global ? RTLD_GLOBAL : RTLD_LOCAL);
    ::dlerror();
    library.handle_ = ::dlopen(path.c_str(), flags);
    if (!library.handle_) {
        library.error_ = loaderError("cannot open library");
    }
    return library;
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The handle held so far is released first; any error text this leaves is overwritten
        // below.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    close();
}

void* DynamicLibrary::symbol(const char* name) const {
    if (!handle_) {
        error_ = "library not open";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address) {
        error_ = loaderError("symbol not found");
    }
    return address;
}

bool DynamicLibrary::close() {
    if (!handle_) {
        return true;
    }
    ::dlerror();
    bool closed = ::dlclose(handle_) == 0;
    // Cleared even when dlclose failed, so the destructor does not try the same handle again; a
    // second close then answers true.
    handle_ = nullptr;
    if (!closed) {
        error_ = loaderError("cannot close library");
    }
    return closed;
}

} // namespace tarnel::platform
