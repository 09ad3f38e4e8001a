/*
 * Keeps one process-wide record behind one mutex; get copies it out and update edits it in place,
 * both locked, so a change callback must call neither.
 */
#include "FilesystemImageState.h"

#include <mutex>

namespace tarnel {

namespace {

std::mutex& stateLock() {
    static std::mutex lock;
    return lock;
}

FilesystemImageState& state() {
    static FilesystemImageState value;
    return value;
}

} // namespace

FilesystemImageState FilesystemImageState::get() {
    std::lock_guard lock(stateLock());
    return state();
}

void FilesystemImageState::update(const std::function<void(FilesystemImageState&)>& change) {
    std::lock_guard lock(stateLock());
    change(state());
}

} // namespace tarnel
