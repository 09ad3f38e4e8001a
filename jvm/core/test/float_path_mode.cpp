// Selects the path the floating-point tests check: with
// TARNEL_SOFT_FLOAT_PATH=software the host's fast path is off and every
// operation runs the software path alone; otherwise both paths serve as in
// the VM.
#include "jvm/core/SoftFloat.h"

#include <cstdlib>
#include <string_view>

namespace {

const bool kPathSelected = [] {
    const char* path = std::getenv("TARNEL_SOFT_FLOAT_PATH");
    tarnel::jvm::vmSetHostFastPath(!(path && std::string_view(path) == "software"));
    return true;
}();

} // namespace
