// CryptoObjects: the Java objects of the crypto natives (cipher, digest and
// generator objects), whose whole state lives in a byte array one of their
// fields refers to: their class and field look-up by packed name, field
// reads, construction, and the checked state array pinned for one call.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/ObjectServices.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm::cryobj {

// A class number and the word indexes of its fields, found by name.
template <std::size_t Fields>
struct JavaLayout {
    std::int32_t classNumber = -1;
    std::int32_t fields[Fields] = {};
    bool ready = false;

    bool find(VmThread* thread, const std::uint8_t* cls, const std::uint8_t* const (&names)[Fields]) {
        ready = false;
        classNumber = vmClassInfoByName(thread, cls);
        if (classNumber < 0) return false;
        for (std::size_t i = 0; i < Fields; ++i)
            if ((fields[i] = vmFieldIndexByName(thread, names[i])) < 0) return false;
        return ready = true;
    }
};

inline std::uint32_t readField(VmThread* thread, ObjectRef object, std::int32_t word) {
    return rdU32(vmObjectAddress(thread, object) + 4 * static_cast<std::uint32_t>(word));
}

// A new object of the layout's class with its fields stored; 0 or 52.
template <std::size_t Fields>
VmStatus makeObject(VmThread* thread, const JavaLayout<Fields>& layout, const std::uint32_t (&values)[Fields],
                    ObjectRef* out) {
    const ObjectRef object = vmNewInstanceByNumber(thread, static_cast<std::uint32_t>(layout.classNumber));
    if (!object) return status::kOutOfMemory;
    std::uint8_t* slots = vmLockObject(thread, object);
    if (!slots) return status::kOutOfMemory;
    for (std::size_t i = 0; i < Fields; ++i) wrU32(slots + 4 * static_cast<std::uint32_t>(layout.fields[i]), values[i]);
    vmUnlockObject(thread, object);
    *out = object;
    return status::kOk;
}

// The state array of an object when it is a byte array of at least `size` bytes, else 0.
inline ObjectRef stateArray(VmThread* thread, ObjectRef state, std::uint32_t size) {
    if (!state || !vmIsLiveRef(thread, state) || !vmIsArrayOfTypeNative(thread, state, jtype::kByte, 1)) return 0;
    return vmArrayLength(thread, state) >= size ? state : 0;
}

// The writable elements of a state array for the span of one call.
class StateElements {
public:
    StateElements(VmThread* thread, ObjectRef array)
        : thread_(thread), array_(array), bytes_(vmArrayElements(thread, array, &handle_)) {}
    ~StateElements() {
        if (bytes_) vmArrayCommitElements(thread_, array_, bytes_, handle_);
    }
    StateElements(const StateElements&) = delete;
    StateElements& operator=(const StateElements&) = delete;
    std::uint8_t* get() const { return bytes_; }

private:
    VmThread* thread_;
    ObjectRef array_;
    ArrayElementsHandle handle_;
    std::uint8_t* bytes_;
};

} // namespace tarnel::jvm::cryobj
