/*
 * Describes the application for reports, checking that an instance exists before asking it, else
 * giving a fixed text.
 */
#include "UserApplication.h"

TARNEL_REGISTER_INTERFACE(tarnel::UserApplication);

namespace tarnel {

std::string describeUserApplication(const std::string& leadingWord) {
    if (UserApplication::isRequired() && Singleton<UserApplication>::hasInstance()) {
        return UserApplication::instance().describe(leadingWord);
    }
    return "No Application";
}

} // namespace tarnel
