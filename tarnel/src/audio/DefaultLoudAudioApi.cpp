/*
 * Decides whether a loud-speaker request may change the one stored mode, then reports the outcome
 * to the virtual machine. Both kinds share that mode, so a change made through kind 1 also shows
 * when kind 0 is read. Direct connect is looked up at each call, not remembered.
 */
#include "DefaultLoudAudioApi.h"

#include "AudioMessages.h"

#include "api/RadioInterfaces.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultLoudAudioApi);

namespace tarnel {

using namespace audio_message;

namespace {

constexpr std::int32_t kNoDirectConnect = 3;

bool directConnectPresent() {
    return DirectConnectApi::isRequired() && Singleton<DirectConnectApi>::hasInstance();
}

} // namespace

DefaultLoudAudioApi::DefaultLoudAudioApi(OptionSet& /*options*/) {}

std::uint32_t DefaultLoudAudioApi::loudAudioSet(std::uint32_t kindWord, std::uint32_t modeWord) {
    const auto kind = static_cast<std::int32_t>(kindWord);
    const auto mode = static_cast<std::int32_t>(modeWord);
    bool accepted = false;
    if (kind == 0) {
        accepted = mode == 0 || mode == 1;
    } else if (kind == 1) {
        accepted = directConnectPresent() && KovAudioHeadsetConnected() == 0;
    }
    if (accepted) {
        mode_ = mode;
    }
    // Posted after the update, so a refused request repeats the old mode: kind 0 with mode 5 at
    // the start posts 1 and returns 0.
    post(kDeviceAudio, kLoudAudio, 1, kindWord, static_cast<std::uint32_t>(mode_));
    return accepted ? 1 : 0;
}

std::uint32_t DefaultLoudAudioApi::loudAudioGet(std::uint32_t kind) {
    if (kind == 1 && !directConnectPresent()) {
        return kNoDirectConnect;
    }
    return static_cast<std::uint32_t>(mode_);
}

} // namespace tarnel
