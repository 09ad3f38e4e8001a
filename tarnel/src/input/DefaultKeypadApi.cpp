/*
 * Turns key, thumbwheel, character, Caps Lock and holster events into keypad messages for the
 * application task. A key is first translated to its normal value and to a value for the current
 * Shift or Alt state. Keys and thumbwheel input then share processInput, which builds the message
 * from the status before the input, posts it, advances the shift states and arms or stops the
 * repeat timer. Injected characters skip that path and are posted directly. Handlers and
 * application calls share the held, one-shot and lock flags, and sendKeyStatus announces changes
 * to them.
 */
#include "DefaultKeypadApi.h"

#include "HostKeyboard.h"
#include "MagicKeyEvent.h"

#include "api/DisplayInterfaces.h"
#include "api/Exports.h"
#include "kernel/MessageApi.h"
#include "platform/DeviceArena.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"
#include "util/LogPrint.h"

#include <typeinfo>

using namespace tarnel;

TARNEL_REGISTER_IMPLEMENTATION(DefaultKeypadApi);

namespace {

const char* const kSource = "src/input/DefaultKeypadApi";

constexpr std::uint16_t kLeftShiftValue = 256;
constexpr std::uint16_t kAltValue = 257;
constexpr std::uint16_t kRightShiftValue = 258;
constexpr std::uint16_t kPowerValue = 259;
constexpr std::uint16_t kShiftChordValue = 261;
constexpr std::uint32_t kEscapeCode = 27;
constexpr std::uint32_t kWheelClickCode = 260;
constexpr std::uint16_t kHolsterStatusIn = 0x701;

// The bits of the thumbwheel's press and release messages (key 260 in the
// high half).
constexpr std::uint32_t kThumbwheelPressBits = 0x01040000;
constexpr std::uint32_t kCharacterHeldBit = 0x08;

bool isLetter(std::uint32_t code) {
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
}

bool isPrintable(std::uint32_t value) {
    return value >= 0x20 && value < 0x7F;
}

// Keys whose press does not count as a held character key.
bool countsAsHeld(std::uint16_t keyValue) {
    switch (keyValue) {
    case 8:
    case 13:
    case 21:
    case 27:
    case 32:
    case 127:
    case kPowerValue:
        return false;
    default:
        return true;
    }
}

bool messageApiPresent() {
    return MessageApi::isRequired() && Singleton<MessageApi>::hasInstance();
}

std::uint32_t nativeTicks() {
    return KovGetNativeTicks();
}

} // namespace

DefaultKeypadApi::DefaultKeypadApi(OptionSet& options) {
    softShiftKey_ = optionCast<bool>(options.findOption("soft-shift-key")).getValue();
    multiLetterKeys_ = optionCast<bool>(options.findOption("multi-letter-keys")).getValue();

    for (const auto& [name, child] : options.findSet("mapping").getSets()) {
        auto code = static_cast<std::uint32_t>(Enumeration::getValue(Key::kEnumeration, name));
        // The first access creates an entry of zeros, and 0 means no mapping, so a key listed
        // without values still counts as known.
        std::array<std::uint32_t, 3>& entry = keyMap_[code];
        Option& normalOption = child->findOption("normal");
        Option& shiftedOption = child->findOption("shifted");
        Option& alternateOption = child->findOption("alternate");
        auto valueOf = [](Option& option) { return static_cast<std::uint32_t>(optionCast<int>(option).getValue()); };
        if (normalOption.isSet()) {
            entry[normal] = valueOf(normalOption);
        }
        // An unset shifted or alternate value takes the normal one: with only normal set to 8, the
        // entry becomes 8, 8, 8. An explicit 0 stays 0 and leaves the choice to translateKey.
        if (shiftedOption.isSet()) {
            entry[shifted] = valueOf(shiftedOption);
        } else if (normalOption.isSet()) {
            entry[shifted] = valueOf(normalOption);
        }
        if (alternateOption.isSet()) {
            entry[alternate] = valueOf(alternateOption);
        } else if (normalOption.isSet()) {
            entry[alternate] = valueOf(normalOption);
        }
    }

    KeyEvent::Handler::connect(*this, 50);
    CapsLockEvent::Handler::connect(*this, 50);
    ThumbwheelEvent::Handler::connect(*this, 50);
    CharEvent::Handler::connect(*this, 50);
    TimerExpiredEvent::Handler::connectFiltered(repeatTimer_.getId(), *this, 50);
    HolsterEvent::Handler::connect(*this, 50);
}

