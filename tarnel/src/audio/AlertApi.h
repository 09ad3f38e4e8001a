// AlertApi: the alert tunes of the audio path and of the buzzer.
//
// Each source plays a tune (a list of ToneDescriptor records, copied when it
// starts) once on its own tone stream at its own volume (80 at the start of
// every session). A new tune first stops the one still sounding. An audio
// tune stops at any key press or trackwheel event, a buzzer tune only when
// it was started with KovStartBuzzerTune (not KovPlayBuzzerTune). Each stop
// tells the virtual machine (task 19, DEVICE_ALERT: 0xA12 audio, 0xA11
// buzzer) why, in the sub-message: 1 a key, 2 the tune's end, 3 a stop call
// (also the one before a new tune); and remote-control listeners hear
// "Audio" or "Buzzer" with "alert started" and "alert stopped".
//
// The exported calls run on the virtual machine's kernel thread, the key and
// song-end handlers on the event thread. The end of a tune arrives as
// SongFinishedEvent, after the stream has completed.
#pragma once

#include "SongFinishedEvent.h"
#include "WaveAudio.h"

#include "api/AudioInterfaces.h"
#include "input/KeypadEvent.h"

#include <memory>

namespace tarnel {

class AlertApi : public Implementation<AlertApi, AudioAlertApi, BuzzerAlertApi>,
                 public EventTemplate<KeypadEvent, Event>::Handler,
                 public EventTemplate<SongFinishedEvent, Event>::Handler {
public:
    explicit AlertApi(OptionSet& options);
    ~AlertApi() override;

    void startAudioTune(void* tune, std::uint32_t count) override;
    void setAudioVolume(std::uint8_t volume) override;
    std::uint8_t getAudioVolume() override;
    void stopAudioTune() override;

    void startBuzzerTune(void* tune, std::uint32_t count) override;
    void playBuzzerTune(void* tune, std::uint32_t count) override;
    void stopBuzzerTune() override;
    void setBuzzerVolume(std::uint8_t volume) override;
    std::uint8_t getBuzzerVolume() override;

    void handle(const KeypadEvent& event) override;
    void handle(const SongFinishedEvent& event) override;

private:
    struct Source;
    void startTune(Source& source, const void* tune, std::uint32_t count);
    // Stops a sounding tune with its notice and message; nothing when the
    // stream is not active.
    void stopTune(Source& source, std::uint32_t reason);
    void announceEnd(Source& source, std::uint32_t reason);

    struct Source {
        const char* name;
        std::uint32_t stopEvent;
        std::unique_ptr<WaveAudio::Stream> stream;
    };
    Source audio_;
    Source buzzer_;
    bool buzzerStopsOnKey_ = false;
};

} // namespace tarnel
