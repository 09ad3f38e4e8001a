/*
 * Answers the device's audio calls from state held in one object: volumes, TTY option, a count of
 * audio starts and the headset state. Only the DTMF calls make sound, through a single stream that
 * reads two tone records owned by the object. A headset change made in the menu is first turned
 * into a HeadsetEvent, and the handler of that event alone updates the state and sends the value
 * back to the menu item.
 */
#include "DefaultAudioApi.h"

#include "AudioMessages.h"
#include "UiCall.h"

#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <algorithm>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultAudioApi);

namespace tarnel {

namespace {

const char* const kSource = "src/audio/DefaultAudioApi";
const char* const kHeadsetItem = "headset-connected";
constexpr std::uint8_t kMaxVolume = 100;
constexpr std::int32_t kDefaultTtyOption = 3;

std::uint8_t capVolume(std::uint8_t volume) {
    return std::min(volume, kMaxVolume);
}

MenuItem& headsetItem() {
    MenuItem& item = MenuItem::find(kHeadsetItem);
    item.setType(MenuItem::BOOLEAN);
    item.setShown(true);
    return item;
}

} // namespace

// Both tables are indexed by the same row: the low tone changes every four rows while the high
// tone cycles through four values, so row 6 is 770 Hz with 1477 Hz.
const std::array<ToneDescriptor, DefaultAudioApi::kDtmfRows> DefaultAudioApi::kDtmfLow = {{
    {697, 0}, {697, 0}, {697, 0}, {697, 0}, {770, 0}, {770, 0}, {770, 0}, {770, 0}, {852, 0},
    {852, 0}, {852, 0}, {852, 0}, {941, 0}, {941, 0}, {941, 0}, {941, 0}, {941, 0},
}};
const std::array<ToneDescriptor, DefaultAudioApi::kDtmfRows> DefaultAudioApi::kDtmfHigh = {{
    {1209, 0}, {1336, 0}, {1477, 0}, {1633, 0}, {1209, 0}, {1336, 0}, {1477, 0}, {1633, 0}, {1209, 0},
    {1336, 0}, {1477, 0}, {1633, 0}, {1209, 0}, {1336, 0}, {1477, 0}, {1633, 0}, {1209, 0},
}};

// The tone records are filled before the body creates the stream, which is given the address of
// dtmfLow_.
DefaultAudioApi::DefaultAudioApi(OptionSet& options)
    : builtinHeadset_(optionCast<bool>(options.findOption("builtin-headset")).getValue()),
      headsetItem_(headsetItem()),
      dtmfLow_(kDtmfLow[kDtmfRows - 1]),
      dtmfHigh_(kDtmfHigh[kDtmfRows - 1]) {
    EventTemplate<MenuItemSelectedEvent, Event>::Handler::connectFiltered(headsetItem_.getId(), *this, 50);
    EventTemplate<HeadsetEvent, Event>::Handler::connect(*this, 50);
    dtmfStream_ = WaveAudio::instance().createStream(&dtmfLow_, 1, dtmfVolume_);
}

DefaultAudioApi::~DefaultAudioApi() = default;

std::uint32_t DefaultAudioApi::audioSetSpeechVolume(std::uint8_t volume) {
    // The speech volume is only remembered; unlike the DTMF volume, it is passed to no stream.
    speechVolume_ = capVolume(volume);
    return 1;
}

std::uint8_t DefaultAudioApi::audioGetSpeechVolume() {
    return speechVolume_;
}

std::uint32_t DefaultAudioApi::audioMute(std::uint32_t /*value*/) {
    return 1;
}

std::uint32_t DefaultAudioApi::audioSetDtmfVolume(std::uint8_t volume) {
    dtmfVolume_ = capVolume(volume);
    dtmfStream_->setVolume(dtmfVolume_);
    return 1;
}

std::uint8_t DefaultAudioApi::audioGetDtmfVolume() {
    return dtmfStream_->getVolume();
}

std::uint32_t DefaultAudioApi::audioDtmfToneOn(std::uint32_t rowWord) {
    // As a signed value, 0xFFFFFFFF is row -1 and is refused. A refused row returns before the
    // stream is touched, so a tone already sounding goes on.
    const auto row = static_cast<std::int32_t>(rowWord);
    if (row < 0 || row >= kDtmfRows) {
        return 0;
    }
    // setTones stops the stream first, so the records change while no
    // buffer is being filled.
    dtmfStream_->setTones(&dtmfLow_, 1);
    dtmfLow_.frequency = kDtmfLow[static_cast<std::size_t>(row)].frequency;
    dtmfHigh_.frequency = kDtmfHigh[static_cast<std::size_t>(row)].frequency;
    dtmfStream_->startDualTone(&dtmfLow_, &dtmfHigh_);
    return 1;
}

void DefaultAudioApi::audioDtmfToneOff() {
    dtmfStream_->stop();
}

void DefaultAudioApi::audioStart() {
    // Starts nest: two starts and two stops take the count through 1, 2, 1, 0 and post one
    // kAudioOn and one kAudioOff.
    if (audioOnCount_ == 0) {
        postMessage(audio_message::kVirtualMachineTask, audio_message::kDeviceAudio, audio_message::kAudioOn, 0, 0,
                    0, 0, 0);
    }
    ++audioOnCount_;
}

void DefaultAudioApi::audioStop() {
    // A stop without a start is ignored, which keeps the count from going negative and the next
    // start posting kAudioOn.
    if (audioOnCount_ == 0) {
        return;
    }
    if (--audioOnCount_ == 0) {
        postMessage(audio_message::kVirtualMachineTask, audio_message::kDeviceAudio, audio_message::kAudioOff, 0, 0,
                    0, 0, 0);
    }
}

void DefaultAudioApi::audioCallProgressTone(std::uint32_t /*value1*/, std::uint32_t /*value2*/) {}

std::uint32_t DefaultAudioApi::audioHeadsetConnected() {
    return headsetConnected_ ? 1 : 0;
}

void DefaultAudioApi::audioSelectSet(std::uint32_t /*value*/) {}

std::uint32_t DefaultAudioApi::audioSetTTYOption(std::uint32_t option) {
    ttyOption_ = static_cast<std::int32_t>(option);
    // The option is kept even when the answer is 0. Without a headset only option 3 yields 1; with
    // one connected, every option does.
    return headsetConnected_ || ttyOption_ == kDefaultTtyOption ? 1 : 0;
}

std::uint32_t DefaultAudioApi::audioGetTTYOption() {
    return static_cast<std::uint32_t>(ttyOption_);
}

std::uint32_t DefaultAudioApi::audioGetAVCMode() {
    return 0;
}

std::uint32_t DefaultAudioApi::audioSetAVCMode(std::uint32_t /*value*/) {
    return 0;
}

std::uint8_t DefaultAudioApi::getAudioState() {
    return hasBuiltinHeadset() ? 1 : 0;
}

void DefaultAudioApi::handle(const MenuItemSelectedEvent& event) {
    // An event that carries no item is read as one for the headset item. Any value other than the
    // exact text "true" counts as disconnected.
    MenuItem* item = event.getItem() != nullptr ? event.getItem() : &headsetItem_;
    HeadsetEvent(item->getValue() == "true").fire();
}

void DefaultAudioApi::handle(const HeadsetEvent& event) {
    if (event.connected == headsetConnected_) {
        return;
    }
    // The state must be stored before the menu item changes, or the repeated event would not match
    // it and would be handled again.
    headsetConnected_ = event.connected;
    LogPrint(0, kSource, __LINE__, headsetConnected_ ? "Headset connected" : "Headset disconnected");
    // Changing the check mark selects the item again, which fires a second
    // HeadsetEvent of the same state; the check above ignores it.
    MenuItem* item = &headsetItem_;
    const char* value = headsetConnected_ ? "true" : "false";
    // The lambda captures the item's address and a pointer to a string literal, not this object,
    // so the delayed call reads none of its members.
    callOnUiThreadLater([item, value] { item->setValue(value); });
}

} // namespace tarnel
