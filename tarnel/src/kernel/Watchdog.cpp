/*
 * Forwards kicks to the watchdog instance if there is one, after passing the processor's safe
 * point.
 */
#include "Watchdog.h"

#include "ProcessorScope.h"

TARNEL_REGISTER_INTERFACE(tarnel::Watchdog);

namespace tarnel {

void kickWatchdog() {
    processorSafePoint();
    if (Watchdog::isRequired() && Singleton<Watchdog>::hasInstance()) {
        Watchdog::instance().kick();
    }
}

} // namespace tarnel
