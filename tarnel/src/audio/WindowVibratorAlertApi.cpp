/*
 * Runs a vibration as a chain of one-shot timer steps. startVibrate sets the end tick and takes
 * the first step; each shakeStep either re-arms the timer or calls end, which stopVibrate and the
 * key handler share. Window work is queued to the UI thread, and the rest position is read and
 * written only there.
 */
#include "WindowVibratorAlertApi.h"

#include "AudioMessages.h"
#include "UiCall.h"

#include "input/ThumbwheelEvent.h"
#include "simulator/Application.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::WindowVibratorAlertApi);

namespace tarnel {

using namespace audio_message;

namespace {

const char* const kSource = "src/audio/WindowVibratorAlertApi";

void postStopped(std::uint32_t reason) {
    post(kDeviceAlert, kVibratorStopped, reason);
}

} // namespace

WindowVibratorAlertApi::WindowVibratorAlertApi(OptionSet& /*options*/) {
    // Three concrete key and trackwheel events lead to the one KeypadEvent handler; the timer
    // connection is filtered to this module's own timer.
    EventTemplate<KeyDownEvent, KeyEvent>::Handler::connect(*this, 50);
    EventTemplate<ThumbwheelDownEvent, ThumbwheelEvent>::Handler::connect(*this, 50);
    EventTemplate<ThumbwheelRolledEvent, ThumbwheelEvent>::Handler::connect(*this, 50);
    EventTemplate<TimerExpiredEvent, Event>::Handler::connectFiltered(shakeTimer_.getId(), *this, 50);
}

WindowVibratorAlertApi::~WindowVibratorAlertApi() = default;

std::uint32_t WindowVibratorAlertApi::startVibrate(std::uint32_t durationWord) {
    const auto duration = static_cast<std::int32_t>(durationWord);
    if (duration < 0) {
        LogPrint(1, kSource, __LINE__, "Invalid vibrator duration: %d", duration);
        return 0;
    }
    if (duration == 0) {
        postStopped(kByEnd);
        return 1;
    }
    // The product needs 64 bits: 200000 ms at 32768 ticks per second is 6553600000 before the
    // division, beyond 32 bits.
    const std::uint64_t ticks = static_cast<std::uint64_t>(duration) * KovGetNativeTicksPerSecond() / 1000;
    endTicks_ = KovGetNativeTicks() + static_cast<std::uint32_t>(ticks);
    if (vibrating_) {
        return 1;
    }
    // Queued before the first shake, so that the position read is the unshaken one. The lambda
    // shares ownership of the state, which therefore outlives the module if the call runs late.
    callOnUiThreadLater([window = window_] {
        if (ShakenWindow* shaken = shakenWindow()) {
            window->rest = shaken->getPosition();
        }
    });
    vibrating_ = true;
    notifyRemoteListeners("Vibrator", "on");
    shakeStep();
    return 1;
}

void WindowVibratorAlertApi::stopVibrate() {
    end(kByCall);
}

void WindowVibratorAlertApi::handle(const TimerExpiredEvent& /*event*/) {
    // An expiry that arrives after the vibration has ended is ignored.
    if (vibrating_) {
        shakeStep();
    }
}

void WindowVibratorAlertApi::handle(const KeypadEvent& /*event*/) {
    end(kByKey);
}

void WindowVibratorAlertApi::shakeStep() {
    // With the end at 5 and the counter at 0xFFFFFFFB the difference is 10, so shaking goes on; at
    // 6 it is -1 and the vibration ends.
    if (static_cast<std::int32_t>(endTicks_ - KovGetNativeTicks()) < 0) {
        end(kByEnd);
        return;
    }
    side_ = !side_;
    callOnUiThreadLater([window = window_, right = side_] {
        ShakenWindow* shaken = shakenWindow();
        if (shaken == nullptr || shaken->isIconized()) {
            return;
        }
        const WindowPosition now = shaken->getPosition();
        if (now.x < 0 && now.y < 0) {
            shaken->centre();
            window->rest = shaken->getPosition();
        }
        // Measured from the rest position, so moves don't add up: a rest x of 100 gives 105, then
        // 95.
        shaken->move({window->rest.x + (right ? kShakePixels : -kShakePixels), window->rest.y});
    });
    shakeTimer_.startOnce(kShakePeriodMs);
}

void WindowVibratorAlertApi::end(std::uint32_t reason) {
    // Keeps a key press or stop call without a vibration from sending a notice or message.
    if (!vibrating_) {
        return;
    }
    notifyRemoteListeners("Vibrator", "off");
    vibrating_ = false;
    shakeTimer_.stop();
    callOnUiThreadLater([window = window_] {
        ShakenWindow* shaken = shakenWindow();
        if (shaken != nullptr && !shaken->isIconized()) {
            shaken->move(window->rest);
        }
    });
    postStopped(reason);
}

} // namespace tarnel
