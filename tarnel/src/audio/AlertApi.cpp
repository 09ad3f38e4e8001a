#include "AlertApi.h"

#include "AudioMessages.h"

#include <cstdint>

#include "input/ThumbwheelEvent.h"
#include "platform/DeviceArena.h"
#include "simulator/Application.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::AlertApi);

namespace tarnel {

using namespace audio_message;

namespace {
constexpr std::uint8_t kInitialVolume = 80;
const char* const kSource = "src/audio/AlertApi";

// Whether the caller's `count` records at `tune` lie in the caller's memory:
// records that start in device memory (the virtual machine's) must end
// there too; a hosted library's own records are its plain pointer, whose
// range may only not wrap around the address space.
bool insideCallersMemory(const void* tune, std::uint32_t count) {
    const std::uint64_t bytes = std::uint64_t{count} * sizeof(ToneDescriptor);
    const platform::DeviceArena& arena = platform::DeviceArena::global();
    if (count == 0) {
        return true;
    }
    if (arena.contains(tune)) {
        return arena.contains(tune, static_cast<std::size_t>(bytes));
    }
    return bytes <= UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(tune);
}
} // namespace

AlertApi::AlertApi(OptionSet& /*options*/)
    : audio_{"Audio", kAudioStopped, WaveAudio::instance().createStream(nullptr, 0, kInitialVolume)},
      buzzer_{"Buzzer", kBuzzerStopped, WaveAudio::instance().createStream(nullptr, 0, kInitialVolume)} {
    EventTemplate<KeyDownEvent, KeyEvent>::Handler::connect(*this, 50);
    EventTemplate<ThumbwheelDownEvent, ThumbwheelEvent>::Handler::connect(*this, 50);
    EventTemplate<ThumbwheelRolledEvent, ThumbwheelEvent>::Handler::connect(*this, 50);
    EventTemplate<SongFinishedEvent, Event>::Handler::connect(*this, 50);
}

AlertApi::~AlertApi() {
    // Closing the streams silences them without notice or message.
    buzzer_.stream.reset();
    audio_.stream.reset();
}

void AlertApi::startTune(Source& source, const void* tune, std::uint32_t count) {
    stopTune(source, kByCall);
    if (tune == nullptr) {
        return;
    }
    if (!insideCallersMemory(tune, count)) {
        LogPrint(1, kSource, __LINE__, "%s tune of %u tones lies outside the caller's memory", source.name, count);
        return;
    }
    notifyRemoteListeners(source.name, "alert started");
    source.stream->setTones(static_cast<const ToneDescriptor*>(tune), count);
    source.stream->start();
}

void AlertApi::stopTune(Source& source, std::uint32_t reason) {
    if (!source.stream->isActive()) {
        return;
    }
    notifyRemoteListeners(source.name, "alert stopped");
    source.stream->stop();
    announceEnd(source, reason);
}

void AlertApi::announceEnd(Source& source, std::uint32_t reason) {
    post(kDeviceAlert, source.stopEvent, reason);
}

void AlertApi::startAudioTune(void* tune, std::uint32_t count) {
    startTune(audio_, tune, count);
}

void AlertApi::setAudioVolume(std::uint8_t volume) {
    audio_.stream->setVolume(volume);
}

std::uint8_t AlertApi::getAudioVolume() {
    return audio_.stream->getVolume();
}

void AlertApi::stopAudioTune() {
    stopTune(audio_, kByCall);
}

void AlertApi::startBuzzerTune(void* tune, std::uint32_t count) {
    // Read only while the buzzer sounds, so it may change before the stop.
    buzzerStopsOnKey_ = true;
    startTune(buzzer_, tune, count);
}

void AlertApi::playBuzzerTune(void* tune, std::uint32_t count) {
    buzzerStopsOnKey_ = false;
    startTune(buzzer_, tune, count);
}

void AlertApi::stopBuzzerTune() {
    stopTune(buzzer_, kByCall);
}

void AlertApi::setBuzzerVolume(std::uint8_t volume) {
    buzzer_.stream->setVolume(volume);
}

std::uint8_t AlertApi::getBuzzerVolume() {
    return buzzer_.stream->getVolume();
}

void AlertApi::handle(const KeypadEvent& /*event*/) {
    stopTune(audio_, kByKey);
    if (buzzerStopsOnKey_) {
        stopTune(buzzer_, kByKey);
    }
}

void AlertApi::handle(const SongFinishedEvent& event) {
    // The event's stream may belong to another module and be gone by now, so
    // it is compared by address, never called (for the streams of one output
    // the same address is the same stream).
    for (Source* source : {&audio_, &buzzer_}) {
        if (event.stream == source->stream.get()) {
            notifyRemoteListeners(source->name, "alert stopped");
            announceEnd(*source, kByEnd);
            return;
        }
    }
}

} // namespace tarnel
