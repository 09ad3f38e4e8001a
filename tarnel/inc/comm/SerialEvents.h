// The serial events: what a host port tells its serial engine. A port's own
// thread fires them; the event thread delivers them. They carry the port's
// handle (not owned) and have no text form of their own, and none is
// registered by name, so remote control cannot send them.
//
// SerialErrorEvent kinds: 0 break, 1 overrun, 2 framing or any other or
// combined error, 3 parity.
#pragma once

#include "comm/SerialPort.h"

#include "kernel/Event.h"

namespace tarnel {

class SerialEvent : public EventTemplate<SerialEvent, Event> {
public:
    explicit SerialEvent(SerialPortHandle* port = nullptr) : port(port) {}

    SerialPortHandle* port;
};

class SerialRxEvent : public EventTemplate<SerialRxEvent, SerialEvent> {
public:
    explicit SerialRxEvent(SerialPortHandle* port = nullptr) { this->port = port; }
};

class SerialTxEmptyEvent : public EventTemplate<SerialTxEmptyEvent, SerialEvent> {
public:
    explicit SerialTxEmptyEvent(SerialPortHandle* port = nullptr) { this->port = port; }
};

class SerialStatusChangedEvent : public EventTemplate<SerialStatusChangedEvent, SerialEvent> {
public:
    explicit SerialStatusChangedEvent(SerialPortHandle* port = nullptr) { this->port = port; }
};

class SerialErrorEvent : public EventTemplate<SerialErrorEvent, SerialEvent> {
public:
    enum Kind { breakReceived = 0, overrun = 1, framing = 2, parity = 3 };

    explicit SerialErrorEvent(SerialPortHandle* port = nullptr, int error = 0) : error(error) { this->port = port; }

    int error;
};

} // namespace tarnel
