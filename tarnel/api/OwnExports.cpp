// Exports with bodies of their own in this subsystem besides the processor
// switches: the flash check, the corner icon, and weak placeholders of the
// device services' build information and hardware values, which report an
// unsupported call under their own names in programs that link the device
// OS code without the device services (whose boot-ROM unit defines them).
// The raster operations are in adapters/RasterExports.cpp. Every one opens the
// processor scope; none opens the export guard.
#include "Exports.h"

#include "CornerIcon.h"
#include "ExportedApiGuard.h"
#include "ServicesInterfaces.h"

#include "util/LogPrint.h"

#include <atomic>
#include <exception>

namespace tarnel {

namespace {

constexpr const char* kSource = "api/OwnExports";

std::atomic<CornerIconDrawer> cornerIconDrawer{nullptr};

} // namespace

void setCornerIconDrawer(CornerIconDrawer drawer) {
    cornerIconDrawer = drawer;
}

} // namespace tarnel

using namespace tarnel;

// Entry 3 of Flash without the guard. Without a Flash implementation it
// reports the unsupported call and answers 0; an exception of the standard
// family is reported as a forwarder reports it, and never reaches the caller.
TARNEL_EXPORT std::uint32_t FlashCheck(std::uint32_t address, std::uint32_t length) {
    ProcessorScope processor;
    if (hasImplementation<Flash>()) {
        try {
            return Flash::instance().isFlashClear(address, length);
        } catch (const std::exception& exception) {
            services().failures().reportException(exception, "", false);
        }
    }
    reportUnsupportedApi("FlashCheck");
    return 0;
}

TARNEL_EXPORT void LcdDrawIcon(const void* icon) {
    ProcessorScope processor;
    CornerIconDrawer drawer = cornerIconDrawer.load();
    if (drawer == nullptr) {
        return;
    }
    try {
        drawer(icon);
    } catch (const std::exception& exception) {
        tarnel::LogPrint(1, kSource, __LINE__, "The corner icon was not drawn: %s", exception.what());
    }
}

// The placeholders read none of their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define TARNEL_OWN(Result, Name, Params) \
    TARNEL_EXPORT __attribute__((weak)) Result Name Params { return unsupportedExport<Result>(#Name); }
#include "table/BuildInfoBodies.h"
#undef TARNEL_OWN
