// QuentaTimerApi: the exported TimerApi and StaticTimerApi interfaces over
// the device OS's native timers (drivers/NativeTimers.h). Each operation
// passes its arguments to the timer code unchanged.
//
// Construction makes the process's host timer on first use, connects its
// expiry (priority 50) and creates the timer task, kernel thread 3, once
// per process; destruction disconnects the expiry. The timer table and
// queue are static state of the timer code and outlive the module. The
// unit also gives the clocks' device link the static timer exports, so
// that the minute timer runs on static timer 0.
#pragma once

#include "api/ServicesInterfaces.h"

class QuentaTimerApi : public tarnel::Implementation<QuentaTimerApi, tarnel::TimerApi, tarnel::StaticTimerApi> {
public:
    explicit QuentaTimerApi(tarnel::OptionSet& options);
    ~QuentaTimerApi() override;

    // TimerApi
    std::uint32_t setNativeTimer(std::uint32_t timerId, std::uint32_t duration, std::uint32_t value) override;
    void killTimer(std::uint32_t timerId) override;

    // StaticTimerApi
    std::uint32_t nStartTimerStatic(std::int32_t timerNumber, std::uint32_t duration, std::uint32_t value) override;
    std::uint32_t nStartTimerSpecific(std::uint8_t task, std::int32_t timerNumber, std::uint32_t duration,
                                      std::uint32_t value) override;
    std::uint32_t nStartCoarseTimerSpecific(std::uint8_t task, std::int32_t timerNumber, std::uint32_t minDuration,
                                            std::uint32_t maxDuration, std::uint32_t value) override;
    std::uint32_t nStopTimer(std::int32_t timerNumber) override;
    void expireTimers() override;
    void expireTimersOnPowerUp() override;
};
