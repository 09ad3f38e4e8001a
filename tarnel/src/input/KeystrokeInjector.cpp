/*
 * Starts a passthrough with fireKey as its callback, which turns each packet into the matching key
 * or thumbwheel event. A failed start is only logged, so the module is still constructed.
 */
#include "KeystrokeInjector.h"

#include "KeypadEvent.h"
#include "ThumbwheelEvent.h"

#include "util/LogPrint.h"

namespace tarnel {

TARNEL_REGISTER_GLOBAL_MODULE(KeystrokeInjector);

namespace {
const char* const kSource = "src/input/KeystrokeInjector";
} // namespace

KeystrokeInjector::KeystrokeInjector(OptionSet&) : passthrough_(fireKey) {
    if (!passthrough_.start(kChannelName)) {
        LogPrint(0, kSource, __LINE__, "We failed to initialize the thread");
    }
}

void KeystrokeInjector::fireKey(const KeyPacket& packet) {
    // A kind other than these three fires nothing.
    switch (packet.kind) {
    case KeyPacket::roll:
        ThumbwheelRolledEvent(packet.amount).fire();
        break;
    case KeyPacket::keyDown:
        KeyDownEvent(Key{packet.code, 0}).fire();
        break;
    case KeyPacket::keyUp:
        KeyUpEvent(Key{packet.code, 0}).fire();
        break;
    }
}

} // namespace tarnel
