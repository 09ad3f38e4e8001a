// A stand-in for the device services' head-in-sand flag, for the test
// programs that link the device OS code without the device services (whose
// failure reporter keeps the real flag). The flag starts set, as the
// device's does; headInSandForTest lets a test read and set it.
#include "HeadInSandDouble.h"

#include "api/Exports.h"

#include <atomic>

namespace {

std::atomic<std::int32_t> headInSand{1};

} // namespace

TARNEL_EXPORT std::int32_t KovIsHeadInSand() {
    return headInSand.load();
}

TARNEL_EXPORT std::int32_t KovSetHIS(std::int32_t flag) {
    headInSand.store(flag != 0 ? 1 : 0);
    return headInSand.load();
}

namespace tarnel::testing {

std::atomic<std::int32_t>& headInSandForTest() {
    return headInSand;
}

} // namespace tarnel::testing
