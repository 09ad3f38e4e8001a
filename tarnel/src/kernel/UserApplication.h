// UserApplication: what runs on the simulated device, as reports name it.
// describe, given a leading word ("the"), gives "the JVM" for a virtual
// machine library and the library's file name otherwise; without an
// application the description is "No Application".
#pragma once

#include "module/Module.h"

#include <string>

namespace tarnel {

class UserApplication : public GlobalInterface<UserApplication> {
public:
    using GlobalInterface::GlobalInterface;
    virtual std::string describe(const std::string& leadingWord) = 0;
};

// The registered application's description, or "No Application".
std::string describeUserApplication(const std::string& leadingWord);

} // namespace tarnel
