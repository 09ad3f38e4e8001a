// DefaultLoudAudioApi: the loud-speaker (hands-free) setting.
//
// It keeps one mode (1 at the start). Kind 0 accepts the modes 0 and 1;
// kind 1 accepts any mode, but only when direct connect is present (its
// interface required and its instance set) and no headset is plugged in;
// any other kind is refused. Every request, accepted or not, tells the
// virtual machine (task 19) with DEVICE_AUDIO 0x1503: sub-message 1, word 5
// the kind, word 6 the mode after the request. Reading kind 1 without direct
// connect gives 3; every other read gives the stored mode.
#pragma once

#include "api/AudioInterfaces.h"

namespace tarnel {

class DefaultLoudAudioApi : public Implementation<DefaultLoudAudioApi, LoudAudioApi> {
public:
    explicit DefaultLoudAudioApi(OptionSet& options);

    std::uint32_t loudAudioSet(std::uint32_t kind, std::uint32_t mode) override;
    std::uint32_t loudAudioGet(std::uint32_t kind) override;

private:
    std::int32_t mode_ = 1;
};

} // namespace tarnel