// ---- KeypadApi ----

void DefaultKeypadApi::keypadRate(std::uint16_t delay, std::uint16_t rate) {
    // processInput arms the timer only for a nonzero delay, so a rate of 0 keeps later presses
    // from repeating whatever delay was given.
    repeatDelay_ = rate != 0 ? delay : 0;
    repeatRate_ = rate;
}

void DefaultKeypadApi::keypadBeep(std::uint32_t on) {
    beep_ = on != 0;
}

void DefaultKeypadApi::keypadSetSendKeyUp(std::uint32_t on) {
    sendKeyUp_ = on != 0;
}

void DefaultKeypadApi::keypadChangeShiftState(std::uint32_t event) {
    if (event == kKeyDown || event == kKeyUp) {
        // Takes the same path as a right Shift key, so the call also moves the one-shot and lock
        // states and the magic-key chord.
        processInput(event, kRightShiftValue, kRightShiftValue, 0);
    }
}

void DefaultKeypadApi::keypadAppHandlesPowerKey() {}

void DefaultKeypadApi::keypadSetMode(std::uint32_t mode) {
    mode_ = mode;
    altHeld_ = altOneShot_ = altLock_ = false;
    shiftHeld_ = shiftOneShot_ = capsLockActive_ = false;
    // Sent without comparing the status, because the mode itself drives icons 6 and 7 and can
    // change while the status bits stay the same.
    sendKeyStatus(0);
}

// ---- Handlers ----

bool DefaultKeypadApi::inHolster() const {
    return HolsterApi::isRequired() && Singleton<HolsterApi>::hasInstance() &&
           KovHolsterStatus() == kHolsterStatusIn;
}

void DefaultKeypadApi::handle(const KeyEvent& event) {
    const Key& key = event.getKey();
    // These are device codes, not translated values, so the mapping has no say in which keys get
    // through.
    if (inHolster() && key.code != kWheelClickCode && key.code != kEscapeCode) {
        return;
    }
    std::uint32_t code = typeid(event) == typeid(KeyDownEvent) ? kKeyDown : kKeyUp;
    // The normal value identifies the key in every shift state. A key without one is dropped, even
    // if it has a shifted or alternate value.
    std::uint16_t keyValue = translateKey(key, normal);
    if (keyValue == 0) {
        return;
    }
    std::uint16_t value = 0;
    // Shift and Caps Lock win over Alt when both are active. A missing mapping yields 0 and falls
    // back to the normal value, so the key is still delivered.
    if (capsLockActive_ || shiftOneShot_ || shiftHeld_) {
        value = translateKey(key, shifted);
    } else if (altLock_ || altOneShot_ || altHeld_) {
        value = translateKey(key, alternate);
    }
    if (value == 0) {
        value = keyValue;
    }
    // Letters are identified by their capital. With only right Shift held and no extra bits, a key
    // with the normal value 'a' (0x61) gets keyValue 0x41, and word 5 becomes 0x00410022.
    if (keyValue >= 'a' && keyValue <= 'z') {
        keyValue = static_cast<std::uint16_t>(keyValue - 'a' + 'A');
    }
    processInput(code, keyValue, value, key.extraBits);
}

