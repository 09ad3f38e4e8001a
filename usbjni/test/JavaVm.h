// JavaVm: the one Java VM of a test process, with the USB channel classes
// on its class path and the library's natives registered for them (the
// natives are linked into the test, not loaded from the shared library).
// Helpers call into Java from the test's main thread and take the
// exception a call left.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnel::usbjni::test {

JNIEnv* java();

struct Thrown {
    std::string type;    // the class name, "java.io.IOException"
    std::string message; // empty when null
    bool operator==(const Thrown&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Thrown& thrown) {
    return out << thrown.type << ": " << thrown.message;
}
// The pending exception, cleared, or nullopt.
std::optional<Thrown> takeThrown();

jbyteArray byteArray(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytesOf(jbyteArray array);

} // namespace tarnel::usbjni::test
