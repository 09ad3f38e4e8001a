// DefaultIdleTimeApi: how many whole seconds have passed since the user
// last touched the simulated handheld (IdleTimeApi).
//
// Every keypad event (keys, trackwheel, characters, Caps Lock) and every
// holster event restarts the count, as does the device's own reset; an
// event vetoed before the idle handler runs does not. The idle time is
// (native ticks − ticks at the last activity) ÷ ticks per second, in
// unsigned 32-bit arithmetic, so a wrap of the tick counter stays right; a
// tick rate of 0 gives 0. The ticks at the last activity start at 0 and are
// atomic: the event thread writes them, the virtual machine reads them.
#pragma once

#include "api/DeviceInterfaces.h"
#include "kernel/Event.h"

#include <atomic>
#include <cstdint>

namespace tarnel {

class DefaultIdleTimeApi : public Implementation<DefaultIdleTimeApi, IdleTimeApi>,
                           public EventTemplate<Event, EventBase>::Handler {
public:
    explicit DefaultIdleTimeApi(OptionSet& options);

    std::uint32_t getIdleTime() override;
    void resetIdleTime() override;

    void handle(const Event& event) override;

private:
    std::atomic<std::uint32_t> lastActivityTicks_{0};
};

} // namespace tarnel