void DefaultKeypadApi::handle(const ThumbwheelEvent& event) {
    if (typeid(event) == typeid(ThumbwheelDownEvent)) {
        processInput(kThumbwheelDown, 0, 0, 0);
    } else if (typeid(event) == typeid(ThumbwheelUpEvent)) {
        processInput(kThumbwheelUp, 0, 0, 0);
    } else {
        // Only rolls are left.
        std::int64_t amount = static_cast<const ThumbwheelRolledEvent&>(event).amount;
        // The sign selects the event and the magnitude becomes the value: -3 is sent as kRollDown
        // with 3, and 0 as kRollDown with 0.
        if (amount > 0) {
            processInput(kRollUp, 0, static_cast<std::uint16_t>(amount), 0);
        } else {
            processInput(kRollDown, 0, static_cast<std::uint16_t>(-amount), 0);
        }
    }
}

void DefaultKeypadApi::handle(const CharEvent& event) {
    if (inHolster()) {
        return;
    }
    // Comes first so that a KEY_STATUS for the dropped states is posted before the character,
    // whose own status word is 0.
    clearShiftStates();
    tarnel::LogPrint(0, kSource, __LINE__, "Injected character: '%c'", event.character);
    // An 8-bit host character, widened without sign.
    auto character = static_cast<std::uint32_t>(static_cast<unsigned char>(event.character));
    HandheldMessage message = buildMessage(kKeyDown, character, 0);
    postMessage(message);
    if (sendKeyUp_) {
        message.event = kKeyUp;
        postMessage(message);
    }
}

void DefaultKeypadApi::handle(const CapsLockEvent& event) {
    std::uint32_t before = status();
    altHeld_ = shiftHeld_ = altOneShot_ = shiftOneShot_ = altLock_ = false;
    capsLockActive_ = event.capsLockOn;
    if (status() != before) {
        sendKeyStatus(0);
    }
}

void DefaultKeypadApi::handle(const HolsterEvent& event) {
    if (event.inHolster) {
        clearShiftStates();
    }
}

void DefaultKeypadApi::handle(const TimerExpiredEvent&) {
    // An expiry that still arrives after the key was released finds repeatKey_ at 0 and neither
    // posts nor arms again.
    if (repeatKey_ == 0) {
        return;
    }
    // While a repeat is still waiting no second one is added, but the timer is armed again all the
    // same, so repeating resumes once the application has taken it.
    if (findQueuedMessage(kApplicationTask, device_number::kKeypad, kKeyRepeat) == nullptr) {
        repeatMessage_.word6 = nativeTicks();
        postMessage(repeatMessage_);
    }
    repeatTimer_.startOnce(repeatRate_);
}

// ---- Translation, status and messages ----

std::uint32_t DefaultKeypadApi::status() const {
    std::uint32_t bits = 0;
    if (shiftHeld_ || shiftOneShot_) {
        // shiftBits_ keeps 0x22 or 0x42 from the last Shift press, so a one-shot Shift still
        // reports its side after the key is released.
        bits |= shiftBits_;
    }
    if (capsLockActive_) {
        bits |= 0x04;
    }
    if (altHeld_ || altOneShot_) {
        bits |= 0x01;
    }
    if (altLock_) {
        bits |= 0x10;
    }
    return bits;
}

std::uint16_t DefaultKeypadApi::translateKey(const Key& key, Table table) {
    // Letters need an entry too: the case fallbacks below only replace a 0 in an entry that
    // exists.
    auto found = keyMap_.find(key.code);
    if (found == keyMap_.end()) {
        tarnel::LogPrint(1, kSource, __LINE__, "Unknown key pressed: %d", static_cast<int>(key.code));
        return 0;
    }
    const std::array<std::uint32_t, 3>& entry = found->second;
    switch (table) {
    case alternate:
        if (entry[alternate] == 0) {
            tarnel::LogPrint(1, kSource, __LINE__, "Key %d has no ALT mapping", static_cast<int>(key.code));
        }
        return static_cast<std::uint16_t>(entry[alternate]);
    case shifted:
        if (entry[shifted] != 0) {
            return static_cast<std::uint16_t>(entry[shifted]);
        }
        // Clearing bit 0x20 gives the capital, 'q' (0x71) becoming 0x51; the normal table sets the
        // same bit for the reverse.
        if (key.code < 0x80 && isLetter(key.code)) {
            return static_cast<std::uint16_t>(key.code & ~0x20u);
        }
        tarnel::LogPrint(1, kSource, __LINE__, "Key %d has no SHIFT mapping", static_cast<int>(key.code));
        return 0;
    case normal:
        break;
    }
    if (entry[normal] != 0) {
        return static_cast<std::uint16_t>(entry[normal]);
    }
    if (key.code < 0x80 && isLetter(key.code)) {
        return static_cast<std::uint16_t>(key.code | 0x20u);
    }
    tarnel::LogPrint(1, kSource, __LINE__, "Key %d has no normal mapping", static_cast<int>(key.code));
    return 0;
}

