/*
 * Carries both timer interfaces to the free functions of the native timer code, holding no state
 * of its own. Static initialisation hands the C exports to the clocks' device link; construction
 * connects the timers and then starts their task, and destruction only disconnects.
 */
#include "QuentaTimerApi.h"

#include "drivers/NativeTimers.h"

#include "api/Exports.h"
#include "clock/ClockDeviceLink.h"

TARNEL_REGISTER_IMPLEMENTATION(QuentaTimerApi);

namespace {

namespace timers = tarnel::drivers;

// These are the addresses of the C exports, not of the members below with similar names, so the
// link's calls enter through the export layer.
const tarnel::StaticTimerEntries staticTimerExports{&NStartCoarseTimerSpecific, &NStopTimer};
// The comma expression runs the hand-over during static initialisation, before any QuentaTimerApi
// exists; the table above must stay first, as its address is passed on.
[[maybe_unused]] const bool staticTimersLinked = (tarnel::setStaticTimerEntries(&staticTimerExports), true);

// A negative result wraps modulo 2^32: -1 reaches the caller as 0xFFFFFFFF.
std::uint32_t result(int value) {
    return static_cast<std::uint32_t>(value);
}

} // namespace

QuentaTimerApi::QuentaTimerApi(tarnel::OptionSet&) {
    timers::connectNativeTimers();
    timers::startTimerTask();
}

// The timer task is not stopped here; only the connection is undone.
QuentaTimerApi::~QuentaTimerApi() {
    timers::disconnectNativeTimers();
}

std::uint32_t QuentaTimerApi::setNativeTimer(std::uint32_t timerId, std::uint32_t duration, std::uint32_t value) {
    return result(timers::kovSetNativeTimer(timerId, duration, value));
}

void QuentaTimerApi::killTimer(std::uint32_t timerId) {
    timers::kovKillTimer(timerId);
}

std::uint32_t QuentaTimerApi::nStartTimerStatic(std::int32_t timerNumber, std::uint32_t duration,
                                                std::uint32_t value) {
    return result(timers::nStartTimerStatic(timerNumber, duration, value));
}

std::uint32_t QuentaTimerApi::nStartTimerSpecific(std::uint8_t task, std::int32_t timerNumber, std::uint32_t duration,
                                                  std::uint32_t value) {
    return result(timers::nStartTimerSpecific(task, timerNumber, duration, value));
}

std::uint32_t QuentaTimerApi::nStartCoarseTimerSpecific(std::uint8_t task, std::int32_t timerNumber,
                                                        std::uint32_t minDuration, std::uint32_t maxDuration,
                                                        std::uint32_t value) {
    return result(timers::nStartCoarseTimerSpecific(task, timerNumber, minDuration, maxDuration, value));
}

std::uint32_t QuentaTimerApi::nStopTimer(std::int32_t timerNumber) {
    return result(timers::nStopTimer(timerNumber));
}

void QuentaTimerApi::expireTimers() {
    timers::expireTimers();
}

void QuentaTimerApi::expireTimersOnPowerUp() {
    timers::expireTimersOnPowerUp();
}
