// The stand-in head-in-sand flag of HeadInSandDouble.cpp.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnel::testing {

std::atomic<std::int32_t>& headInSandForTest();

} // namespace tarnel::testing