HandheldMessage DefaultKeypadApi::buildMessage(std::uint32_t event, std::uint32_t value, std::uint32_t word5) const {
    return HandheldMessage{device_number::kKeypad, event, value, 0, 0, word5, nativeTicks()};
}

void DefaultKeypadApi::postMessage(const HandheldMessage& message) {
    MessageApi::instance().postPriority(kApplicationTask, &message);
}

bool DefaultKeypadApi::mergeRoll(const HandheldMessage& message) {
    MessageApi& messages = MessageApi::instance();
    HandheldMessage* queued = nullptr;
    std::int32_t cursor = 0;
    // Walks the queue to its end and keeps the last roll found; cursor 0 both starts the scan and
    // marks its end.
    for (;;) {
        std::uint32_t address = 0;
        cursor = messages.scan(kApplicationTask, cursor, &address);
        if (cursor == 0) {
            break;
        }
        auto* candidate = platform::DeviceArena::global().toPointerAs<HandheldMessage>(address);
        if (candidate->device == device_number::kKeypad &&
            (candidate->event == kRollDown || candidate->event == kRollUp)) {
            queued = candidate;
        }
    }
    // The status words must be equal, so a roll made with Alt held is not added to one made
    // without it.
    if (queued == nullptr || queued->word5 != message.word5) {
        return false;
    }
    // Signed, because opposite rolls subtract. With 3 up queued, 5 down gives 3 - 5 = -2 and the
    // message becomes 2 down; 3 down gives 0 and leaves it queued with a count of 0. Its ticks
    // stay those of the first roll.
    auto total = static_cast<std::int32_t>(queued->subMessage);
    auto value = static_cast<std::int32_t>(message.subMessage);
    total = queued->event == message.event ? total + value : total - value;
    if (total < 0) {
        queued->event = message.event;
        total = -total;
    }
    queued->subMessage = static_cast<std::uint32_t>(total);
    return true;
}

void DefaultKeypadApi::logInput(std::uint32_t event, std::uint16_t value) {
    if (event == kKeyDown || event == kKeyUp) {
        if (value < 0x80 && isPrintable(value)) {
            tarnel::LogPrint(0, kSource, __LINE__, "%(EVENT): 0x%[!%02x], '%c'", static_cast<int>(event),
                     static_cast<int>(value));
        } else {
            tarnel::LogPrint(0, kSource, __LINE__, "%(EVENT): 0x%[!%02x], %(SPECIAL_KEYS)", static_cast<int>(event),
                     static_cast<int>(value));
        }
    } else {
        tarnel::LogPrint(0, kSource, __LINE__, "%(EVENT)", static_cast<int>(event));
    }
}

void DefaultKeypadApi::sendKeyStatus(std::uint32_t value) {
    // The host's Caps Lock is only switched off here; when the handheld's is on, the host's is
    // left as it is.
    if (!capsLockActive_) {
        setHostCapsLock(false);
    }
    if (LcdApi::isRequired() && Singleton<LcdApi>::hasInstance()) {
        LcdSetIcon(5, altHeld_ || altOneShot_ || altLock_);
        LcdSetIcon(4, shiftHeld_ || shiftOneShot_);
        LcdSetIcon(6, altLock_ || mode_ == 1);
        LcdSetIcon(3, capsLockActive_);
        LcdSetIcon(7, mode_ == 2);
        LcdPasteIconsDoSync();
    }
    if (messageApiPresent()) {
        postMessage(buildMessage(kKeyStatus, value, status()));
        tarnel::LogPrint(0, kSource, __LINE__, "KEY_STATUS message sent");
    }
}

