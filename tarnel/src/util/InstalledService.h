// InstalledService: the object in force for a seam that tests replace (the
// host clock; the clocks' timer service and device link): the installed
// one, or the default when none is installed. Installing is atomic, so any thread
// may read the object in force.
#pragma once

#include <atomic>

namespace tarnel {

template <typename T>
class InstalledService {
public:
    T& get(T& fallback) const noexcept {
        T* object = installed_.load();
        return object != nullptr ? *object : fallback;
    }
    // nullptr restores the default.
    void install(T* object) noexcept { installed_.store(object); }

private:
    std::atomic<T*> installed_{nullptr};
};

} // namespace tarnel
