// The melody engine's outputs on the host's sound output: every channel
// is a stream of its own.
#include "platform/melody/MelodyPerformance.h"

namespace tarnel::platform {

std::unique_ptr<MelodyOutput> openDefaultMelodyOutput(MelodyOutput::Fill) {
    return nullptr;
}

} // namespace tarnel::platform
