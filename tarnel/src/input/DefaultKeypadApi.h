// DefaultKeypadApi: the handheld's keypad driver (KeypadApi).
//
// Key events arrive on the event thread. Each device key is translated
// through the mapping table ("mapping": per device key a normal, a shifted
// and an alternate keypad value) and, with the Shift, Alt, Caps Lock and
// Alt Lock states of the handheld keyboard, becomes a DEVICE_KEYPAD message
// (device 2) for the application task 19, posted with priority:
//
//   word 0  2              word 1  event: 0x201 key down, 0x202 repeat,
//   word 2  value           0x203 key up, 0x204/0x205 thumbwheel down/up,
//   word 3  0               0x206/0x207 roll by <= 0 / > 0 (word 2 the
//   word 4  0               magnitude), 0x208 key status
//   word 5  status bits (0x01 Alt, 0x02 Shift with 0x20 right or 0x40 left,
//           0x04 Caps Lock, 0x10 Alt Lock, 0x08 a character key is held in
//           rolls), the key's extra bits, and the keypad value (or 0x0104
//           for the thumbwheel press) in bits 16 to 31
//   word 6  native ticks when the message was built (or, for a repeat,
//           posted)
//
// processInput is the one step every input takes: build the message, run
// the magic-key chord (Alt down, a Shift or key 261 down, any key down),
// post (key-ups only when the application asked for them; rolls still
// queued are summed into one message in place), run the shift-state
// machine, announce a changed status with KEY_STATUS (0x208), and arm or
// stop key repeat. A held key repeats through one timer; the queue never
// holds more than one waiting repeat. Characters injected by the clipboard
// or the host keyboard bypass all of that: a press and (when key-ups are
// wanted) a release of the character, widened without sign. In the holster
// only the Escape key (27), key 260 and the thumbwheel get through.
//
// The KeypadApi operations run on the application's kernel thread, the
// handlers on the event thread; the kernel never runs both at once, so the
// module takes no lock of its own. KEY_STATUS switches the host's Caps Lock
// off while the handheld's is off, and sets the keyboard status icons when
// there is a display (LcdApi).
#pragma once

#include "KeypadEvent.h"
#include "ThumbwheelEvent.h"

#include "api/DeviceInterfaces.h"
#include "api/records/DeviceMessage.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/TimerHandle.h"
#include "kernel/HandheldMessage.h"
#include "peripheral/HolsterEvent.h"

#include <array>
#include <cstdint>
#include <map>

class DefaultKeypadApi : public tarnel::Implementation<DefaultKeypadApi, tarnel::KeypadApi>,
                         public tarnel::KeyEvent::Handler,
                         public tarnel::CapsLockEvent::Handler,
                         public tarnel::ThumbwheelEvent::Handler,
                         public tarnel::CharEvent::Handler,
                         public tarnel::TimerExpiredEvent::Handler,
                         public tarnel::HolsterEvent::Handler {
public:
    static constexpr std::uint8_t kApplicationTask = 19;

    // Event codes of the keypad's messages.
    static constexpr std::uint32_t kKeyDown = KEYPAD_KEY_DOWN;
    static constexpr std::uint32_t kKeyRepeat = KEYPAD_KEY_REPEAT;
    static constexpr std::uint32_t kKeyUp = KEYPAD_KEY_UP;
    static constexpr std::uint32_t kThumbwheelDown = KEYPAD_THUMBWHEEL_DOWN;
    static constexpr std::uint32_t kThumbwheelUp = KEYPAD_THUMBWHEEL_UP;
    static constexpr std::uint32_t kRollDown = KEYPAD_ROLL_DOWN;
    static constexpr std::uint32_t kRollUp = KEYPAD_ROLL_UP;
    static constexpr std::uint32_t kKeyStatus = KEYPAD_KEY_STATUS;

    // The mapping tables of translateKey.
    enum Table { normal = 0, shifted = 1, alternate = 2 };

    // Reads "soft-shift-key", "multi-letter-keys" and the child sets of
    // "mapping" (each named after a member of "Key::KeyType", with the int
    // options "normal", "shifted", "alternate", values optional).
    explicit DefaultKeypadApi(tarnel::OptionSet& options);

    // KeypadApi
    void keypadRate(std::uint16_t delay, std::uint16_t rate) override;
    void keypadBeep(std::uint32_t on) override;
    void keypadSetSendKeyUp(std::uint32_t on) override;
    void keypadChangeShiftState(std::uint32_t event) override;
    void keypadAppHandlesPowerKey() override;
    void keypadSetMode(std::uint32_t mode) override;

    void handle(const tarnel::KeyEvent& event) override;
    void handle(const tarnel::CapsLockEvent& event) override;
    void handle(const tarnel::ThumbwheelEvent& event) override;
    void handle(const tarnel::CharEvent& event) override;
    void handle(const tarnel::TimerExpiredEvent& event) override;
    void handle(const tarnel::HolsterEvent& event) override;

    // The status bits of the shift states (0x01 to 0x40).
    std::uint32_t status() const;
    // The keypad value of a key in one table; 0 (with a warning) when the
    // key has no entry or no mapping there.
    std::uint16_t translateKey(const tarnel::Key& key, Table table);
    // The step every input takes (see above).
    void processInput(std::uint32_t event, std::uint16_t keyValue, std::uint16_t value, std::uint32_t extraBits);
    // KEY_STATUS with `value`, the host's Caps Lock and the status icons.
    void sendKeyStatus(std::uint32_t value);
    // Every shift state off; KEY_STATUS when the status changed.
    void clearShiftStates();

    const tarnel::TimerHandle& repeatTimer() const { return repeatTimer_; }

private:
    bool inHolster() const;
    tarnel::HandheldMessage buildMessage(std::uint32_t event, std::uint32_t value, std::uint32_t word5) const;
    void postMessage(const tarnel::HandheldMessage& message);
    // Sums a roll into the last queued roll with the same status word;
    // false when there is none and the roll must be posted.
    bool mergeRoll(const tarnel::HandheldMessage& message);
    void logInput(std::uint32_t event, std::uint16_t value);
    void updateShiftStates(std::uint32_t event, std::uint16_t keyValue);

    std::map<std::uint32_t, std::array<std::uint32_t, 3>> keyMap_;
    bool softShiftKey_ = false;
    bool multiLetterKeys_ = false;
    bool beep_ = false;
    bool sendKeyUp_ = false;
    bool altHeld_ = false;
    bool shiftHeld_ = false;
    bool altOneShot_ = false;
    bool shiftOneShot_ = false;
    bool altLock_ = false;
    bool capsLockActive_ = false;
    std::uint32_t mode_ = 0;
    std::uint32_t shiftBits_ = 0;
    bool characterKeyHeld_ = false;
    std::uint16_t repeatDelay_ = 0;
    std::uint16_t repeatRate_ = 0;
    tarnel::TimerHandle repeatTimer_{1000};
    std::uint16_t repeatKey_ = 0;
    tarnel::HandheldMessage repeatMessage_{};
    std::uint32_t magicCount_ = 0;
};
