// The device's packet-data channel as every network implementation shares
// it.
//
// The network module decides when the channel opens and closes and fires
// DataChannelOpenEvent; the NetworkApi base (InterfaceBase<NetworkApi>)
// keeps one process-wide flag in step with that event, and the packet-data
// transports ask NetworkApi::isDataChannelOpen before they send or deliver
// a packet. The flag starts false and every construction of a NetworkApi
// implementation clears it again. It is written on the event thread only
// and read on any thread without a lock.
//
// The base connects its handler at priority 50 while the implementation is
// being constructed, before the implementation's own constructor runs, so it
// runs first among the handlers of that priority: a transport that asks the
// flag in its own handler of the event already sees the new state.
#pragma once

#include "api/InterfaceTable.h"
#include "kernel/Event.h"

#include <boost/signals2/connection.hpp>

namespace tarnel {

class NetworkApi;

// The packet-data channel has just opened (open) or closed. Its text form
// has no arguments and it cannot be created by class name.
class DataChannelOpenEvent : public EventTemplate<DataChannelOpenEvent, Event> {
public:
    explicit DataChannelOpenEvent(bool open = false) : open(open) {}

    bool open;
};

template <>
class InterfaceBase<NetworkApi> {
public:
    // Clears the flag and connects onDataChannelOpen at priority 50.
    InterfaceBase();
    InterfaceBase(const InterfaceBase&) = delete;
    InterfaceBase& operator=(const InterfaceBase&) = delete;

    static bool isDataChannelOpen();
    static void onDataChannelOpen(const DataChannelOpenEvent& event);

private:
    boost::signals2::scoped_connection connection_;
};

} // namespace tarnel