void DefaultKeypadApi::clearShiftStates() {
    // The mode, the chord count and a running key repeat are left untouched.
    std::uint32_t before = status();
    capsLockActive_ = shiftOneShot_ = shiftHeld_ = false;
    altLock_ = altOneShot_ = altHeld_ = false;
    if (status() != before) {
        sendKeyStatus(0);
    }
}

void DefaultKeypadApi::processInput(std::uint32_t event, std::uint16_t keyValue, std::uint16_t value,
                                    std::uint32_t extraBits) {
    const bool keyInput = event == kKeyDown || event == kKeyUp;
    const bool altKey = keyInput && keyValue == kAltValue;
    const bool shiftKey = keyInput && (keyValue == kLeftShiftValue || keyValue == kRightShiftValue);
    const bool characterKey = keyInput && !altKey && !shiftKey;
    const bool thumbwheelPress = event == kThumbwheelDown || event == kThumbwheelUp;
    const bool roll = event == kRollDown || event == kRollUp;

    // Build and classify.
    const std::uint32_t before = status();
    HandheldMessage message = buildMessage(event, value, before | extraBits);
    if (characterKey) {
        message.word5 |= std::uint32_t{keyValue} << 16;
    } else if (thumbwheelPress) {
        message.word5 |= kThumbwheelPressBits;
    } else if (!keyInput && characterKeyHeld_) {
        // Only rolls reach this branch. The bit also keeps mergeRoll from adding the roll to one
        // made with no key held.
        message.word5 |= kCharacterHeldBit;
    }

    // The magic-key chord: Alt down, a Shift (or 261) down, any key down.
    if (event == kKeyDown) {
        // Counts the chord keys pressed so far in order. A wrong second key resets the count, and
        // so does a release, a roll or a thumbwheel press, so the first two keys must stay down
        // until the third.
        switch (magicCount_) {
        case 0:
            magicCount_ = altKey ? 1 : 0;
            break;
        case 1:
            magicCount_ = shiftKey || keyValue == kShiftChordValue ? 2 : 0;
            break;
        default:
            if (value < 0x80 && isPrintable(value)) {
                tarnel::LogPrint(0, kSource, __LINE__, "Magic key: 0x%[!%02x], '%c'", static_cast<int>(keyValue));
            } else {
                tarnel::LogPrint(0, kSource, __LINE__, "Magic key: 0x%[!%02x], %(SPECIAL_KEYS)", static_cast<int>(keyValue));
            }
            magicCount_ = 0;
            MagicKeyEvent(keyValue).fire();
            // Replaces word 5 as a whole: the key in the upper half, and fixed Alt and Shift bits
            // without the side or lock bits.
            message.word5 = std::uint32_t{keyValue} << 16 | 0x03;
            postMessage(message);
            // The first two chord keys can themselves set a lock, as Alt followed by right Shift
            // can turn on Alt Lock, so both locks are cleared. The return keeps the third key out
            // of the shift states and key repeat.
            altLock_ = false;
            capsLockActive_ = false;
            sendKeyStatus(value);
            return;
        }
    } else {
        magicCount_ = 0;
    }

    // Post (Alt and Shift keys never; key-ups only when asked for).
    if ((characterKey || !keyInput) && (sendKeyUp_ || event != kKeyUp)) {
        if (messageApiPresent()) {
            if (!roll || !mergeRoll(message)) {
                postMessage(message);
            }
        }
        logInput(event, value);
    }

    if (characterKey && countsAsHeld(keyValue)) {
        characterKeyHeld_ = event == kKeyDown;
    }

    updateShiftStates(event, keyValue);

    if (status() != before) {
        // KEY_STATUS names the key that changed the status, or the event code for a roll, whose
        // keyValue is 0.
        sendKeyStatus(roll ? event : keyValue);
    }

    // Key repeat.
    if (characterKey || !keyInput) {
        if (event == kKeyDown && repeatDelay_ != 0) {
            // The repeat uses the status after the update. After a one-shot Shift, a letter posted
            // as 'A' repeats as 'a' because the status is back to 0; with Shift still held it
            // repeats the value of the press.
            std::uint32_t now = status();
            if (now == 0 && keyValue >= 'A' && keyValue <= 'Z') {
                message.subMessage = keyValue - 'A' + 'a';
            } else if (now == 0) {
                message.subMessage = keyValue;
            }
            message.word5 = std::uint32_t{keyValue} << 16 | now;
            message.event = kKeyRepeat;
            repeatMessage_ = message;
            // A later press takes over the repeat, so releasing the earlier key no longer matches
            // and does not stop it.
            repeatKey_ = keyValue;
            repeatTimer_.startOnce(repeatDelay_);
        } else if (event == kKeyUp && keyValue == repeatKey_) {
            repeatKey_ = 0;
            repeatTimer_.stop();
        }
    }
}

