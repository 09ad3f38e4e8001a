// HandleTable: objects that Java code names by number. A Java int field
// cannot hold a native pointer on a 64-bit VM, so the natives store a handle
// instead: a small non-zero number, one more than the object's slot in the
// table. The table holds one counted reference per handle; 0 and numbers the
// table does not know read as none.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnel::usbjni {

template <typename T>
class HandleTable {
public:
    // Files `object` (not null) under a fresh handle; 0 when the table is
    // full.
    std::int32_t add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            if (slots_[slot] == nullptr) {
                slots_[slot] = std::move(object);
                return static_cast<std::int32_t>(slot + 1);
            }
        }
        if (slots_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return 0;
        }
        slots_.push_back(std::move(object));
        return static_cast<std::int32_t>(slots_.size());
    }

    // A reference of the caller's own to the object of `handle`, or null.
    std::shared_ptr<T> find(std::int32_t handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return known(handle) ? slots_[static_cast<std::size_t>(handle) - 1] : nullptr;
    }

    // Takes the table's reference out and frees the handle; null for a
    // handle the table does not know.
    std::shared_ptr<T> remove(std::int32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!known(handle)) {
            return nullptr;
        }
        return std::move(slots_[static_cast<std::size_t>(handle) - 1]);
    }

private:
    bool known(std::int32_t handle) const {
        return handle > 0 && static_cast<std::size_t>(handle) <= slots_.size() &&
               slots_[static_cast<std::size_t>(handle) - 1] != nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<T>> slots_;
};

} // namespace tarnel::usbjni
