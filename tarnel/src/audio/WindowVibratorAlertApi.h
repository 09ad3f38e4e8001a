// WindowVibratorAlertApi: the vibrator, shown by shaking the main window.
//
// A vibration of d milliseconds ends when the native tick counter has passed
// its end (start + d × ticks per second / 1000, in 64 bits, modulo 2^32; the
// comparison takes the signed difference, so a vibration across the wrap of
// the counter ends on time). Every 50 ms a shake step checks the end and
// moves the window 5 pixels right or left of its rest position, alternately;
// a minimised window is left alone, and a window standing at a negative
// position in both coordinates is centred first and rests there. A
// vibration ends at its time (reason 2), at a key press or trackwheel event
// (1) or at KovStopVibrate (3): the window goes back to its rest position,
// listeners hear "Vibrator" "off" and the virtual machine (task 19) gets
// DEVICE_ALERT 0xA10 with the reason. A duration of 0 answers 0xA10 with
// reason 2 at once; a negative one is refused with a warning.
//
// A start while a vibration runs only sets the new end: the rest position
// and the side are kept, so each vibration ends with exactly one "off"
// notice and one 0xA10, and the window ends where it stood.
//
// The calls run on the virtual machine's kernel thread, the shake steps
// after the first and the key handler on the event thread; the window moves
// are handed to the UI thread in their order without waiting.
#pragma once

#include "ShakenWindow.h"

#include "api/AudioInterfaces.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/TimerHandle.h"
#include "input/KeypadEvent.h"

#include <memory>

namespace tarnel {

class WindowVibratorAlertApi : public Implementation<WindowVibratorAlertApi, VibratorAlertApi>,
                               public EventTemplate<TimerExpiredEvent, Event>::Handler,
                               public EventTemplate<KeypadEvent, Event>::Handler {
public:
    static constexpr std::uint32_t kShakePeriodMs = 50;
    static constexpr int kShakePixels = 5;

    explicit WindowVibratorAlertApi(OptionSet& options);
    ~WindowVibratorAlertApi() override;

    std::uint32_t startVibrate(std::uint32_t duration) override;
    void stopVibrate() override;

    void handle(const TimerExpiredEvent& event) override;
    void handle(const KeypadEvent& event) override;

    // What the UI thread knows of the shaken window.
    struct WindowState {
        WindowPosition rest{0, 0};
    };

private:
    void shakeStep();
    void end(std::uint32_t reason);

    bool vibrating_ = false;
    std::uint32_t endTicks_ = 0;
    bool side_ = false;
    TimerHandle shakeTimer_{1000};
    std::shared_ptr<WindowState> window_ = std::make_shared<WindowState>();
};

} // namespace tarnel