void DefaultKeypadApi::updateShiftStates(std::uint32_t event, std::uint16_t keyValue) {
    const bool keyInput = event == kKeyDown || event == kKeyUp;
    const bool press = event == kKeyDown || event == kThumbwheelDown;
    if (keyInput && (keyValue == kLeftShiftValue || keyValue == kRightShiftValue)) {
        if (!press) {
            // A one-shot Shift outlives the release and waits for the next key.
            shiftHeld_ = false;
            return;
        }
        shiftBits_ = keyValue == kLeftShiftValue ? 0x42 : 0x22;
        shiftHeld_ = true;
        if (multiLetterKeys_) {
            shiftOneShot_ = !shiftOneShot_;
        } else if (altLock_) {
            altLock_ = false;
        } else if (altOneShot_ || altHeld_) {
            // Shift with Alt active sets a lock. Alt Lock is off in this branch, so right Shift
            // turns it on; left Shift, or either one with softShiftKey_, toggles Caps Lock.
            if (softShiftKey_) {
                capsLockActive_ = !capsLockActive_;
            } else if (keyValue == kRightShiftValue) {
                altLock_ = !altLock_;
            } else {
                capsLockActive_ = !capsLockActive_;
            }
            altOneShot_ = false;
        } else if (capsLockActive_) {
            capsLockActive_ = false;
            shiftOneShot_ = false;
        } else {
            // A second tap before another key takes the one-shot back.
            shiftOneShot_ = !shiftOneShot_;
        }
        return;
    }
    if (keyInput && keyValue == kAltValue) {
        if (!press) {
            altHeld_ = false;
            return;
        }
        altHeld_ = true;
        if (mode_ == 1) {
            // Mode 1: the press changes no other Alt or Shift state.
        } else if (altLock_) {
            altLock_ = false;
        } else if (shiftHeld_) {
            // Alt Lock is known to be off here, so with softShiftKey_ the toggle turns it on.
            capsLockActive_ = false;
            if (softShiftKey_) {
                altLock_ = !altLock_;
            }
        } else {
            altOneShot_ = !altOneShot_;
        }
        // Reached from each branch above, mode 1 included, so an Alt press ends a pending one-shot
        // Shift.
        shiftOneShot_ = false;
        return;
    }
    // A character key or other input: a press or a roll ends the one-shots.
    if (press || event == kRollDown || event == kRollUp) {
        altOneShot_ = false;
        // Key 261 ends a one-shot Alt but leaves a one-shot Shift pending for the key after it.
        if (keyValue != kShiftChordValue) {
            shiftOneShot_ = false;
        }
    }
}
