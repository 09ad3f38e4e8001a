/*
 * Code 343 gives "Memory Corruption (DE343)", while 302 gives plain "Device Error".
 */
#include "FailureCodes.h"

namespace tarnel {

std::string failureCaption(int code) {
    std::string caption(failureCode(code).title);
    if (code != failure_code::kGeneral) {
        caption += " (DE" + std::to_string(code) + ")";
    }
    return caption;
}

} // namespace tarnel
