/*
 * Reads and switches the host's Caps Lock through one replaceable key object: the installed one if
 * there is one, otherwise the display's own.
 */
#include "HostKeyboard.h"

#include "platform/HostCapsLock.h"

#include <atomic>

namespace tarnel {

namespace {

// The display's keyboard: locking the Lock modifier is what the key does.
class DisplayCapsLockKey : public HostCapsLockKey {
public:
    bool isOn() override { return platform::HostCapsLock::isOn(); }
    void toggle() override { platform::HostCapsLock::set(!platform::HostCapsLock::isOn()); }
};

DisplayCapsLockKey displayKey;
std::atomic<HostCapsLockKey*> installedKey{nullptr};

HostCapsLockKey& capsLockKey() {
    HostCapsLockKey* key = installedKey.load();
    return key != nullptr ? *key : displayKey;
}

} // namespace

bool getHostCapsLock() {
    return capsLockKey().isOn();
}

void setHostCapsLock(bool on) {
    HostCapsLockKey& key = capsLockKey();
    // toggle only turns the state over, so without this comparison a call for the state already
    // set would switch to the opposite one.
    if (key.isOn() != on) {
        key.toggle();
    }
}

void setHostCapsLockKey(HostCapsLockKey* key) noexcept {
    installedKey.store(key);
}

} // namespace tarnel
