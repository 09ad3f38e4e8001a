/*
 * Turns power-key events into a long-press message plus a veto, and sends every reset and
 * power-off request down one path to the shell's shutdown. A press starts a one-shot timer; its
 * expiry posts the message and sets longPressSeen_; the release stops the timer and uses up the
 * flag. That flag is the only link between expiry and release.
 */
#include "DefaultPowerApi.h"

#include "SystemMessages.h"

#include "util/LogPrint.h"
#include "util/Services.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultPowerApi);
TARNEL_REGISTER_INTERFACE(tarnel::KeypadApi);

namespace tarnel {

namespace {

const char* const kSource = "src/device/DefaultPowerApi";
constexpr int kVetoPriority = 20;

std::int32_t shutDown() {
    services().shell().requestShutdown(0);
    return 1;
}

} // namespace

DefaultPowerApi::DefaultPowerApi(OptionSet& /*options*/) {
    EventTemplate<MagicKeyEvent, Event>::Handler::connect(*this, 50);
    // The filter on the timer's id keeps other timers' expiries away, which is why the expiry
    // handler need not look at its event.
    EventTemplate<TimerExpiredEvent, Event>::Handler::connectFiltered(powerKeyTimer_.getId(), *this, 50);
    EventTemplate<KeyDownEvent, KeyEvent>::Handler::connect(*this, 50);
    EventTemplate<KeyUpEvent, KeyEvent>::Handler::connect(*this, kVetoPriority);
}

std::int32_t DefaultPowerApi::initiateReset() {
    return shutDown();
}

std::uint32_t DefaultPowerApi::isRebooting() {
    return 0;
}

std::uint32_t DefaultPowerApi::requestPowerOff() {
    return static_cast<std::uint32_t>(shutDown());
}

std::uint32_t DefaultPowerApi::requestFullPowerOff() {
    return static_cast<std::uint32_t>(shutDown());
}

std::uint32_t DefaultPowerApi::requestStorageMode() {
    return static_cast<std::uint32_t>(shutDown());
}

void DefaultPowerApi::handle(const KeyDownEvent& event) {
    if (event.key.code == kPowerKey) {
        powerKeyTimer_.startOnce(kLongPressMs);
    }
}

void DefaultPowerApi::handle(const KeyUpEvent& event) {
    if (event.key.code != kPowerKey) {
        return;
    }
    // A release after 1200 ms, say, cancels the count here, so no message follows and the flag is
    // still false.
    powerKeyTimer_.stop();
    if (longPressSeen_) {
        // Cleared before the throw, as nothing after it runs; a flag left set would veto the
        // release of the next short press too.
        longPressSeen_ = false;
        throw EventVetoException();
    }
}

void DefaultPowerApi::handle(const TimerExpiredEvent& /*event*/) {
    longPressSeen_ = true;
    system_message::post(system_message::kPowerKeyHeld);
}

void DefaultPowerApi::handle(const MagicKeyEvent& event) {
    if (event.key == kResetKey) {
        LogPrint(1, kSource, __LINE__, "User initiated reset");
        initiateReset();
    }
}

} // namespace tarnel
