/*
 * Reads the session name afresh from the profile options at each call.
 */
#include "SessionName.h"

#include "OptionSet.h"

namespace tarnel {

std::string sessionName() {
    return OptionSet::getProfileSet().findOption("session-name").getValueText();
}

} // namespace tarnel
