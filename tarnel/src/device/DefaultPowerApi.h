// DefaultPowerApi: the power key and the handheld OS's power requests
// (PowerApi).
//
// Holding the power key (key 259) for 3000 ms posts DEVICE_SYSTEM 0x0105
// to task 19; the release that ends such a long press is vetoed, so no
// other handler (the skin's, the keypad's) sees it and the device gets no
// key-up. A release within 3000 ms of the last press passes and posts
// nothing; a press while the count runs starts it again. The key-up handler
// runs at priority 20, before every other handler of the key events.
//
// The magic-key reset (key 8), a reset, a power-off, a full power-off and
// storage mode all end the simulator with exit code 0 through the shell's
// shutdown request; the device never reboots. The handlers run on the
// event thread one at a time, so the state needs no lock.
#pragma once

#include "api/DeviceInterfaces.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/TimerHandle.h"
#include "input/KeypadEvent.h"
#include "input/MagicKeyEvent.h"

namespace tarnel {

class DefaultPowerApi : public Implementation<DefaultPowerApi, PowerApi>,
                        public EventTemplate<KeyDownEvent, KeyEvent>::Handler,
                        public EventTemplate<KeyUpEvent, KeyEvent>::Handler,
                        public EventTemplate<TimerExpiredEvent, Event>::Handler,
                        public EventTemplate<MagicKeyEvent, Event>::Handler {
public:
    explicit DefaultPowerApi(OptionSet& options);

    std::int32_t initiateReset() override;
    std::uint32_t isRebooting() override;
    std::uint32_t requestPowerOff() override;
    std::uint32_t requestFullPowerOff() override;
    std::uint32_t requestStorageMode() override;

    void handle(const KeyDownEvent& event) override;
    void handle(const KeyUpEvent& event) override;
    void handle(const TimerExpiredEvent& event) override;
    void handle(const MagicKeyEvent& event) override;

    static constexpr std::uint32_t kPowerKey = 259;
    static constexpr std::uint32_t kLongPressMs = 3000;
    static constexpr std::uint16_t kResetKey = 8;

private:
    TimerHandle powerKeyTimer_{1000};
    bool longPressSeen_ = false;
};

} // namespace tarnel
