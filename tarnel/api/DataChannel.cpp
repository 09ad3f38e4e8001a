/*
 * Keeps the channel state in one atomic shared by every instance, which construction clears and
 * the event handler overwrites.
 */
#include "DataChannel.h"

#include <atomic>

namespace tarnel {

namespace {

constexpr int kFlagPriority = 50;

std::atomic<bool>& dataChannelOpen() {
    static std::atomic<bool> open{false};
    return open;
}

} // namespace

// The comma expression clears the flag before connecting; in the other order, the clear could wipe
// out an event just received.
InterfaceBase<NetworkApi>::InterfaceBase()
    : connection_((dataChannelOpen().store(false), EventTemplate<DataChannelOpenEvent, Event>::connect(
                                                       &InterfaceBase::onDataChannelOpen, kFlagPriority))) {}

bool InterfaceBase<NetworkApi>::isDataChannelOpen() {
    return dataChannelOpen().load();
}

void InterfaceBase<NetworkApi>::onDataChannelOpen(const DataChannelOpenEvent& event) {
    dataChannelOpen().store(event.open);
}

} // namespace tarnel
