// DefaultAudioApi: the handheld's speech path as the device OS sees it.
//
// It keeps the speech and DTMF volumes (0..100; larger values are stored as
// 100), plays the DTMF dual tones on a tone stream of WaveAudio, counts the
// audio path's switchings on and off and tells the virtual machine (task 19,
// DEVICE_AUDIO) with 0x1504 when the count leaves 0 and 0x1505 when it comes
// back, and simulates the headset jack: the menu item "headset-connected"
// and HeadsetEvent (also sent by remote control) keep one state in step.
// The option "builtin-headset" says whether the handheld has a built-in
// headset. Mute, call-progress tones, audio sets and the AVC mode are
// accepted and have no effect; the TTY option is kept.
//
// The exported calls run on the virtual machine's kernel thread (the voice
// module also switches the path); the handlers run on the event thread; the
// menu's check mark is set on the UI thread.
#pragma once

#include "HeadsetEvent.h"
#include "ToneDescriptor.h"
#include "WaveAudio.h"

#include "api/AudioInterfaces.h"
#include "simulator/Menu.h"

#include <array>
#include <memory>

namespace tarnel {

class DefaultAudioApi : public Implementation<DefaultAudioApi, AudioApi>,
                        public EventTemplate<MenuItemSelectedEvent, Event>::Handler,
                        public EventTemplate<HeadsetEvent, Event>::Handler {
public:
    // The DTMF rows of KovAudioDtmfToneOn: low and high frequency in Hz.
    // Row 16 repeats the pair of row 12.
    static constexpr int kDtmfRows = 17;
    static const std::array<ToneDescriptor, kDtmfRows> kDtmfLow;
    static const std::array<ToneDescriptor, kDtmfRows> kDtmfHigh;

    explicit DefaultAudioApi(OptionSet& options);
    ~DefaultAudioApi() override;

    std::uint32_t audioSetSpeechVolume(std::uint8_t volume) override;
    std::uint8_t audioGetSpeechVolume() override;
    std::uint32_t audioMute(std::uint32_t value) override;
    std::uint32_t audioSetDtmfVolume(std::uint8_t volume) override;
    std::uint8_t audioGetDtmfVolume() override;
    std::uint32_t audioDtmfToneOn(std::uint32_t row) override;
    void audioDtmfToneOff() override;
    void audioStart() override;
    void audioStop() override;
    void audioCallProgressTone(std::uint32_t value1, std::uint32_t value2) override;
    std::uint32_t audioHeadsetConnected() override;
    void audioSelectSet(std::uint32_t value) override;
    std::uint32_t audioSetTTYOption(std::uint32_t option) override;
    std::uint32_t audioGetTTYOption() override;
    std::uint32_t audioGetAVCMode() override;
    std::uint32_t audioSetAVCMode(std::uint32_t value) override;
    // The operation without export: whether the headset is built in.
    std::uint8_t getAudioState() override;
    bool hasBuiltinHeadset() const { return builtinHeadset_; }

    void handle(const MenuItemSelectedEvent& event) override;
    void handle(const HeadsetEvent& event) override;

private:
    std::int32_t audioOnCount_ = 0;
    std::uint8_t speechVolume_ = 85;
    std::uint8_t dtmfVolume_ = 85;
    bool headsetConnected_ = false;
    std::int32_t ttyOption_ = 3;
    bool builtinHeadset_;
    MenuItem& headsetItem_;
    // The records the dual tone reads; they outlive the stream.
    ToneDescriptor dtmfLow_;
    ToneDescriptor dtmfHigh_;
    std::unique_ptr<WaveAudio::Stream> dtmfStream_;
};

} // namespace tarnel
